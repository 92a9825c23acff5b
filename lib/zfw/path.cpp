/*
 * Represents a path as an absolute flag plus a list of non-empty components, splitting on slashes
 * and rebuilding with single slashes, so "//a///b/" becomes absolute {"a", "b"} and prints as
 * "/a/b". "." and ".." stay plain components and are never resolved. Every relative path orders
 * before every absolute one; otherwise the component lists decide.
 */
#include "zfw/path.h"

#include <sstream>

#include "zfw/exception.h"

namespace zfw {

Path::Path(const std::string& text) : absolute_(!text.empty() && text[0] == '/') {
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        // Empty runs between slashes are dropped, so empty text gives a relative path with no
        // components.
        if (end > start) components_.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

Path::Path(const char* text) : Path(std::string(text ? text : "")) {}

Path& Path::Append(const Path& other) {
    if (other.absolute_) ZFW_THROW(BadDataException, 0, "Attempt to append root path");
    components_.insert(components_.end(), other.components_.begin(), other.components_.end());
    return *this;
}

std::string Path::Text() const {
    if (components_.empty()) return absolute_ ? "/" : "";
    std::string text;
    for (const std::string& component : components_) {
        if (absolute_ || !text.empty()) text += '/';
        text += component;
    }
    return text;
}

Path Path::Parent() const {
    Path parent(*this);
    // The parent of a path with no components is itself.
    if (!parent.components_.empty()) parent.components_.pop_back();
    return parent;
}

std::string Path::LastComponent() const {
    return components_.empty() ? std::string() : components_.back();
}

bool Path::operator<(const Path& other) const {
    if (absolute_ != other.absolute_) return !absolute_;
    return components_ < other.components_;
}

bool Path::operator==(const Path& other) const {
    return absolute_ == other.absolute_ && components_ == other.components_;
}

std::string Path::NameOrThrow() const {
    if (IsEmpty()) ZFW_THROW(BadDataException, 0, "Empty path");
    return Text();
}

}  // namespace zfw
