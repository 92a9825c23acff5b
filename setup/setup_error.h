// How a command refuses: a sentence for the administrator and the exit status.
#pragma once

#include <stdexcept>
#include <string>

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

class SetupError : public std::runtime_error {
  public:
    explicit SetupError(const std::string& sentence, int status = kExitFailed)
        : std::runtime_error(sentence), status_(status) {}
    int Status() const { return status_; }

  private:
    int status_;
};

// A wrong command line: nothing is done, the usage is shown and the status is 2.
class UsageError : public SetupError {
  public:
    explicit UsageError(const std::string& sentence) : SetupError(sentence, kExitUsage) {}
};

// Refuses a command that changes the host when the caller is not root.
void RequireRoot(const char* command);
