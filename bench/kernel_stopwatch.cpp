// The clock of scripts/bench-kernel.sh: starts a command at a chosen point
// of the wall clock's second and appends to a file its wall time, its exit
// status and the processor time it used (user and system, in seconds).
//
//   zorim-bench-stopwatch RESULT PHASE-US COMMAND [ARGUMENT...]
//
// The update waits until the clock's second has moved on (its pause after
// the flash), so its time depends on where in a second it started: the
// benchmark spreads its starts over the second by PHASE-US.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: zorim-bench-stopwatch RESULT PHASE-US COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const long phase_us = std::strtol(argv[2], nullptr, 10);
    if (phase_us < 0 || phase_us >= 1000000) {
        std::fprintf(stderr, "zorim-bench-stopwatch: PHASE-US is 0 to 999999\n");
        return 2;
    }
    // The next such point at least a tenth of a second away.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    timespec at{now.tv_sec, phase_us * 1000};
    while (at.tv_sec * 1000000000LL + at.tv_nsec < now.tv_sec * 1000000000LL + now.tv_nsec + 100000000LL) ++at.tv_sec;
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) != 0) {
    }

    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    int status = 0;
    rusage use{};
    while (pid > 0 && wait4(pid, &status, 0, &use) < 0) {
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    FILE* out = std::fopen(argv[1], "a");
    if (!out || pid < 0) return 1;
    const double took = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    std::fprintf(out, "%.6f %d %.6f %.6f\n", took, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                 seconds(use.ru_utime), seconds(use.ru_stime));
    return std::fclose(out) == 0 ? 0 : 1;
}
