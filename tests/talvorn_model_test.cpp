// The TALVORN command model on its own, without any transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "firmware.h"
#include "talvorn_model.h"

namespace {

using model::TalvornModel;
using End = TalvornModel::End;
using Data = TalvornModel::Data;
using Cdb = std::vector<uint8_t>;

// Builds a 12-byte CDB from the leading bytes and pads it with zeros. A head longer than 12 bytes
// would be cut to 12. Every command in this file goes through it, so the pointer passed to
// command() always has 12 bytes behind it.
Cdb cdb(std::initializer_list<uint8_t> head)
{
    Cdb c(head);
    c.resize(12, 0x00);
    return c;
}
// INQUIRY puts its allocation length in byte 4. REQUEST SENSE asks for the 18 bytes of
// fixed-format sense.
Cdb inquiry(uint8_t alloc) { return cdb({0x12, 0, 0, 0, alloc}); }
Cdb request_sense() { return cdb({0x03, 0, 0, 0, 18}); }
// READ BUFFER with mode 0x01 and buffer 0x80 reads the flash. The offset goes big-endian in bytes
// 3–5 and the length in bytes 6–8, 24 bits each, so any higher bits are dropped. For example,
// offset 0x8000 is written as 00 80 00.
Cdb read_rom(uint32_t off, uint32_t len)
{
    return cdb({0x3C, 0x01, 0x80, uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off), uint8_t(len >> 16),
                uint8_t(len >> 8), uint8_t(len)});
}
// WRITE BUFFER uses the same 24-bit offset and length layout, and the buffer id picks the action.
// Here id 0x30 with no length turns on update mode, 0xFF carries an image block and 0x42 starts
// the flash.
Cdb write_buffer(uint8_t id, uint32_t off = 0, uint32_t len = 0)
{
    return cdb({0x3B, 0x01, id, uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off), uint8_t(len >> 16),
                uint8_t(len >> 8), uint8_t(len)});
}
const Cdb kUpdateMode = write_buffer(0x30);
const Cdb kFlash = write_buffer(0x42);

// The knobs are parsed as the drive spec "3:<knobs>". A parse error fails the test but still
// returns default settings, so the fixture can be built and the test can go on.
model::DriveSettings settings(const std::string& knobs)
{
    std::string err;
    auto s = model::parse_drive_spec("3:" + knobs, &err);
    EXPECT_TRUE(s) << err;
    return s ? *s : model::DriveSettings{};
}

// A model built from the knobs and initialised. An init failure is reported, but the object stays
// in use, so later expectations show what went wrong.
struct Model {
    explicit Model(const std::string& knobs) : m(settings(knobs))
    {
        std::string err;
        EXPECT_TRUE(m.init(&err)) << err;
    }
    TalvornModel::Outcome run(const Cdb& c) { return m.command(c.data()); }
    // Returns bytes 32–35 of the INQUIRY data, the product revision in the standard INQUIRY
    // layout. It returns an empty string if fewer than 36 bytes came back.
    std::string revision()
    {
        TalvornModel::Outcome o = run(inquiry(96));
        EXPECT_EQ(o.in.size(), 96u);
        return o.in.size() < 36 ? "" : std::string(o.in.begin() + 32, o.in.begin() + 36);
    }
    TalvornModel m;
};

// A CHECK ending must carry the expected sense and must also show on the ATA side. The status must
// be 0x51, and the error register must hold the sense key in its upper nibble, so key 0x6 gives
// 0x60.
void expect_sense(const TalvornModel::Outcome& o, uint8_t key, uint8_t asc, uint8_t ascq)
{
    EXPECT_EQ(o.end, End::Check);
    EXPECT_EQ(o.sense.key, key);
    EXPECT_EQ(o.sense.asc, asc);
    EXPECT_EQ(o.sense.ascq, ascq);
    EXPECT_EQ(o.ata_status(), 0x51);
    EXPECT_EQ(o.ata_error(), uint8_t(key << 4));
}

