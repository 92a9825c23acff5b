/*
 * Scans a set of C++ sources for configuration key reads without compiling them: each text is cut
 * into tokens, then function declarations, their parameter lists and simple literal constants are
 * gathered across all files. Functions whose parameters fit the key/default naming pattern become
 * getters, and AddWrappers then keeps promoting functions whose bodies pass a text parameter on to
 * a getter's key until a pass adds none. ScanKeyReads runs these steps in that order, then visits
 * each getter call and each variable ending in "Key" to emit KeyRead records. Token vectors,
 * functions and per-file constants are held in parallel by file index, so a function's body range
 * always indexes the tokens of its own file.
 */
#include "config_key_scan.h"

#include <cctype>
#include <cstring>
#include <set>

namespace zcxdoc {

namespace {

// String literals become String tokens; character literals are stored as Number tokens holding
// their decoded character, so later code treats them as non-text values.
enum class Kind { Identifier, String, Number, Punct };

struct Token {
    Kind kind;
    std::string text;  // a string literal's decoded contents
    // Line on which the token starts, counted from 1; a String token joined from adjacent literals
    // keeps the first literal's line.
    int line;
};

// Maps the character after a backslash to the one it stands for; any other escaped character, such
// as a quote or a backslash, yields itself, so \" decodes to a quote.
char Decoded(char escape) {
    switch (escape) {
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case 'r':
            return '\r';
        case 'f':
            return '\f';
        case 'v':
            return '\v';
        case '0':
            return '\0';
        default:
            return escape;
    }
}

// Tokens of a C++ source without comments and preprocessor lines; adjacent string literals are
// joined as the compiler joins them.
std::vector<Token> Tokenize(const std::string& s) {
    std::vector<Token> tokens;
    int line = 1;
    // True until the first non-space character of a line, so '#' starts a preprocessor line only
    // when it is the first thing on it.
    bool lineStart = true;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '#' && lineStart) {
            // Stops at the first newline not preceded by a backslash, counting continued lines;
            // that newline is left for the next pass, which bumps the line and resets lineStart.
            while (i < s.size() && !(s[i] == '\n' && s[i - 1] != '\\')) {
                if (s[i] == '\n') ++line;
                ++i;
            }
            continue;
        }
        lineStart = false;
        if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (s.compare(i, 2, "/*") == 0) {
            // An unterminated block comment swallows the rest of the text; newlines inside it are
            // still counted so later tokens keep correct line numbers.
            const size_t end = s.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? s.size() : end + 2;
            for (size_t j = i; j < stop; ++j) line += s[j] == '\n';
            i = stop;
            continue;
        }
        if (c == '"' || c == '\'') {
            std::string text;
            size_t j = i + 1;
            // A backslash consumes the next character, so an escaped quote does not end the
            // literal. An unterminated literal runs to the end of the text, and i then passes
            // s.size(), ending the loop.
            for (; j < s.size() && s[j] != c; ++j) {
                if (s[j] == '\\' && j + 1 < s.size()) {
                    text += Decoded(s[++j]);
                } else {
                    text += s[j];
                }
            }
            if (c == '"') {
                // Joins onto a preceding String token, so "a." "b" becomes one token a.b, as the
                // compiler concatenates them.
                if (!tokens.empty() && tokens.back().kind == Kind::String) {
                    tokens.back().text += text;
                } else {
                    tokens.push_back({Kind::String, text, line});
                }
            } else {
                tokens.push_back({Kind::Number, text, line});
            }
            i = j + 1;
            continue;
        }
        if (isalnum(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < s.size() &&
                   (isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' ||
                    (isdigit(static_cast<unsigned char>(c)) && (s[j] == '.' || s[j] == '\'')))) {
                ++j;
            }
            const bool number = isdigit(static_cast<unsigned char>(c)) != 0;
            tokens.push_back({number ? Kind::Number : Kind::Identifier, s.substr(i, j - i), line});
            i = j;
            continue;
        }
        // Everything else is a one-character token, so :: or -> arrive as two tokens.
        tokens.push_back({Kind::Punct, std::string(1, c), line});
        ++i;
    }
    return tokens;
}

bool IsPunct(const Token& t, char c) {
    return t.kind == Kind::Punct && t.text[0] == c;
}

using Range = std::vector<Token>;

