// Peak resident memory of one run, for machines without GNU time: runs the command given
// after the output file, waits for it and writes its ru_maxrss (kilobytes) to that file.
//
//     qrt_peak_rss OUT program [arguments...]
//
// A child's peak counts the memory of the process it was forked from until it executes the
// program, so the parent has to be smaller than anything measured: a Python parent would
// report its own 20 MB. This one is a few hundred kilobytes of C library. The exit status is
// the program's, or 127 when it cannot be started.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qrt_peak_rss OUT program [arguments...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("qrt_peak_rss: fork");
        return 127;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("qrt_peak_rss: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("qrt_peak_rss: wait4");
        return 127;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror("qrt_peak_rss: output");
        return 127;
    }
    std::fprintf(out, "%ld\n", usage.ru_maxrss);
    std::fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