TEST(TalvornModel, WholeUpdateStagesFlashesAndReadsBack)
{
    Model d("cpu=2,revision=1.00,flash-ms=40");
    EXPECT_EQ(d.revision(), "1.00");

    fw::RomSpec spec;
    spec.cpu = 2;
    spec.revision = "1.10";
    spec.seed = 7;
    const std::vector<uint8_t> image = fw::make_rom(spec);
    // 0x21000 bytes is four 0x8000 blocks plus a 0x1000 tail, which the loop below sends as five
    // WRITE BUFFER commands.
    ASSERT_EQ(image.size(), 0x21000u);
    // A copy of the flash before the update. It proves that staging leaves the flash alone and
    // that the flash beyond the image keeps its bytes.
    const std::vector<uint8_t> old = d.m.flash();

    TalvornModel::Outcome o = d.run(kUpdateMode);
    EXPECT_EQ(o.end, End::Good);
    EXPECT_EQ(o.data, Data::None);
    EXPECT_TRUE(d.m.update_mode());

    // Four whole blocks and the tail, each asked for by the CDB, then handed over.
    for (uint32_t off = 0; off < image.size(); off += 0x8000) {
        // Clamps the last block: at offset 0x20000 the length is 0x21000 − 0x20000 = 0x1000.
        uint32_t len = std::min<uint32_t>(0x8000, uint32_t(image.size()) - off);
        o = d.run(write_buffer(0xFF, off, len));
        ASSERT_EQ(o.data, Data::Out) << off;
        ASSERT_EQ(o.out_len, len) << off;
        std::vector<uint8_t> bytes(image.begin() + off, image.begin() + off + len);
        bytes.push_back(0x00);  // a byte past the length is not staged
        o = d.m.receive(bytes);
        EXPECT_EQ(o.end, End::Good) << off;
        EXPECT_EQ(o.data, Data::None) << off;
    }
    EXPECT_EQ(d.m.flash(), old) << "staging reached the flash before the flash command";

    // The flash takes flash-ms and ends with UNIT ATTENTION, reported once.
    uint64_t before = d.m.busy_us();
    o = d.run(kFlash);
    expect_sense(o, 0x6, 0x29, 0x00);
    // flash-ms=40 is reported as 40000 µs, both in the outcome and as the growth of the model's
    // running total.
    EXPECT_EQ(o.busy_us, 40000u);
    EXPECT_EQ(d.m.busy_us() - before, 40000u);
    EXPECT_FALSE(d.m.update_mode());
    o = d.run(request_sense());
    ASSERT_EQ(o.in.size(), 18u);
    EXPECT_EQ(o.in[0], 0x70);
    EXPECT_EQ(o.in[2], 0x6);
    EXPECT_EQ(o.in[12], 0x29);
    EXPECT_EQ(d.run(request_sense()).in[2], 0x0) << "the sense is cleared once read";

    o = d.run(read_rom(0, uint32_t(image.size())));
    EXPECT_EQ(o.end, End::Good);
    EXPECT_EQ(o.data, Data::In);
    EXPECT_TRUE(o.in == image) << "the read-back differs from the image sent";
    EXPECT_TRUE(std::equal(old.begin() + image.size(), old.end(), d.m.flash().begin() + image.size()))
        << "the flash changed beyond the image";
    EXPECT_EQ(d.revision(), "1.10");
    // Twelve commands in all: two INQUIRY from revision(), update mode, five blocks, the flash,
    // two REQUEST SENSE and the READ. receive() calls are not counted.
    EXPECT_EQ(d.m.commands(), 12u);
}

// A command sequence and how its last command ends, then what REQUEST SENSE says.
struct CheckCase {
    const char* name;
    const char* knobs;
    std::vector<Cdb> cdbs;
    size_t data_in;  // bytes the last command delivers before its ending
    // The sense the last command must end with, which REQUEST SENSE must then return unchanged.
    uint8_t key, asc, ascq;
};

class TalvornModelCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(TalvornModelCheck, EndsWithCheckAndKeepsTheSense)
{
    const CheckCase& c = GetParam();
    Model d(c.knobs);
    TalvornModel::Outcome o;
    // Only the outcome of the last CDB is checked. The earlier ones only set up state, such as
    // update mode or a first READ.
    for (const Cdb& x : c.cdbs) o = d.run(x);
    expect_sense(o, c.key, c.asc, c.ascq);
    EXPECT_EQ(o.in.size(), c.data_in);
    // REQUEST SENSE ends good and returns the same triple in fixed format: key in byte 2, ASC in
    // byte 12, ASCQ in byte 13.
    o = d.run(request_sense());
    ASSERT_EQ(o.end, End::Good);
    ASSERT_EQ(o.in.size(), 18u);
    EXPECT_EQ(o.in[2], c.key);
    EXPECT_EQ(o.in[12], c.asc);
    EXPECT_EQ(o.in[13], c.ascq);
}