// The arguments (or parameters) of the parenthesis opened at tokens[open], split at the commas
// of its own level; *close is set to the index of the closing parenthesis.
std::vector<Range> SplitArguments(const std::vector<Token>& tokens, size_t open, bool angleBrackets,
                                  size_t* close) {
    // Starts with one empty part so the first argument has somewhere to go; each top-level comma
    // opens the next.
    std::vector<Range> parts(1);
    int depth = 0, angles = 0;
    for (size_t i = open + 1; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        // Nested brackets of any kind raise the depth so their commas are not split on; their
        // closing brackets are kept in the current part, and only a closer at depth 0 ends the
        // list.
        if (IsPunct(t, '(') || IsPunct(t, '[') || IsPunct(t, '{')) ++depth;
        if (IsPunct(t, ')') || IsPunct(t, ']') || IsPunct(t, '}')) {
            if (depth == 0) {
                *close = i;
                // An empty list, as in f(), yields no parts rather than one empty part.
                if (parts.size() == 1 && parts[0].empty()) parts.clear();
                return parts;
            }
            --depth;
        }
        // Angle brackets count only for parameter lists, keeping std::map<K, V> one parameter; in
        // calls a '<' may be a comparison. A '>' never drives the count below zero.
        if (angleBrackets && IsPunct(t, '<')) ++angles;
        if (angleBrackets && IsPunct(t, '>') && angles > 0) --angles;
        if (depth == 0 && angles == 0 && IsPunct(t, ',')) {
            parts.emplace_back();
            continue;
        }
        parts.back().push_back(t);
    }
    *close = tokens.size();
    return {};
}

// How a getter's call is read: the argument positions of key and default, and the range of
// argument counts (parameters without defaults up to all parameters) a call must have to match
// this overload.
struct Signature {
    size_t keyIndex;
    int defaultIndex;  // -1: none
    size_t minArgs, maxArgs;
    bool fixedDefault = false;  // a wrapper that always passes the same default
    // Used only when fixedDefault is set.
    std::string fixedDefaultText;
};

// Result of reducing an argument or initialiser to a literal; known stays false when that is not
// possible.
struct Value {
    bool known = false;
    bool isString = false;
    std::string text;
};

struct Constants {
    std::map<std::string, Value> values;
    // The first definition is stored; a later one differing in text or in being a string marks the
    // name unknown for good, even if a third agrees with the first.
    void Add(const std::string& name, const Value& value) {
        auto found = values.find(name);
        if (found == values.end()) {
            values[name] = value;
        } else if (found->second.text != value.text || found->second.isString != value.isString) {
            found->second.known = false;  // defined twice with different values: ambiguous
        }
    }
    // Returns null for unseen and ambiguous names alike.
    const Value* Find(const std::string& name) const {
        auto found = values.find(name);
        return found != values.end() && found->second.known ? &found->second : nullptr;
    }
};

// The value of a one-token expression: a literal, or a constant initialised by one.
Value Evaluate(const Range& tokens, const Constants& own, const Constants& all) {
    Value value;
    // A negated number arrives as two tokens, so - 5 yields the text -5.
    if (tokens.size() == 2 && IsPunct(tokens[0], '-') && tokens[1].kind == Kind::Number) {
        return {true, false, "-" + tokens[1].text};
    }
    if (tokens.size() != 1) return value;
    const Token& t = tokens[0];
    if (t.kind == Kind::String) return {true, true, t.text};
    if (t.kind == Kind::Number) {
        std::string number = t.text;
        while (!number.empty() && strchr("uUlL", number.back()) != nullptr) number.pop_back();
        return {true, false, number};
    }
    if (t.text == "true" || t.text == "false") return {true, false, t.text};
    // Null pointers count as known text with no contents.
    if (t.text == "nullptr" || t.text == "NULL") return {true, true, ""};
    // The source's own constants take precedence over those gathered from all files.
    if (const Value* found = own.Find(t.text)) return *found;
    if (const Value* found = all.Find(t.text)) return *found;
    return value;
}

// "const char* key" / "const std::string& name": the parameter's name when it has a type.
std::string ParameterName(const Range& param, bool* isText) {
    Range declarator;
    for (const Token& t : param) {
        if (IsPunct(t, '=')) break;
        declarator.push_back(t);
    }
    *isText = false;
    // A part of fewer than two tokens or not ending in a name (an unnamed parameter, or a call
    // argument such as h or a literal) yields an empty name.
    if (declarator.size() < 2 || declarator.back().kind != Kind::Identifier) return "";
    for (const Token& t : declarator) {
        // Any token char or string marks the parameter as text, so const char* key and const
        // std::string& name both count.
        if (t.text == "char" || t.text == "string") *isText = true;
    }
    return declarator.back().text;
}

