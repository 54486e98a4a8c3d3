/*
 * Parses the simulator's arguments into a SimConfig. When parsing says not to run, its prepared
 * texts and status are returned as they stand. Otherwise it runs with output streamed to stdout
 * and errors collected for the end.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "sim.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    sim::SimConfig cfg;
    sim::ParseOutcome p = sim::parse_args(args, &cfg);
    if (!p.run) {
        std::fputs(p.out.c_str(), stdout);
        std::fputs(p.err.c_str(), stderr);
        return p.status;
    }
    std::string err;
    int status = sim::run(
        cfg,
        [](const char* s, size_t n) {
            std::fwrite(s, 1, n, stdout);
        },
        &err);
    // Flush first so that the whole transcript is out before the error text reaches stderr.
    std::fflush(stdout);
    std::fputs(err.c_str(), stderr);
    return status;
}
