// explain USER [--no-tty] [--parent NAME] [-c COMMAND] [--json]: what zcxsh would do if USER
// started now. The start is evaluated by zcxsh's own decision code in a child process that takes
// the user's identity and login environment, so file permissions and the daemon's answers are
// those the real start would meet.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "audit_decision.h"
#include "commands.h"
#include "daemon_queries.h"
#include "driver.h"
#include "drop_out.h"
#include "explain_record.h"
#include "fatal_notice.h"
#include "host_paths.h"
#include "json_writer.h"
#include "lrpc2/client_context.h"
#include "path_util.h"
#include "props/properties2.h"
#include "props/props_load_or_null.h"
#include "real_shell.h"
#include "session_state.h"
#include "setup_error.h"
#include "zcxfw/config_keys.h"
#include "zcxfw/cx_auditlevel.h"
#include "zcxfw/cx_common.h"
#include "zcxfw/cx_runlevel.h"

namespace {

// The defaults describe an interactive login from sshd on a terminal, with no command and text
// output.
struct ExplainOptions {
    std::string user;
    bool terminal = true;
    std::string parent = "sshd";
    bool hasCommand = false;
    std::string command;
    bool json = false;
};

struct Account {
    std::string name, home, shell;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Options and the user may come in any order. For example "alice --parent cron -c ls --json" gives
// user alice, parent cron, command "ls" and JSON output.
ExplainOptions ParseOptions(const Arguments& args) {
    ExplainOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--no-tty") {
            options.terminal = false;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--parent" || arg == "-c") {
            // The value is the next argument even when it starts with '-': "-c --json" takes
            // "--json" as the command.
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value.");
            if (arg == "-c") {
                options.hasCommand = true;
                options.command = args[++i];
            } else {
                options.parent = args[++i];
            }
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError("explain does not know the option " + arg + ".");
        } else if (options.user.empty()) {
            options.user = arg;
        } else {
            throw UsageError("explain takes one USER.");
        }
    }
    if (options.user.empty()) throw UsageError("explain needs a USER.");
    return options;
}

// Verdicts without a name of their own, including any added later to AuditVerdict, all report
// "other-rule".
const char* RuleName(AuditVerdict verdict) {
    switch (verdict) {
        case AuditVerdict::UserNotAudited:
            return "user-not-audited";
        case AuditVerdict::NoTerminal:
            return "no-terminal";
        case AuditVerdict::ParentInSkipList:
            return "parent-in-skip-list";
        case AuditVerdict::UserInSkipList:
            return "user-in-skip-list";
        case AuditVerdict::CommandInSkipList:
            return "command-in-skip-list";
        case AuditVerdict::RcScript:
            return "start-up-script";
        case AuditVerdict::Runlevel:
            return "runlevel";
        default:
            return "other-rule";
    }
}

const char* NoticeName(FatalKind kind) {
    switch (kind) {
        case FatalKind::Undetermined:
            return "undetermined";
        case FatalKind::Nested:
            return "nested";
        case FatalKind::Missing:
            return "missing";
        case FatalKind::Self:
            return "self";
    }
    return "undetermined";
}

// Every value other than the two named ones, CXD_UNREACHABLE included, reads as "unreachable".
const char* AvailabilityName(int availability) {
    switch (availability) {
        case CXD_AVAILABLE:
            return "available";
        case CXD_STOPPED_BY_ADMINISTRATOR:
            return "stopped-by-administrator";
        default:
            return "unreachable";
    }
}

// Membership in a list key as the session's store answers it, with the key's default list.
bool ListedIn(const char* key, const std::string& item) {
    const ConfigKey* known = FindConfigKey(key);
    int status = 0;
    Properties2Handle* empty = nullptr;
    Properties2Handle* props = gSession.props;
    if (props == nullptr && newProps(&empty, PROPS_MODE_KEEP_REFS) == 0) props = empty;
    const bool listed = isStringInPropertyList(
        props, key, item.c_str(), known != nullptr ? known->defaultText : nullptr, &status);
    deleteProps(empty);
    return listed;
}

