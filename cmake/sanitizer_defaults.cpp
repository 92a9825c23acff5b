// Compiled into every program of a sanitizer build. The tests run the programs with environments
// of their own (a login's), so the sanitizer settings cannot come from the environment: a report
// goes to a file in the build's report directory, where the test run looks for it afterwards,
// whichever process (a program started by a test, as any user) made it.
#include <unistd.h>

namespace {

const char* reportOptions(const char* withDirectory, const char* withoutDirectory) {
    // Without the directory (a developer's run) reports stay on standard error.
    return access(ZCX_SANITIZER_LOG_DIR, W_OK) == 0 ? withDirectory : withoutDirectory;
}

}  // namespace

extern "C" const char* __asan_default_options() {
    return reportOptions("log_path=" ZCX_SANITIZER_LOG_DIR "/asan:detect_leaks=1",
                         "detect_leaks=1");
}

extern "C" const char* __ubsan_default_options() {
    return reportOptions("log_path=" ZCX_SANITIZER_LOG_DIR "/ubsan:print_stacktrace=1:halt_on_error=1",
                         "print_stacktrace=1:halt_on_error=1");
}
