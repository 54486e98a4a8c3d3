// Runs a piece of a test in a child process, for what ends a process or
// changes it for good: signals, the end of input, dropping root.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include "linux_backend.h"

// The start-up line that names the kernel running the tests.
inline std::string running_linux()
{
    utsname u;
    if (uname(&u) != 0) return "uname failed";
    return std::string("\n\tNow running Linux ") + u.release;
}

// What `fd` holds, read until nothing more arrives within `timeout_ms`.
inline std::string drain(int fd, int timeout_ms = 0)
{
    std::string s;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) > 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, size_t(n));
    }
    return s;
}

class Child {
public:
    // The body gets descriptors for a backend: input (a pipe whose writing
    // end the test holds, unless `input_fd` is given), output and errors.
    // A body that returns ends the child with status 0.
    explicit Child(const std::function<void(const linux_host::LinuxOptions&)>& body, int input_fd = -1)
    {
        int in[2] = {-1, -1}, out[2], err[2];
        if (input_fd < 0 && pipe(in) != 0) ADD_FAILURE() << "pipe";
        if (pipe(out) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe";
        pid_ = fork();
        if (pid_ == 0) {
            close(out[0]);
            close(err[0]);
            linux_host::LinuxOptions opt;
            opt.in_fd = input_fd >= 0 ? input_fd : in[0];
            if (input_fd < 0) close(in[1]);
            opt.out_fd = out[1];
            opt.err_fd = err[1];
            body(opt);
            _exit(0);
        }
        if (input_fd < 0) close(in[0]);
        input_ = in[1];
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }

    ~Child()
    {
        if (pid_ > 0) finish();
    }

    // Writes to the child's input; closing it gives the child end of input.
    void send(const std::string& s) { ASSERT_EQ(write(input_, s.data(), s.size()), ssize_t(s.size())); }
    void close_input()
    {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }

    // Reads the child's output until it holds `text` (at most 10 s).
    bool wait_for(const std::string& text)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || !pump(100)) return false;
        }
        return true;
    }

    void kill(int sig) { ::kill(pid_, sig); }

    // Collects the rest of the output and the exit status: the status, or
    // -N when signal N ended the child. The input stays open till then.
    int finish()
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < end) pump(100);
        if (out_fd_ >= 0 || err_fd_ >= 0) ::kill(pid_, SIGKILL);  // a hung child fails the test, not the run
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        close_input();
        for (int* fd : {&out_fd_, &err_fd_})
            if (*fd >= 0) close(*fd);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }

    std::string out;
    std::string err;

private:
    // One round of reading; false once both streams have ended.
    bool pump(int timeout_ms)
    {
        pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (poll(p, 2, timeout_ms) <= 0) return true;
        std::string* dst[2] = {&out, &err};
        int* fds[2] = {&out_fd_, &err_fd_};
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(*fds[i], buf, sizeof buf);
            if (n > 0) {
                dst[i]->append(buf, size_t(n));
            } else {
                close(*fds[i]);
                *fds[i] = -1;
            }
        }
        return out_fd_ >= 0 || err_fd_ >= 0;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
};
