// Names under Windows: the command line as UTF-16, files opened by their
// wide names, no name mapped to a look-alike; the line ends the programs
// write; ROMREAD.DAT's open that follows no reparse point.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "hexfile.h"
#include "wide_names.h"
#include "windows_backend.h"

using namespace win_host;

namespace {

std::wstring wide(const std::string& s)
{
    std::wstring w;
    EXPECT_TRUE(wide_of(s.c_str(), &w)) << s;
    return w;
}

// The bytes of a file named in UTF-8, read by its wide name.
std::string read_wide(const std::string& path)
{
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string s(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    if (!s.empty()) ReadFile(h, s.data(), DWORD(s.size()), &got, nullptr);
    CloseHandle(h);
    return s.substr(0, got);
}

// Every LF has its CR before it.
bool windows_text(const std::string& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    return true;
}

TEST(WideNames, Utf16AndUtf8RoundTripWithoutLookAlikes)
{
    const std::wstring names[] = {L"A.HEX", L"\u0100.HEX", L"\u0416\u042F.HEX", L"\u20AC", L"\U0001F600.HEX",
                                  std::wstring(L"x") + wchar_t(0xD800) + L"y", std::wstring(1, wchar_t(0xDC00))};
    for (const std::wstring& w : names) {
        std::string u = utf8_of(w);
        std::wstring back;
        ASSERT_TRUE(wide_of(u.c_str(), &back)) << u;
        EXPECT_EQ(back, w) << u;
    }
    EXPECT_EQ(utf8_of(L"\u0100"), "\xC4\x80");
    EXPECT_EQ(utf8_of(L"\U0001F600"), "\xF0\x9F\x98\x80");
    // Bytes that are not UTF-8 name no file: nothing is guessed.
    for (const char* bad : {"\xC4", "A\x80", "\xC0\x81", "\xF4\x90\x80\x80", "\xFF"}) {
        std::wstring w;
        EXPECT_FALSE(wide_of(bad, &w)) << bad;
    }
}

struct NameCase {
    const char* name;
    const char* file;   // the name on the command line (UTF-8)
    const char* other;  // a file beside it whose name the ANSI code page confuses with it; may be empty
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class WideCommandLine : public ::testing::TestWithParam<NameCase> {};

// zorim-mkfw.exe makes both files, zorim-sim.exe flashes the one named.
TEST_P(WideCommandLine, TheProgramsTakeTheFileNamed)
{
    const NameCase& c = GetParam();
    std::string dir = e2e::scratch_dir(std::string("wide-") + c.name);
    const std::string file = c.file;
    // Wine keeps names in its host's encoding: a host locale without UTF-8
    // holds none of these.
    HANDLE probe = CreateFileW(wide(dir + "\\" + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "this file system holds no such name (a host locale without UTF-8?)";
    CloseHandle(probe);
    const std::string bin = file.substr(0, file.size() - 4) + ".BIN";
    using e2e::run_exe_raw;
    e2e::Outcome made = run_exe_raw(
        ZORIM_MKFW_PATH, {"--cpu", "2", "--revision", "1.10", "--seed", "1", "--hex", file, "--bin", bin}, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    if (*c.other) {
        e2e::Outcome other = run_exe_raw(
            ZORIM_MKFW_PATH, {"--cpu", "2", "--revision", "1.20", "--seed", "2", "--hex", c.other}, dir);
        ASSERT_EQ(other.status, 0) << other.err;
        ASSERT_NE(read_wide(dir + "\\" + c.other), read_wide(dir + "\\" + file)) << "one file under two names";
    }
    e2e::Outcome r =
        run_exe_raw(ZORIM_SIM_PATH, {"--drive", "3:cpu=2,revision=1.00,rom-out=flash.bin", "--", "/3", file}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string flash = read_wide(dir + "\\flash.bin"), image = read_wide(dir + "\\" + bin);
    ASSERT_EQ(image.size(), 0x21000u);
    EXPECT_EQ(flash.substr(0, image.size()), image) << "another file was flashed";
    EXPECT_NE(r.out.find(" 1.10 "), std::string::npos) << "the revision of the file named";
    EXPECT_TRUE(windows_text(r.out));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WideCommandLine,
    ::testing::Values(NameCase{"macron_beside_its_best_fit", "\xC4\x80.HEX", "A.HEX"},
                      NameCase{"cyrillic_outside_the_ansi_code_page", "\xD0\x96\xD0\xAF.HEX", ""},
                      NameCase{"beyond_the_basic_plane", "\xF0\x9F\x98\x80.HEX", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A name with an ESC in it reaches the program as it was given: Windows
// allows no such file, and the refusal names it, each byte outside plain
// text shown escaped.
TEST(WideCommandLineEsc, ANameWithAnEscArrivesWhole)
{
    std::string dir = e2e::scratch_dir("wide-esc");
    e2e::Outcome r = e2e::run_exe_raw(ZORIM_SIM_PATH, {"--drive", "3:cpu=2", "--", "/3", "\x1b[31m\xC4\x80.HEX"}, dir);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find("\\x1B[31m\\xC4\\x80.HEX"), std::string::npos) << r.err;
}

// The three programs write Windows text to files and pipes.
TEST(WindowsLines, EveryLineEndsWithCrLf)
{
    EXPECT_EQ(windows_lines("a\nb\n\n", 5), "a\r\nb\r\n\r\n");
    EXPECT_EQ(windows_lines("\r\n", 2), "\r\r\n") << "as the C library's text mode writes it";
    std::string dir = e2e::scratch_dir("crlf");
    const char* runs[][3] = {{ZORIM_EXE_PATH, "--help", ""},
                             {ZORIM_EXE_PATH, "/3", "NONE.HEX"},
                             {ZORIM_SIM_PATH, "--help", ""},
                             {ZORIM_MKFW_PATH, "--help", ""},
                             {ZORIM_MKFW_PATH, "--cpu", "9"}};
    for (auto& run : runs) {
        std::vector<std::string> args = {run[1]};
        if (*run[2]) args.push_back(run[2]);
        e2e::Outcome r = e2e::run_exe_raw(run[0], args, dir);
        EXPECT_FALSE(r.out.empty() && r.err.empty()) << run[0] << " " << run[1];
        EXPECT_TRUE(windows_text(r.out)) << run[0] << " " << run[1] << ":\n" << r.out;
        EXPECT_TRUE(windows_text(r.err)) << run[0] << " " << run[1] << ":\n" << r.err;
    }
}

// ROMREAD.DAT is opened with O_NOFOLLOW: a file of more than one name or a
// reparse point is not a regular file there.
TEST(WideOpen, NoFollowRefusesLinksAndReparsePoints)
{
    std::string dir = e2e::scratch_dir("nofollow");
    const std::string plain = dir + "\\ROMREAD.DAT", linked = dir + "\\LINKED.DAT", target = dir + "\\TARGET.DAT",
                      symlink = dir + "\\SYMLINK.DAT";
    int fd = open_regular(plain.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0666);
    ASSERT_GE(fd, 0) << "a new file";
    _close(fd);
    fd = open_regular(plain.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0666);
    ASSERT_GE(fd, 0) << "a file there before";
    _close(fd);

    e2e::seq::put_file(target, "owner's file");
    ASSERT_TRUE(CreateHardLinkW(wide(linked).c_str(), wide(target).c_str(), nullptr));
    errno = 12345;
    EXPECT_LT(open_regular(linked.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0666), 0);
    EXPECT_EQ(errno, 0) << "not a regular file";
    EXPECT_EQ(read_wide(target), "owner's file");
    // Without O_NOFOLLOW the name is opened as any other.
    fd = open_regular(linked.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) _close(fd);

    if (!CreateSymbolicLinkW(wide(symlink).c_str(), wide(target).c_str(), 0)) {
        GTEST_SKIP() << "this system makes no symbolic links (error " << GetLastError() << ")";
    }
    // Wine makes a link of its host's that it does not show as a reparse point.
    const DWORD attributes = GetFileAttributesW(wide(symlink).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "this system shows the symbolic link as no reparse point (attributes " << attributes
                     << ", error " << GetLastError() << ")";
    }
    EXPECT_LT(open_regular(symlink.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0666), 0);
    EXPECT_EQ(read_wide(target), "owner's file");
}

}  // namespace
