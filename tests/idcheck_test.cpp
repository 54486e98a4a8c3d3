// The image identity check: its rules, the image it picks from a combined
// file, and its reports, byte for byte.
#include <gtest/gtest.h>

#include "firmware.h"
#include "hexload_util.h"

namespace {

using e2e::RED;
using e2e::RESET;

// Each identity string is exactly 16 characters, the width that set16 and put_area assert; ZEROS
// is the default content of both hex identity fields before a call.
const std::string H64F = "HITACHI H8_3064F";
const std::string H62R = "HITACHI H8_3062R";
const std::string H62A = "HITACHI H8_3062A";
const std::string H48F = "HITACHI H8_3048F";
const std::string ZEROS(16, '\0');
// The cases expect these two strings in the hex identity fields when no image area was taken.
const std::string UNKNOWN_MODEL = "Unknown Model   ";
const std::string UNKNOWN_CPU = "Unknown CPU Type";

// One identity block written at buffer offset at: 16 model bytes, followed at at + 16 by 16 CPU
// bytes.
struct Area {
    uint32_t at;
    std::string model;
    std::string cpu;
};

// One call of image_id_check. cpu, the ROM fields, areas, force, cmb_before and hex_before are
// inputs; the others are checked after the call. In brace initialization cmb_after comes before
// cmb_before, so a trailing 1 sets only cmb_after and a trailing 1, 1 sets both.
struct Case {
    const char* what;
    int16_t cpu;
    std::string rom_model;
    std::string rom_cpu;
    std::vector<Area> areas;
    int16_t force;
    int16_t result;
    std::string hex_model;  // expected afterwards
    std::string hex_cpu;
    std::string output;
    int16_t cmb_after = 0;
    int16_t cmb_before = 0;
    std::string hex_before = ZEROS;  // both identity fields before the call
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// The mismatch report expected from image_id_check, in red: the hex CPU identity first, then the
// ROM's.
std::string report(const std::string& hex_cpu, const std::string& rom_cpu)
{
    return RED + "\n\tHex & ROM Mismatch Error !\n\tHEX = " + hex_cpu + "\n\tROM = " + rom_cpu + RESET;
}

// This message is expected without colour codes, both on its own and ahead of a report.
const std::string ILLEGAL = "\n\tHex & ROM Mismatch Error (cpu_type illegal)!";

// Identity fields are 16 bytes with no terminator, so the text is copied without one.
void set16(char* field, const std::string& text)
{
    ASSERT_EQ(text.size(), 16u) << text;
    std::memcpy(field, text.data(), 16);
}

class IdCheck : public ImageTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        // The buffer starts erased, so any offset that no Area writes reads as an erased identity,
        // which the Erased cases rely on.
        set_buffer(FILL_ERASED, IMAGE_BUF_BLOCKS, bptr);
    }
    void put_area(const Area& a)
    {
        // The model and CPU text must together fill the 32 bytes of an area.
        ASSERT_EQ(a.model.size() + a.cpu.size(), 32u) << a.model;
        std::memcpy(image() + a.at, (a.model + a.cpu).data(), 32);
    }
};

TEST_P(IdCheck, DecidesAndReports)
{
    const Case& c = GetParam();
    cpu_no = c.cpu;
    force_mode = c.force;
    // All inputs are globals set before the call; hex_before fills both hex fields, so a case can
    // tell whether the call overwrote them.
    cmb_hex = c.cmb_before;
    set16(rom_model_id, c.rom_model);
    set16(rom_cpu_id, c.rom_cpu);
    set16(hex_model_id, c.hex_before);
    set16(hex_cpu_id, c.hex_before);
    for (const Area& a : c.areas) put_area(a);

    // The result is the return value; the output, cmb_hex and the two hex identity fields are the
    // side effects that are compared.
    EXPECT_EQ(image_id_check(bptr), c.result);
    EXPECT_EQ(take_output(), c.output);
    EXPECT_EQ(cmb_hex, c.cmb_after);
    EXPECT_EQ(std::string(hex_model_id, 16), c.hex_model);
    EXPECT_EQ(std::string(hex_cpu_id, 16), c.hex_cpu);
}

