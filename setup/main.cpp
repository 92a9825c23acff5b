// zcxsh-setup: the administrator's tool for putting a host's shells under audit by zcxsh.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "commands.h"
#include "host_paths.h"
#include "props/properties2.h"
#include "props/props_load_or_null.h"
#include "session_state.h"
#include "setup_error.h"

namespace {

// One command name and the function that runs it with the remaining arguments.
struct Command {
    const char* name;
    int (*run)(const Arguments&);
};

const Command kCommands[] = {
    {"install", InstallCommand}, {"enable", EnableCommand},   {"disable", DisableCommand},
    {"status", StatusCommand},   {"explain", ExplainCommand}, {"config", ConfigCommand},
};

}  // namespace

const char* UsageText() {
    return "Usage: zcxsh-setup install\n"
           "       zcxsh-setup enable SHELL\n"
           "       zcxsh-setup disable SHELL\n"
           "       zcxsh-setup status [--json]\n"
           "       zcxsh-setup explain USER [--no-tty] [--parent NAME] [-c COMMAND] [--json]\n"
           "       zcxsh-setup config check | get KEY | set KEY VALUE | unset KEY\n";
}

int main(int argc, char** argv) {
    // With no command at all, the usage goes to standard error with status 2. An explicit help
    // request prints the same text to standard output and succeeds.
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        fputs(UsageText(), argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : kExitOk;
    }
    const std::string name = argv[1];
    const Arguments args(argv + 2, argv + argc);
    // zcxsh's own checks (the self name, the real extension) read the same configuration.
    gSession.props = loadConfigOrNull(kConfigFile, PROPS_MODE_KEEP_REFS);
    try {
        // Names are matched exactly. The first match runs, and its return value is the exit
        // status.
        for (const Command& command : kCommands) {
            if (name == command.name) return command.run(args);
        }
        throw UsageError("There is no command " + name + ".");
    } catch (const UsageError& e) {
        fprintf(stderr, "zcxsh-setup: %s\n%s", e.what(), UsageText());
        return e.Status();
    } catch (const SetupError& e) {
        fprintf(stderr, "zcxsh-setup: %s\n", e.what());
        return e.Status();
    } catch (const std::exception& e) {
        fprintf(stderr, "zcxsh-setup: %s\n", e.what());
        return kExitFailed;
    }
}
