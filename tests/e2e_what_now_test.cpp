// zorim-sim after a failure: the transcript on standard output as ever, then
// on standard error the paragraph that says what state the drive is in and
// what to do.
#include <gtest/gtest.h>

#include "CONST.h"
#include "e2e_util.h"
#include "sim.h"
#include "statuses.h"

namespace {

using namespace e2e;
using namespace e2e::seq;

struct FailureCase {
    const char* name;
    int status;
    int file_cpu;                   // FW.HEX for this CPU type; -1: no file
    std::vector<std::string> args;  // zorim-sim's arguments
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WhatNowOnSim : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WhatNowOnSim, FollowsTheTranscriptOnStandardError)
{
    const FailureCase& c = GetParam();
    std::string dir = scratch_dir(std::string("what-now-") + c.name);
    if (c.file_cpu >= 0) put_file(dir + "/FW.HEX", fw::single_hex(image(c.file_cpu, "1.10", 7), 16));

    Outcome r = run_sim(c.args, dir);

    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    const std::string advice = zorim_app::what_now(c.status, zorim_app::ON_SIM);
    ASSERT_NE(advice, "");
    ASSERT_GE(r.err.size(), advice.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - advice.size()), advice) << r.err;
    EXPECT_NE(r.out, "");
    EXPECT_EQ(r.out.find("What now"), std::string::npos) << "the advice belongs on standard error";
    std::filesystem::remove_all(dir);
}

const std::string DRIVE = "--drive";

INSTANTIATE_TEST_SUITE_P(
    Statuses, WhatNowOnSim,
    ::testing::Values(
        FailureCase{"windows", EXIT_WINDOWS, -1, {"--windows", "4.0", "--", "/3"}},
        FailureCase{"illegal_command_line", EXIT_CMDLINE, -1, {"--", "/3", "X", "FW.HEX"}},
        FailureCase{"no_key_left", sim::SIM_NO_KEY, -1, {DRIVE, "3:cpu=2"}},
        FailureCase{"no_drive", EXIT_NO_TARGET, -1, {"--", "/3"}},
        FailureCase{"update_mode_refused", EXIT_UPDATE_MODE, 2, {DRIVE, "3:check=update-mode:5/24/00", "--", "/3", "FW.HEX"}},
        FailureCase{"rom_identity_unreadable", EXIT_ROM_ID, 2, {DRIVE, "3:refuse=3", "--", "/3", "FW.HEX"}},
        FailureCase{"no_file", EXIT_IMAGE, -1, {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"}},
        FailureCase{"block_refused", EXIT_TRANSFER, 2, {DRIVE, "3:refuse=5", "--", "/3", "FW.HEX"}},
        FailureCase{"flash_failed", EXIT_FLASH, 2, {DRIVE, "3:check=flash:4/80/00", "--", "/3", "FW.HEX"}},
        FailureCase{"verify_read_refused", EXIT_VERIFY, 2, {DRIVE, "3:refuse=10", "--", "/3", "FW.HEX"}},
        FailureCase{"verify_only_type_3", EXIT_VERIFY_UNSUPPORTED, 3, {DRIVE, "3:cpu=3", "--", "/3", "/V", "FW.HEX"}},
        FailureCase{"dump_read_refused", EXIT_DUMP, 2, {DRIVE, "3:refuse=18", "--", "/3", "/H", "FW.HEX"}},
        FailureCase{"gone_at_the_end", EXIT_GONE, 2, {DRIVE, "3:vanish=21", "--", "/3", "/H", "FW.HEX"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WhatNowOnSim, NothingAfterSuccess)
{
    std::string dir = scratch_dir("what-now-success");
    put_file(dir + "/FW.HEX", fw::single_hex(image(2, "1.10", 7), 16));
    Outcome r = run_sim({DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"}, dir);
    EXPECT_EQ(r.status, EXIT_DONE) << r.err;
    EXPECT_EQ(r.err, "");
    std::filesystem::remove_all(dir);
}

}  // namespace
