// Helpers for end-to-end runs of the zorim-sim executable and the pieces of
// the screen that every run shares.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace e2e {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `exe args...` in `cwd`, with no standard input, capturing both outputs.
inline Outcome run_exe(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd)
{
    Outcome r;
    std::string out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return r;
}

inline Outcome run_sim(const std::vector<std::string>& args, const std::string& cwd)
{
    return run_exe(ZORIM_SIM_PATH, args, cwd);
}

// A fresh scratch directory for one test.
inline std::string scratch_dir(const std::string& name)
{
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("zorim-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

// ---- the screen ----------------------------------------------------------------

const std::string ESC = "\x1b";
const std::string CLS = ESC + "[2J";
const std::string RESET = ESC + "[0m";
const std::string RED = "\a" + RESET + ESC + "[41m";

// Start-up up to the update sequence's banner, DOS 6.22.
inline std::string startup()
{
    return CLS + "\n\tNow running MS-DOS Ver.6.22" + RESET + CLS +
           "\n\t-----------(ZORIM.EXE Ver.1.08A)-----------------"
           "\n\tTALVORN DVD-ROM Firmware Update Program for K2--K4"
           "\n\t-------------------------------------------------";
}

// The common clean-up's bytes.
inline std::string cleanup() { return RESET; }

inline std::string not_present() { return RED + " --> Error : CD-ROM Drive not present" + RESET; }

}  // namespace e2e
