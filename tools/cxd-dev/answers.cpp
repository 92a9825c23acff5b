/*
 * Parses the development daemon's answer file line by line into DaemonAnswers and serves lookups
 * from it. LoadDaemonAnswers opens the file and passes the stream to ParseDaemonAnswers. That
 * function dispatches on each line's first word and stops at the first line it cannot understand,
 * keeping whatever earlier lines stored. The helpers split passwd records at colons and check that
 * a number uses the whole text and lies within a given range.
 */
#include "answers.h"

#include <fstream>
#include <sstream>

namespace {

// Empty fields are kept: "a::b" gives a, an empty field, and b, and an empty text gives one empty
// field.
std::vector<std::string> SplitColons(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1) {
        parts.push_back(text.substr(start, colon - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// stoll skips leading whitespace and accepts a sign, so " 7" passes, while "7 " and "7x" fail
// because used stops short of the size. A value stoll cannot represent throws and gives false.
bool ParseNumber(const std::string& text, long long low, long long high, long long* out) {
    if (text.empty()) return false;
    size_t used = 0;
    try {
        *out = std::stoll(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size() && *out >= low && *out <= high;
}

// The record needs exactly seven fields, with UID and GID in 0..UINT32_MAX, so a colon inside any
// field makes it invalid.
bool ParsePasswd(const std::string& text, PasswdAnswer* out) {
    const std::vector<std::string> fields = SplitColons(text);
    long long uid = 0, gid = 0;
    if (fields.size() != 7 || !ParseNumber(fields[2], 0, UINT32_MAX, &uid) ||
        !ParseNumber(fields[3], 0, UINT32_MAX, &gid)) {
        return false;
    }
    *out = {fields[0], fields[1], static_cast<uint32_t>(uid), static_cast<uint32_t>(gid),
            fields[4], fields[5], fields[6]};
    return true;
}

}  // namespace

// When several records share a UID, the first one wins.
const PasswdAnswer* DaemonAnswers::FindUid(uint32_t uid) const {
    for (const PasswdAnswer& entry : passwd) {
        if (entry.uid == uid) return &entry;
    }
    return nullptr;
}

// Users without their own line get defaultAuditLevel, which an "auditlevel *" line may replace.
int32_t DaemonAnswers::AuditLevelOf(const std::string& user) const {
    auto found = auditLevels.find(user);
    return found == auditLevels.end() ? defaultAuditLevel : found->second;
}

bool LoadDaemonAnswers(const std::string& path, DaemonAnswers* answers, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    return ParseDaemonAnswers(file, path, answers, error);
}

bool ParseDaemonAnswers(std::istream& in, const std::string& name, DaemonAnswers* answers,
                        std::string* error) {
    std::string line;
    // number counts every line, including skipped ones, so messages give the file's own line
    // numbers.
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string keyword, rest, user, level;
        words >> keyword;
        // >> skips leading blanks, so an indented # also marks a comment.
        if (keyword.empty() || keyword[0] == '#') continue;
        // rest is the remainder of the line with its leading blanks removed. Trailing blanks stay,
        // so they become part of a permitted name or make a runlevel number fail.
        std::getline(words >> std::ws, rest);
        bool ok = true;
        long long value = 0;
        if (keyword == "passwd") {
            PasswdAnswer entry;
            ok = ParsePasswd(rest, &entry);
            if (ok) answers->passwd.push_back(entry);
        } else if (keyword == "auditlevel") {
            // Only the first two words are read; any further words are ignored.
            std::istringstream(rest) >> user >> level;
            ok = !user.empty() && ParseNumber(level, INT32_MIN, INT32_MAX, &value);
            // A later line for the same user overwrites that user's earlier level.
            if (ok && user == "*") answers->defaultAuditLevel = static_cast<int32_t>(value);
            else if (ok) answers->auditLevels[user] = static_cast<int32_t>(value);
        } else if (keyword == "permitted") {
            ok = !rest.empty();
            answers->permitted.insert(rest);
        } else if (keyword == "runlevel") {
            ok = ParseNumber(rest, INT32_MIN, INT32_MAX, &value);
            answers->runlevel = static_cast<int32_t>(value);
        } else {
            ok = false;
        }
        if (!ok) {
            *error = name + ":" + std::to_string(number) + ": cannot understand \"" + line + "\"";
            return false;
        }
    }
    return true;
}
