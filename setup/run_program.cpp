/*
 * Runs a program by its path in a child process and returns its combined output and its exit code.
 */
#include "run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

ProgramRun RunProgramAt(const std::vector<std::string>& argv) {
    ProgramRun run;
    int out[2];
    // The pipe is close-on-exec. The copies that dup2 puts on 1 and 2 survive execve and the
    // originals do not, so the parent sees end of file once the child is gone.
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return run;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    if (pid == 0) {
        // Standard input comes from /dev/null, so the program cannot wait for input from the
        // terminal.
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // A fixed minimal environment: nothing from the caller's environment reaches the program,
        // and its messages stay in the C locale.
        char* const env[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                             const_cast<char*>("LC_ALL=C"), nullptr};
        execve(args[0], args.data(), env);
        // execve returns only on failure, and the child then exits with 127.
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    // The whole output is read before waiting, so a child that fills the pipe is never left
    // blocked while the parent waits for it.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1, as does a failed pipe or fork.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