bool HasDefaultArgument(const Range& param) {
    for (const Token& t : param) {
        if (IsPunct(t, '=')) return true;
    }
    return false;
}

struct Parameter {
    std::string name;
    bool isText;
};

struct Function {
    std::string name;
    std::vector<Parameter> params;
    // One past the index of the last parameter without a default argument, i.e. the fewest
    // arguments a call can pass; for (int a, int b = 1) it is 1.
    size_t required;
    size_t bodyBegin = 0, bodyEnd = 0;  // token range of the body; empty for a declaration
};

using Getters = std::map<std::string, std::vector<Signature>>;

// Declarations and definitions: a name, a parenthesis whose every part has a type and a name,
// then ';', '{' or qualifiers.
std::vector<Function> CollectFunctions(const std::vector<Token>& tokens) {
    std::vector<Function> functions;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        // Every name followed by '(' is tried; calls fail because an argument lacks a type before
        // a name, and empty parentheses are skipped too, so functions without parameters are never
        // collected.
        if (tokens[i].kind != Kind::Identifier || !IsPunct(tokens[i + 1], '(')) continue;
        size_t close = 0;
        const std::vector<Range> params = SplitArguments(tokens, i + 1, true, &close);
        Function function{tokens[i].text, {}, 0};
        bool declaration = !params.empty();
        for (size_t p = 0; p < params.size() && declaration; ++p) {
            bool isText = false;
            const std::string name = ParameterName(params[p], &isText);
            declaration = !name.empty();
            function.params.push_back({name, isText});
            if (!HasDefaultArgument(params[p])) function.required = p + 1;
        }
        if (!declaration) continue;
        // Skips trailing words such as const or override before looking for a body.
        size_t next = close + 1;
        while (next < tokens.size() && tokens[next].kind == Kind::Identifier)
            ++next;  // const, override
        if (next < tokens.size() && IsPunct(tokens[next], '{')) {
            // Brace matching from the opening brace; the body range excludes both braces. A
            // declaration ending in ';' keeps bodyEnd 0, which AddWrappers uses to skip it.
            size_t depth = 0, j = next;
            for (; j < tokens.size(); ++j) {
                if (IsPunct(tokens[j], '{')) ++depth;
                if (IsPunct(tokens[j], '}') && --depth == 0) break;
            }
            function.bodyBegin = next + 1;
            function.bodyEnd = j;
        }
        functions.push_back(function);
    }
    return functions;
}

// The store's queries and their like: a text parameter named "key" or "name" beside one whose
// name begins with "def".
void AddPlainGetters(const std::vector<Function>& functions, Getters* getters) {
    // When several parameters fit, the last key-like one and the last def-prefixed one win. A
    // declaration and its definition each add an identical signature, and each overload adds its
    // own.
    for (const Function& f : functions) {
        int keyIndex = -1, defaultIndex = -1;
        for (size_t p = 0; p < f.params.size(); ++p) {
            if (f.params[p].isText && (f.params[p].name == "key" || f.params[p].name == "name")) {
                keyIndex = static_cast<int>(p);
            }
            if (f.params[p].name.compare(0, 3, "def") == 0) defaultIndex = static_cast<int>(p);
        }
        if (keyIndex < 0 || defaultIndex < 0) continue;
        (*getters)[f.name].push_back(
            {static_cast<size_t>(keyIndex), defaultIndex, f.required, f.params.size(), false, ""});
    }
}

