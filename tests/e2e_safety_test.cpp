// Whole runs against drives that behave like real ones rather than like a
// well-behaved emulated drive: hostile and short identification data, a flash
// that outlasts its bound, and a buffer that cannot be allocated.
#include <gtest/gtest.h>

#include "CONST.h"
#include "e2e_util.h"

namespace {

using namespace e2e;
using namespace e2e::seq;

struct SafetyCase {
    const char* name;
    std::string settings;         // further drive settings
    std::vector<std::string> sim;  // further zorim-sim options
    std::string screen;           // the whole console output
    int status;
    std::vector<std::string> trace;
};

void PrintTo(const SafetyCase& c, std::ostream* os) { *os << c.name; }

class Safety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(Safety, ScreenStatusAndCommands)
{
    const SafetyCase& c = GetParam();
    DriveRun run(std::string("safety-") + c.name);
    put_file(run.path("FW.HEX"), fw::single_hex(image(2, "1.10", 7), 16));

    std::vector<std::string> args = c.sim;
    std::string drive = "3:rom-out=flash.bin";
    if (!c.settings.empty()) drive += "," + c.settings;
    for (std::string a : {std::string("--drive"), drive, std::string("--trace"), std::string("trace.txt"),
                          std::string("--"), std::string("/3"), std::string("FW.HEX")})
        args.push_back(a);
    Outcome r = run_sim(args, run.path(""));

    EXPECT_EQ(r.out, c.screen);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(run.trace(), c.trace);
    EXPECT_EQ(r.out.find(ESC + "]"), std::string::npos) << "a drive's bytes reached the terminal as a control";
}

const std::string OVERDUE = RED + "\n\tThe drive has not ended the update: it may still be programming its firmware." +
                            "\n\tDo not power it off or reset it until its activity light stops." + RESET;

std::string updated(const std::string& first_line, const std::string& last_line)
{
    const std::vector<uint8_t> fw = image(2, "1.10", 7);
    return startup() + "\n\tPresent Drive Firmware Revision" + first_line + UPDATE_MODE_OK + ROM_OK +
           loaded("FW.HEX", cpu_id(2), cpu_id(2)) + transfer_ok(2) + FLASH_OK + verify_lines(2, fw, fw, "cccccccc") +
           FINISHED + NEW_REVISION + last_line + cleanup();
}

std::vector<std::string> update_cmds(const std::string& inquiry)
{
    return cat({{inquiry, update_mode_cmd(), read_cmd(0, 0x8000)}, transfer_cmds(2), {flash_cmd()}, verify_cmds(8),
                {inquiry}});
}

const std::string INQUIRY_36 = command({0x12, 0, 0, 0, 0x60}, 0x60, 36, 0);

INSTANTIATE_TEST_SUITE_P(
    Cases, Safety,
    ::testing::Values(
        // The product text sets the terminal's title if printed raw.
        SafetyCase{"hostile_product", "product=\\x1b]0;pwned\\x07", {},
                   updated("\n\t>>> Inquiry Data : TALVORN  .]0;pwned.       1.00  2004-06-01 <<<\n",
                           "\n\t>>> Inquiry Data : TALVORN  .]0;pwned.       1.10  2004-06-01 <<<\n"),
                   EXIT_DONE, update_cmds(inquiry_cmd())},
        // Bytes 36 to 46 never came: blanks.
        SafetyCase{"inquiry_36_bytes", "inquiry-len=36", {},
                   updated(inquiry_line("1.00           "), inquiry_line("1.10           ")), EXIT_DONE,
                   update_cmds(INQUIRY_36)},
        // The flash command has not ended after 120 s; the drive took it.
        SafetyCase{"flash_beyond_bound", "flash-ms=125000", {},
                   startup() + up_to_load("1.00", "FW.HEX", 2) + transfer_ok(2) + FLASH + OVERDUE + cleanup(), EXIT_FLASH,
                   cat({opening_cmds(), transfer_cmds(2)})},
        SafetyCase{"busy_at_flash", "busy=9", {},
                   startup() + up_to_load("1.00", "FW.HEX", 2) + transfer_ok(2) + FLASH + OVERDUE + cleanup(), EXIT_FLASH,
                   cat({opening_cmds(), transfer_cmds(2)})},
        // Nothing is sent to the drive; the run ends before the clean-up has
        // anything to undo.
        SafetyCase{"no_buffer", "", {"--memory", "100"},
                   CLS + "\n\tNow running MS-DOS Ver.6.22" + "\n\tBuffer Allocate Error !", EXIT_NO_BUFFER, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
