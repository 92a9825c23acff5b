/*
 * Builds the commented configuration text: a fixed header, then for each key that is not a family,
 * a comment line with its meaning and type and a commented-out line holding its default.
 */
#include "config_template.h"

#include "zcxfw/config_keys.h"

std::string CommentedConfiguration() {
    std::string text =
        "# Configuration of zcxsh, the audited login shell.\n"
        "# Keys are case-insensitive and the last definition wins; a value \"file:/path\" names a\n"
        "# list file (owned by root, not world-writable, not a symbolic link, one hard link).\n"
        "# Every key zcxsh reads is listed below with its default; remove the '#' to change one.\n"
        "# Check the file with: zcxsh-setup config check\n";
    for (const ConfigKey& key : ConfigKeys()) {
        // Family keys get no template line.
        if (key.family) continue;
        text += "\n# " + std::string(key.meaning) + " (" + ConfigKeyTypeName(key.type) + ")\n";
        text += "#" + std::string(key.name) + "=" + key.defaultText + "\n";
    }
    return text;
}
