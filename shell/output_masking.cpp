/*
 * Masks configured expressions in the audit copy of output. SetOutputMasking takes the non-empty
 * items of the regex list and the simple-pattern list, converts the patterns through
 * ConvertCharacter, merges both lists into gOutputMasking.texts and compiles them. A text that
 * fails to compile is skipped, while an allocation failure stops compiling. MaskOutputData runs
 * each compiled expression over the chunk in turn, writing '*' over every match. All state lives
 * in gOutputMasking; each SetOutputMasking call resets it, and ReleaseOutputMasking frees the
 * compiled expressions but leaves enabled as it was.
 */
#include <regex.h>

#include <cstring>
#include <memory>
#include <new>

#include "cxsh_log.h"
#include "masking.h"
#include "props/properties2.h"
#include "session_state.h"

namespace {

// Bracket expression for 's', kept byte for byte; regcomp's bracket rules decide what it matches.
const char kPunctuationClass[] = "[~`!@#$%\\^&*(\\-_=+\\[{\\]}\\|\\\\:;\"'<,>.?/]";
// Guards the class length; a changed escape would change what 's' matches.
static_assert(sizeof(kPunctuationClass) - 1 == 39, "the punctuation class is 39 bytes");

// Frees the compiled pattern's storage, then the regex_t that CompileTexts allocated with new.
struct RegexDeleter {
    void operator()(regex_t* re) const {
        regfree(re);
        delete re;
    }
};
using CompiledRegex = std::unique_ptr<regex_t, RegexDeleter>;

// enabled follows the configured items, not compilation: if every text fails to compile it stays
// true while compiled is empty.
struct OutputMasking {
    bool enabled = false;
    std::vector<std::string> texts;
    std::vector<CompiledRegex> compiled;
};

OutputMasking gOutputMasking;

void FreeCompiled() { gOutputMasking.compiled.clear(); }

// Each text in double quotes and followed by a comma, as the configuration log shows lists.
std::string QuotedList(const std::vector<std::string>& texts) {
    std::string out;
    // Example: {"a", "b"} gives "a","b", with a trailing comma.
    for (const std::string& text : texts) out += "\"" + text + "\",";
    return out;
}

std::vector<std::string> ReadList(const char* key) {
    std::vector<std::string> items;
    // Items are read from column 0 of each row; null items are skipped.
    const ValueList* list = getValueList(gSession.props, key, "", nullptr);
    int count = valueListCount(list);
    for (int row = 0; row < count; ++row) {
        const char* item = valueListItem(list, row, 0);
        if (item != nullptr) items.emplace_back(item);
    }
    return items;
}

// The non-empty items, each logged; any item at all enables masking, compiled or not.
std::vector<std::string> TakeItems(const std::vector<std::string>& items, const char* itemMessage) {
    std::vector<std::string> taken;
    for (const std::string& item : items) {
        // Empty items are dropped and do not enable masking.
        if (item.empty()) continue;
        CxLog(CXL_DEBUG, itemMessage, item.c_str());
        gOutputMasking.enabled = true;
        taken.push_back(item);
    }
    return taken;
}

// Each converted text goes before the first remaining configured text that sorts after it; the
// configured list itself keeps its order, sorted or not.
std::vector<std::string> MergeTexts(const std::vector<std::string>& regexes,
                                    const std::vector<std::string>& converted) {
    std::vector<std::string> out;
    size_t r = 0;
    size_t c = 0;
    // Example: configured {"b", "a"} and converted {"ab"}: "ab" sorts before "b", giving {"ab",
    // "b", "a"}.
    while (r < regexes.size() && c < converted.size()) {
        // Byte-wise string comparison; a tie goes to the configured text.
        if (converted[c] < regexes[r]) {
            out.push_back(converted[c++]);
        } else {
            out.push_back(regexes[r++]);
        }
    }
    out.insert(out.end(), regexes.begin() + static_cast<long>(r), regexes.end());
    out.insert(out.end(), converted.begin() + static_cast<long>(c), converted.end());
    return out;
}

const char* ConvertCharacter(char c) {
    switch (c) {
        case 'A': return "[A-Z]";
        case 'a': return "[a-z]";
        case 'D': return "[a-zA-z]";
        case 'n': return "[0-9]";
        case 'd': return ".";
        case 's': return kPunctuationClass;
        case '_': return "_";
        case ',': return ",";
        // Characters with a meaning in an expression are escaped so they match themselves.
        case '(': return "\\(";
        case ')': return "\\)";
        case '-': return "\\-";
        case '.': return "\\.";
        // Any other character makes the whole pattern invalid.
        default: return nullptr;
    }
}

void CompileTexts() {
    for (const std::string& text : gOutputMasking.texts) {
        // A nothrow allocation turns out-of-memory into a log line; expressions already compiled
        // are kept.
        regex_t* re = new (std::nothrow) regex_t;
        if (re == nullptr) {
            CxLog(CXL_WARN, "Memory allocation for data obfuscation failure.");
            return;
        }
        // REG_NEWLINE keeps '.' and bracket lists from matching a newline and lets ^ and $ match
        // at line breaks.
        int rc = regcomp(re, text.c_str(), REG_EXTENDED | REG_NEWLINE);
        // Out of memory stops compiling the remaining texts; any other compile error silently
        // skips just this text.
        if (rc == REG_ESPACE) {
            delete re;
            CxLog(CXL_WARN, "Memory allocation for data obfuscation failure.");
            return;
        }
        if (rc != 0) {
            delete re;
            continue;
        }
        gOutputMasking.compiled.emplace_back(re);
    }
}

// Masks every match of one expression in chunk, scanning a snapshot of it piece by piece.
void MaskWithExpression(const regex_t* re, char* chunk, const char* snapshot, size_t n) {
    size_t p = 0;
    while (p < n) {
        regmatch_t match;
        // regexec stops at the first zero byte, so a chunk holding zeros is searched one
        // zero-terminated piece at a time.
        if (regexec(re, snapshot + p, 1, &match, 0) != 0) {
            // With no match in this piece, the scan moves past its terminating zero to the next
            // piece.
            p += strlen(snapshot + p) + 1;
            continue;
        }
        // Match offsets are relative to p and are shifted back into chunk positions.
        size_t from = p + static_cast<size_t>(match.rm_so);
        size_t to = p + static_cast<size_t>(match.rm_eo);
        // Matches come from the snapshot but are written to chunk, so these '*' do not change what
        // this expression finds next.
        memset(chunk + from, '*', to - from);
        // A match that is empty at the scan position would find itself again forever.
        p = (match.rm_eo > 0) ? to : p + 1;
    }
}

}  // namespace