// A case reads: what, cpu_no, the ROM model and CPU, areas, force_mode, result, the expected hex
// model and CPU, output, then the optional cmb_after, cmb_before and hex_before. In the
// 16-character models, index 7 is the blank, 12 is the letter K, 13 and 14 are the two digits, and
// 15 is the closing letter. For K45B, index 13 is '4', 14 is '5' and 15 is 'B'. The byte-13 and
// byte-14 rules in the case names refer to these positions.
INSTANTIATE_TEST_SUITE_P(
    Rules, IdCheck,
    ::testing::Values(
        // ---- exact rule
        Case{"Exact", 1, "TALVORN DVD-K33A", H62R, {{0x1000, "TALVORN DVD-K33B", H62R}}, 0, 0,
             "TALVORN DVD-K33B", H62R, ""},
        Case{"ExactWithMakerAtSecondArea", 1, "TALVORN DVD-K33A", H62R,
             {{0x1000, "TALVORN DVD-K33A", H62R}, {0x21000, "TALVORN XX-99999", H48F}}, 0, 0,
             "TALVORN DVD-K33A", H62R, "", 1},
        Case{"ExactSecondAreaDiffersInMakerByte7", 1, "TALVORN DVD-K33A", H62R,
             {{0x1000, "TALVORN DVD-K33A", H62R}, {0x21000, "TALVORNXDVD-K33A", H62R}}, 0, 0,
             "TALVORN DVD-K33A", H62R, ""},
        Case{"ExactType0OwnArea", 0, "TALVORN DVD-K44A", H64F, {{0x2000, "TALVORN DVD-K44A", H64F}}, 0, 0,
             "TALVORN DVD-K44A", H64F, ""},
        Case{"ExactType3OwnArea", 3, "TALVORN DVD-K23A", H48F, {{0x0100, "TALVORN DVD-K23A", H48F}}, 0, 0,
             "TALVORN DVD-K23A", H48F, ""},
        // ---- byte-13 rule
        Case{"Byte13RuleIgnoresImageByte13", 1, "TALVORN DVD-K33A", H62R, {{0x1000, "TALVORN DVD-K93A", H62R}},
             0, 0, "TALVORN DVD-K93A", H62R, ""},
        Case{"Byte13NotThreeIsAMismatch", 1, "TALVORN DVD-K24A", H62R, {{0x1000, "TALVORN DVD-K94A", H62R}}, 0,
             -1, UNKNOWN_MODEL, UNKNOWN_CPU, report(UNKNOWN_CPU, H62R)},
        Case{"Byte14DiffersIsAMismatch", 1, "TALVORN DVD-K33A", H62R, {{0x1000, "TALVORN DVD-K34A", H62R}}, 0,
             -1, UNKNOWN_MODEL, UNKNOWN_CPU, report(UNKNOWN_CPU, H62R)},
        Case{"CpuIdentityDiffersInCase", 1, "TALVORN DVD-K33A", H62R,
             {{0x1000, "TALVORN DVD-K33A", "HITACHI H8_3062r"}}, 0, -1, UNKNOWN_MODEL, UNKNOWN_CPU,
             report(UNKNOWN_CPU, H62R)},
        // ---- byte 14 '3': the search list depends on the CPU type
        Case{"Branch3Type3SearchesType1Area", 3, "TALVORN DVD-K23A", H48F,
             {{0x1000, "TALVORN DVD-K33A", H62R}, {0x2000, "TALVORN DVD-K44A", H64F}}, 0, -1,
             "TALVORN DVD-K33A", H62R, report(H62R, H48F)},
        Case{"Branch3Type1FindsType0Area", 1, "TALVORN DVD-K23A", H62R, {{0x2000, "TALVORN DVD-K44A", H64F}}, 0,
             -1, "TALVORN DVD-K44A", H64F, report(H64F, H62R)},
        Case{"Branch3Type1PrefersType3Area", 1, "TALVORN DVD-K23A", H62R,
             {{0x0100, "TALVORN DVD-K23A", H48F}, {0x2000, "TALVORN DVD-K44A", H64F}}, 0, -1,
             "TALVORN DVD-K23A", H48F, report(H48F, H62R)},
        // ---- byte 14 '4'
        Case{"Branch4Type0SearchesType1AreaNotItsOwn", 0, "TALVORN DVD-K44A", H64F,
             {{0x2000, "TALVORN DVD-K44A", H62A}, {0x1000, "TALVORN DVD-K33A", H62R}}, 0, -1,
             "TALVORN DVD-K33A", H62R, report(H62R, H64F)},
        Case{"Branch4Type2FindsType0Area", 2, "TALVORN DVD-K34A", H62A, {{0x2000, "TALVORN DVD-K44A", H64F}}, 0,
             -1, "TALVORN DVD-K44A", H64F, report(H64F, H62A)},
        Case{"Branch4Type2DoesNotSearchType1Area", 2, "TALVORN DVD-K34A", H62A,
             {{0x1000, "TALVORN DVD-K33A", H62R}}, 0, -1, UNKNOWN_MODEL, UNKNOWN_CPU,
             report(UNKNOWN_CPU, H62A)},
        // ---- byte 14 '5': single and combined files
        Case{"Branch5ImageByte14Six", 1, "TALVORN DVD-K45A", H62R, {{0x1000, "TALVORN DVD-K46A", H62R}}, 0, 0,
             "TALVORN DVD-K46A", H62R, ""},
        Case{"Branch5ImageByte14FiveLeavesCmbHex", 1, "TALVORN DVD-K45A", H62R,
             {{0x1000, "TALVORN DVD-K55A", H62R}}, 0, 0, "TALVORN DVD-K55A", H62R, "", 1, 1},
        Case{"Branch5SecondImageMatches", 2, "TALVORN DVD-K45B", H62A,
             {{0x1000, "TALVORN DVD-K45A", H62R}, {0x21000, "TALVORN DVD-K45B", H62A}}, 0, 0,
             "TALVORN DVD-K45B", H62A, "", 2},
        Case{"Branch5SecondImageModelDiffersInByte15", 2, "TALVORN DVD-K45B", H62A,
             {{0x1000, "TALVORN DVD-K45A", H62R}, {0x21000, "TALVORN DVD-K45C", H62A}}, 0, -1,
             "TALVORN DVD-K45A", H62R, report(H62R, H62A)},
        Case{"Branch5FirstImageOtherCpu", 1, "TALVORN DVD-K45A", H62R, {{0x1000, "TALVORN DVD-K46A", H62A}}, 0,
             -1, "TALVORN DVD-K46A", H62A, report(H62A, H62R)},
        Case{"Branch5SearchPrefersType3Area", 1, "TALVORN DVD-K45A", H62R,
             {{0x1000, "TALVORN DVD-K47A", H62R}, {0x0100, "TALVORN DVD-K23A", H48F}}, 0, -1,
             "TALVORN DVD-K23A", H48F, report(H48F, H62R)},
        // ---- any other byte 14
        Case{"OtherByte14ReportsUnknown", 1, "TALVORN DVD-K42A", H62R, {{0x1000, "TALVORN DVD-K47A", H62R}}, 0,
             -1, UNKNOWN_MODEL, UNKNOWN_CPU, report(UNKNOWN_CPU, H62R)},
        Case{"OtherByte14ForceTakesType1Area", 0, "TALVORN DVD-K42A", H64F,
             {{0x2000, "TALVORN DVD-K47A", H64F}, {0x1000, "TALVORN DVD-K33A", H62R}}, 1, 0,
             "TALVORN DVD-K33A", H62R, ""},
        Case{"OtherByte14ForceCpuMismatch", 1, "TALVORN DVD-K42A", H62R, {{0x1000, "TALVORN DVD-K47A", H62A}},
             1, -1, "TALVORN DVD-K47A", H62A, RED + "\n\tCPU Type Mismatch Error !" + RESET, 1, 1},
        // ---- force_mode turns a mismatch report into acceptance
        Case{"ForceAcceptsAfterTheReport", 1, "TALVORN DVD-K33A", H62R, {{0x1000, "TALVORN DVD-K34A", H62R}}, 1,
             0, UNKNOWN_MODEL, UNKNOWN_CPU, report(UNKNOWN_CPU, H62R)},
        Case{"MismatchLeavesCmbHex", 1, "TALVORN DVD-K33A", H62R, {{0x1000, "TALVORN DVD-K34A", H62R}}, 0, -1,
             UNKNOWN_MODEL, UNKNOWN_CPU, report(UNKNOWN_CPU, H62R), 2, 2},
        // ---- nothing loaded
        Case{"ErasedBranch3", 1, "TALVORN DVD-K33A", H62R, {}, 0, -1, UNKNOWN_MODEL, UNKNOWN_CPU,
             report(UNKNOWN_CPU, H62R)},
        Case{"ErasedBranch4", 0, "TALVORN DVD-K44A", H64F, {}, 0, -1, UNKNOWN_MODEL, UNKNOWN_CPU,
             report(UNKNOWN_CPU, H64F)},
        Case{"ErasedBranch5", 2, "TALVORN DVD-K35A", H62A, {}, 0, -1, UNKNOWN_MODEL, UNKNOWN_CPU,
             report(UNKNOWN_CPU, H62A)},
        Case{"ErasedBranch5Force", 2, "TALVORN DVD-K35A", H62A, {}, 1, 0, UNKNOWN_MODEL, UNKNOWN_CPU,
             report(UNKNOWN_CPU, H62A)},
        // ---- illegal CPU type
        Case{"IllegalCpuType", -1, "TALVORN DVD-K33A", H62R, {{0x1000, "TALVORN DVD-K33A", H62R}}, 0, -1,
             "TALVORN DVD-K99Z", "TALVORN DVD-K99Z", ILLEGAL, 0, 0, "TALVORN DVD-K99Z"},
        Case{"IllegalCpuTypeForceRunsTheRules", -1, "TALVORN DVD-K33A", H62R,
             {{0x2000, "TALVORN DVD-K44A", H64F}}, 1, 0, "TALVORN DVD-K44A", H64F,
             ILLEGAL + report(H64F, H62R)},
        Case{"IllegalCpuTypeForceUsesFieldsAsTheyStood", 4, std::string(16, '\0'), std::string(16, '\0'),
             {{0x1000, "TALVORN DVD-K33A", H62R}}, 1, 0, ZEROS, ZEROS, ILLEGAL}),
    [](const ::testing::TestParamInfo<Case>& i) { return i.param.what; });

