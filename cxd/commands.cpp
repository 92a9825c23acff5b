/*
 * Offline cxd subcommands over the spool of session records: list, replay, export and cat. Each
 * parses its own arguments and returns 0, or 1 after Fail printed the reason to standard error.
 * Replay, export and cat map a session id to "<spool>/<id>.cxr" through RecordPathOf and walk the
 * record's data entries through ForEachData with a callback. List instead scans the directory and
 * reads each record's summary, with ParseSince turning --since text into microseconds.
 */
#include "commands.h"

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "json_text.h"
#include "record_summary.h"
#include "spool.h"

namespace cxd {
namespace {

// An empty result signals failure with *error filled; callers test path.empty() rather than a
// flag.
std::string RecordPathOf(const std::string& spoolDir, const std::string& id, std::string* error) {
    if (!IsSessionId(id)) {
        *error = "\"" + id + "\" is not a session id (36 characters, as cxd list shows)";
        return "";
    }
    return spoolDir + "/" + id + ".cxr";
}

// Prefixes "cxd: " and returns 1, so commands end with `return Fail(...)`.
int Fail(const std::string& message) {
    std::fprintf(stderr, "cxd: %s\n", message.c_str());
    return 1;
}

std::string TextOr(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

// A zero length succeeds without calling fwrite.
bool WriteBytes(FILE* out, const void* bytes, size_t length) {
    return length == 0 || std::fwrite(bytes, 1, length, out) == length;
}

}  // namespace

bool ParseSince(const std::string& text, uint64_t* timeUs) {
    // "@90" gives 90000000 µs. errno is cleared first so an out-of-range number is caught, and the
    // end checks reject a bare "@" or trailing text such as "@12x".
    if (!text.empty() && text[0] == '@') {
        char* end = nullptr;
        errno = 0;
        const unsigned long long seconds = std::strtoull(text.c_str() + 1, &end, 10);
        if (errno != 0 || end == text.c_str() + 1 || *end != '\0') return false;
        *timeUs = static_cast<uint64_t>(seconds) * 1000000;
        return true;
    }
    // Each format must consume the whole text, so a day-only text fails the two that want a 'T'
    // and matches the third; timegm reads the fields as UTC and times before the epoch are
    // refused.
    for (const char* format : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d"}) {
        // Zeroed so fields a shorter format lacks, such as the seconds or hours, count as 0.
        struct tm parts {};
        const char* end = strptime(text.c_str(), format, &parts);
        if (end != nullptr && *end == '\0') {
            const time_t seconds = timegm(&parts);
            if (seconds < 0) return false;
            *timeUs = static_cast<uint64_t>(seconds) * 1000000;
            return true;
        }
    }
    return false;
}

int ListCommand(const std::string& spoolDir, const std::vector<std::string>& args, FILE* out) {
    std::string user;
    uint64_t since = 0;
    bool json = false;
    // A flag that wants a value is only taken with one after it; a trailing "--user" falls through
    // to the usage error.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--user" && i + 1 < args.size()) {
            user = args[++i];
        } else if (args[i] == "--since" && i + 1 < args.size()) {
            if (!ParseSince(args[++i], &since)) return Fail("--since wants @SECONDS, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]");
        } else {
            return Fail("usage: cxd list [--user USER] [--since TIME] [--json]");
        }
    }
    DIR* dir = opendir(spoolDir.c_str());
    if (dir == nullptr) return Fail(spoolDir + ": " + std::strerror(errno));
    std::vector<SessionSummary> sessions;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Keeps only names of 40 characters, a 36-character session id plus ".cxr"; ".", ".." and
        // other files are skipped.
        if (name.size() != 40 || name.compare(36, 4, ".cxr") != 0 || !IsSessionId(name.substr(0, 36))) continue;
        SessionSummary summary;
        std::string error;
        // An unreadable record is reported and skipped, and the listing still ends with 0.
        if (!ReadSummary(spoolDir + "/" + name, &summary, &error)) {
            std::fprintf(stderr, "cxd: %s\n", error.c_str());
            continue;
        }
        if (!user.empty() && summary.user != user) continue;
        // With no --since, since is 0 and every start passes.
        if (summary.startUs < since) continue;
        sessions.push_back(std::move(summary));
    }
    closedir(dir);
    // Orders by start time because readdir gives no order; std::sort is not stable, so equal
    // starts come in any order.
    std::sort(sessions.begin(), sessions.end(),
              [](const SessionSummary& a, const SessionSummary& b) { return a.startUs < b.startUs; });
    // The header is printed only for text; JSON output is one object per line.
    if (!json) {
        std::fprintf(out, "%-36s %-12s %6s %-12s %-20s %-8s %10s  %s\n", "ID", "USER", "UID", "TTY", "START", "STATE",
                     "BYTES", "HOST");
    }
    for (const SessionSummary& s : sessions) {
        if (json) {
            // end is null while endUs is 0, and claimed_user appears only when set; the
            // temporaries behind c_str() live until fprintf returns.
            std::fprintf(out,
                         "{\"id\":%s,\"user\":%s,\"uid\":%u,\"tty\":%s,\"host\":%s,\"start\":\"%s\",\"end\":%s,"
                         "\"bytes\":%llu,\"state\":\"%s\"%s}\n",
                         JsonString(s.id).c_str(), JsonString(s.user).c_str(), s.uid, JsonString(s.tty).c_str(),
                         JsonString(s.host).c_str(), IsoTime(s.startUs).c_str(),
                         s.endUs != 0 ? ("\"" + IsoTime(s.endUs) + "\"").c_str() : "null",
                         static_cast<unsigned long long>(s.bytes), s.state.c_str(),
                         s.claimedUser.empty() ? "" : (",\"claimed_user\":" + JsonString(s.claimedUser)).c_str());
        } else {
            // Shows only the first 19 characters of IsoTime, and "-" for an empty tty or host.
            std::fprintf(out, "%-36s %-12s %6u %-12s %-20s %-8s %10llu  %s\n", s.id.c_str(), s.user.c_str(), s.uid,
                         TextOr(s.tty, "-").c_str(), IsoTime(s.startUs).substr(0, 19).c_str(), s.state.c_str(),
                         static_cast<unsigned long long>(s.bytes), TextOr(s.host, "-").c_str());
        }
    }
    return 0;
}

