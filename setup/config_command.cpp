// config check | get KEY | set KEY VALUE | unset KEY
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "config_check.h"
#include "host_files.h"
#include "host_paths.h"
#include "props/properties2.h"
#include "props/props_load_or_null.h"
#include "setup_error.h"
#include "zcxfw/config_keys.h"

namespace {

// Checks the name character by character before any lookup, so a name that could break a line of
// the file is refused even if it would match nothing. It then returns the registry's entry for the
// name. For an unknown name it throws, adding NearestConfigKey's suggestion when there is one.
// Get, Set and Unset all call it before touching the file.
const ConfigKey& KnownKey(const std::string& name) {
    // A name is written into the file as it is given: nothing in it may start another line or
    // end the key early.
    for (char c : name) {
        // The cast to unsigned char keeps isalnum defined for bytes above 127. For example
        // "cxsh.user.skiplist" and "a_b-1" pass, while "a=b", "a b" and any name holding a line
        // break throw.
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            throw SetupError(
                "A key name holds only letters, digits, '.', '_' and '-'; nothing was changed.");
    }
    const ConfigKey* key = FindConfigKey(name);
    if (key != nullptr) return *key;
    // With no near key the message simply ends with a period after the name.
    const ConfigKey* nearest = NearestConfigKey(name);
    throw SetupError(
        "zcxsh does not read a key " + name +
        (nearest != nullptr ? std::string("; did you mean ") + nearest->name + "?" : "."));
}

// Prints one sentence per finding and exits with failure when there is at least one finding. An
// empty list prints the in-order line and exits with success.
int Check() {
    const std::vector<ConfigFinding> findings = CheckConfiguration(kConfigFile);
    for (const ConfigFinding& finding : findings) printf("%s\n", finding.sentence.c_str());
    if (findings.empty()) printf("%s is in order.\n", kConfigFile);
    return findings.empty() ? kExitOk : kExitFailed;
}

// The key is checked before the file is loaded, so an unknown name fails without any reading. An
// unset key still succeeds: its default goes to standard output and the note goes to standard
// error, so a script that captures the output gets a usable value either way.
int Get(const std::string& name) {
    const ConfigKey& key = KnownKey(name);
    int status = 0;
    Properties2Handle* props = loadConfigOrNull(kConfigFile, PROPS_MODE_KEEP_REFS, &status);
    const char* value = getProperty(props, name.c_str(), nullptr);
    if (value != nullptr) {
        printf("%s\n", value);
    } else {
        printf("%s\n", key.defaultText);
        fprintf(stderr, "(%s is not set; that is its default)\n", name.c_str());
    }
    // The store is freed on both paths before returning.
    deleteProps(props);
    return kExitOk;
}

// Saves the changed store into a copy beside the file, gives the copy the file's owner and mode,
// and renames it into place: every other line and comment is kept by the store's saving. The copy
// lives in a private directory until then, as the store's saving leaves it readable by all.
void SaveBeside(Properties2Handle* props) {
    // Whether the file exists decides the copy's owner and mode: the existing file's values, or
    // root and 0644 for a first write.
    struct stat st;
    const bool existed = stat(kConfigFile, &st) == 0;
    std::string text;
    // The copy starts as the current text, so the store's saving has the original lines to keep.
    if (existed && !ReadFileText(kConfigFile, &text))
        throw SetupError(std::string("Could not read ") + kConfigFile + "; nothing was changed.");
    std::string directory = std::string(kConfigDirectory) + "/.zcxsh-setup.XXXXXX";
    // mkdtemp fills in the XXXXXX in place, which is why it gets the string's own buffer, and it
    // creates the directory with mode 0700.
    if (mkdtemp(&directory[0]) == nullptr)
        throw SetupError(std::string("Could not write beside ") + kConfigFile + ": " +
                         strerror(errno) + "; nothing was changed.");
    const std::string copy = directory + "/zandrelcx.conf";
    bool saved = false;
    try {
        // The copy is made root-owned and 0600 before any value is written into it.
        ReplaceFileContent(copy, text, 0600, 0, 0);
        // Only the permission bits, including setuid, setgid and sticky, are carried over: an
        // st_mode of 0100640 gives 0640.
        const mode_t mode = existed ? (st.st_mode & 07777) : 0644;
        // The && chain stops at the first failing step, leaving saved false. A SetupError from
        // ReplaceFileContent is caught just below, so the cleanup still runs before the single
        // error is thrown.
        saved = saveProperty(props, copy.c_str()) == 0 &&
                chown(copy.c_str(), existed ? st.st_uid : 0, existed ? st.st_gid : 0) == 0 &&
                chmod(copy.c_str(), mode) == 0 && rename(copy.c_str(), kConfigFile) == 0;
    } catch (const SetupError&) {
    }
    // After a successful rename the copy's name is gone and this unlink simply finds nothing;
    // after a failure it removes the half-made copy. The directory is empty either way, so rmdir
    // can remove it.
    unlink(copy.c_str());
    rmdir(directory.c_str());
    if (!saved)
        throw SetupError(std::string("Could not write ") + kConfigFile +
                         "; it was left as it was.");
    // The file is labelled only once it is in place.
    LabelCreatedFile(kConfigFile);
}

// Returns a store the caller must free with deleteProps. A status of -2 is let through like 0 and
// the empty or partly loaded store is returned. Any other status frees the store and throws, so a
// change never starts from a store that failed to load.
Properties2Handle* LoadForChange() {
    int status = 0;
    Properties2Handle* props = nullptr;
    if (newProps(&props, PROPS_MODE_KEEP_REFS) != 0) throw SetupError("Out of memory.");
    status = loadFromFile(props, kConfigFile, PROPS_MODE_KEEP_REFS);
    if (status != 0 && status != -2) {
        deleteProps(props);
        throw SetupError(std::string("Could not read ") + kConfigFile + " (" +
                         propsStatusText(status) + "); nothing was changed.");
    }
    return props;
}

// All checks that need no privilege come first: the key, the value's type and control characters.
// A wrong command line is reported before root is demanded.
int Set(const std::string& name, const std::string& value) {
    const ConfigKey& key = KnownKey(name);
    std::string expected;
    // ValueReadsAs fills expected with the form the type wants, which the message quotes.
    if (!ValueReadsAs(key.type, value, &expected))
        throw SetupError("The value \"" + value + "\" does not read as " +
                         ConfigKeyTypeName(key.type) + " (expected " + expected +
                         "); nothing was changed.");
    for (char c : value) {
        // Every byte below 0x20 other than a tab is refused. For example "a\tb" passes and "a\nb"
        // throws before the file is loaded.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            throw SetupError(
                "The value holds a control character (such as a line break), which the file cannot "
                "keep in one line; nothing was changed.");
    }
    RequireRoot("config set");
    Properties2Handle* props = LoadForChange();
    // A new key is written as the documentation spells it; an existing one keeps its spelling.
    const std::string spelled = key.family ? name : key.name;
    const int status = setProperty(props, spelled.c_str(), value.c_str());
    // Any failure of setting or saving frees the store and rethrows the same exception, so the
    // caller sees the original message.
    try {
        if (status != 0) throw SetupError("Could not set " + name + "; nothing was changed.");
        SaveBeside(props);
    } catch (...) {
        deleteProps(props);
        throw;
    }
    deleteProps(props);
    printf("%s is now set to \"%s\" in %s.\n", spelled.c_str(), value.c_str(), kConfigFile);
    return kExitOk;
}

