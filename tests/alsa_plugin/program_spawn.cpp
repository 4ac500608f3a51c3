#include "program_spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

pid_t spawn_program(const std::vector<std::string>& argv, const std::string& output_path) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (none >= 0) dup2(none, 0);
#ifdef ZORVALIN_SANITIZER_RUNTIME
        // The plug-in is sanitized, the program is not: its run-time goes first, and what
        // the program itself leaks is not ours to report.
        setenv("LD_PRELOAD", ZORVALIN_SANITIZER_RUNTIME, 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}
