// The loader against srec_cat, a mature Intel HEX implementation: files that
// srec_cat makes load into the bytes of their binaries, and our combined files
// load where srec_cat places them (bank 0x50000 at buffer 0x41000).
#include <gtest/gtest.h>

#include "firmware.h"
#include "hexload_util.h"

namespace {

// Parameterized by the number of data bytes per record (16 and 32, from the instantiation below);
// each test sets the drive's globals itself before it calls load.
class LoaderAgainstSrecCat : public ImageTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        // The skip comes after ImageTest::SetUp, so the scratch directory exists and TearDown
        // still removes it.
        if (!have_srec_cat()) GTEST_SKIP() << "srec_cat is not installed";
    }

    void srec_cat(const std::string& args)
    {
        // stderr is merged into the command's output so that srec_cat's messages appear in the
        // test log; any nonzero status fails and shows the arguments.
        ASSERT_EQ(std::system(("srec_cat " + args + " 2>&1").c_str()), 0) << args;
    }

    // The drive's ROM identity is the image's own, so the check accepts it.
    void drive_like(const std::vector<uint8_t>& rom, int cpu)
    {
        // The identity sits at the type's id_offset: 16 model bytes, then 16 CPU bytes. maxlen
        // becomes the type's image_size, the length at which a full load may stop.
        const fw::CpuType& t = fw::CPU[cpu];
        cpu_no = int16_t(cpu);
        maxlen = t.image_size;
        std::memcpy(rom_model_id, rom.data() + t.id_offset, 16);
        std::memcpy(rom_cpu_id, rom.data() + t.id_offset + 16, 16);
    }

    std::vector<uint8_t> erased_with(const std::vector<uint8_t>& at_zero)
    {
        std::vector<uint8_t> img(IMAGE_BUF_SIZE, 0xFF);
        std::copy(at_zero.begin(), at_zero.end(), img.begin());
        return img;
    }
};

TEST_P(LoaderAgainstSrecCat, SegmentedFilesLoadAsTheirBinaries)
{
    const int record_size = GetParam();
    for (int cpu : {0, 3}) {
        SCOPED_TRACE(cpu);
        fw::RomSpec spec;
        spec.cpu = cpu;
        spec.seed = 77;
        std::vector<uint8_t> rom = fw::make_rom(spec);
        std::string bin = write_file("rom.bin", bytes_of(rom));
        std::string hex = scratch("rom.hex");
        // The two assertions below confirm that srec_cat wrote a segment record and records of the
        // requested size, so the loader's bank handling is exercised.
        srec_cat(bin + " -binary -o " + hex + " -intel -address-length=3 -obs=" + std::to_string(record_size));

        std::string text = e2e::slurp(hex);
        char first_data[8];
        std::snprintf(first_data, sizeof first_data, "\n:%02X", record_size);
        ASSERT_NE(text.find(":020000021000EC"), std::string::npos) << "no segment record for bank 0x10000";
        ASSERT_NE(text.find(first_data), std::string::npos) << "no record of " << record_size << " bytes";

        drive_like(rom, cpu);
        EXPECT_EQ(load(hex), 0);
        EXPECT_EQ(first_difference(image_copy(), erased_with(rom)), "");
    }
}

TEST_P(LoaderAgainstSrecCat, CombinedFilesLoadWhereSrecCatPlacesThem)
{
    fw::RomSpec a, b;
    a.cpu = 1;
    a.model = "TALVORN DVD-K45A";
    b.cpu = 2;
    b.model = "TALVORN DVD-K45B";
    b.seed = 2;
    std::string hex = write_file("combined.hex", fw::combined_hex(fw::make_rom(a), fw::make_rom(b), GetParam()));
    std::string bin = scratch("combined.bin");
    srec_cat(hex + " -intel -o " + bin + " -binary");
    std::string placed = e2e::slurp(bin);
    // 0x51000 bytes end with the second image's 0x1000 bytes at 0x50000. want keeps the first
    // 0x41000 bytes in place and moves that tail to 0x41000, so it reaches 0x42000, the maxlen set
    // below.
    ASSERT_EQ(placed.size(), 0x51000u);

    std::vector<uint8_t> want(IMAGE_BUF_SIZE, 0xFF);
    std::copy(placed.begin(), placed.begin() + 0x41000, want.begin());
    std::copy(placed.begin() + 0x50000, placed.end(), want.begin() + 0x41000);

    // The drive gets the second image's identity, so the check is expected to choose that image,
    // and cmb_hex 2 confirms it.
    drive_like(fw::make_rom(b), 2);
    maxlen = 0x42000;
    EXPECT_EQ(load(hex), 0);
    EXPECT_EQ(first_difference(image_copy(), want), "");
    EXPECT_EQ(cmb_hex, 2);
}

INSTANTIATE_TEST_SUITE_P(RecordSizes, LoaderAgainstSrecCat, ::testing::Values(16, 32),
                         [](const auto& i) { return "bytes_per_record_" + std::to_string(i.param); });

}  // namespace
