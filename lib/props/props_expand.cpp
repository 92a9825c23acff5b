// Variable references in values: expansion (mode 1) and the marked keep-references form (mode 0).
#include "props_internal.h"

#include <cstdio>
#include <cstdlib>

size_t referenceNameLength(const std::string& s, size_t start) {
    if (start >= s.size() || !propsIsNameChar(s[start])) return 0;
    // A digit is a one-character name, so "$12" refers to "1" and leaves '2' as text.
    if (s[start] >= '0' && s[start] <= '9') return 1;
    size_t n = 0;
    while (start + n < s.size() && propsIsNameChar(s[start + n])) ++n;
    return n;
}

namespace {

// The search order is KSET entries, then the environment, then properties. A source holding an
// empty value is passed over, and a name found nowhere yields the empty string.
std::string lookupVariable(Properties2Handle* h, const std::string& name) {
    if (const PropEntry* kset = findEntry(h, name, ENTRY_KSET); kset && kset->value && !kset->value->empty())
        return *kset->value;
    if (const char* env = std::getenv(name.c_str()); env && *env) return env;
    if (const PropEntry* prop = findEntry(h, name, ENTRY_PROPERTIES); prop && prop->value && !prop->value->empty())
        return *prop->value;
    return std::string();
}

}  // namespace

std::string transformVariables(Properties2Handle* h, int mode, const std::string& in) {
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        // An escaped pair is copied unchanged, so neither character can start a reference or a
        // quote. In marking mode an escaped dollar is written as \$\$ for unExpandText to
        // recognise.
        if (c == '\\' && i + 1 < in.size()) {
            if (mode == PROPS_MODE_KEEP_REFS && in[i + 1] == '$')
                out += "\\$\\$";
            else {
                out.push_back(c);
                out.push_back(in[i + 1]);
            }
            ++i;
            continue;
        }
        if (trackQuote(c, &quote)) {
            out.push_back(c);
            continue;
        }
        if (c != '$') {
            out.push_back(c);
            continue;
        }
        // Inside single quotes a '$' is never a reference; double quotes do not stop expansion.
        if (quote == '\'') {
            out += (mode == PROPS_MODE_KEEP_REFS) ? "$$" : "$";
            continue;
        }
        size_t len = referenceNameLength(in, i + 1);
        std::string name = in.substr(i + 1, len);
        // Skips over the name; with len 0 only the '$' itself is consumed.
        i += len;
        if (mode == PROPS_MODE_KEEP_REFS) {
            // a '$' without a name is marked like a quoted one so that "$$NAME" restores exactly
            out += name.empty() ? "$$" : "$" + name + "$";
            continue;
        }
        // In expansion mode a '$' with no name, or a name with no value, disappears from the
        // output. A wholly quoted value is inserted without its quotes.
        if (!name.empty()) out += unquoteWhole(lookupVariable(h, name));
    }
    return out;
}

// Reverses the marking done by transformVariables for writing: \$\$ becomes \$, $$ becomes $, and
// $NAME$ becomes $NAME.
std::string unExpandText(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '\\' && i + 1 < in.size()) {
            if (in.compare(i, 4, "\\$\\$") == 0) {
                out += "\\$";
                i += 3;
            } else {
                out.push_back(c);
                out.push_back(in[++i]);
            }
            continue;
        }
        if (c != '$') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < in.size() && in[i + 1] == '$') {
            out.push_back('$');
            ++i;
            continue;
        }
        size_t len = referenceNameLength(in, i + 1);
        size_t close = i + 1 + len;
        // A '$' not followed by a closed name is copied as it is.
        if (len == 0 || close >= in.size() || in[close] != '$') {
            out.push_back(c);
            continue;
        }
        out += in.substr(i, 1 + len);
        i = close;
        if (i + 1 < in.size() && propsIsNameChar(in[i + 1])) {
            // written as an escape so that it cannot join the name when the file is read again
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(in[i + 1]));
            out += hex;
            ++i;
        }
    }
    return out;
}

int expandEnvVariables(Properties2Handle* h, std::string* text) {
    if (!propsValid(h) || text == nullptr) return -22;
    PROPS_TRACE(h, TRACE_TRACE, " Enter arg: ", text->c_str(), "\n");
    try {
        // The mode is read under the same lock that guards the property look-ups the expansion
        // makes.
        EntriesLock lock(h);
        *text = transformVariables(h, h->mode, *text);
    } catch (const std::bad_alloc&) {
        // *text is assigned only after transformVariables returns, so on this path it still holds
        // the input.
        PROPS_TRACE(h, TRACE_ERROR, "Memory allocation failure. At following line in config file: ", text->c_str(), "\n");
        return -12;
    }
    PROPS_TRACE(h, TRACE_TRACE, " Return: ", text->c_str(), "\n");
    return 0;
}

int unExpandEnvVariables(Properties2Handle* h, std::string* text) {
    if (!propsValid(h) || text == nullptr) return -22;
    // Text holds markers only in keep-references mode; in any other mode it is returned unchanged.
    if (h->mode != PROPS_MODE_KEEP_REFS) return 0;
    try {
        *text = unExpandText(*text);
    } catch (const std::bad_alloc&) {
        return -12;
    }
    return 0;
}
