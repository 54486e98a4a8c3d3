// The Windows host backend beside a console: what it writes where.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "windows_backend.h"

using namespace win_host;

namespace {

// A scratch file the backend writes to, read back afterwards.
class ScratchFile {
public:
    explicit ScratchFile(const char* name)
        : path_(std::string(std::getenv("TEMP") ? std::getenv("TEMP") : ".") + "\\" + name)
    {
        h_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    }
    ~ScratchFile() { CloseHandle(h_); }
    HANDLE handle() const { return h_; }
    std::string text() const
    {
        std::string s(GetFileSize(h_, nullptr), '\0');
        DWORD got = 0;
        SetFilePointer(h_, 0, nullptr, FILE_BEGIN);
        if (!s.empty()) ReadFile(h_, s.data(), DWORD(s.size()), &got, nullptr);
        return s.substr(0, got);
    }

private:
    std::string path_;
    HANDLE h_;
};

TEST(WindowsBackendLongStep, NoLineWhenTheErrorOutputIsAFile)
{
    ScratchFile out("zorim-backend-out.txt"), err("zorim-backend-err.txt");
    ASSERT_NE(out.handle(), INVALID_HANDLE_VALUE);
    ASSERT_NE(err.handle(), INVALID_HANDLE_VALUE);
    WindowsOptions opt;
    opt.in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    opt.out = out.handle();
    opt.err = err.handle();
    WindowsBackend be(opt);
    be.install();
    host_long_step("do not switch off or reset the drive");
    host_write("--> Complete", 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past a second of the tick
    host_long_step(nullptr);
    be.shutdown();
    CloseHandle(opt.in);
    EXPECT_EQ(err.text(), "");
    // The program's alone, and the Windows line end that ends it.
    EXPECT_EQ(out.text(), "--> Complete\r\n") << "standard output is the program's alone";
}

}  // namespace
