/*
 * Runs an unaudited command loop for repairing a broken shell. Each line from standard input has
 * its blanks trimmed; "exit" or end of input ends the process with status 0. Any other line is
 * split into words and executed in a forked child while the parent waits. SplitPromptWords splits
 * on spaces and tabs only, and a backslash takes the next character literally. There is no
 * quoting, globbing or variable expansion.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fatal_notice.h"
#include "process_guard.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& line) {
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && IsBlank(line[begin])) ++begin;
    while (end > begin && IsBlank(line[end - 1])) --end;
    return line.substr(begin, end - begin);
}

// Reads one whole line without its newline; false at end of input or on a read error.
bool ReadLine(std::string* line) {
    line->clear();
    int c;
    while ((c = getchar()) != EOF) {
        if (c == '\n') return true;
        line->push_back(static_cast<char>(c));
    }
    // A final line without a newline still counts, unless a read error hit; an empty last line
    // ends the prompt.
    return !line->empty() && !ferror(stdin);
}

[[noreturn]] void RunCommand(const std::string& line) {
    std::vector<std::string> words = SplitPromptWords(line);
    int error = 0;
    if (!words.empty()) {
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        // The caller's limits are restored in the child only, just before exec.
        RestoreCallerLimits();
        execvp(argv[0], argv.data());
        error = errno;
    }
    // Reached when the line had no words (error is then 0) or when execvp failed. _exit skips
    // atexit handlers and stdio flushing, so stdout is flushed explicitly first.
    printf("unable to execute: %s Error: %d (%s)\n", line.c_str(), error, strerror(error));
    fflush(stdout);
    _exit(1);
}

}  // namespace

std::vector<std::string> SplitPromptWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            word.push_back(line[++i]);
            inWord = true;
        } else if (IsBlank(c)) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

void EmergencyPrompt() {
    printf("\n\nType 'exit' to exit\n");
    std::string line;
    for (;;) {
        printf("<Corvix Emergency Prompt># ");
        fflush(stdout);
        if (!ReadLine(&line)) exit(0);
        line = TrimBlanks(line);
        if (line == "exit") exit(0);
        // A failed fork only skips the wait, and the prompt is shown again.
        pid_t child = fork();
        if (child == 0) RunCommand(line);
        if (child > 0) {
            int status;
            // The wait is retried only when a signal interrupted it.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
}
