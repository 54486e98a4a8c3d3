// The firmware file end to end: a file the loader refuses never gets the
// drive past its identification, and files from common tools flash exactly
// their image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CONST.h"
#include "e2e_util.h"

namespace {

using namespace e2e;
using namespace e2e::seq;

// The image the refused files carry, and its Intel HEX lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> v;
    for (size_t from = 0; from < text.size();) {
        size_t nl = text.find('\n', from);
        v.push_back(text.substr(from, nl + 1 - from));
        from = nl + 1;
    }
    return v;
}

std::string joined(const std::vector<std::string>& lines, size_t from, size_t to)
{
    std::string s;
    for (size_t i = from; i < to && i < lines.size(); ++i) s += lines[i];
    return s;
}

const std::string GOOD = fw::single_hex(image(2, "1.10", 7), 16);
const std::vector<std::string> LINES = lines_of(GOOD);

std::string red(const std::string& text) { return RED + text + RESET; }

// ---- files that are refused before update mode ----

struct RefusedCase {
    const char* name;
    std::string file;     // the contents of FW.HEX
    std::string message;  // after the identification
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedFile : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFile, NothingPastTheIdentificationIsSent)
{
    const RefusedCase& c = GetParam();
    DriveRun run(std::string("file-") + c.name);
    put_file(run.path("FW.HEX"), c.file);

    Outcome r = run.run("cpu=2");

    EXPECT_EQ(r.out, startup() + present("1.00") + c.message + cleanup());
    EXPECT_EQ(r.status, EXIT_IMAGE) << r.err;
    EXPECT_EQ(run.trace(), std::vector<std::string>{inquiry_cmd()});
    EXPECT_TRUE(run.flash() == flash_of(image(2, "1.00", 1))) << "the flash changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFile,
    ::testing::Values(
        // Cut after line 4000: no end record, and the image would be half erased.
        RefusedCase{"cut", joined(LINES, 0, 4000), red("\n\tNo End Record in File !")},
        RefusedCase{"cut_in_a_record", joined(LINES, 0, 4000) + LINES[4000].substr(0, 20),
                    red("\n\tRecord Length Error ! (line 4001)")},
        RefusedCase{"end_record_missing", joined(LINES, 0, LINES.size() - 1), red("\n\tNo End Record in File !")},
        RefusedCase{"blank_line", joined(LINES, 0, 99) + "\n" + joined(LINES, 99, LINES.size()),
                    red("\n\tNot Find Start Charactor ! (line 100)")},
        RefusedCase{"bank_refused", joined(LINES, 0, 50) + ":0200000260009C\n" + joined(LINES, 50, LINES.size()),
                    red("\n\tNot Update Code ! (00060000) (line 51)")},
        RefusedCase{"linear_bank_refused",
                    joined(LINES, 0, 50) + ":020000040006F4\n" + joined(LINES, 50, LINES.size()),
                    red("\n\tNot Update Code ! (00060000) (line 51)")},
        RefusedCase{"unknown_record_type", joined(LINES, 0, 7) + ":00000006FA\n" + joined(LINES, 7, LINES.size()),
                    red("\n\tInvalid Record = 06 ! (line 8)")},
        RefusedCase{"end_record_only", ":00000001FF\n", red("\n\tNo Update Data in File !")},
        RefusedCase{"empty", "", red("\n\tNo End Record in File !")}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that are not regular files are never read: a directory does not read
// as empty, a FIFO (without a writer, or with one that holds it open after
// sending a whole file) and a device do not hang the run. Each run has its own
// time bound, so a reader that blocks fails here.
TEST(RefusedFileName, OnlyARegularFileIsOpened)
{
    const struct {
        const char* what;
        std::string name;
    } cases[] = {{"directory", "FW.HEX"},   {"fifo", "FW.HEX"},        {"fifo_with_writer", "FW.HEX"},
                 {"device", "/dev/zero"}, {"missing", "NOSUCH.HEX"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DriveRun run(std::string("file-name-") + c.what);
        const std::string what = c.what;
        if (what == "directory") std::filesystem::create_directory(run.path("FW.HEX"));
        int writer = -1;
        if (what.rfind("fifo", 0) == 0) {
            ASSERT_EQ(mkfifo(run.path("FW.HEX").c_str(), 0600), 0);
        }
        if (what == "fifo_with_writer") {
            writer = open(run.path("FW.HEX").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(write(writer, GOOD.data(), 4096), 4096);
        }
        Outcome r = run_sim({"--drive", "3:cpu=2,rom-out=flash.bin", "--trace", "trace.txt", "--", "/3", c.name},
                            run.path(""), 20);
        if (writer >= 0) close(writer);
        EXPECT_EQ(r.out, startup() + present("1.00") + "\n\tFile Open Error !" + cleanup());
        EXPECT_EQ(r.status, EXIT_IMAGE) << r.err;
        EXPECT_EQ(run.trace(), std::vector<std::string>{inquiry_cmd()});
    }
}

// After a search the file is checked before the chosen drive is touched.
TEST(RefusedFileName, SearchStopsBeforeUpdateMode)
{
    DriveRun run("file-search");
    Outcome r = run_sim({"--drive", "3:cpu=2", "--trace", "trace.txt", "--", "/A"}, run.path(""));
    const std::string tail = "\n\tEnter Target ID -->3\n\tFile Open Error !" + cleanup();
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.status, EXIT_IMAGE) << r.err;
    for (const std::string& cmd : run.trace()) EXPECT_NE(cmd.find("pkt=12 "), std::string::npos) << cmd;
}

// ---- files that flash exactly their image ----

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a shell command in `dir`; true when it succeeded.
bool shell(const std::string& dir, const std::string& cmd)
{
    // The command's own redirections stand: only what it leaves on the screen is dropped.
    return std::system(("cd '" + dir + "' && (" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

struct ToolCase {
    const char* name;
    const char* tool;  // that must be installed, or nullptr
    int cpu;
    bool combined;  // the image is the second of a combined file
    // Makes FW.HEX in the directory from NEW.BIN (the image) or NEW.HEX (its
    // file from zorim-mkfw's writer), or, for a combined file, from
    // COMBINED.BIN (the file's address space).
    std::string command;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class ToolFile : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolFile, FlashesExactlyTheImage)
{
    const ToolCase& c = GetParam();
    if (c.tool && !have(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    DriveRun run(std::string("file-tool-") + c.name);
    const std::vector<uint8_t> fw = image(c.cpu, "1.10", 7);
    if (c.combined) {
        // The second image at 0x20000 with its tail block at 0x50000; the first
        // (another CPU type) at 0x00000 with its tail at 0x40000.
        const std::vector<uint8_t> first = image(1, "1.10", 8);
        std::vector<uint8_t> space(0x51000, 0xFF);
        std::copy(first.begin(), first.begin() + 0x20000, space.begin());
        std::copy(fw.begin(), fw.begin() + 0x20000, space.begin() + 0x20000);
        std::copy(first.begin() + 0x20000, first.end(), space.begin() + 0x40000);
        std::copy(fw.begin() + 0x20000, fw.end(), space.begin() + 0x50000);
        put_file(run.path("COMBINED.BIN"), space);
    } else {
        put_file(run.path("NEW.BIN"), fw);
        put_file(run.path("NEW.HEX"), fw::single_hex(fw, 16));
    }
    ASSERT_TRUE(shell(run.path(""), c.command)) << c.command;
    if (c.name == std::string("srec_cat")) {
        ASSERT_NE(slurp(run.path("FW.HEX")).find(":02000004"), std::string::npos) << "no linear base records";
    }

    Outcome r = run.run("cpu=" + std::to_string(c.cpu));

    const bool verifiable = c.cpu == 1 || c.cpu == 2;
    std::string closing = verifiable ? verify_lines(c.cpu, fw, fw, "cccccccc") + FINISHED : verify_refused(c.cpu);
    EXPECT_EQ(r.out, startup() + up_to_load("1.00", "FW.HEX", c.cpu) + transfer_ok(c.cpu) + FLASH_OK + closing +
                         NEW_REVISION + inquiry_line(revision_field("1.10")) + cleanup());
    EXPECT_EQ(r.status, EXIT_DONE) << r.err;
    EXPECT_TRUE(run.flash() == flash_of(fw)) << "the drive does not hold the new image";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolFile,
    ::testing::Values(
        // srec_cat writes linear base records (type 04) by default.
        ToolCase{"srec_cat", "srec_cat", 2, false, "srec_cat NEW.BIN -binary -o FW.HEX -intel"},
        ToolCase{"srec_cat_type0", "srec_cat", 0, false, "srec_cat NEW.BIN -binary -o FW.HEX -intel"},
        // Linear base 0x50000 lands at 0x41000, as segment 0x5000 does.
        ToolCase{"srec_cat_combined", "srec_cat", 2, true,
                 "srec_cat COMBINED.BIN -binary -crop 0 0x41000 0x50000 0x51000 -o FW.HEX -intel"},
        ToolCase{"objcopy", "objcopy", 2, false, "objcopy -I binary -O ihex NEW.BIN FW.HEX"},
        ToolCase{"objcopy_type0", "objcopy", 0, false, "objcopy -I binary -O ihex NEW.BIN FW.HEX"},
        // An end-of-file mark after the end record is never read.
        ToolCase{"eof_mark", nullptr, 2, false, "cp NEW.HEX FW.HEX && printf '\\032' >> FW.HEX"},
        // As some DOS tools leave it: the mark on the end record's line, no line end.
        ToolCase{"eof_mark_on_the_end_line", nullptr, 2, false, "head -c -1 NEW.HEX > FW.HEX && printf '\\032' >> FW.HEX"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- names shown safely ----

// A file name with control bytes (ESC [31m would colour the terminal) is shown
// with those bytes as \xHH, in the transcript and on standard error alike;
// the file itself is found by its own name.
TEST(FileName, ControlBytesAreShownEscaped)
{
    const std::string name = "A\x1b[31mB\x07\x9b.HEX";
    const std::string shown = "A\\x1B[31mB\\x07\\x9B.HEX";
    for (bool there : {true, false}) {
        DriveRun run(there ? "esc-name" : "esc-name-missing");
        if (there) put_file(run.path(name), fw::single_hex(image(2, "1.10", 7), 16));
        Outcome r = run_sim({"--drive", "3:cpu=2", "--", "/3", name}, run.path(""));
        EXPECT_EQ(r.status, there ? EXIT_DONE : EXIT_IMAGE) << r.out << r.err;
        for (const std::string* text : {&r.out, &r.err}) {
            EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
            EXPECT_EQ(text->find("\x1b[31m"), std::string::npos) << *text;
            EXPECT_EQ(text->find('\x9b'), std::string::npos) << *text;
        }
        if (there) {
            EXPECT_NE(r.out.find("\n\tNow update hexa file loading... (" + shown + ") "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\n\tData Read from " + shown), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.err.find("zorim-sim: cannot open " + shown + ": No such file or directory\n"), std::string::npos)
                << r.err;
        }
    }
}

}  // namespace
