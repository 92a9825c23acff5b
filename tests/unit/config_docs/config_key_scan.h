// Finds the configuration keys a C++ source reads, with the defaults it passes, so the
// documentation can be held against the code.
//
// A configuration getter is any function declared with a text parameter named `key` or `name`
// beside one whose name begins with `def` (the store's `getInt(h, name, def, status)`, the
// shell's `CfgInt(key, def)`), and any function that hands one of its text parameters on to a
// getter as the key (a folder's own `ReadList(key)`). A call of a getter with a string literal,
// or a constant initialised by one, in the key's place reads that key; a literal (or such a
// constant) in the default's place is its default. A variable whose name ends in "Key" names a
// key too: the first string literal of its initialiser. A key literal ending in '.' is the
// prefix of a family of keys ("logger.openlog." + program name). Keys a source puts into a store
// itself (setProperty) are not read from the configuration there.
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