// Records any name = init or name[] = init whose initialiser evaluates to a literal, e.g. const
// char kKey[] = "a.b"; gives kKey the string a.b. Assignments inside functions are picked up too,
// so reassigning a different value makes the name ambiguous.
void CollectConstants(const std::vector<Token>& tokens, Constants* own, Constants* all) {
    for (size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (tokens[i].kind != Kind::Identifier) continue;
        size_t eq = i + 1;
        if (IsPunct(tokens[eq], '[') && eq + 1 < tokens.size() && IsPunct(tokens[eq + 1], ']'))
            eq += 2;
        if (eq >= tokens.size() || !IsPunct(tokens[eq], '=')) continue;
        Range init;
        size_t j = eq + 1;
        for (; j < tokens.size() && !IsPunct(tokens[j], ';') && !IsPunct(tokens[j], ','); ++j)
            init.push_back(tokens[j]);
        // The ';' or ',' must be found; two-token initialisers only resolve as negative numbers.
        if (j >= tokens.size() || init.empty() || init.size() > 2) continue;
        const Constants none;
        // Evaluated with no constants, so a constant defined from another constant stays unknown.
        const Value value = Evaluate(init, none, none);
        // nullptr is excluded here, though Evaluate would give it a known value.
        if (!value.known || (init[0].kind == Kind::Identifier && init[0].text == "nullptr"))
            continue;
        own->Add(tokens[i].text, value);
        all->Add(tokens[i].text, value);
    }
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Calls of known getters between tokens[begin] and tokens[end], with the signature they match.
template <typename Visit>
void ForEachGetterCall(const std::vector<Token>& tokens, size_t begin, size_t end,
                       const Getters& getters, Visit visit) {
    // The scan does not skip past a call's arguments, so a getter call nested inside another
    // call's arguments is visited too. A getter's own declaration also matches, but its key
    // argument is a declarator that never evaluates to a key.
    for (size_t i = begin; i + 1 < end; ++i) {
        if (tokens[i].kind != Kind::Identifier || !IsPunct(tokens[i + 1], '(')) continue;
        auto found = getters.find(tokens[i].text);
        if (found == getters.end()) continue;
        size_t close = 0;
        const std::vector<Range> args = SplitArguments(tokens, i + 1, false, &close);
        // Overloads are tried in the order they were added; only the first whose argument-count
        // range fits is visited.
        for (const Signature& signature : found->second) {
            if (args.size() < signature.minArgs || args.size() > signature.maxArgs) continue;
            visit(signature, args, tokens[i]);
            break;
        }
    }
}

// Only a bare parameter name counts; an expression such as key + suffix gives -1.
int ParameterIndex(const Function& f, const Range& arg) {
    if (arg.size() != 1 || arg[0].kind != Kind::Identifier) return -1;
    for (size_t p = 0; p < f.params.size(); ++p) {
        if (f.params[p].name == arg[0].text) return static_cast<int>(p);
    }
    return -1;
}

// A function that hands one of its text parameters to a getter as the key is a getter too
// (the shell's CfgText, a folder's ReadList); its default is the parameter it hands on as the
// default, or the literal it always passes. Repeated until wrappers of wrappers are found.
void AddWrappers(const std::vector<std::vector<Token>>& tokenized,
                 const std::vector<std::vector<Function>>& functions,
                 const std::vector<Constants>& own, const Constants& all, Getters* getters) {
    // Each pass may promote functions that call wrappers found in the previous one; looping stops
    // after a pass that adds none. Names already in getters are skipped, so each is promoted at
    // most once.
    for (bool added = true; added;) {
        added = false;
        for (size_t f = 0; f < functions.size(); ++f) {
            for (const Function& function : functions[f]) {
                if (function.bodyEnd == 0 || getters->count(function.name)) continue;
                std::vector<Signature> found;
                ForEachGetterCall(
                    tokenized[f], function.bodyBegin, function.bodyEnd, *getters,
                    [&](const Signature& inner, const std::vector<Range>& args, const Token&) {
                        const int key = ParameterIndex(function, args[inner.keyIndex]);
                        // Only the first getter call that passes a text parameter as the key
                        // defines the wrapper; later calls in the body are ignored.
                        if (key < 0 || !function.params[key].isText || !found.empty()) return;
                        Signature outer{static_cast<size_t>(key), -1,    function.required,
                                        function.params.size(),   false, ""};
                        // For W(const char* key) { return g(h, key, 3); } with g's key and default
                        // at arguments 1 and 2, W gets key index 0 and, since 3 is no parameter of
                        // W, a fixed default 3; passing its own parameter d instead would point
                        // defaultIndex at d.
                        if (inner.defaultIndex >= 0 &&
                            static_cast<size_t>(inner.defaultIndex) < args.size()) {
                            outer.defaultIndex = ParameterIndex(function, args[inner.defaultIndex]);
                            const Value def = Evaluate(args[inner.defaultIndex], own[f], all);
                            outer.fixedDefault = outer.defaultIndex < 0 && def.known;
                            outer.fixedDefaultText = def.text;
                        }
                        found.push_back(outer);
                    });
                if (found.empty()) continue;
                (*getters)[function.name] = found;
                added = true;
            }
        }
    }
}

// Keys a source puts into a store itself (a scratch store for checking a list file, say): what
// it reads back under them does not come from the configuration.
std::set<std::string> KeysSetInCode(const std::vector<Token>& tokens, const Constants& own,
                                    const Constants& all) {
    // The key is the second argument, e.g. setProperty(h, "a.b", v) yields a.b; calls with fewer
    // than two arguments are ignored.
    std::set<std::string> keys;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string& name = tokens[i].text;
        if (name != "setProperty" && name != "setPropertyInternal" && name != "setValueList")
            continue;
        if (!IsPunct(tokens[i + 1], '(')) continue;
        size_t close = 0;
        const std::vector<Range> args = SplitArguments(tokens, i + 1, false, &close);
        if (args.size() < 2) continue;
        const Value key = Evaluate(args[1], own, all);
        if (key.known && key.isString) keys.insert(key.text);
    }
    return keys;
}

}  // namespace