// ---- through the loader, with files from the firmware generator -----------------

class IdCheckOfLoadedFile : public ImageTest {
protected:
    // The drive's identity is read from a generated ROM at the type's id_offset. maxlen comes from
    // two nested conditionals: type 0 gets 0x41000; otherwise a ROM model with '5' at index 14 on
    // any type but 3 gets 0x42000, room for a combined file; the rest get 0x21000. K45A on type 1
    // gives 0x42000, and K23A on type 3 gives 0x21000.
    void rom_is(const fw::RomSpec& spec)
    {
        std::vector<uint8_t> rom = fw::make_rom(spec);
        const fw::CpuType& t = fw::CPU[spec.cpu];
        cpu_no = int16_t(spec.cpu);
        std::memcpy(rom_model_id, rom.data() + t.id_offset, 16);
        std::memcpy(rom_cpu_id, rom.data() + t.id_offset + 16, 16);
        maxlen = spec.cpu == 0 ? 0x41000 : rom_model_id[14] == '5' && spec.cpu != 3 ? 0x42000 : 0x21000;
    }
    // Combined files use 32 data bytes per record and single files use 16, so both record sizes
    // pass through the loader.
    std::string combined(const fw::RomSpec& a, const fw::RomSpec& b)
    {
        return write_file("combined.hex", fw::combined_hex(fw::make_rom(a), fw::make_rom(b), 32));
    }
    std::string single(const fw::RomSpec& a) { return write_file("single.hex", fw::single_hex(fw::make_rom(a), 16)); }
    // Unlike the loader tests' helper, this one includes the RESET that the load prints first.
    std::string read_from(const std::string& path) { return RESET + "\n\tData Read from " + path; }
};

