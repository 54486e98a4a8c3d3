// The long step around the flash: the program marks it for the host from just
// after "Now code updating..." until the flash command has failed, or until
// the wait after a good one has ended; only in runs that send one. The line
// that the Linux and Windows backends draw for it on a terminal or console.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CONST.h"
#include "ZORIM.h"
#include "e2e_util.h"
#include "ide.h"
#include "long_step_line.h"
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
    auto settings = model::parse_drive_spec("3:cpu=2" + c.settings, &error);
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

// ---- the line beside the cursor --------------------------------------------------

TEST(LongStepLine, TextSavesTheCursorCutsAtTheMarginAndPutsTheCursorBack)
{
    const std::pair<uint64_t, std::string> rows[] = {
        {0, "\x1b" "7\x1b[?7l  0 s  w\x1b[K\x1b[?7h\x1b" "8"},
        {59, "\x1b" "7\x1b[?7l  59 s  w\x1b[K\x1b[?7h\x1b" "8"},
        {86400, "\x1b" "7\x1b[?7l  86400 s  w\x1b[K\x1b[?7h\x1b" "8"},
    };
    for (const auto& [seconds, text] : rows) EXPECT_EQ(LongStepLine::text(seconds, "w"), text) << seconds;
    EXPECT_EQ(std::string(LongStepLine::ERASE), "\x1b[K");
    EXPECT_EQ(LongStepLine::text(121, "w", "late"), "\x1b" "7\x1b[?7l  121 s  w; late\x1b[K\x1b[?7h\x1b" "8");
}

// Past its usual time the line keeps counting and adds its note.
TEST(LongStepLine, PastItsUsualTimeTheLineAddsItsNote)
{
    std::string out;
    LongStepLine line([&](const char* s, size_t n, bool) {
        out.append(s, n);
        return long(n);
    });
    line.late(120, "late");
    line.mark("w", 0);
    for (uint64_t s : {119u, 120u, 121u, 600u}) line.tick(s * 1000000000ULL + 1);
    line.mark(nullptr, 0);
    EXPECT_EQ(out, LongStepLine::text(0, "w") + LongStepLine::text(119, "w") + LongStepLine::text(120, "w") +
                       LongStepLine::text(121, "w", "late") + LongStepLine::text(600, "w", "late") +
                       LongStepLine::ERASE);
}

struct LineCase {
    const char* name;
    // m: the step begins, e: it ends, t: a tick, o / O: console output
    // begins / ends (shown as "|"); each at its millisecond.
    std::vector<std::pair<char, int>> events;
    std::vector<long> takes;  // bytes the error output takes at each write; -1: none now; past the end: all
    std::string seen;
};

constexpr long kAll = 1 << 20;  // takes every byte

// The line after `s` seconds, and its erasure.
std::string D(uint64_t s) { return LongStepLine::text(s, "w"); }
const std::string E = LongStepLine::ERASE;

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class StepLineDrawing : public ::testing::TestWithParam<LineCase> {};

TEST_P(StepLineDrawing, DrawsWhenTheSecondsChangeAndErasesBeforeOutputAndAtTheEnd)
{
    const LineCase& c = GetParam();
    std::string out;
    size_t writes = 0;
    LongStepLine line([&](const char* s, size_t n, bool wait) -> long {
        long take = writes < c.takes.size() ? c.takes[writes] : long(n);
        ++writes;
        if (take < 0 && wait) take = long(n);  // it waits until the output takes it
        if (take < 0) return -1;
        out.append(s, std::min(n, size_t(take)));
        return std::min(long(n), take);
    });
    for (auto [ev, ms] : c.events) {
        uint64_t ns = uint64_t(ms) * 1000000;
        switch (ev) {
        case 'm': line.mark("w", ns); break;
        case 'e': line.mark(nullptr, ns); break;
        case 't': line.tick(ns); break;
        case 'o': line.output_begins(); break;
        case 'O':
            out += "|";  // the console output itself, on the same screen
            line.output_ends();
            break;
        }
    }
    EXPECT_EQ(out, c.seen);
    EXPECT_FALSE(line.on()) << "every case ends its step";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepLineDrawing,
    ::testing::Values(
        LineCase{"drawn_at_once_erased_at_the_end", {{'m', 0}, {'e', 10}}, {}, D(0) + E},
        LineCase{"same_second_not_drawn_again", {{'m', 0}, {'t', 999}, {'e', 1000}}, {}, D(0) + E},
        LineCase{"each_new_second_drawn", {{'m', 500}, {'t', 1499}, {'t', 1500}, {'t', 3600}, {'e', 3700}}, {},
                 D(0) + D(1) + D(3) + E},
        LineCase{"output_erases_and_holds_the_line",
                 {{'m', 0}, {'o', 100}, {'t', 2000}, {'O', 2100}, {'t', 2100}, {'e', 2200}}, {},
                 D(0) + E + "|" + D(2) + E},
        LineCase{"output_when_nothing_is_drawn_erases_nothing", {{'m', 0}, {'o', 10}, {'O', 20}, {'e', 30}}, {-1},
                 "|"},
        LineCase{"the_erasure_waits_for_the_output", {{'m', 0}, {'o', 10}, {'O', 20}, {'e', 30}}, {kAll, -1},
                 D(0) + E + "|"},
        LineCase{"a_line_not_taken_is_drawn_at_the_next_tick", {{'m', 0}, {'t', 300}, {'e', 400}}, {-1}, D(0) + E},
        LineCase{"a_line_cut_short_is_drawn_again_in_the_same_second", {{'m', 0}, {'t', 300}, {'e', 400}}, {4},
                 D(0).substr(0, 4) + D(0) + E},
        LineCase{"ticks_after_the_end_draw_nothing", {{'m', 0}, {'e', 10}, {'t', 2000}}, {}, D(0) + E}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