// Gaps between output entries are divided by speed and capped at 5 s, so a 3 s gap at speed 2
// sleeps 1.5 s and a 60 s gap sleeps 5 s. Output is flushed before each sleep so it appears before
// the pause.
int ReplayCommand(const std::string& spoolDir, const std::vector<std::string>& args, FILE* out) {
    double speed = 1.0;
    std::string id;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--speed" && i + 1 < args.size()) {
            char* end = nullptr;
            speed = std::strtod(args[++i].c_str(), &end);
            // !(speed > 0) also rejects NaN; zero, negatives, infinity and trailing text fail too.
            if (*end != '\0' || !(speed > 0) || !std::isfinite(speed)) return Fail("--speed wants a number above 0");
        } else if (id.empty()) {
            id = args[i];
        } else {
            return Fail("usage: cxd replay ID [--speed N]");
        }
    }
    std::string error;
    const std::string path = RecordPathOf(spoolDir, id, &error);
    if (path.empty()) return Fail(error);
    uint64_t previousUs = 0;
    const bool ok = ForEachData(
        path,
        [&](uint64_t timeUs, const DataEntry& data) {
            if (data.stream == kStreamInput) return;  // what was typed shows through the shell's echo
            // No pause before the first entry or when a time does not move forward.
            if (previousUs != 0 && timeUs > previousUs) {
                std::fflush(out);
                const double seconds = std::min((timeUs - previousUs) / 1e6 / speed, 5.0);
                std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6)));
            }
            previousUs = timeUs;
            WriteBytes(out, data.bytes, data.length);
        },
        &error);
    std::fflush(out);
    return ok ? 0 : Fail(error);
}