// The user's identity and the environment a login of theirs gets (sshd's defaults).
void BecomeUser(const Account& account, ExplainRecord* record) {
    // The identity is changed only when root evaluates a non-root user. Groups go first, while
    // root may still set them: initgroups, then the group IDs, then the user IDs. Any failure ends
    // the child with kExitFailed, which ExplainCommand reports as a failed evaluation.
    if (geteuid() == 0 && account.uid != 0) {
        if (initgroups(account.name.c_str(), account.gid) != 0 ||
            setresgid(account.gid, account.gid, account.gid) != 0 ||
            setresuid(account.uid, account.uid, account.uid) != 0) {
            fprintf(stderr, "zcxsh-setup: could not take the identity of %s: %s\n",
                    account.name.c_str(), strerror(errno));
            _exit(kExitFailed);
        }
    } else if (geteuid() != account.uid) {
        record->Add("note", "Evaluated with your own rights, not those of " + account.name +
                                ": run explain as root for the user's own view of the files.");
    }
    // The environment is rebuilt from nothing, so nothing of the caller's shows in the evaluation.
    clearenv();
    setenv("HOME", account.home.c_str(), 1);
    setenv("USER", account.name.c_str(), 1);
    setenv("LOGNAME", account.name.c_str(), 1);
    setenv("SHELL", account.shell.c_str(), 1);
    // Root gets the sbin directories as well, matching the two PATH values a login gets.
    setenv("PATH",
           account.uid == 0 ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                            : "/usr/local/bin:/usr/bin:/bin:/usr/games",
           1);
}

