// A small JSON writer for the tool's --json output: objects, arrays, strings, numbers, booleans.
// Strings are escaped; bytes that are not UTF-8 are written as the code point of their value.
#pragma once

#include <string>
#include <vector>

class JsonWriter {
  public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // The name of the next member of the current object.
    JsonWriter& Key(const std::string& name);
    JsonWriter& String(const std::string& value);
    JsonWriter& Number(long long value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    // Member shorthands.
    JsonWriter& Member(const std::string& name, const std::string& value) {
        return Key(name).String(value);
    }
    JsonWriter& Member(const std::string& name, const char* value) {
        return Key(name).String(value);
    }
    JsonWriter& Member(const std::string& name, long long value) { return Key(name).Number(value); }
    JsonWriter& Member(const std::string& name, int value) { return Key(name).Number(value); }
    JsonWriter& Member(const std::string& name, bool value) { return Key(name).Bool(value); }

    // The document, followed by a newline once every object and array is closed.
    std::string Text() const { return out_ + "\n"; }

  private:
    void BeforeValue();
    std::string out_;
    std::vector<bool> first_;  // per open container: no member written yet
    bool afterKey_ = false;
};

// The JSON string literal of a text, quotes included.
std::string JsonQuoted(const std::string& text);
