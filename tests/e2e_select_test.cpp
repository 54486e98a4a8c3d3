// Target selection end to end: the search over IDs 1 to 3 and the direct path.
#include <gtest/gtest.h>

#include "CONST.h"
#include "e2e_util.h"

namespace {

using namespace e2e;

// The sample ROM of an emulated drive reports revision "1.00" and the vendor
// bytes " 2004-06-01" behind it.
std::string fields(const std::string& vendor = "TALVORN ")
{
    return " " + vendor + " DVD-ROM QX-7720 " + " 1.00 " + " 2004-06-01";
}

const std::string SEARCH = "\n\t Now IDE Drive Checking... ";
const std::string DIRECT = "\n\tPresent Drive Firmware Revision";
const std::string LEFT = "\n\tEnter Target ID -->" + std::string("\n\tCancelled. Nothing was changed.");
const std::string ACME_LINE = "\n\t>>> Inquiry Data : ACME     DVD-ROM QX-7720  1.00  2004-06-01 <<<";
const std::string ACME_REFUSED = "\n\tThis program does not support this drive. \n\t(ACME    DVD-ROM QX-7720)";

std::string id(int n) { return "\n\tID = 0" + std::to_string(n); }

// What follows a settled target when the firmware file is sound but made for
// another CPU type: the chosen drive gets update mode, and the file is refused
// once the drive's ROM identity is known.
std::string phases_with_other_file()
{
    return "\n\tNow update mode setup executing... " + std::string(" --> Complete") +
           "\n\tNow rom contents checking... " + "--> Complete" +
           "\n\tNow update hexa file loading... (UPDATE.HEX) " + RESET + "\n\tData Read from UPDATE.HEX" + RED +
           "\n\tHex & ROM Mismatch Error !" + "\n\tHEX = HITACHI H8_3048F\n\tROM = HITACHI H8_3062A" + RESET;
}

struct SelectCase {
    const char* name;
    std::vector<std::string> drives;  // --drive values
    std::vector<std::string> args;    // the program's arguments
    std::string keys;
    std::string expected;             // after the start-up screen, before the clean-up
    int status;
    int target;                       // position that got update mode, -1 none
};

std::string trace_target(const std::string& trace)
{
    size_t at = trace.find("pkt=3b 01 30");
    if (at == std::string::npos) return "-1";
    size_t pos = trace.rfind("pos=", at);
    return trace.substr(pos + 4, 1);
}

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class Select : public ::testing::TestWithParam<SelectCase> {};

TEST_P(Select, WholeOutput)
{
    const SelectCase& c = GetParam();
    std::string dir = scratch_dir(std::string("select-") + c.name);
    seq::put_file(dir + "/UPDATE.HEX", fw::single_hex(seq::image(3, "1.10", 5), 16));
    std::vector<std::string> args;
    for (const std::string& d : c.drives) args.insert(args.end(), {"--drive", d});
    args.insert(args.end(), {"--trace", "trace.txt"});
    if (!c.keys.empty()) args.insert(args.end(), {"--keys", c.keys});
    args.push_back("--");
    args.insert(args.end(), c.args.begin(), c.args.end());

    Outcome r = run_sim(args, dir);
    EXPECT_EQ(r.out, startup() + c.expected + cleanup());
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string trace = slurp(dir + "/trace.txt");
    EXPECT_EQ(trace_target(trace), std::to_string(c.target));
    // Without a target nothing but INQUIRY reached any drive.
    if (c.target < 0) {
        for (const std::string& cmd : seq::trace_commands(trace)) EXPECT_EQ(cmd.find("pkt=12 "), cmd.find("pkt=")) << cmd;
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Select,
    ::testing::Values(
        SelectCase{"key3",
                   {"2:", "3:"},
                   {},
                   "3",
                   SEARCH + id(1) + not_present() + id(2) + fields() + id(3) + fields() +
                       "\n\tEnter Target ID -->3" + phases_with_other_file(),
                   EXIT_IMAGE,
                   3},
        // Among two maker drives Enter chooses none: the prompt rings and waits.
        SelectCase{"enter",
                   {"2:", "3:"},
                   {},
                   "\\r2",
                   SEARCH + id(1) + not_present() + id(2) + fields() + id(3) + fields() +
                       "\n\tEnter Target ID -->\a2" + phases_with_other_file(),
                   EXIT_IMAGE,
                   2},
        // Only a drive the search counted as the maker's is taken.
        SelectCase{"other-maker-key",
                   {"2:vendor=ACME", "3:"},
                   {},
                   "2",
                   SEARCH + id(1) + not_present() + id(2) + fields("ACME    ") + id(3) + fields() +
                       "\n\tEnter Target ID -->2" + "\n\tNo TALVORN drive was found at ID = 02. Nothing was changed.",
                   EXIT_NO_TARGET,
                   -1},
        // Nor does the ID of an empty position; a cancel key still leaves.
        SelectCase{"empty-position-key",
                   {"2:", "3:"},
                   {},
                   "1\\e",
                   SEARCH + id(1) + not_present() + id(2) + fields() + id(3) + fields() +
                       "\n\tEnter Target ID -->\a" + "\n\tCancelled. Nothing was changed.",
                   EXIT_NO_TARGET,
                   -1},
        // The keys that leave the search, even with no maker drive.
        SelectCase{"esc", {"2:", "3:"}, {}, "\\e", SEARCH + id(1) + not_present() + id(2) + fields() + id(3) +
                       fields() + LEFT, EXIT_NO_TARGET, -1},
        SelectCase{"q", {"2:", "3:"}, {}, "q", SEARCH + id(1) + not_present() + id(2) + fields() + id(3) +
                       fields() + LEFT, EXIT_NO_TARGET, -1},
        SelectCase{"Q", {"2:", "3:"}, {}, "Q", SEARCH + id(1) + not_present() + id(2) + fields() + id(3) +
                       fields() + LEFT, EXIT_NO_TARGET, -1},
        SelectCase{"n", {"2:", "3:"}, {}, "n", SEARCH + id(1) + not_present() + id(2) + fields() + id(3) +
                       fields() + LEFT, EXIT_NO_TARGET, -1},
        SelectCase{"N", {"2:", "3:"}, {}, "N", SEARCH + id(1) + not_present() + id(2) + fields() + id(3) +
                       fields() + LEFT, EXIT_NO_TARGET, -1},
        SelectCase{"ctrl-c", {"2:", "3:"}, {}, "\\x03", SEARCH + id(1) + not_present() + id(2) + fields() +
                       id(3) + fields() + LEFT, EXIT_NO_TARGET, -1},
        SelectCase{"esc-no-maker-drive", {"2:vendor=ACME"}, {}, "\\e", SEARCH + id(1) + not_present() + id(2) +
                       fields("ACME    ") + id(3) + not_present() + LEFT, EXIT_NO_TARGET, -1},
        // Only the first key counts: a leave key after a choice is never read.
        SelectCase{"key3-then-esc",
                   {"2:", "3:"},
                   {},
                   "3\\e",
                   SEARCH + id(1) + not_present() + id(2) + fields() + id(3) + fields() +
                       "\n\tEnter Target ID -->3" + phases_with_other_file(),
                   EXIT_IMAGE,
                   3},
        SelectCase{"no-maker-drive",
                   {"2:vendor=ACME"},
                   {},
                   "x",
                   SEARCH + id(1) + not_present() + id(2) + fields("ACME    ") + id(3) + not_present() +
                       "\n\tEnter Target ID -->2" + "\n\tNo drive connect !",
                   EXIT_NO_TARGET,
                   -1},
        SelectCase{"auto-no-maker-drive",
                   {"2:vendor=ACME"},
                   {"/A"},
                   "",
                   SEARCH + id(1) + not_present() + id(2) + fields("ACME    ") + id(3) + not_present() +
                       "\n\tEnter Target ID -->0" + "\n\tNo drive connect !",
                   EXIT_NO_TARGET,
                   -1},
        SelectCase{"auto",
                   {"1:", "3:"},
                   {"/A"},
                   "",
                   SEARCH + id(1) + fields() + id(2) + not_present() + id(3) + fields() +
                       "\n\tEnter Target ID -->1" + phases_with_other_file(),
                   EXIT_IMAGE,
                   1},
        // "TALVORN" and a NUL: listed as it reads, not counted as the maker's.
        SelectCase{"vendor-nul",
                   {"2:vendor=TALVORN\\x00", "3:"},
                   {"/A"},
                   "",
                   SEARCH + id(1) + not_present() + id(2) + fields("TALVORN") + id(3) + fields() +
                       "\n\tEnter Target ID -->3" + phases_with_other_file(),
                   EXIT_IMAGE,
                   3},
        SelectCase{"direct-absent", {}, {"/1"}, "", DIRECT + not_present(), EXIT_NO_TARGET, -1},
        // The slave position answers for by its master only with zeros: not present.
        SelectCase{"direct-absent-slave", {"0:"}, {"/1"}, "", DIRECT + not_present(), EXIT_NO_TARGET, -1},
        // A drive of another maker is refused before update mode; the test
        // modes go on with it.
        SelectCase{"direct-other-maker",
                   {"2:vendor=ACME"},
                   {"/2"},
                   "",
                   DIRECT + ACME_LINE + ACME_REFUSED,
                   EXIT_NO_TARGET,
                   -1},
        SelectCase{"direct-other-maker-with-file",
                   {"2:vendor=ACME"},
                   {"/2", "UPDATE.HEX"},
                   "",
                   DIRECT + ACME_LINE + ACME_REFUSED,
                   EXIT_NO_TARGET,
                   -1},
        SelectCase{"direct-other-maker-option",
                   {"2:vendor=ACME"},
                   {"/2", "/Z", "UPDATE.HEX"},
                   "",
                   DIRECT + ACME_LINE + ACME_REFUSED,
                   EXIT_NO_TARGET,
                   -1},
        // The refusal shows the drive's text harmlessly.
        SelectCase{"direct-vendor-escape",
                   {"2:vendor=\\e[2J"},
                   {"/2"},
                   "",
                   DIRECT + "\n\t>>> Inquiry Data : .[2J     DVD-ROM QX-7720  1.00  2004-06-01 <<<" +
                       "\n\tThis program does not support this drive. \n\t(.[2J    DVD-ROM QX-7720)",
                   EXIT_NO_TARGET,
                   -1},
        SelectCase{"direct-test-mode",
                   {"2:vendor=ACME"},
                   {"/2", "/T", "UPDATE.HEX"},
                   "",
                   DIRECT + ACME_LINE + ACME_REFUSED + phases_with_other_file(),
                   EXIT_IMAGE,
                   2},
        SelectCase{"direct-s-test-mode",
                   {"2:vendor=ACME"},
                   {"/2", "/S", "UPDATE.HEX"},
                   "",
                   DIRECT + ACME_LINE + ACME_REFUSED + phases_with_other_file(),
                   EXIT_IMAGE,
                   2},
        // Another product of the maker passes; its ROM identity judges it.
        SelectCase{"direct-other-product",
                   {"2:product=CD-RW QX-9000"},
                   {"/2"},
                   "",
                   DIRECT + "\n\t>>> Inquiry Data : TALVORN  CD-RW QX-9000    1.00  2004-06-01 <<<\n" +
                       phases_with_other_file(),
                   EXIT_IMAGE,
                   2}),
    [](const ::testing::TestParamInfo<SelectCase>& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

// ---- keys at the prompt x TALVORN drives found ----

struct PromptCase {
    const char* name;
    const char* key;  // --keys notation; each row's keys go on with "3"
    int found;        // TALVORN drives: 1 (at ID 2) or 2 (at IDs 2 and 3)
    // What the key does: 'c' cancels; '1' to '3' takes that ID (refused when no
    // TALVORN drive is there); 'w' is ignored, and the prompt waits for the "3".
    char does;
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class PromptKeys : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptKeys, OnlyAFoundDriveOrACancelIsTaken)
{
    const PromptCase& c = GetParam();
    std::string dir = scratch_dir(std::string("prompt-") + c.name);
    seq::put_file(dir + "/UPDATE.HEX", fw::single_hex(seq::image(3, "1.10", 5), 16));
    std::vector<std::string> args = {"--drive", "2:", "--trace", "trace.txt", "--keys", c.key + std::string("3")};
    if (c.found == 2) args.insert(args.begin(), {"--drive", "3:"});

    Outcome r = run_sim(args, dir);

    std::string screen = SEARCH + id(1) + not_present() + id(2) + fields() + id(3) +
                         (c.found == 2 ? fields() : not_present()) + "\n\tEnter Target ID -->";
    int status = EXIT_IMAGE, target = c.does - '0';
    if (c.does == 'c') {
        screen += "\n\tCancelled. Nothing was changed.";
        status = EXIT_NO_TARGET;
        target = -1;
    } else {
        if (c.does == 'w') {
            screen += "\a";
            target = 3;
        }
        screen += std::to_string(target);
        if (target == 2 || c.found == 2) {
            screen += phases_with_other_file();
        } else {
            screen += "\n\tNo TALVORN drive was found at ID = 0" + std::to_string(target) + ". Nothing was changed.";
            status = EXIT_NO_TARGET;
            target = -1;
        }
    }
    EXPECT_EQ(r.out, startup() + screen + cleanup());
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(trace_target(slurp(dir + "/trace.txt")), std::to_string(target));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptKeys,
    ::testing::Values(
        // One found: any key but a digit 1 to 3 or a cancel takes it.
        PromptCase{"one_enter", "\\r", 1, '2'}, PromptCase{"one_space", " ", 1, '2'},
        PromptCase{"one_y", "y", 1, '2'}, PromptCase{"one_0", "0", 1, '2'}, PromptCase{"one_4", "4", 1, '2'},
        PromptCase{"one_1", "1", 1, '1'}, PromptCase{"one_2", "2", 1, '2'}, PromptCase{"one_3", "3", 1, '3'},
        PromptCase{"one_esc", "\\e", 1, 'c'}, PromptCase{"one_q", "q", 1, 'c'},
        // Two found: only the ID of one of them, or a cancel.
        PromptCase{"two_enter", "\\r", 2, 'w'}, PromptCase{"two_space", " ", 2, 'w'},
        PromptCase{"two_y", "y", 2, 'w'}, PromptCase{"two_0", "0", 2, 'w'}, PromptCase{"two_4", "4", 2, 'w'},
        PromptCase{"two_1", "1", 2, 'w'}, PromptCase{"two_2", "2", 2, '2'}, PromptCase{"two_3", "3", 2, '3'},
        PromptCase{"two_esc", "\\e", 2, 'c'}, PromptCase{"two_q", "q", 2, 'c'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectKeys, NoKeyLeftStopsTheRun)
{
    std::string dir = scratch_dir("select-nokey");
    Outcome r = run_sim({"--drive", "2:", "--"}, dir);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("waits for a key"), std::string::npos) << r.err;
    std::filesystem::remove_all(dir);
}

}  // namespace
