// A whole update end to end: update mode, transfer, flash command, and how
// each of them fails.
#include <gtest/gtest.h>

#include "CONST.h"
#include "e2e_util.h"

namespace {

using namespace e2e;
using namespace e2e::seq;

// ---- a complete update of each CPU type ----

struct FullCase {
    const char* name;
    int cpu;
    std::string option;
    std::string settings;  // further drive settings
    unsigned flash_st, flash_err;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullUpdate : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullUpdate, NewImageFlashedVerifiedAndShown)
{
    const FullCase& c = GetParam();
    DriveRun run(std::string("update-") + c.name);
    const std::vector<uint8_t> fw = image(c.cpu, "1.10", 7);
    put_file(run.path("FW.HEX"), fw::single_hex(fw, 16));

    Outcome r = run.run("cpu=" + std::to_string(c.cpu) + (c.settings.empty() ? "" : "," + c.settings), c.option);

    const bool verifiable = c.cpu == 1 || c.cpu == 2;
    std::string closing = verifiable ? verify_lines(c.cpu, fw, fw, "cccccccc") + FINISHED : verify_refused(c.cpu);
    EXPECT_EQ(r.out, startup() + up_to_load("1.00", "FW.HEX", c.cpu) + transfer_ok(c.cpu) + FLASH_OK + closing +
                         NEW_REVISION + inquiry_line(revision_field("1.10")) + cleanup());
    EXPECT_EQ(r.status, EXIT_DONE) << r.err;
    EXPECT_EQ(run.trace(), cat({opening_cmds(), transfer_cmds(c.cpu), {flash_cmd(c.flash_st, c.flash_err)},
                                verify_cmds(verifiable ? 8 : 0), {inquiry_cmd()}}));
    EXPECT_TRUE(run.flash() == flash_of(fw)) << "the drive does not hold the new image";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullUpdate,
    ::testing::Values(FullCase{"type0", 0, "", "", 0x51, 0x60}, FullCase{"type1", 1, "", "", 0x51, 0x60},
                      FullCase{"type2", 2, "", "", 0x51, 0x60}, FullCase{"type3", 3, "", "", 0x51, 0x60},
                      // The packet follows the PACKET command at once; nothing else changes.
                      FullCase{"fast", 2, "/F", "", 0x51, 0x60},
                      // Odd data-out blocks must still fill the staging area without gaps.
                      FullCase{"odd_blocks", 1, "", "chunk=999", 0x51, 0x60},
                      // A flash command that ends cleanly is as good as UNIT ATTENTION.
                      FullCase{"clean_flash_end", 2, "", "flash-end=ok", 0x50, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- combined files: which image the drive receives ----

struct CombinedCase {
    const char* name;
    int first_cpu;
    int sent;  // 1: the first image, 2: the second
};

void PrintTo(const CombinedCase& c, std::ostream* os) { *os << c.name; }

class CombinedUpdate : public ::testing::TestWithParam<CombinedCase> {};

TEST_P(CombinedUpdate, DriveReceivesTheChosenImage)
{
    const CombinedCase& c = GetParam();
    DriveRun run(std::string("update-") + c.name);
    // The drive: CPU type 2, model identity byte 14 '5', so it takes combined files.
    const std::vector<uint8_t> first = image(c.first_cpu, "1.10", 11);
    const std::vector<uint8_t> second = image(2, "1.20", 12);
    const std::vector<uint8_t>& sent = c.sent == 1 ? first : second;
    put_file(run.path("FW.HEX"), fw::combined_hex(first, second, 16));

    Outcome r = run.run("cpu=2");

    EXPECT_EQ(r.out, startup() + up_to_load("1.00", "FW.HEX", 2) + transfer_ok(2) + FLASH_OK +
                         verify_lines(2, sent, sent, "cccccccc") + FINISHED + NEW_REVISION +
                         inquiry_line(revision_field(c.sent == 1 ? "1.10" : "1.20")) + cleanup());
    EXPECT_EQ(r.status, EXIT_DONE) << r.err;
    // The packets are those of a single image.
    EXPECT_EQ(run.trace(),
              cat({opening_cmds(), transfer_cmds(2), {flash_cmd()}, verify_cmds(8), {inquiry_cmd()}}));
    EXPECT_TRUE(run.flash() == flash_of(sent)) << "the drive received the wrong image";
}

INSTANTIATE_TEST_SUITE_P(Cases, CombinedUpdate,
                         ::testing::Values(
                             // The first image matches the drive: its body and the tail block at 0x40000.
                             CombinedCase{"first", 2, 1},
                             // Only the second matches: its body from 0x20000, its tail from 0x41000.
                             CombinedCase{"second", 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failures of update mode, transfer and flash command ----

struct FailCase {
    const char* name;
    std::string settings;
    std::string option;
    std::string screen;  // between the start-up screen and the clean-up
    int status;
    std::vector<std::string> trace;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class UpdateFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(UpdateFailure, EndsWhereItFailedAndLeavesTheFlash)
{
    const FailCase& c = GetParam();
    DriveRun run(std::string("update-") + c.name);
    put_file(run.path("FW.HEX"), fw::single_hex(image(2, "1.10", 7), 16));
    put_file(run.path("NOID.BIN"), unknown_rom());

    Outcome r = run.run(c.settings, c.option);

    EXPECT_EQ(r.out, startup() + c.screen + cleanup());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(run.trace(), c.trace);
    const bool unknown = c.settings.find("NOID") != std::string::npos;
    EXPECT_TRUE(run.flash() == flash_of(unknown ? unknown_rom() : image(2, "1.00", 1)))
        << "the flash changed after a failed update";
}

std::string update_mode_failed(const std::string& sense_key)
{
    return present("1.00") + UPDATE_MODE + RED + " --> Failed" + " --> Error : Sense Key = " + sense_key + RESET;
}

std::string sent_all() { return up_to_load("1.00", "FW.HEX", 2) + transfer_ok(2) + FLASH; }

// REQUEST SENSE; a CHECK ending comes before any data.
std::string rqsns_cmd(unsigned st = 0x50, unsigned err = 0x00)
{
    return command({0x03, 0, 0, 0, 0x12}, 0x12, st & 1 ? 0 : 18, 0, st, err);
}

std::vector<std::string> blocks_before(int k)
{
    std::vector<std::string> v = opening_cmds();
    for (int i = 0; i < k; ++i) v.push_back(write_cmd(2, i));
    return v;
}

std::vector<std::string> up_to_flash(unsigned st, unsigned err)
{
    return cat({opening_cmds(), transfer_cmds(2), {flash_cmd(st, err)}});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailure,
    ::testing::Values(
        FailCase{"update_mode_sense_5", "check=update-mode:5/24/00", "", update_mode_failed("5"), EXIT_UPDATE_MODE,
                 {inquiry_cmd(), update_mode_cmd(0x51, 0x50)}},
        FailCase{"update_mode_sense_b", "check=update-mode:b/4e/00", "", update_mode_failed("b"), EXIT_UPDATE_MODE,
                 {inquiry_cmd(), update_mode_cmd(0x51, 0xB0)}},
        // The packet was never taken: the error register is still that of the INQUIRY.
        FailCase{"update_mode_refused", "refuse=2", "", update_mode_failed("0"), EXIT_UPDATE_MODE, {inquiry_cmd()}},
        // The numbers show where it stopped; no flash command follows.
        FailCase{"block_3", "check=write@3:3/0c/00", "",
                 up_to_load("1.00", "FW.HEX", 2) + TRANSFER + "0 1 2 3 ", EXIT_TRANSFER,
                 cat({blocks_before(3), {write_cmd(2, 3, 0x51, 0x30)}})},
        FailCase{"block_0_refused", "refuse=4", "", up_to_load("1.00", "FW.HEX", 2) + TRANSFER + "0 ",
                 EXIT_TRANSFER, blocks_before(0)},
        FailCase{"vanishes_in_transfer", "vanish=5", "", up_to_load("1.00", "FW.HEX", 2) + TRANSFER + "0 1 2 ",
                 EXIT_TRANSFER, blocks_before(2)},
        FailCase{"flash_4_80", "check=flash:4/80/00", "", sent_all() + "\n\tUpdate Code is not correct.",
                 EXIT_FLASH, cat({up_to_flash(0x51, 0x40), {rqsns_cmd()}})},
        FailCase{"flash_4_80_05", "check=flash:4/80/05", "", sent_all() + "\n\tUpdate Code is not correct.",
                 EXIT_FLASH, cat({up_to_flash(0x51, 0x40), {rqsns_cmd()}})},
        FailCase{"flash_4_81", "check=flash:4/81/00", "", sent_all() + "\n\tUpdate operation fail. 04-81-00",
                 EXIT_FLASH, cat({up_to_flash(0x51, 0x40), {rqsns_cmd()}})},
        FailCase{"flash_3_0c_02", "check=flash:3/0c/02", "", sent_all() + "\n\tUpdate operation fail. 03-0C-02",
                 EXIT_FLASH, cat({up_to_flash(0x51, 0x30), {rqsns_cmd()}})},
        // The sense data cannot be read: no message.
        FailCase{"flash_sense_unreadable", "check=flash:3/0c/02,check=sense:5/20/00", "", sent_all(), EXIT_FLASH,
                 cat({up_to_flash(0x51, 0x30), {rqsns_cmd(0x51, 0x50)}})},
        // The flash command never taken, nor the REQUEST SENSE after it.
        FailCase{"flash_refused", "refuse=9", "", sent_all(), EXIT_FLASH,
                 cat({opening_cmds(), transfer_cmds(2)})},
        // Forced past an unknown ROM: no image size is known, so nothing is
        // loaded; the erased fill passes the empty identities but is never sent.
        FailCase{"forced_unknown_rom", "rom=NOID.BIN", "/Z",
                 forced_past_unknown_rom() + RED + "\n\tNo Update Data in File !" + RESET, EXIT_IMAGE,
                 opening_cmds()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