// Runs in the child: the start, step by step, through the shell's own decision code.
void EvaluateStart(const ExplainOptions& options, const Account& account, ExplainRecord* record) {
    // Fills gSession the way a real start would: store, uid, name, program name, terminal names
    // and argv. It then follows the start's decisions in order: daemon check, real shell
    // validation, audit rules and the daemon's reachability. Each return leaves a verdict in the
    // record.
    BecomeUser(account, record);
    if (options.terminal) setenv("TERM", "xterm", 1);
    int loadStatus = 0;
    gSession.props = loadConfigOrNull(kConfigFile, PROPS_MODE_KEEP_REFS, &loadStatus);
    gSession.uid = static_cast<long>(account.uid);
    gSession.userName = account.name;
    gSession.realShell = account.shell;
    // Login programs start /bin/sh for an account without a shell.
    const std::string shellPath = account.shell.empty() ? "/bin/sh" : account.shell;
    // For a shell of "/bin/bash" the base is "bash", so a login is "-bash" and a command start
    // "bash". An empty base keeps the whole path.
    const std::string base = BaseName(shellPath).empty() ? shellPath : BaseName(shellPath);
    gSession.programName = options.hasCommand ? base : "-" + base;
    for (StreamChannel& channel : gSession.channels)
        channel.parentTtyName = options.terminal ? "/dev/pts/0" : "";
    std::vector<std::string> words = {gSession.programName};
    if (options.hasCommand) words.insert(words.end(), {"-c", options.command});
    std::vector<char*> argv;
    // argv points into the words strings, which live until the function returns, through
    // EvaluateAuditRules.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    record->Add("user", account.name);
    record->Add("uid", std::to_string(account.uid));
    record->Add("program_name", gSession.programName);
    record->Add("parent", options.parent);
    record->Add("terminal", options.terminal ? "true" : "false");

    int availability = CXD_UNREACHABLE;
    // One ping: the start itself tries "cxd.watch.check.frequency" more times.
    const StartShell start =
        DecideStartShell([&availability] { return availability = CheckCxdAvailable(0); });
    // Comparing the configured level with the one the session ended with decides the source text
    // below.
    const int configured = getAuditLevel(nullptr, account.name.c_str());
    const bool skipped = IsUserInSkipList(account.name);
    record->Add("audit_level", std::to_string(gSession.auditLevel));
    record->Add("audit_level_name", auditLevelName(gSession.auditLevel));
    // The skip list wins first. Next, use_sysrights in the configuration with a different session
    // level credits the directory library. use_sysrights with an unchanged level credits the
    // configuration. Any other configured level also credits the configuration.
    record->Add("audit_level_source",
                skipped ? "the user skip list cxsh.user.skiplist"
                : configured == CXAL_USE_SYSRIGHTS && gSession.auditLevel != CXAL_USE_SYSRIGHTS
                    ? "the directory library (the configuration says use_sysrights)"
                : configured == CXAL_USE_SYSRIGHTS
                    ? "the configuration (use_sysrights; the directory library gave no other level)"
                    : "the configuration (the override list, or nss.alt.zone.auditlevel for users "
                      "not in it)");
    record->Add("user_skip_list", skipped ? "true" : "false");
    record->Add("parent_skip_list",
                ListedIn("cxsh.parent.skiplist", options.parent) ? "true" : "false");
    if (options.hasCommand)
        record->Add("command_skip_list",
                    ListedIn("cxsh.ssh.command.skiplist", CommandWord(options.command.c_str()))
                        ? "true"
                        : "false");
    record->Add("always_permitted", gSession.alwaysPermitted ? "true" : "false");
    record->Add("always_allowed", IsAlwaysAllowedUser(account.name.c_str()) ? "true" : "false");
    const bool nonBlocking = ZCXIsNonBlockingUser(nullptr, account.name.c_str()) ||
                             ZCXIsNonBlockingUID(nullptr, static_cast<long>(account.uid));
    record->Add("blocking", nonBlocking ? "false" : "true");
    record->Add("emergency_prompt", MayUseEmergencyPrompt() ? "true" : "false");
    record->Add("daemon", AvailabilityName(availability));

    // Ending for the daemon leaves real_shell unset, and the recorded status is 2.
    if (start.endForDaemon) {
        record->Add("verdict", "end");
        record->Add("rule", "daemon-unreachable");
        record->Add("exit_status", "2");
        return;
    }
    record->Add("real_shell", start.shell);
    const RealShellCheck check = ValidateRealExecutable(start.shell);
    if (!check.usable) {
        record->Add("verdict", "refuse");
        if (check.notAbsolute) {
            record->Add("rule", "not-absolute");
        } else {
            // When the notice offers the emergency prompt, no exit status is recorded, because the
            // start would not end here.
            const bool prompt = FatalNoticeOffersPrompt(check.kind);
            record->Add("rule", NoticeName(check.kind));
            record->Add("notice", FormatFatalNotice(check.kind, prompt, gSession.programName,
                                                    start.shell, check.missingPath, check.depth));
            if (prompt) {
                record->Add("emergency_prompt_follows", "true");
                return;
            }
        }
        record->Add("exit_status", "1");
        return;
    }
    gSession.realShell = start.shell;
    CxdRunlevelLink link;
    link.checkAvailable = CheckCxdAvailable;
    link.queryRunlevel = QueryCxdRunlevel;
    SetCxdRunlevelLink(link);
    // The rules see the same argv a real start gets, including "-c" and the command when given.
    const AuditDecision decision =
        EvaluateAuditRules(argc, argv.data(), options.parent, GetCurrentRunlevel);
    if (decision.verdict != AuditVerdict::Audit) {
        record->Add("verdict", "drop-out");
        record->Add("rule", RuleName(decision.verdict));
        return;
    }
    // The administrator's marker keeps the start from asking the daemon, but the session is opened
    // all the same when the daemon answers.
    char socketPath[4096];
    // A first answer from the ping suffices. Otherwise the socket named by the configuration is
    // checked once more, but only when its name could be built.
    const bool daemonAnswers =
        availability == CXD_AVAILABLE ||
        (Lrpc2BuildSocketNameFrom(gSession.props, socketPath, sizeof socketPath) == 1 &&
         CheckCxdAvailableAt(socketPath, "", 0) == CXD_AVAILABLE);
    if (!daemonAnswers) {
        // The audit session cannot be opened: the backend lets an always-allowed user skip it,
        // and the driver lets go a user who may continue unaudited.
        if (IsAlwaysAllowedUser(account.name.c_str()) || MayContinueUnaudited()) {
            record->Add("verdict", "drop-out");
            record->Add("rule", "daemon-away-may-continue");
        } else {
            record->Add("verdict", "refuse");
            record->Add("rule", "daemon-away");
            record->Add("exit_status", "1");
        }
        return;
    }
    record->Add("verdict", "audit");
    record->Add("rule", "");
}

