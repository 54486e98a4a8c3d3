// Single drive commands against the emulated drive: the model check of the
// identification, the ROM identity check and the flash command's result rule.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ZORIM.h"
#include "commands.h"
#include "drive_fixture.h"
#include "e2e_util.h"
#include "firmware.h"
#include "case_names.h"

namespace {

// The bell and colour sequences that surround an error message in the captured output; the
// read-error tests compare against RED, then the message, then RESET.
const std::string RED = "\a\x1b[0m\x1b[41m";
const std::string RESET = "\x1b[0m";

// A product text set on the emulated drive, and what drive_chk must return for it: 0 when the
// drive is offered, 1 when it is refused.
struct ModelCase {
    const char* product;
    int16_t result;
};

class ModelCheck : public DriveTest, public ::testing::WithParamInterface<ModelCase> {};

// Attaches the drive at 0x170 with the given product and runs the identification with chk_on and
// nokeyin at 1. The shown inquiry line must start with the vendor and the product. A refusal must
// end the output with the vendor and the product's first 15 characters; otherwise the output must
// end in a newline.
TEST_P(ModelCheck, ComparesTwentyTwoBytes)
{
    attach(std::string("2:product=") + GetParam().product);
    chk_on = 1;
    nokeyin = 1;
    // Empties what attaching showed, so the next take_output holds only drive_chk's text.
    take_output();
    EXPECT_EQ(drive_chk(bptr, 0x00, 0x170), GetParam().result);
    std::string out = take_output();
    std::string line = std::string("\n\t>>> Inquiry Data : TALVORN  ") + GetParam().product;
    EXPECT_EQ(out.compare(0, line.size(), line), 0) << out;
    if (GetParam().result == 1) {
        std::string refusal = "\n\tThis program does not support this drive. \n\t(TALVORN " +
                              std::string(GetParam().product).substr(0, 15) + ")";
        EXPECT_EQ(out.substr(out.size() - refusal.size()), refusal);
    } else {
        EXPECT_EQ(out.back(), '\n');
    }
}

// The cases mix accepted and refused products, including a changed RAM/ROM word and lowercase. The
// name lambda makes each product gtest-safe, e.g. "DVD-ROM QX-7720 " becomes "DVD_ROM_QX_7720_".
INSTANTIATE_TEST_SUITE_P(Models, ModelCheck,
                         ::testing::Values(ModelCase{"DVD-ROM QX-7720 ", 0}, ModelCase{"DVD-ROM QX-7730 ", 0},
                                           ModelCase{"DVD-ROM QX-7729X", 0},  // last model character not compared
                                           ModelCase{"DVD-ROM QX-7820 ", 1}, ModelCase{"DVD-RAM QX-7720 ", 1},
                                           ModelCase{"dvd-rom QX-7720 ", 1}),
                         [](const auto& i) { return case_names::part(i.param.product); });

// Beside the model check: a drive whose vendor is not the maker's is refused
// before an update, whatever chk_on says; the final identification (nokeyin
// 2) only shows it.
struct MakerCase {
    const char* vendor;  // drive setting
    int16_t nokeyin;
    int16_t result;
    bool refusal_shown;
};

class MakerCheck : public DriveTest, public ::testing::WithParamInterface<MakerCase> {};

// Unlike ModelCheck, chk_on is not set here, so the vendor rule alone decides.
TEST_P(MakerCheck, OnlyTheMakersDrivesAreOffered)
{
    const MakerCase& c = GetParam();
    attach(std::string("2:vendor=") + c.vendor);
    nokeyin = c.nokeyin;
    take_output();
    EXPECT_EQ(drive_chk(bptr, 0x00, 0x170), c.result);
    std::string out = take_output();
    EXPECT_EQ(out.find("\n\tThis program does not support this drive. \n\t(") != std::string::npos, c.refusal_shown)
        << out;
}

// With nokeyin 1 only the exact "TALVORN " passes; lowercase, another eighth byte or another name
// is refused and the refusal is shown. With nokeyin 2 drive_chk returns 1 for every vendor, the
// maker's included, and shows no refusal. The names read like "TALVORN_nokeyin1".
INSTANTIATE_TEST_SUITE_P(Vendors, MakerCheck,
                         ::testing::Values(MakerCase{"TALVORN ", 1, 0, false}, MakerCase{"ACME", 1, 1, true},
                                           MakerCase{"talvorn ", 1, 1, true},
                                           MakerCase{"TALVORN\\x00", 1, 1, true},  // NUL in place of the blank
                                           MakerCase{"TALVORNX", 1, 1, true},
                                           MakerCase{"ACME", 2, 1, false}, MakerCase{"TALVORN ", 2, 1, false}),
                         [](const auto& i) {
                             return case_names::part(i.param.vendor) + "_nokeyin" + std::to_string(i.param.nokeyin);
                         });

// ---- ROM identity ----------------------------------------------------------

std::string write_rom(const std::vector<uint8_t>& rom, const std::string& name)
{
    // Each case writes its own file under the system temporary directory, so cases do not share an
    // image; the path goes into the drive's rom= setting.
    std::string path = (std::filesystem::temp_directory_path() / ("zorim-romchk-" + name)).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
    return path;
}

// Builds an image with fw::make_rom for one fw::CPU row; the spec's other fields stay at their
// defaults.
std::vector<uint8_t> rom_of(int cpu, const std::string& model = "")
{
    fw::RomSpec spec;
    spec.cpu = cpu;
    spec.model = model;
    return fw::make_rom(spec);
}

// name serves as both the test name and the temporary file suffix. cpu picks the row the image is
// built for. cpu_no, maxlen and maxblk are what rom_chk must set from it.
struct RomCase {
    const char* name;
    int cpu;
    const char* model;
    int16_t cpu_no;
    uint32_t maxlen;
    uint16_t maxblk;
};

class RomIdentity : public DriveTest, public ::testing::WithParamInterface<RomCase> {};

// rom_chk must succeed and show nothing. It must set the type and geometry, copy the 16 model
// bytes at the row's id_offset into rom_model_id, and copy the row's CPU text into rom_cpu_id.
TEST_P(RomIdentity, SetsTypeAndGeometry)
{
    const RomCase& c = GetParam();
    std::vector<uint8_t> rom = rom_of(c.cpu, c.model);
    attach("3:rom=" + write_rom(rom, c.name));
    take_output();
    EXPECT_EQ(rom_chk(bptr, 0x10, 0x170), 0);
    EXPECT_EQ(take_output(), "");
    EXPECT_EQ(cpu_no, c.cpu_no);
    EXPECT_EQ(maxlen, c.maxlen);
    EXPECT_EQ(maxblk, c.maxblk);
    uint32_t area = fw::CPU[c.cpu].id_offset;
    EXPECT_EQ(std::memcmp(rom_model_id, &rom[area], 16), 0);
    EXPECT_EQ(std::memcmp(rom_cpu_id, fw::CPU[c.cpu].cpu_id, 16), 0);
}

// Types 1 and 2 each appear with two models. The K35A images get maxlen 0x42000, while K33A and
// K34A get 0x21000, so the model as well as the CPU decides the length.
INSTANTIATE_TEST_SUITE_P(Types, RomIdentity,
                         ::testing::Values(RomCase{"t0", 0, "TALVORN DVD-K45A", 0, 0x41000, 8},
                                           RomCase{"t1", 1, "TALVORN DVD-K33A", 1, 0x21000, 4},
                                           RomCase{"t1five", 1, "TALVORN DVD-K35A", 1, 0x42000, 4},
                                           RomCase{"t2", 2, "TALVORN DVD-K34A", 2, 0x21000, 4},
                                           RomCase{"t2five", 2, "TALVORN DVD-K35A", 2, 0x42000, 4},
                                           RomCase{"t3five", 3, "TALVORN DVD-K25A", 3, 0x21000, 4}),
                         [](const ::testing::TestParamInfo<RomCase>& i) { return std::string(i.param.name); });

using RomIdentityCheck = DriveTest;

// A type-1 image that also carries type 0's CPU text at 0x2010 is identified as type 0 (maxblk 8),
// so the rows are tried in order.
TEST_F(RomIdentityCheck, FirstRowWinsWhenTwoAreasMatch)
{
    std::vector<uint8_t> rom = rom_of(1);
    std::memcpy(&rom[0x2010], fw::CPU[0].cpu_id, 16);
    attach("3:rom=" + write_rom(rom, "both"));
    EXPECT_EQ(rom_chk(bptr, 0x10, 0x170), 0);
    EXPECT_EQ(cpu_no, 0);
    EXPECT_EQ(maxblk, 8);
}

// An image of 0xFF with texts at 0x1000 and 0x2000 matches no row. rom_chk returns 1, leaves
// cpu_no at -1 and maxlen at 0, and shows each area as text; the NUL cuts the second area to
// "SHORT".
TEST_F(RomIdentityCheck, NoMatchShowsBothAreas)
{
    std::vector<uint8_t> rom(0x8000, 0xFF);
    std::memcpy(&rom[0x1000], "TALVORN DVD-K35Ahitachi H8_3062A", 32);  // case counts
    std::memcpy(&rom[0x2000], "SHORT\0TEXT", 10);
    attach("3:rom=" + write_rom(rom, "none"));
    take_output();
    EXPECT_EQ(rom_chk(bptr, 0x10, 0x170), 1);
    EXPECT_EQ(cpu_no, -1);
    EXPECT_EQ(maxlen, 0u);
    EXPECT_EQ(take_output(), "\n\tTALVORN DVD-K35Ahitachi H8_3062A\n\tSHORT");
}

// The drive ends the first read with sense 3/11/00. rom_chk shows the read error in red, yet
// returns 0 and identifies type 1 from what was read.
TEST_F(RomIdentityCheck, ReadEndingWithCheckStillIdentifies)
{
    attach("3:cpu=1,check=read@0:3/11/00");
    take_output();
    EXPECT_EQ(rom_chk(bptr, 0x10, 0x170), 0);
    EXPECT_EQ(take_output(), RED + " 00 : Buffer Read Error" + RESET);
    EXPECT_EQ(cpu_no, 1);
}

// With no drive attached, the output starts with the read error and nothing matches.
TEST_F(RomIdentityCheck, AbsentDriveIsAReadErrorAndNoMatch)
{
    take_output();
    EXPECT_EQ(rom_chk(bptr, 0x10, 0x170), 1);
    std::string out = take_output();
    EXPECT_EQ(out.rfind(RED + " 00 : Buffer Read Error" + RESET, 0), 0u) << out;
    EXPECT_EQ(cpu_no, -1);
}

// ---- the flash command's result ----------------------------------------------

struct FlashCase {
    // Drive settings appended after "cpu=2,".
    const char* settings;
    int16_t result;
};

class FlashResult : public DriveTest, public ::testing::WithParamInterface<FlashCase> {};

// Puts the drive in update mode and sends the type-2 image as blocks 0 to 4. It then checks what
// flash_update returns for each way the flash command ends.
TEST_P(FlashResult, UnitAttentionAloneIsSuccess)
{
    attach(std::string("2:cpu=2,") + GetParam().settings);
    cpu_no = 2;
    ASSERT_EQ(update_mode(bptr, 0x00, 0x170), 0);
    std::vector<uint8_t> rom = rom_of(2);
    std::memcpy(buf(), rom.data(), rom.size());
    for (int16_t b = 0; b <= 4; ++b) ASSERT_EQ(code_xfer(b, bptr, 0x00, 0x170), 0) << b;
    EXPECT_EQ(flash_update(bptr, 0x00, 0x170), GetParam().result);
}

// Only the endings the trailing comments mark as CHECK with 0x60 or as no CHECK return 0; the
// other senses and a drive that vanishes give 1.
INSTANTIATE_TEST_SUITE_P(Endings, FlashResult,
                         ::testing::Values(FlashCase{"flash-ms=10", 0},                 // CHECK, error 0x60
                                           FlashCase{"flash-ms=10,flash-end=ok", 0},    // no CHECK
                                           FlashCase{"check=flash:5/24/00", 1},         // error 0x50
                                           FlashCase{"check=flash:4/80/00", 1},
                                           FlashCase{"flash-ms=10,vanish=6", 1}),       // gone before the flash command
                         [](const auto& i) { return case_names::part(i.param.settings); });

// ---- verification under an unknown CPU type (a forced run) ------------------------

using VerifyUnknownType = DriveTest;

// With cpu_no at -1, rom_verify compares as for the types other than 2. The changes in block 1's
// ignored start and in blocks 2 and 3 go unreported, while the change in block 4 makes the verify
// return -1.
TEST_F(VerifyUnknownType, UsesTheRulesOfTheTypesOtherThanTwo)
{
    std::vector<uint8_t> rom = rom_of(1);
    attach("3:rom=" + write_rom(rom, "unknown-type"));
    std::memcpy(buf(), rom.data(), 0x20000);
    buf()[0x0440] ^= 0xFF;  // block 1, inside its ignored start
    buf()[0x0900] ^= 0xFF;  // block 2: not compared
    buf()[0x0C00] ^= 0xFF;  // block 3: not compared
    buf()[0x1234] ^= 0xFF;  // block 4: compared
    cpu_no = -1;
    take_output();
    EXPECT_EQ(rom_verify(0x10, 0x170), -1);
    std::string out = take_output();
    EXPECT_NE(out.find("\n\tBlock 1 : ROM SUM = "), std::string::npos);
    // Block 1's "Verify complete." must come before Block 2's line.
    EXPECT_EQ(out.find("Block 1 : ROM SUM = ", 0) != std::string::npos &&
                  out.find("Verify complete.", out.find("Block 1")) < out.find("Block 2"),
              true);
    EXPECT_NE(out.find("\n\tBlock 2 : ROM SUM = fe00h : HEX SUM = fe00h : Verify complete."), std::string::npos);
    EXPECT_NE(out.find("\n\tBlock 3 : ROM SUM = fe00h : HEX SUM = fe00h : Verify complete."), std::string::npos);
    // The error must be reported on block 4's own line, before block 5 starts.
    size_t b4 = out.find("\n\tBlock 4 : ");
    ASSERT_NE(b4, std::string::npos);
    EXPECT_NE(out.find(": Verify error occurs. ", b4), std::string::npos);
    EXPECT_LT(out.find(": Verify error occurs. ", b4), out.find("\n\tBlock 5 : "));
}


// ---- verification sums added up by hand ---------------------------------------

class VerifyHandSums : public DriveTest, public ::testing::WithParamInterface<int> {};

// For types 1 and 2, the marker image on the drive and in the buffer must verify. All eight blocks
// must show the same hand-added sum for ROM and HEX, and type 2 takes its own table.
TEST_P(VerifyHandSums, ShowsTheSumsOfTheMarkerRom)
{
    const int cpu = GetParam();
    const std::vector<uint8_t> rom = e2e::seq::verify_marker_rom();
    attach("3:rom=" + write_rom(rom, "markers"));
    std::memcpy(buf(), rom.data(), rom.size());
    cpu_no = int16_t(cpu);
    take_output();
    EXPECT_EQ(rom_verify(0x10, 0x170), 0);
    const uint16_t* sums = cpu == 2 ? e2e::seq::VERIFY_MARKER_SUMS_TYPE2 : e2e::seq::VERIFY_MARKER_SUMS_OTHERS;
    std::string want;
    char line[96];
    for (int blk = 0; blk < 8; ++blk) {
        std::snprintf(line, sizeof line, "\n\tBlock %d : ROM SUM = %04xh : HEX SUM = %04xh : Verify complete.", blk,
                      sums[blk], sums[blk]);
        want += line;
    }
    EXPECT_EQ(take_output(), want);
}

INSTANTIATE_TEST_SUITE_P(CpuTypes, VerifyHandSums, ::testing::Values(1, 2),
                         [](const auto& i) { return "type" + std::to_string(i.param); });

}  // namespace
