// Screen sequences on the Linux backend: kept on a terminal, dropped in a
// pipe or file, NO_COLOR and CLICOLOR_FORCE as the user's word on it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CONST.h"
#include "ZORIM.h"
#include "linux_backend.h"
#include "linux_child.h"
#include "linux_pty.h"
#include "screen_codes.h"
#include "timer.h"

namespace {

using namespace linux_host;

// The output ends with a line end, after the colour reset.
const std::string kIllegalRun = "\x1b[2J" + running_linux() + "\nCommand line parameter is illegal.\x1b[0m\n";
const std::string kIllegalRunPlain = running_linux() + "\nCommand line parameter is illegal.\n";

struct ColourCase {
    const char* name;
    bool terminal;               // a pseudo-terminal, else a pipe
    const char* no_color;        // nullptr: unset
    const char* clicolor_force;  // nullptr: unset
    bool keeps;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourRules : public ::testing::TestWithParam<ColourCase> {};

// A whole run of the program (an illegal command line: screen clear, text,
// colour reset) on the backend, its output a terminal or a pipe.
TEST_P(ColourRules, WholeRunKeepsOrDropsTheSequencesAndNothingElse)
{
    const ColourCase& c = GetParam();
    Pty pty;
    termios raw = pty.attrs();
    cfmakeraw(&raw);  // no line-end translation on the way to the master
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
    int pipefd[2], in[2], err[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(err), 0);
    int out_write = c.terminal ? pty.slave : pipefd[1];
    int out_read = c.terminal ? pty.master : pipefd[0];

    zorim_reset_state();
    LinuxOptions opt;
    opt.in_fd = in[0];
    opt.out_fd = out_write;
    opt.err_fd = err[1];
    opt.screen_codes = host_common::screen_codes_wanted(isatty(out_write), c.no_color, c.clicolor_force);
    {
        LinuxBackend be(opt);
        be.install();
        std::vector<std::string> args{"zorim", "/2", "X", "FW.HEX"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(zorim_main(int(args.size()), argv.data()), EXIT_CMDLINE);
    }
    EXPECT_EQ(drain(out_read, 100), c.keeps ? kIllegalRun : kIllegalRunPlain);
    for (int* p : {pipefd, in, err})
        for (int i = 0; i < 2; ++i) close(p[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ColourRules,
    ::testing::Values(ColourCase{"terminal", true, nullptr, nullptr, true},
                      ColourCase{"pipe", false, nullptr, nullptr, false},
                      ColourCase{"terminal_no_color", true, "1", nullptr, false},
                      ColourCase{"terminal_empty_no_color", true, "", nullptr, true},
                      ColourCase{"pipe_clicolor_force", false, nullptr, "1", true},
                      ColourCase{"pipe_clicolor_force_0", false, nullptr, "0", false},
                      ColourCase{"pipe_empty_clicolor_force", false, nullptr, "", false},
                      ColourCase{"pipe_both_no_color_wins", false, "1", "1", false},
                      ColourCase{"terminal_both_no_color_wins", true, "yes", "1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// zorim on a terminal that holds both outputs, as a user sees it: the
// refusal, the line on standard error and the advice each begin a line, and
// the whole ends with a line end (the shell's prompt gets a line of its own).
TEST(LinesOfTheirOwn, OnATerminalBothOutputsKeepToTheirLines)
{
    Pty pty;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(pty.slave, 1);
        dup2(pty.slave, 2);
        execl(ZORIM_PATH, "zorim", "OLD.HEX", static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), EXIT_CMDLINE);
    std::string seen = drain(pty.master, 200);
    // The terminal turns each line end into CR LF.
    for (size_t at; (at = seen.find("\r\n")) != std::string::npos;) seen.replace(at, 2, "\n");
    EXPECT_NE(seen.find("\nCommand line parameter is illegal.\x1b[0m\nzorim: argument 1 'OLD.HEX': "), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("\n\nWhat now (exit status 2):\n"), std::string::npos) << seen;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), '\n') << seen;
}

// When the backend itself ends a run, no colour reset goes to an output
// without sequences, and the caller's words follow the backend's message.
TEST(ScreenCodes, BackendEndWithoutSequencesAndWithAdvice)
{
    Child child([](const LinuxOptions& given) {
        LinuxOptions opt = given;
        opt.screen_codes = false;
        opt.after_end = [](int status) { return "advice for " + std::to_string(status) + "\n"; };
        LinuxBackend be(opt);
        be.install();
        SetTmrHndr();
        while (!host_kbhit()) host_spin();
        host_getch();
        _exit(99);  // not reached: the read finds the end of input
    });
    child.close_input();
    EXPECT_EQ(child.finish(), EXIT_NO_INPUT);
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, "zorim: the program waits for a key, but standard input has ended.\nadvice for 3\n");
}

}  // namespace