// Each character maps to one fragment, e.g. "An-" becomes "[A-Z][0-9]\-"; a pattern with any
// unmapped character is dropped whole.
std::vector<std::string> ConvertPatternToRegex(const std::vector<std::string>& patterns) {
    std::vector<std::string> out;
    for (const std::string& pattern : patterns) {
        std::string regex;
        bool valid = true;
        for (char c : pattern) {
            const char* piece = ConvertCharacter(c);
            if (piece == nullptr) {
                valid = false;
                break;
            }
            regex += piece;
        }
        if (!valid) continue;
        CxLog(CXL_TRACE, "=== Converting %s to %s", pattern.c_str(), regex.c_str());
        out.push_back(std::move(regex));
    }
    return out;
}

void SetOutputMasking(const std::vector<std::string>& regexItems,
                      const std::vector<std::string>& patternItems) {
    // Resetting first makes each call replace the earlier configuration rather than add to it.
    FreeCompiled();
    gOutputMasking.texts.clear();
    gOutputMasking.enabled = false;

    std::vector<std::string> regexes = TakeItems(regexItems, "Get obfuscate regex pattern: %s");
    // The quoted list is built only when debug logging is on.
    if (CxLogEnabled(CXL_DEBUG)) {
        CxLog(CXL_DEBUG, "Get obfuscate regex patterns %s from command line", QuotedList(regexes).c_str());
    }
    std::vector<std::string> patterns = TakeItems(patternItems, "Get obfuscate pattern: %s");
    if (CxLogEnabled(CXL_DEBUG)) {
        CxLog(CXL_DEBUG, "Get obfuscate patterns %s from command line", QuotedList(patterns).c_str());
    }
    std::vector<std::string> converted = ConvertPatternToRegex(patterns);
    if (CxLogEnabled(CXL_DEBUG)) {
        CxLog(CXL_DEBUG, "Regexised obfuscate pattern %s from command line", QuotedList(converted).c_str());
    }
    gOutputMasking.texts = MergeTexts(regexes, converted);
    CompileTexts();
}

void LoadOutputMasking() {
    SetOutputMasking(ReadList("cxsh.obfuscate.regex"), ReadList("cxsh.obfuscate.pattern"));
}

void MaskOutputData(char* chunk, size_t n) {
    // An empty chunk is logged and left unchanged.
    if (n < 1) {
        CxLog(CXL_DEBUG, "The length of buffer (%d) is unexpected.", static_cast<int>(n));
        return;
    }
    if (!gOutputMasking.enabled) return;
    CxLog(CXL_TRACE, "Obfuscate sensitive data(stdout) (%d bytes)\n", static_cast<int>(n));
    for (const CompiledRegex& re : gOutputMasking.compiled) {
        // A fresh snapshot per expression: later expressions see earlier ones' '*'.
        std::unique_ptr<char[]> snapshot(new (std::nothrow) char[n + 1]);
        if (!snapshot) {
            CxLog(CXL_WARN, "Memory allocation (%d bytes) failure when obfuscating data.", static_cast<int>(n + 1));
            // Expressions already applied stay applied to the chunk.
            return;
        }
        memcpy(snapshot.get(), chunk, n);
        // The terminator stops regexec at the end of the chunk.
        snapshot[n] = '\0';
        MaskWithExpression(re.get(), chunk, snapshot.get(), n);
    }
}

void ReleaseOutputMasking() { FreeCompiled(); }

bool OutputMaskingEnabled() { return gOutputMasking.enabled; }

const std::vector<std::string>& OutputMaskingTexts() { return gOutputMasking.texts; }

size_t OutputMaskingCompiledCount() { return gOutputMasking.compiled.size(); }
