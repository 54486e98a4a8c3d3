// zorim-sim after a failure: the transcript on standard output as ever, then
// on standard error the paragraph that says what state the drive is in and
// what to do.
#include <gtest/gtest.h>

#include <algorithm>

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
    bool dump_blocked = false;      // a directory at ROMREAD.DAT
    int found_id = 0;               // the TALVORN drive the search found
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WhatNowOnSim : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WhatNowOnSim, FollowsTheTranscriptOnStandardError)
{
    const FailureCase& c = GetParam();
    std::string dir = scratch_dir(std::string("what-now-") + c.name);
    if (c.file_cpu >= 0) put_file(dir + "/FW.HEX", fw::single_hex(image(c.file_cpu, "1.10", 7), 16));
    if (c.dump_blocked) std::filesystem::create_directory(dir + "/ROMREAD.DAT");

    Outcome r = run_sim(c.args, dir);

    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    zorim_app::Happened found;
    found.found_id = c.found_id;
    const std::string advice = zorim_app::what_now(c.status, zorim_app::ON_SIM, found);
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
        FailureCase{"no_key_left", sim::SIM_NO_KEY, -1, {DRIVE, "3:cpu=2"}, false, 3},
        FailureCase{"no_drive", EXIT_NO_TARGET, -1, {"--", "/3"}},
        FailureCase{"update_mode_refused", EXIT_UPDATE_MODE, 2, {DRIVE, "3:check=update-mode:5/24/00", "--", "/3", "FW.HEX"}},
        FailureCase{"rom_identity_unreadable", EXIT_ROM_ID, 2, {DRIVE, "3:refuse=3", "--", "/3", "FW.HEX"}},
        FailureCase{"no_file", EXIT_IMAGE, -1, {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"}},
        FailureCase{"block_refused", EXIT_TRANSFER, 2, {DRIVE, "3:refuse=5", "--", "/3", "FW.HEX"}},
        FailureCase{"flash_failed", EXIT_FLASH, 2, {DRIVE, "3:check=flash:4/80/00", "--", "/3", "FW.HEX"}},
        FailureCase{"verify_read_refused", EXIT_VERIFY, 2, {DRIVE, "3:refuse=10", "--", "/3", "FW.HEX"}},
        FailureCase{"verify_only_type_3", EXIT_VERIFY_UNSUPPORTED, 3, {DRIVE, "3:cpu=3", "--", "/3", "/V", "FW.HEX"}},
        FailureCase{"dump_file_refused", EXIT_DUMP, 2, {DRIVE, "3:cpu=2", "--", "/3", "/H", "FW.HEX"}, true},
        FailureCase{"gone_at_the_end", EXIT_GONE, 2, {DRIVE, "3:vanish=21", "--", "/3", "/H", "FW.HEX"}},
        FailureCase{"no_buffer", EXIT_NO_BUFFER, -1, {"--memory", "100", "--", "/3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The paragraph is chosen by what happened, not by the status alone.
struct FitCase {
    const char* name;
    int status;
    int file_cpu;  // FW.HEX for this CPU type; -1: none; -2: a directory
    std::vector<std::string> args;
    std::vector<std::string> said;      // on standard error
    std::vector<std::string> not_said;  // the branches that do not apply
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class AdviceFits : public ::testing::TestWithParam<FitCase> {};

TEST_P(AdviceFits, SaysWhatAppliesAndOnlyThat)
{
    const FitCase& c = GetParam();
    std::string dir = scratch_dir(std::string("advice-") + c.name);
    if (c.file_cpu >= 0) put_file(dir + "/FW.HEX", fw::single_hex(image(c.file_cpu, "1.10", 7), 16));
    if (c.file_cpu == -2) std::filesystem::create_directory(dir + "/FW.HEX");

    Outcome r = run_sim(c.args, dir);

    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    // The paragraph's line ends are only the wrapping.
    std::string err = r.err;
    for (size_t at = err.find("):\n"); at != std::string::npos && (at = err.find('\n', at + 3)) != std::string::npos;)
        err[at] = ' ';
    for (const std::string& text : c.said) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << r.err;
    for (const std::string& text : c.not_said) EXPECT_EQ(err.find(text), std::string::npos) << text << "\n" << r.err;
    std::filesystem::remove_all(dir);
}

const std::string SAME_FILE = "again with the same file";
const std::string BEFORE = "before update mode";
const std::string LEAVE = "to leave update mode";
const std::string MISFIT = "does not fit this drive";

// Windows refuses to open a directory at all, and its reason is what is said.
#ifdef _WIN32
constexpr const char* DIRECTORY_REFUSED = "\nzorim-sim: cannot open FW.HEX: Permission denied\n";
#else
constexpr const char* DIRECTORY_REFUSED = "\nzorim-sim: cannot open FW.HEX: not a regular file\n";
#endif

INSTANTIATE_TEST_SUITE_P(
    Cases, AdviceFits,
    ::testing::Values(
        // /Z sends a file for another CPU type; the drive refuses its flash.
        FitCase{"forced_misfit_flash", EXIT_FLASH, 3, {DRIVE, "3:cpu=2", "--", "/3", "/Z", "FW.HEX"},
                {"What now (exit status 9)", MISFIT, "without /Z"}, {SAME_FILE}},
        FitCase{"flash_failed", EXIT_FLASH, 2, {DRIVE, "3:check=flash:4/80/00", "--", "/3", "FW.HEX"},
                {SAME_FILE, "at once"}, {MISFIT, "activity light"}},
        // An overdue flash is never called failed: it may still be programming.
        FitCase{"flash_overdue", EXIT_FLASH, 2, {DRIVE, "3:cpu=2,flash-ms=130000", "--", "/3", "FW.HEX"},
                {SAME_FILE, "may still be programming", "activity light"}, {"at once", MISFIT}},
        FitCase{"file_missing", EXIT_IMAGE, -1, {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"},
                {"\nzorim-sim: cannot open FW.HEX: No such file or directory\n", BEFORE}, {LEAVE, MISFIT}},
        FitCase{"file_is_a_directory", EXIT_IMAGE, -2, {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"},
                {DIRECTORY_REFUSED, BEFORE}, {LEAVE}},
        FitCase{"file_misfit_in_update_mode", EXIT_IMAGE, 3, {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"},
                {MISFIT, LEAVE}, {BEFORE, "cannot open"}},
        FitCase{"keys_run_out", sim::SIM_NO_KEY, -1, {DRIVE, "3:cpu=2"}, {"--keys"}, {"terminal"}},
        // A dump that fails after the reads; one found impossible before update mode is above.
        FitCase{"dump_read_refused", EXIT_DUMP, 2, {DRIVE, "3:refuse=18", "--", "/3", "/H", "FW.HEX"},
                {"What now (exit status 12)", "only the dump to ROMREAD.DAT is incomplete"}, {BEFORE}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- following the advice ----

// A failed run, the words of its paragraph that propose what to do, and that
// proposal carried out. A power-cycle is a fresh drive: the run's fault gone.
struct FollowCase {
    const char* name;
    std::vector<std::string> failing;  // zorim-sim's arguments
    int status;
    std::vector<std::string> proposes;      // in the paragraph
    std::vector<std::string> not_proposed;  // what would not help
    std::vector<std::string> follow;        // the proposal; empty: the paragraph proposes no run
};

void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

class FollowTheAdvice : public ::testing::TestWithParam<FollowCase> {};

TEST_P(FollowTheAdvice, LeadsPastTheFailure)
{
    const FollowCase& c = GetParam();
    std::string dir = scratch_dir(std::string("follow-") + c.name);
    const std::string hex = fw::single_hex(image(2, "1.10", 7), 16);
    put_file(dir + "/FW.HEX", hex);
    put_file(dir + "/UPDATE.HEX", hex);
    put_file(dir + "/UNKNOWN.BIN", unknown_rom());

    Outcome r = run_sim(c.failing, dir);
    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    std::string err = r.err;
    std::replace(err.begin(), err.end(), '\n', ' ');
    for (const std::string& text : c.proposes) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << r.err;
    for (const std::string& text : c.not_proposed) EXPECT_EQ(err.find(text), std::string::npos) << text << "\n" << r.err;

    if (!c.follow.empty()) {
        Outcome after = run_sim(c.follow, dir);
        EXPECT_EQ(after.status, EXIT_DONE) << after.out << after.err;
    }
    std::filesystem::remove_all(dir);
}

const std::string KEYS = "--keys";

INSTANTIATE_TEST_SUITE_P(
    Cases, FollowTheAdvice,
    ::testing::Values(
        // The key of the drive the search found, not of the first ID.
        FollowCase{"keys_run_out_at_id_3", {DRIVE, "3:cpu=2"}, sim::SIM_NO_KEY, {"--keys 3"}, {"--keys 1"},
                   {DRIVE, "3:cpu=2", KEYS, "3"}},
        FollowCase{"keys_run_out_at_id_2", {DRIVE, "2:cpu=2"}, sim::SIM_NO_KEY, {"--keys 2", "(/2)"}, {"--keys 1"},
                   {DRIVE, "2:cpu=2", "--", "/2"}},
        FollowCase{"keys_run_out_then_search_alone", {DRIVE, "1:cpu=2"}, sim::SIM_NO_KEY, {"use /A"}, {},
                   {DRIVE, "1:cpu=2", "--", "/A"}},
        // No key leads to an update: none is proposed.
        FollowCase{"keys_run_out_no_talvorn", {DRIVE, "3:vendor=ACME"}, sim::SIM_NO_KEY,
                   {"found no TALVORN drive"}, {"--keys"}, {}},
        // A cancel is said as such, with nothing to check.
        FollowCase{"cancelled", {DRIVE, "3:cpu=2", KEYS, "q"}, EXIT_NO_TARGET, {"cancelled"}, {"cable", "jumper"}, {}},
        FollowCase{"search_found_other_makers", {DRIVE, "3:vendor=ACME", KEYS, "3"}, EXIT_NO_TARGET,
                   {"other makers"}, {"cable", "jumper"}, {}},
        FollowCase{"named_drive_of_another_maker", {DRIVE, "3:vendor=ACME", "--", "/3", "FW.HEX"}, EXIT_NO_TARGET,
                   {"other makers"}, {"cable", "jumper"}, {}},
        // Nothing answered: once the drive is where the run looked, it is found.
        FollowCase{"nothing_there", {"--", "/3", "FW.HEX"}, EXIT_NO_TARGET, {"the position you named"}, {},
                   {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"}},
        FollowCase{"update_mode_refused", {DRIVE, "3:check=update-mode:5/24/00", "--", "/3", "FW.HEX"},
                   EXIT_UPDATE_MODE, {"power-cycle the drive, and try again"}, {},
                   {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"}},
        // /Z cannot carry a run past a ROM identity it does not know (no image size).
        FollowCase{"unknown_rom_identity", {DRIVE, "3:rom=UNKNOWN.BIN", "--", "/3", "FW.HEX"}, EXIT_ROM_ID,
                   {"cannot update that drive"}, {"/Z"}, {}},
        FollowCase{"rom_identity_unreadable", {DRIVE, "3:refuse=3", "--", "/3", "FW.HEX"}, EXIT_ROM_ID,
                   {"After a Buffer Read Error, try again once it is power-cycled"}, {"/Z"},
                   {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"}},
        FollowCase{"file_missing", {DRIVE, "3:cpu=2", "--", "/3", "NEW.HEX"}, EXIT_IMAGE, {"name the right one"}, {},
                   {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"}},
        FollowCase{"block_refused", {DRIVE, "3:refuse=5", "--", "/3", "FW.HEX"}, EXIT_TRANSFER,
                   {"Power-cycle the drive before another try, then try again with the same file"}, {},
                   {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"}},
        FollowCase{"flash_failed", {DRIVE, "3:check=flash:4/80/00", "--", "/3", "FW.HEX"}, EXIT_FLASH,
                   {"again with the same file, at once"}, {}, {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"}},
        FollowCase{"verify_read_refused", {DRIVE, "3:refuse=10", "--", "/3", "FW.HEX"}, EXIT_VERIFY,
                   {"run the update again with the same file"}, {}, {DRIVE, "3:cpu=2", "--", "/3", "FW.HEX"}},
        FollowCase{"dump_read_refused", {DRIVE, "3:refuse=18", "--", "/3", "/H", "FW.HEX"}, EXIT_DUMP,
                   {"run again with /H"}, {}, {DRIVE, "3:cpu=2", "--", "/3", "/H", "FW.HEX"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Paragraphs that depend on what the search found, for every program that searches.
TEST(WhatNowSearch, NamesTheIdTheSearchFound)
{
    for (zorim_app::Program p : {zorim_app::ON_LINUX, zorim_app::ON_SIM}) {
        zorim_app::Happened found;
        found.found_id = 2;
        std::string no_key = zorim_app::what_now(sim::SIM_NO_KEY, p, found);
        EXPECT_NE(no_key.find("(/2)"), std::string::npos) << no_key;
        EXPECT_EQ(no_key.find("{ID}"), std::string::npos) << no_key;
        // An ID without a TALVORN drive was chosen: the found one is named.
        std::string wrong_id = zorim_app::what_now(EXIT_NO_TARGET, p, found);
        EXPECT_NE(wrong_id.find("ID 2"), std::string::npos) << wrong_id;
        EXPECT_EQ(wrong_id.find("cable"), std::string::npos) << wrong_id;
    }
}

// A break held through the flash ends the run after its outcome: the advice
// follows that outcome.
TEST(WhatNowAfterABreak, FollowsTheFlashsOutcome)
{
    using zorim_app::Happened;
    struct Case {
        Happened::Flash flash;
        std::vector<std::string> said, not_said;
    } cases[] = {
        {Happened::Flash::not_sent, {"firmware was not touched", "never ordered"}, {"activity light", "confirmed"}},
        {Happened::Flash::done, {"confirmed the flash", "not verified", SAME_FILE}, {"activity light", "never"}},
        {Happened::Flash::failed, {"did not confirm", "at once"}, {"activity light", "never"}},
        {Happened::Flash::overdue, {"may still be programming", "activity light"}, {"at once", "never"}},
    };
    for (const Case& c : cases) {
        Happened h;
        h.flash = c.flash;
        for (auto [status, program] : {std::pair{130, zorim_app::ON_LINUX}, std::pair{143, zorim_app::ON_LINUX},
                                       std::pair{130, zorim_app::ON_WINDOWS}}) {
            std::string advice = zorim_app::what_now(status, program, h);
            for (size_t at = 0; (at = advice.find('\n', at + 1)) != std::string::npos;) advice[at] = ' ';
            for (const std::string& t : c.said) EXPECT_NE(advice.find(t), std::string::npos) << t << "\n" << advice;
            for (const std::string& t : c.not_said) EXPECT_EQ(advice.find(t), std::string::npos) << t << "\n" << advice;
        }
    }
}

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