// Writes a version 2 header, defaulting to 80 by 24 when the record has no size, then one output
// event per piece, timed in seconds from the session's start.
bool WriteAsciicast(const std::string& recordPath, FILE* out, std::string* error) {
    SessionSummary summary;
    if (!ReadSummary(recordPath, &summary, error)) return false;
    std::fprintf(out, "{\"version\":2,\"width\":%d,\"height\":%d,\"timestamp\":%llu,\"title\":%s,\"env\":{\"TERM\":%s}}\n",
                 summary.columns > 0 ? summary.columns : 80, summary.rows > 0 ? summary.rows : 24,
                 static_cast<unsigned long long>(summary.startUs / 1000000),
                 JsonString(summary.user + " on " + TextOr(summary.tty, "no terminal")).c_str(),
                 JsonString(summary.term).c_str());
    std::string carried;  // the start of a UTF-8 sequence that the next piece completes
    uint64_t lastUs = summary.startUs;
    auto emit = [&](uint64_t timeUs, const std::string& text) {
        if (text.empty()) return;
        // Entries stamped before the start are placed at 0.
        const double seconds = timeUs > summary.startUs ? (timeUs - summary.startUs) / 1e6 : 0.0;
        std::fprintf(out, "[%.6f,\"o\",%s]\n", seconds, JsonString(text).c_str());
    };
    const bool ok = ForEachData(
        recordPath,
        [&](uint64_t timeUs, const DataEntry& data) {
            if (data.stream == kStreamInput) return;
            // Carried bytes go first and an incomplete UTF-8 tail is held back. If a piece ends
            // with two bytes of a three-byte character, those two wait for the next piece, so no
            // JSON string splits a character.
            std::string text = carried;
            text.append(reinterpret_cast<const char*>(data.bytes), data.length);
            const size_t tail = IncompleteUtf8Tail(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            carried = text.substr(text.size() - tail);
            text.resize(text.size() - tail);
            emit(timeUs, text);
            lastUs = timeUs;
        },
        error);
    // Leftover bytes go out with the last entry's time, or the start's when no entry was output;
    // emit drops an empty leftover.
    emit(lastUs, carried);
    std::fflush(out);
    return ok;
}

int ExportCommand(const std::string& spoolDir, const std::vector<std::string>& args, FILE* out) {
    std::string id, format;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--format" && i + 1 < args.size()) {
            format = args[++i];
        } else if (id.empty()) {
            id = args[i];
        } else {
            return Fail("usage: cxd export ID --format asciicast");
        }
    }
    // A missing --format fails here as well as a different one.
    if (format != "asciicast") return Fail("usage: cxd export ID --format asciicast");
    std::string error;
    const std::string path = RecordPathOf(spoolDir, id, &error);
    if (path.empty() || !WriteAsciicast(path, out, &error)) return Fail(error);
    return 0;
}

int CatCommand(const std::string& spoolDir, const std::vector<std::string>& args, FILE* out) {
    std::string id;
    bool input = false;
    for (const std::string& arg : args) {
        if (arg == "--input") {
            input = true;
        } else if (id.empty()) {
            id = arg;
        } else {
            return Fail("usage: cxd cat ID [--input]");
        }
    }
    std::string error;
    const std::string path = RecordPathOf(spoolDir, id, &error);
    if (path.empty()) return Fail(error);
    bool written = true;
    const bool ok = ForEachData(
        path,
        [&](uint64_t, const DataEntry& data) {
            // Output streams are written by default and only the input stream with --input.
            // WriteBytes comes first so writing goes on after a failure, while written stays
            // false.
            if ((data.stream == kStreamInput) == input) written = WriteBytes(out, data.bytes, data.length) && written;
        },
        &error);
    std::fflush(out);
    if (!ok) return Fail(error);
    // A record that cannot be read is reported before a failed write.
    return written ? 0 : Fail("cannot write the output");
}

}  // namespace cxd
