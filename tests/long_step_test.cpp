// The long step around the flash: the program marks it for the host from just
// after "Now code updating..." until the flash command has failed, or until
// the wait after a good one has ended; only in runs that send one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CONST.h"
#include "ZORIM.h"
#include "e2e_util.h"
#include "ide.h"
#include "machine.h"
#include "talvorn.h"

namespace {

using namespace e2e;
using namespace e2e::seq;

// A virtual PC that notes the long step's marks among the drive's commands.
class StepWatch : public vpc::Machine {
public:
    void long_step(const char* warning) override
    {
        events.push_back(warning ? std::string("step: ") + warning : "step end");
        console_at.push_back(console());
    }
    std::vector<std::string> events;
    std::vector<std::string> console_at;  // the console at each mark
};

struct StepCase {
    const char* name;
    std::string settings;  // of the drive at /3
    std::string option;
    int status;
    bool flashes;
    std::string during;  // shown between the marks
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class LongStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(LongStep, SpansTheFlashCommandAndNothingElse)
{
    const StepCase& c = GetParam();
    std::string dir = scratch_dir(std::string("long-step-") + c.name);
    std::string file = dir + "/FW.HEX";
    put_file(file, fw::single_hex(image(2, "1.10", 7), 16));

    zorim_reset_state();
    StepWatch pc;
    pc.install();
    vpc::IdeBus bus(pc);
    std::string error;
    auto settings = vpc::parse_drive_spec("3:cpu=2" + c.settings, &error);
    ASSERT_TRUE(settings) << error;
    vpc::TalvornDrive drive(*settings);
    ASSERT_TRUE(drive.init(&error)) << error;
    drive.set_trace([&pc](const vpc::AtapiTrace& t) {
        if (t.packet[0] == 0x3B && t.packet[2] == 0x42) pc.events.push_back("flash command");
    });
    bus.attach(3, &drive);

    std::vector<std::string> args = {"ZORIM.EXE", "/3"};
    if (!c.option.empty()) args.push_back(c.option);
    args.push_back(file);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(zorim_main(int(args.size()), argv.data()), c.status);

    if (!c.flashes) {
        EXPECT_TRUE(pc.events.empty());
    } else {
        EXPECT_EQ(pc.events, (std::vector<std::string>{"step: do not switch off or reset the drive", "flash command",
                                                        "step end"}));
        ASSERT_EQ(pc.console_at.size(), 2u);
        EXPECT_TRUE(pc.console_at[0].ends_with(FLASH)) << pc.console_at[0];
        EXPECT_EQ(pc.console_at[1], pc.console_at[0] + c.during);
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongStep,
    ::testing::Values(StepCase{"update", "", "", EXIT_DONE, true, "--> Complete\n\tNow waiting....."},
                      // Ended before the sense data are asked for and shown.
                      StepCase{"flash_refused", ",check=flash:4/80/00", "", EXIT_FLASH, true, ""},
                      StepCase{"verify_only", "", "/V", EXIT_VERIFY, false, ""},
                      StepCase{"block_refused", ",check=write@3:3/0c/00", "", EXIT_TRANSFER, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
