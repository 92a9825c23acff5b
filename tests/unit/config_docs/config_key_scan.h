// Finds the configuration keys a C++ source reads, with the defaults it passes, so the
// documentation can be held against the code.
//
// A configuration getter is any function declared with a text parameter named `key`, or one named
// `name` together with a parameter whose name begins with `def` (the store's `getInt(h, name,
// def, status)`, the shell's `CfgInt(key, def)`, a folder's own wrapper): a call of it with a
// string literal, or a constant initialised by one, in the key's place reads that key, and a
// literal (or such a constant) in the default's place is its default. A constant whose name ends
// in "Key" initialised by a string literal is a key as well, wherever it is used. A key literal
// ending in '.' is the prefix of a family of keys ("logger.openlog." + program name).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zcxdoc {

struct KeyRead {
    std::string key;
    std::string file;
    int line = 0;
    bool hasDefault = false;  // the default is a literal or a constant initialised by one
    std::string defaultText;  // string contents, number, "true"/"false"; "" for nullptr
};

struct SourceText {
    std::string path;  // for messages
    std::string text;
};

// Every key read in the sources. Declarations and constants of one source serve all of them
// (wrappers are declared in headers), a constant of the same file first.
std::vector<KeyRead> ScanKeyReads(const std::vector<SourceText>& sources);

}  // namespace zcxdoc
