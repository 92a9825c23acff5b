// The findings of an evaluated start, passed from the evaluating child to the tool as lines of
// "name TAB value" with backslash escapes.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ExplainRecord {
  public:
    void Add(const std::string& name, const std::string& value);
    bool Has(const std::string& name) const;
    std::string Get(const std::string& name) const;  // "" when absent
    const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

    std::string Encode() const;
    static ExplainRecord Decode(const std::string& text);

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};
