// The message of the exception of class Kind that an action raises; a marker text when it
// raises nothing or something else, so a comparison with the expected text fails visibly.
#pragma once

#include <exception>
#include <string>

namespace zfwtest {

template <typename Kind, typename Action>
std::string ThrownMessage(Action action) {
    try {
        action();
    } catch (const Kind& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other exception: ") + e.what() + ">";
    } catch (...) {
        return "<unknown exception>";
    }
    return "<no exception>";
}

}  // namespace zfwtest