// Only cpu and model are set; the other RomSpec fields keep their defaults.
fw::RomSpec spec(int cpu, const char* model)
{
    fw::RomSpec s;
    s.cpu = cpu;
    s.model = model;
    return s;
}

// A single file of the drive's own model loads with no report and leaves cmb_hex at 0.
TEST_F(IdCheckOfLoadedFile, SingleFileOfTheDrivesModel)
{
    rom_is(spec(2, "TALVORN DVD-K35A"));
    std::string path = single(spec(2, "TALVORN DVD-K35A"));
    EXPECT_EQ(load(path), 0);
    EXPECT_EQ(take_output(), read_from(path));
    EXPECT_EQ(cmb_hex, 0);
    EXPECT_EQ(std::string(hex_cpu_id, 16), H62A);
}

// cmb_hex tells which image of the combined file matched the drive: 1 here for the first image, 2
// in the next test for the second.
TEST_F(IdCheckOfLoadedFile, CombinedFileWhoseFirstImageFits)
{
    rom_is(spec(1, "TALVORN DVD-K45A"));
    std::string path = combined(spec(1, "TALVORN DVD-K45A"), spec(2, "TALVORN DVD-K45B"));
    EXPECT_EQ(load(path), 0);
    EXPECT_EQ(take_output(), read_from(path));
    EXPECT_EQ(cmb_hex, 1);
    EXPECT_EQ(std::string(hex_cpu_id, 16), H62R);
}

TEST_F(IdCheckOfLoadedFile, CombinedFileWhoseSecondImageFits)
{
    rom_is(spec(2, "TALVORN DVD-K45B"));
    std::string path = combined(spec(1, "TALVORN DVD-K45A"), spec(2, "TALVORN DVD-K45B"));
    EXPECT_EQ(load(path), 0);
    EXPECT_EQ(take_output(), read_from(path));
    EXPECT_EQ(cmb_hex, 2);
    // The second image's identity, not the first's, ends up in the hex fields.
    EXPECT_EQ(std::string(hex_model_id, 16), "TALVORN DVD-K45B");
    EXPECT_EQ(std::string(hex_cpu_id, 16), H62A);
}

TEST_F(IdCheckOfLoadedFile, FileForAnotherCpuIsReported)
{
    rom_is(spec(3, "TALVORN DVD-K23A"));
    std::string path = single(spec(1, "TALVORN DVD-K33A"));
    EXPECT_EQ(load(path), -1);
    // The read message comes before the report, so the identity check runs after the file has been
    // read; the report names the file's CPU first and the drive's second.
    EXPECT_EQ(take_output(), read_from(path) + report(H62R, H48F));
    EXPECT_EQ(cmb_hex, 0);
}

}  // namespace