int Unset(const std::string& name) {
    // Used only for its checks; the returned entry is not needed, and the name is removed as
    // given.
    KnownKey(name);
    RequireRoot("config unset");
    Properties2Handle* props = LoadForChange();
    int status = 0;
    // When deleteProperty reports nothing removed, the file is not rewritten and the command still
    // exits with success.
    if (!deleteProperty(props, name.c_str(), &status)) {
        deleteProps(props);
        printf("%s is not set in %s; nothing to do.\n", name.c_str(), kConfigFile);
        return kExitOk;
    }
    // The same free-and-rethrow pattern as in Set keeps the store from leaking when saving fails.
    try {
        SaveBeside(props);
    } catch (...) {
        deleteProps(props);
        throw;
    }
    deleteProps(props);
    printf("%s is no longer set in %s; zcxsh uses its default.\n", name.c_str(), kConfigFile);
    return kExitOk;
}

}  // namespace

// An action is taken only with its exact argument count. For example "get" alone or "set KEY"
// falls through to the usage error.
int ConfigCommand(const Arguments& args) {
    if (args.empty()) throw UsageError("config needs one of check, get, set or unset.");
    const std::string& action = args[0];
    if (action == "check" && args.size() == 1) return Check();
    if (action == "get" && args.size() == 2) return Get(args[1]);
    if (action == "set" && args.size() == 3) return Set(args[1], args[2]);
    if (action == "unset" && args.size() == 2) return Unset(args[1]);
    throw UsageError("config takes: check | get KEY | set KEY VALUE | unset KEY.");
}
