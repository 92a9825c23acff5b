// Every key of "/etc/zandrelcx/zandrelcx.conf" that zcxsh and its libraries read: its type, its
// default as text and what it means. The administrator's tool checks configurations against it
// and writes the commented configuration from it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class ConfigKeyType {
    Text,
    Bool,      // true, yes, 1, false, no, 0 (any case)
    Int,       // signed decimal
    Unsigned,  // unsigned; 0x prefix hexadecimal, leading 0 octal
    List,      // a value list, or "file:" and the path of a list file
    Level,     // an audit level: audit_if_possible, no_audit, audit_required, use_sysrights, 0, 1
    LogLevel,  // TRACE, DEBUG, INFO, WARN, ERROR (any case)
};

struct ConfigKey {
    const char* name;
    ConfigKeyType type;
    const char* defaultText;  // as written in the file; "" for none
    const char* meaning;
    // A family of keys: the name followed by "." and a logger or program name.
    bool family = false;
};

// The keys in the order of the commented configuration.
const std::vector<ConfigKey>& ConfigKeys();
// The key of that name (case-insensitive, as the store compares names); a name of a family
// ("log.zcx.cxsh") gives the family. Null when zcxsh does not read it.
const ConfigKey* FindConfigKey(const std::string& name);
// The known key nearest in spelling to an unknown name (edit distance, case-insensitive).
const ConfigKey* NearestConfigKey(const std::string& name);
// The name of a type as the documentation writes it ("bool", "int", ...).
const char* ConfigKeyTypeName(ConfigKeyType type);
// Whether a value reads as the type. Lists and texts read as anything; an empty value reads as
// every type (the store then answers the default). *why names what was expected.
bool ValueReadsAs(ConfigKeyType type, const std::string& value, std::string* why);
