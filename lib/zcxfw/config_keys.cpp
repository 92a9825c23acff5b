/*
 * Holds the fixed table of configuration keys with their type, default text and meaning, and
 * answers lookups against it. The table is built once, on the first ConfigKeys call, and returned
 * by reference, so the entry pointers the lookups return stay valid for the life of the process.
 * Every name comparison lower-cases both sides first. FindConfigKey tries exact non-family names
 * before the longest matching family prefix, while NearestConfigKey ranks all entries by edit
 * distance. ValueReadsAs checks a value's text against a type with the C number parsers and the
 * audit-level name parser.
 */
#include "zcxfw/config_keys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zcxfw/cx_auditlevel.h"

namespace {

using T = ConfigKeyType;

std::string Lower(const std::string& text) {
    std::string out = text;
    // The cast to unsigned char keeps tolower defined for bytes above 127, which are negative as
    // plain char.
    for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// Levenshtein distance kept in one row. row[j] is the distance between the first i characters of a
// and the first j of b, and diagonal carries the previous row's row[j-1]. For "log" against "logs"
// the final row is 0-based [3,2,1,0,1], giving 1. Time is |a|·|b| and memory |b|+1.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The three candidates are a deletion (from above), an insertion (from the left) and a
            // substitution, which costs nothing when the characters match.
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool IsBlank(const std::string& value) {
    // Only spaces and tabs count; an empty string also counts as blank because find_first_not_of
    // then finds nothing.
    return value.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

// A name may appear twice, once plain and once as a family, as "log" does. Family entries carry an
// empty default. The order matters to both lookups, since ties resolve to the earlier entry.
const std::vector<ConfigKey>& ConfigKeys() {
    static const std::vector<ConfigKey> keys = {
        {"log", T::LogLevel, "INFO",
         "level of the client log (syslog \"zcx.cxsh\", facility auth) and of the framework "
         "logger"},
        {"log", T::LogLevel, "", "level of one framework logger, named after the dot", true},
        {"cxsh.check.sudouser", T::Bool, "false",
         "also resolve the audit level of the user named by SUDO_USER"},
        {"cxd.watch.enabled", T::Bool, "true", "watchdog setting (logged)"},
        {"cxd.watch.check.frequency", T::Int, "20",
         "extra attempts, one second apart, to reach the daemon at start"},
        {"cxd.socket", T::Text, "audit", "socket name under \"/var/zandrelcx\""},
        {"cxsh.auditstdin", T::Bool, "true", "audit what the user types"},
        {"cxsh.auditstdin.except", T::Text, "", "an extra password-prompt pattern"},
        {"cxsh.loginrecord", T::Bool, "false",
         "pass the child's terminal name for the login record"},
        {"cxsh.stdin.flush.delay", T::Unsigned, "0",
         "flush delay (ms) of typed input in the relay"},
        {"cxsh.stdout.flush.delay", T::Unsigned, "0", "flush delay (ms) of output in the relay"},
        {"cxsh.devtty.opener.list", T::List, "ssh,rkdo,sudo",
         "programs that open \"/dev/tty\" themselves"},
        {"cxsh.shell.env.var.set", T::Bool, "true", "set SHELL to the real shell for the child"},
        {"cxsh.shell.name", T::Text, "zcxsh", "base name under which zcxsh is installed"},
        {"fallback.shell.name", T::Text, "/bin/cx.emergency.shell",
         "shell used when none can be derived"},
        {"shell.real.extension", T::Text, ".cxaudit",
         "extension of a real shell replaced by a link to zcxsh"},
        {"cxsh.zcxshmod.list", T::List, "-su", "daemon answers that cannot be the real shell"},
        {"cxsh.maxExecDepth", T::Int, "256", "deepest allowed nesting of zcxsh"},
        {"nss.user.override.userlist", T::List, "not_set",
         "override list of user:level[:uid] entries; not_set uses user.ignore"},
        {"user.ignore", T::List, "file:/etc/zandrelpq/user.ignore",
         "users not held while the daemon is away; the override list when none is set"},
        {"uid.ignore", T::List, "file:/etc/zandrelpq/uid.ignore",
         "uids not held while the daemon is away"},
        {"nss.user.override.auditlevel", T::Level, "not_set",
         "level of override entries that name none"},
        {"user.ignore.audit.level", T::Level, "not_set",
         "the same, when nss.user.override.auditlevel is not_set"},
        {"nss.alt.zone.auditlevel", T::Level, "use_sysrights",
         "level of users not in the override list"},
        {"nss.audit.compat", T::Bool, "false", "a conflicting user keeps use_sysrights"},
        {"nss.user.conflict.auditlevel", T::Level, "audit_if_possible",
         "level of a conflicting user"},
        {"auditlevel.logdest", T::Text, "file /var/log/zandrelcx_client.log",
         "destination of the audit-level log"},
        {"rk.apu.file.path", T::Text, "/etc/zandrelpq/apu.lst",
         "always-permitted users (passwd-style lines, +:::::: for all)"},
        {"cxsh.user.alwaysallowed.list", T::List, "root", "users who may always go on unaudited"},
        {"cxsh.user.skiplist", T::List, "", "users for whom zcxsh always drops out"},
        {"cxsh.allinvoked", T::Bool, "false", "audit every start, even without a terminal"},
        {"cxsh.force.audit", T::List, "", "real shells always audited, even without a terminal"},
        {"cxsh.ssh.notty.login.force.audit", T::Bool, "true",
         "audit a terminal-less login started by sshd"},
        {"cxsh.ssh.command.skiplist", T::List, "scp rsync sftp-server",
         "commands never audited without a terminal"},
        {"cxsh.parent.skiplist", T::List, "sapstartsrv gdm-binary gdm-session-wor kdm sdt_shell",
         "parents under which zcxsh drops out"},
        {"cxsh.parent.keep.env", T::List, "gdm-binary gdm-session-wor kdm sdt_shell",
         "parents whose SHELL is left alone"},
        {"cxsh.parent.gui.list", T::List,
         "gnome-terminal,kdeinit,konsole,dtterm,cmdtool,xterm,screen,aixterm,hpterm",
         "terminal windows that start a session of their own"},
        {"cxsh.obfuscate.regex", T::List, "",
         "extended expressions masked with '*' in the audit copy of the output"},
        {"cxsh.obfuscate.pattern", T::List, "", "simple patterns masked the same way"},
        {"lrpc2.timeout", T::Int, "30",
         "seconds for every request to the daemon and the handshake"},
        {"lrpc.connect.timeout", T::Unsigned, "5", "seconds to connect to the daemon"},
        {"lrpc.timeout", T::Int, "300", "seconds for a request of the client context"},
        {"cxsh.reconnect.cxd.retry.count", T::Int, "3",
         "reconnect attempts when the daemon goes away"},
        {"cxsh.reconnect.cxd.wait.time", T::Int, "1", "seconds between them"},
        {"cxsh.ping.interval", T::Int, "15",
         "seconds between pings of the daemon during a session"},
        {"cxsh.buffer.enable", T::Bool, "true",
         "gather output and typed input in 256-byte buffers before sending"},
        {"cxsh.buffer.multi.fragment", T::Bool, "true",
         "unbuffered input is sent in pieces ending at carriage returns"},
        {"cxsh.cont.without.cxd", T::Bool, "false",
         "sessions go on unaudited while the daemon cannot be reached"},
        {"logger.destination", T::Text, "syslog",
         "framework log destination: syslog or a file path"},
        {"logger.openlog", T::Bool, "", "whether the named program opens its own syslog connection",
         true},
        {"logger.facility", T::Text, "auth", "syslog facility of the framework logger"},
        {"logger.facility", T::Text, "", "syslog facility of one logger, named after the dot",
         true},
        {"logger.showmore", T::Int, "0", "extra detail in framework log lines"},
        {"logger.showmore", T::Int, "", "extra detail of one logger, named after the dot", true},
        {"logger.file.maxsize", T::Int, "512", "size (MiB) at which a log file is rotated"},
        {"logger.file.maxcount", T::Int, "5", "rotated log files kept"},
        {"logger.file.zip.backup", T::Bool, "false", "compress rotated log files"},
        {"logger.file.flush.frequency", T::Int, "10", "write-back buffer (KiB) of a log file"},
        {"logger.memory.enabled", T::Bool, "false", "keep recent log records in memory"},
        {"logger.memory.bufsize", T::Int, "128", "size (KiB) of the in-memory log"},
        {"logger.memory.log", T::LogLevel, "INFO", "level of the in-memory log"},
        {"logger.memory.log", T::LogLevel, "", "in-memory level of one logger, named after the dot",
         true},
        {"logger.queue.size", T::Int, "256", "records waiting for a long-running program's log writer"},
        {"zfw.clients.threads.stacksize", T::Int, "", "stack size in bytes of the framework's threads"},
        {"zfw.clients.threads.priority", T::Bool, "false",
         "run the framework's threads first-in-first-out at the lowest real-time priority"},
        {"selinux.lib.name", T::Text, "libselinux.so.1", "SELinux library loaded at run time"},
        {"selinux.lib.path", T::List, "/lib, /lib64, /lib/i386-linux-gnu, /lib/x86_64-linux-gnu",
         "directories the SELinux library's real path must lie in"},
        {"cxd.spool.dir", T::Text, "/var/zandrelcx/spool", "directory of the daemon's recorded sessions"},
        {"cxd.spool.sync.interval", T::Int, "5", "seconds between syncs of the open records"},
        {"cxd.spool.minfree", T::Int, "64", "MiB that must stay free on the spool's file system"},
        {"cxd.spool.maxsize", T::Int, "0", "MiB the spool may hold; 0 sets no limit"},
        {"cxd.reply.timeout", T::Int, "10", "seconds a client may leave a reply unread"},
        {"cxd.connections.per.uid", T::Int, "512", "open daemon connections one user may hold"},
        {"cxd.auditlevel.default", T::Level, "audit_if_possible",
         "the daemon's audit level for users it does not list"},
        {"cxd.auditlevel.users", T::List, "", "the daemon's levels of single users (user:level)"},
        {"cxd.permitted.users", T::List, "", "users the daemon reports as always permitted"},
        {"cxd.runlevel.fallback", T::Int, "-1", "runlevel the daemon answers when none is known"},
        {"cxd.forward", T::Text, "", "syslog: every record also goes to syslog as JSON"},
        {"cxd.forward.queue", T::Int, "10000", "forwarded records waiting at most"},
        {"cxd.log", T::LogLevel, "INFO", "level of the daemon's own log"},
    };
    return keys;
}

// The first pass skips families, so "log" finds the plain entry. A name that exists only as a
// family, such as "logger.openlog", falls through and gets null, because the second pass needs
// text after the dot.
const ConfigKey* FindConfigKey(const std::string& name) {
    const std::string wanted = Lower(name);
    for (const ConfigKey& key : ConfigKeys()) {
        const std::string known = Lower(key.name);
        if (!key.family && known == wanted) return &key;
    }
    // The longest family whose name and a dot begin the key, with a name after them.
    const ConfigKey* best = nullptr;
    // For example "LOG.zcx.cxsh" becomes "log.zcx.cxsh", which matches the prefix "log." with text
    // after it and so gives the "log" family. "log." alone is no longer than the prefix and gives
    // null. Among matches, only a strictly longer prefix replaces an earlier one.
    for (const ConfigKey& key : ConfigKeys()) {
        const std::string prefix = Lower(key.name) + ".";
        if (key.family && wanted.size() > prefix.size() &&
            wanted.compare(0, prefix.size(), prefix) == 0 &&
            (best == nullptr || prefix.size() > strlen(best->name) + 1))
            best = &key;
    }
    return best;
}

// The table is never empty, so even a far-off name gets an answer. Because the comparison is
// strict, a tie keeps the earlier entry; "log" therefore returns the plain entry at distance 0.
const ConfigKey* NearestConfigKey(const std::string& name) {
    const std::string wanted = Lower(name);
    const ConfigKey* nearest = nullptr;
    size_t distance = SIZE_MAX;
    for (const ConfigKey& key : ConfigKeys()) {
        const size_t d = EditDistance(wanted, Lower(key.name));
        if (d < distance) {
            distance = d;
            nearest = &key;
        }
    }
    return nearest;
}

const char* ConfigKeyTypeName(ConfigKeyType type) {
    switch (type) {
        case T::Text:
            return "text";
        case T::Bool:
            return "bool";
        case T::Int:
            return "int";
        case T::Unsigned:
            return "unsigned";
        case T::List:
            return "list";
        case T::Level:
            return "level";
        case T::LogLevel:
            return "loglevel";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "text";
}

// The blank check comes first, so "" and "  " read as every type. *why is written before each
// typed check, so it must be non-null for a non-blank value of any type except Text and List.
// errno is cleared so that ERANGE from strtol or strtoul can be seen.
bool ValueReadsAs(ConfigKeyType type, const std::string& value, std::string* why) {
    if (IsBlank(value)) return true;
    const std::string lower = Lower(value);
    char* end = nullptr;
    errno = 0;
    switch (type) {
        case T::Text:
        case T::List:
            return true;
        case T::Bool:
            *why = "true, yes, 1, false, no or 0";
            return lower == "true" || lower == "yes" || lower == "1" || lower == "false" ||
                   lower == "no" || lower == "0";
        case T::Int: {
            *why = "a whole decimal number";
            // strtol skips leading whitespace, so " 12" passes. "12 " and "12abc" fail on *end. A
            // value beyond the int range fails either through ERANGE or through the range test.
            const long number = strtol(value.c_str(), &end, 10);
            return end != value.c_str() && *end == '\0' && errno == 0 && number >= INT_MIN &&
                   number <= INT_MAX;
        }
        case T::Unsigned: {
            *why = "a whole number that is not negative";
            // strtoul itself accepts "-1" and wraps it to a huge value, hence the first-character
            // test. With base 0, "0x1F" reads as 31 and "010" as 8, while "08" stops at the '8'
            // and fails.
            if (value[0] == '-') return false;
            const unsigned long number = strtoul(value.c_str(), &end, 0);
            return end != value.c_str() && *end == '\0' && errno == 0 && number <= UINT_MAX;
        }
        case T::Level:
            *why = "audit_if_possible, no_audit, audit_required, use_sysrights, 0, 1 or not_set";
            // "not_set" is accepted in any case. The audit-level parser receives the value as
            // written, not lower-cased.
            return lower == kNotSet || auditLevelFromName(value.c_str()) != kInvalidAuditLevel;
        case T::LogLevel:
            // The framework logger reads the same keys and knows a few more names.
            *why = "TRACE, DEBUG, INFO, WARN or ERROR";
            // The comparison is on the lower-cased text, so "Info" passes. The list also holds
            // names that the message in *why does not mention.
            for (const char* level : {"trace", "debug", "diag", "info", "warn", "warning", "error",
                                      "fatal", "disabled"})
                if (lower == level) return true;
            return false;
    }
    // Reached only for an out-of-range type value, which reads as anything.
    return true;
}