// Fault knobs read check=<where>@<n>:<key>/<asc>/<ascq>. In read_at_offset the READ at 0 passes,
// and the READ at 0x8000 delivers its 0x40 bytes before ending 3/11/00. The last four cases set no
// knob: their sense comes from the model's own rules, such as a 2-byte READ at 0x7FFFF running
// past the flash. Each case is named in the test output by its name field.
INSTANTIATE_TEST_SUITE_P(
    Faults, TalvornModelCheck,
    ::testing::Values(
        // The data comes first, then the CHECK.
        CheckCase{"read_at_offset", "check=read@8000:3/11/00", {read_rom(0, 0x10), read_rom(0x8000, 0x40)}, 0x40, 3,
                  0x11, 0},
        CheckCase{"nth_command", "check=command@2:4/44/01", {inquiry(36), inquiry(36)}, 0, 4, 0x44, 1},
        CheckCase{"image_block", "check=write@1:4/80/00", {kUpdateMode, write_buffer(0xFF, 0x8000, 0x8000)}, 0, 4, 0x80,
                  0},
        CheckCase{"image_outside_update_mode", "", {write_buffer(0xFF, 0, 0x8000)}, 0, 5, 0x2C, 0},
        CheckCase{"flash_of_foreign_code", "", {kUpdateMode, kFlash}, 0, 4, 0x80, 0},
        CheckCase{"read_past_the_flash", "", {read_rom(0x7FFFF, 2)}, 0, 5, 0x24, 0},
        CheckCase{"unknown_opcode", "", {cdb({0x00})}, 0, 5, 0x20, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TalvornModel, DataThatNeverCameIsDroppedByTheNextCommand)
{
    // The host is told to send a 0x1000-byte block but issues INQUIRY instead. The late data is
    // then refused with 5/2C/00, and none of it is staged.
    Model d("");
    d.run(kUpdateMode);
    ASSERT_EQ(d.run(write_buffer(0xFF, 0, 0x1000)).data, Data::Out);
    d.run(inquiry(36));  // the host gave up on the write
    expect_sense(d.m.receive(std::vector<uint8_t>(0x1000, 0x00)), 0x5, 0x2C, 0x00);
    // Nothing was staged: the flash command finds no maker field.
    expect_sense(d.run(kFlash), 0x4, 0x80, 0x00);
}

TEST(TalvornModel, BusyAndVanishCountFromTheNthCommand)
{
    // busy=2 lets the first command end and leaves the second and later ones never ending, with
    // ATA status 0x80. vanish=2 lets two commands end and makes the third and fourth vanish, with
    // ATA status 0xFF.
    Model busy("busy=2");
    EXPECT_EQ(busy.run(inquiry(36)).end, End::Good);
    for (int i = 0; i < 2; ++i) {
        TalvornModel::Outcome o = busy.run(inquiry(36));
        EXPECT_EQ(o.end, End::Never);
        EXPECT_EQ(o.ata_status(), 0x80);
    }

    Model gone("vanish=2");
    EXPECT_EQ(gone.run(inquiry(36)).end, End::Good);
    EXPECT_EQ(gone.run(inquiry(36)).end, End::Good);
    for (int i = 0; i < 2; ++i) {
        TalvornModel::Outcome o = gone.run(inquiry(36));
        EXPECT_EQ(o.end, End::Vanish);
        EXPECT_EQ(o.ata_status(), 0xFF);
    }
    // Vanished commands are not counted: only the two that ended are.
    EXPECT_EQ(gone.m.commands(), 2u);
}

// Data commands from the K-th on move N bytes fewer than asked and end good;
// INQUIRY delivers at most inquiry-len bytes.
TEST(TalvornModel, ShortTransfersAndShortInquiry)
{
    struct Case {
        const char* knobs;
        size_t inquiry, read;   // bytes delivered by INQUIRY(96) as command 1, READ BUFFER(0x400) as 2
        uint32_t write;         // bytes asked for by a 0x1000-byte image block, command 4
    };
    // Traced cases. short=16@2 leaves INQUIRY (command 1) whole and cuts the READ to 0x400 − 16 =
    // 0x3F0 and the block to 0x1000 − 16 = 0xFF0. short=4096@3 passes over the update-mode command
    // 3, which moves no data, and cuts the block to 0, which still ends good. With
    // inquiry-len=36,short=40, INQUIRY delivers 0 bytes rather than a negative count.
    for (Case c : {Case{"", 96, 0x400, 0x1000}, Case{"short=1", 95, 0x3FF, 0xFFF},
                   Case{"short=16@2", 96, 0x3F0, 0xFF0}, Case{"short=1@4", 96, 0x400, 0xFFF},
                   Case{"short=4096@3", 96, 0x400, 0}, Case{"inquiry-len=36", 36, 0x400, 0x1000},
                   Case{"inquiry-len=36,short=40", 0, 0x3D8, 0xFD8}}) {
        SCOPED_TRACE(c.knobs);
        Model d(c.knobs);
        TalvornModel::Outcome o = d.run(inquiry(96));
        EXPECT_EQ(o.in.size(), c.inquiry);
        EXPECT_EQ(o.end, End::Good);
        o = d.run(read_rom(0, 0x400));
        EXPECT_EQ(o.in.size(), c.read);
        // The short READ still holds the flash's first bytes, so bytes are dropped from the end of
        // the transfer.
        EXPECT_TRUE(std::equal(o.in.begin(), o.in.end(), d.m.flash().begin()));
        EXPECT_EQ(o.end, End::Good);
        d.run(kUpdateMode);
        o = d.run(write_buffer(0xFF, 0, 0x1000));
        // A block cut to zero asks for no data phase at all.
        EXPECT_EQ(o.data, c.write ? Data::Out : Data::None);
        EXPECT_EQ(o.out_len, c.write);
        EXPECT_EQ(o.end, End::Good);
    }
}

// instant: no command keeps the drive busy but the flash, which still takes
// flash-ms; without it each command has its own work.
TEST(TalvornModel, InstantDriveIsBusyOnlyWithTheFlash)
{
    fw::RomSpec spec;
    spec.cpu = 2;
    const std::vector<uint8_t> image = fw::make_rom(spec);
    for (bool instant : {false, true}) {
        SCOPED_TRACE(instant);
        Model d(std::string("cpu=2,flash-ms=7") + (instant ? ",instant" : ""));
        // Checks that each outcome's busy_us equals what the model adds to its running total, then
        // returns it.
        auto busy = [&](const Cdb& c) {
            uint64_t before = d.m.busy_us();
            TalvornModel::Outcome o = d.run(c);
            EXPECT_EQ(d.m.busy_us() - before, o.busy_us);
            return o.busy_us;
        };
        // Without instant, every command here costs some time; with instant, only the flash does.
        EXPECT_EQ(busy(inquiry(96)) == 0, instant);
        EXPECT_EQ(busy(kUpdateMode) == 0, instant);
        EXPECT_EQ(busy(read_rom(0, 0x8000)) == 0, instant);
        for (uint32_t off = 0; off < image.size(); off += 0x8000) {
            uint32_t len = std::min<uint32_t>(0x8000, uint32_t(image.size()) - off);
            EXPECT_EQ(busy(write_buffer(0xFF, off, len)) == 0, instant);
            d.m.receive(std::vector<uint8_t>(image.begin() + off, image.begin() + off + len));
        }
        // flash-ms=7 costs 7000 µs whether or not instant is set.
        EXPECT_EQ(busy(kFlash), 7000u);
        EXPECT_EQ(busy(request_sense()) == 0, instant);
    }
}

// ua-after-flash: the flash ends good; the next command, whatever it is,
// ends with CHECK 6/29/00 before it has any effect, and only that one.
TEST(TalvornModel, UnitAttentionAfterTheFlash)
{
    fw::RomSpec spec;
    spec.cpu = 2;
    spec.revision = "1.10";
    const std::vector<uint8_t> image = fw::make_rom(spec);
    // The command after the flash varies, to show that the unit attention is taken by any opcode.
    for (const Cdb& next : {inquiry(96), read_rom(0, 0x10), kUpdateMode}) {
        SCOPED_TRACE(int(next[0]));
        Model d("cpu=2,flash-ms=10,ua-after-flash");
        d.run(kUpdateMode);
        for (uint32_t off = 0; off < image.size(); off += 0x8000) {
            uint32_t len = std::min<uint32_t>(0x8000, uint32_t(image.size()) - off);
            d.run(write_buffer(0xFF, off, len));
            d.m.receive(std::vector<uint8_t>(image.begin() + off, image.begin() + off + len));
        }
        TalvornModel::Outcome o = d.run(kFlash);
        EXPECT_EQ(o.end, End::Good);
        EXPECT_EQ(o.busy_us, 10000u);
        // The first command after the flash is refused with 6/29/00 before it does anything: it
        // returns no data and update mode stays off. The same command sent again then ends good.
        o = d.run(next);
        expect_sense(o, 0x6, 0x29, 0x00);
        EXPECT_TRUE(o.in.empty());
        EXPECT_FALSE(d.m.update_mode()) << "the command had an effect";
        o = d.run(next);
        EXPECT_EQ(o.end, End::Good);
    }
}

}  // namespace