// The fields are copied out at once, since getpwnam's result may be overwritten by the next
// lookup. A missing home becomes "/" and a missing shell "".
Account LookUp(const std::string& user) {
    struct passwd* pw = getpwnam(user.c_str());
    if (pw == nullptr) throw SetupError("There is no user " + user + " in the password database.");
    Account account;
    account.name = pw->pw_name;
    account.home = pw->pw_dir != nullptr ? pw->pw_dir : "/";
    account.shell = pw->pw_shell != nullptr ? pw->pw_shell : "";
    account.uid = pw->pw_uid;
    account.gid = pw->pw_gid;
    return account;
}

struct ChildResult {
    ExplainRecord record;
    std::string messages;  // what the start would have written to the user's terminal
    int status = -1;
};

// The child reports through two close-on-exec pipes: the encoded record on one and its standard
// error, meaning what the user would see, on the other. Buffers are flushed before fork so the
// child does not write out the parent's pending output a second time. The parent closes its write
// ends, so each read loop ends at end of file when the child exits.
ChildResult RunEvaluation(const ExplainOptions& options, const Account& account) {
    int results[2], messages[2];
    if (pipe2(results, O_CLOEXEC) != 0 || pipe2(messages, O_CLOEXEC) != 0)
        throw SetupError(std::string("Could not start the evaluation: ") + strerror(errno) + ".");
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw SetupError(std::string("Could not start the evaluation: ") + strerror(errno) + ".");
    if (pid == 0) {
        // Standard input and output go to /dev/null so the evaluation can neither read from nor
        // write to the caller's terminal.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(messages[1], 2);
        close(results[0]);
        close(messages[0]);
        ExplainRecord record;
        EvaluateStart(options, account, &record);
        const std::string text = record.Encode();
        // The whole record is written at once; _exit then skips atexit handlers and stdio flushing
        // inherited from the parent.
        ssize_t ignored = write(results[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(results[1]);
    close(messages[1]);
    ChildResult result;
    std::string encoded;
    char buffer[4096];
    // The messages first: the findings are small enough to wait in their pipe until the child ends.
    for (int fd : {messages[0], results[0]}) {
        ssize_t n;
        std::string& into = fd == results[0] ? encoded : result.messages;
        // Reading goes on while data arrives or a signal interrupted the read, and stops at end of
        // file or any other error.
        while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) into.append(buffer, static_cast<size_t>(n));
        close(fd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports -1, which ExplainCommand treats as a failed evaluation.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.record = ExplainRecord::Decode(encoded);
    return result;
}

// Writes every field once in record order. uid, audit_level and exit_status become integers, and
// any value "true" or "false" becomes a boolean. real_shell and exit_status are written as null
// when absent, so every object carries both keys.
void PrintJson(const ChildResult& result) {
    JsonWriter json;
    json.BeginObject();
    for (const auto& field : result.record.Fields()) {
        const std::string& name = field.first;
        const std::string& value = field.second;
        if (name == "uid" || name == "audit_level" || name == "exit_status") {
            json.Member(name, static_cast<long long>(atoll(value.c_str())));
        } else if (value == "true" || value == "false") {
            json.Member(name, value == "true");
        } else {
            json.Member(name, value);
        }
    }
    if (!result.record.Has("real_shell")) json.Key("real_shell").Null();
    if (!result.record.Has("exit_status")) json.Key("exit_status").Null();
    json.Member("messages", result.messages);
    json.EndObject();
    fputs(json.Text().c_str(), stdout);
}

// Prints the record as sentences in a fixed order and ends with one verdict line. A missing
// verdict falls to the last branch.
void PrintText(const ExplainOptions& options, const ChildResult& result) {
    const ExplainRecord& r = result.record;
    printf("A %s of %s (uid %s) started as \"%s\" by %s, %s:\n",
           options.hasCommand ? "command start" : "login", r.Get("user").c_str(),
           r.Get("uid").c_str(), r.Get("program_name").c_str(), r.Get("parent").c_str(),
           options.terminal ? "on a terminal" : "without a terminal");
    if (r.Has("note")) printf("  (%s)\n", r.Get("note").c_str());
    printf("  Audit level %s (%s), from %s.\n", r.Get("audit_level").c_str(),
           r.Get("audit_level_name").c_str(), r.Get("audit_level_source").c_str());
    // The temporary string built for the command part lives until the end of the printf statement,
    // so its c_str stays valid for the call.
    printf("  In the user skip list: %s. Parent in the parent skip list: %s.%s\n",
           r.Get("user_skip_list").c_str(), r.Get("parent_skip_list").c_str(),
           r.Has("command_skip_list")
               ? (" Command in the command skip list: " + r.Get("command_skip_list") + ".").c_str()
               : "");
    printf("  Always permitted: %s. Always allowed: %s. Blocking while the daemon is away: %s.\n",
           r.Get("always_permitted").c_str(), r.Get("always_allowed").c_str(),
           r.Get("blocking").c_str());
    printf("  The daemon is %s.\n", r.Get("daemon").c_str());
    if (r.Has("real_shell")) printf("  Real shell: %s.\n", r.Get("real_shell").c_str());
    const std::string verdict = r.Get("verdict");
    if (verdict == "audit") {
        printf("Verdict: audit. The session would be audited.\n");
    } else if (verdict == "drop-out") {
        printf("Verdict: drop-out, by the rule %s. The real shell would run unaudited.\n",
               r.Get("rule").c_str());
    } else if (verdict == "end") {
        printf(
            "Verdict: end. The daemon cannot be reached and the user may not go on: status 2.\n");
    } else if (verdict == "refuse") {
        // The emergency prompt and an exit status of 1 exclude each other, since the prompt case
        // records no status.
        printf("Verdict: refuse, with the %s notice%s.\n", r.Get("rule").c_str(),
               r.Has("emergency_prompt_follows") ? ", followed by the emergency prompt"
                                                 : " and status 1");
        if (r.Has("notice")) printf("  Notice: %s\n", r.Get("notice").c_str());
    } else {
        printf("Verdict: unknown; the evaluation did not finish.\n");
    }
    // The messages are printed as captured, with no newline added.
    if (!result.messages.empty()) printf("  The user would see: %s", result.messages.c_str());
}

}  // namespace

int ExplainCommand(const Arguments& args) {
    const ExplainOptions options = ParseOptions(args);
    const Account account = LookUp(options.user);
    const ChildResult result = RunEvaluation(options, account);
    // A nonzero child status or a record without a verdict is reported as a failure. The child's
    // messages are appended when there are any, such as the identity error from BecomeUser.
    if (result.status != 0 || !result.record.Has("verdict"))
        throw SetupError("The evaluation of a start of " + options.user + " failed" +
                         (result.messages.empty() ? "." : ": " + result.messages));
    if (options.json) {
        PrintJson(result);
    } else {
        PrintText(options, result);
    }
    return kExitOk;
}
