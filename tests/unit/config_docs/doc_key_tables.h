// The key tables of the documentation: the configuration manual page, the README's table and the
// commented example configuration.
#pragma once

#include <string>
#include <vector>

namespace zcxdoc {

struct DocumentedKey {
    std::string key;          // a family is written with its variable part: "log.NAME"
    std::string type;         // as the page writes it ("bool", "int", "list", ...); "" elsewhere
    bool family = false;      // the key ends in an upper-case placeholder
    bool hasDefault = false;  // false: the default is described, not given
    std::string defaultText;  // "" for none
    std::string section;      // the manual page's subsection
    int line = 0;
};

// Entries of the manual page: a ".TP" paragraph whose tag reads
//   \fBkey\fR \(em type, default \fBvalue\fR     (or "default none", or "default:" and prose)
std::vector<DocumentedKey> ParseManualKeys(const std::string& roff);
// Rows of the README's key table: | `key` | `default` or none | meaning |
std::vector<DocumentedKey> ParseReadmeKeys(const std::string& markdown);
// Commented settings of the example configuration: "#key = default" or "#key =" for none.
std::vector<DocumentedKey> ParseExampleKeys(const std::string& text);
// Single keys of the administrator's tool's key registry, entries of the form
//   {"key", T::Type, "default", "meaning"},      (families, marked true at the end, are left out)
std::vector<DocumentedKey> ParseRegistryKeys(const std::string& cpp);

}  // namespace zcxdoc