std::vector<KeyRead> ScanKeyReads(const std::vector<SourceText>& sources) {
    std::vector<std::vector<Token>> tokenized;
    std::vector<std::vector<Function>> functions;
    Getters getters;
    std::vector<Constants> own(sources.size());
    Constants all;
    // Every file's getters and constants must exist before wrappers are sought, as a wrapper in
    // one file may call a getter declared in another.
    for (size_t f = 0; f < sources.size(); ++f) {
        tokenized.push_back(Tokenize(sources[f].text));
        functions.push_back(CollectFunctions(tokenized.back()));
        AddPlainGetters(functions.back(), &getters);
        CollectConstants(tokenized.back(), &own[f], &all);
    }
    AddWrappers(tokenized, functions, own, all, &getters);
    std::vector<KeyRead> reads;
    for (size_t f = 0; f < sources.size(); ++f) {
        const std::vector<Token>& tokens = tokenized[f];
        // Scratch keys filter only this file's getter calls, not the Key variables below.
        const std::set<std::string> scratch = KeysSetInCode(tokens, own[f], all);
        // A variable named for a key: the first string literal of its initialiser.
        for (size_t i = 0; i + 2 < tokens.size(); ++i) {
            if (tokens[i].kind != Kind::Identifier || !EndsWith(tokens[i].text, "Key")) continue;
            size_t eq = i + 1;
            // Only empty brackets are expected: kFooKey[] = ... moves eq onto '=', while
            // kFooKey[4] lands on ']' and is skipped.
            if (IsPunct(tokens[eq], '[') && eq + 2 < tokens.size()) eq += 2;
            if (!IsPunct(tokens[eq], '=')) continue;
            // Takes the first literal before ';', so a ternary between two literals yields just
            // the first. These reads never carry a default.
            for (size_t j = eq + 1; j < tokens.size() && !IsPunct(tokens[j], ';'); ++j) {
                if (tokens[j].kind != Kind::String) continue;
                reads.push_back({tokens[j].text, sources[f].path, tokens[i].line, false, ""});
                break;
            }
        }
        ForEachGetterCall(
            tokens, 0, tokens.size(), getters,
            [&](const Signature& signature, const std::vector<Range>& args, const Token& call) {
                const Value key = Evaluate(args[signature.keyIndex], own[f], all);
                // Unresolvable or empty keys, and keys this file sets itself, are dropped.
                if (!key.known || !key.isString || key.text.empty() || scratch.count(key.text))
                    return;
                KeyRead read{key.text, sources[f].path, call.line, false, ""};
                // A fixed default applies whatever the call passes; otherwise the call's own
                // argument is used, and a call omitting a defaulted parameter gets no default.
                if (signature.fixedDefault) {
                    read.hasDefault = true;
                    read.defaultText = signature.fixedDefaultText;
                } else if (signature.defaultIndex >= 0 &&
                           static_cast<size_t>(signature.defaultIndex) < args.size()) {
                    const Value def = Evaluate(args[signature.defaultIndex], own[f], all);
                    // An argument that is neither a literal nor a known constant leaves the read
                    // without a default.
                    read.hasDefault = def.known;
                    read.defaultText = def.text;
                }
                reads.push_back(read);
            });
    }
    return reads;
}

}  // namespace zcxdoc
