// The model behind zorim-tcmu's ring: what reaches the drive and what the
// kernel gets back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "drive.h"
#include "drive_settings.h"

namespace {

using tcmu::Answer;

// The model and the drive sit in optionals so they can be built after the spec is parsed. The
// drive is given the model, and the model is declared first, so it is destroyed after the drive.
// No trace file is given.
struct Fixture {
    explicit Fixture(const std::string& settings)
    {
        std::string err;
        auto s = model::parse_drive_spec("0:" + settings, &err);
        EXPECT_TRUE(s) << err;
        model.emplace(*s);
        EXPECT_TRUE(model->init(&err)) << err;
        drive.emplace(*model, nullptr, false);
    }
    // The data buffer has the given size and fill byte. Data-out commands take their bytes from
    // it.
    Answer run(std::vector<uint8_t> cdb, size_t buffer = 0, uint8_t fill = 0)
    {
        std::vector<uint8_t> buf(buffer, fill);
        return (*drive)(cdb, buf);
    }
    std::optional<model::TalvornModel> model;
    std::optional<tcmu::Drive> drive;
};

const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 36, 0};
// READ BUFFER of 0x10 bytes from the flash at offset 0x1000.
const std::vector<uint8_t> kReadId = {0x3C, 0x01, 0x80, 0, 0x10, 0, 0, 0, 0x10, 0};

TEST(TcmuDrive, TheKernelsOwnCommandsAreAnsweredWithoutReachingTheDrive)
{
    struct Case {
        uint8_t op;
        uint8_t key, asc;
    } cases[] = {{0x00, 0x2, 0x3A}, {0x5A, 0x5, 0x20}, {0x46, 0x5, 0x20}, {0x4A, 0x5, 0x20}, {0x25, 0x5, 0x20}};
    // The drive's second own command never ends: kernel commands between
    // must not count.
    Fixture f("busy=2");
    f.drive->live();
    for (const Case& c : cases) {
        // Each kernel opcode gets CHECK status 0x02 with fixed sense and no data moved. 0x00 gets
        // key 2 with ASC 0x3A; the others get 5/20.
        Answer a = f.run({c.op, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.status, 0x02);
        ASSERT_EQ(a.sense.size(), 18u);
        EXPECT_EQ(a.sense[0], 0x70);
        EXPECT_EQ(a.sense[2], c.key);
        EXPECT_EQ(a.sense[12], c.asc);
        EXPECT_EQ(a.moved, 0u);
        EXPECT_TRUE(a.data.empty());
    }
    // None of the kernel's commands reached the model.
    EXPECT_EQ(f.model->commands(), 0u);
    // INQUIRY is the model's first command and ends. TEST UNIT READY is still answered by the
    // drive itself. The READ, the model's second command, is left unanswered by busy=2.
    Answer first = f.run(kInquiry, 36);
    EXPECT_TRUE(first.answered);
    EXPECT_EQ(f.run({0x00, 0, 0, 0, 0, 0}).status, 0x02);
    EXPECT_FALSE(f.run(kReadId, 16).answered);
}

TEST(TcmuDrive, BeforeLiveTheKernelMeetsTheDriveWithoutItsFaults)
{
    Fixture f("busy=1,check=inquiry:3/11/00,check=command@1:4/00/00,vendor=ACME");
    // Before live(), INQUIRY is answered without the busy and check knobs. It returns good status,
    // 0x05 in byte 0, and the vendor padded with spaces to eight bytes at 8–15, and the model
    // counts no command. After live(), busy=1 holds the first command unanswered.
    Answer attach = f.run(kInquiry, 36);
    ASSERT_TRUE(attach.answered);
    EXPECT_EQ(attach.status, 0x00);
    ASSERT_EQ(attach.data.size(), 36u);
    EXPECT_EQ(attach.data[0], 0x05);
    EXPECT_EQ(std::string(attach.data.begin() + 8, attach.data.begin() + 16), "ACME    ");
    EXPECT_EQ(f.model->commands(), 0u);
    f.drive->live();
    EXPECT_FALSE(f.run(kInquiry, 36).answered);
}

TEST(TcmuDrive, TransfersAreCountedAgainstTheBuffer)
{
    Fixture f("cpu=2");
    f.drive->live();
    // Data in: cut to the buffer; less than the buffer is a residual.
    Answer a = f.run(kReadId, 8);
    EXPECT_EQ(a.data.size(), 8u);
    EXPECT_EQ(a.moved, 8u);
    EXPECT_EQ(std::vector<uint8_t>(a.data.begin(), a.data.end()),
              std::vector<uint8_t>(f.model->flash().begin() + 0x1000, f.model->flash().begin() + 0x1008));
    // The INQUIRY asks for 0x60 = 96 bytes, so 96 of the 255-byte buffer move.
    Answer inq = f.run({0x12, 0, 0, 0, 0x60, 0}, 255);
    EXPECT_EQ(inq.moved, 96u);
    // Data out: the drive takes what its CDB asks for, and no more.
    EXPECT_EQ(f.run({0x3B, 0x01, 0x30, 0, 0, 0, 0, 0, 0, 0}).status, 0x00);
    // Bytes 6–8 ask for 0x100 bytes, so only 0x100 of the 0x200-byte buffer is taken.
    Answer w = f.run({0x3B, 0x01, 0xFF, 0, 0, 0, 0, 0x01, 0x00, 0}, 0x200, 0xA5);
    EXPECT_EQ(w.status, 0x00);
    EXPECT_EQ(w.moved, 0x100u);
}

TEST(TcmuDrive, TraceLinesInTheSimulatorsFormat)
{
    // Trace lines go to a temporary file. The drive and the model leave scope before the file is
    // read back.
    FILE* trace = std::tmpfile();
    ASSERT_TRUE(trace);
    {
        std::string err;
        auto s = model::parse_drive_spec("0:check=inquiry:3/11/00", &err);
        ASSERT_TRUE(s) << err;
        model::TalvornModel model(*s);
        ASSERT_TRUE(model.init(&err)) << err;
        tcmu::Drive drive(model, trace, false);
        drive.live();
        std::vector<uint8_t> none;
        drive(kInquiry, none);
        drive(std::vector<uint8_t>{0x00, 0, 0, 0, 0, 0}, none);
        std::vector<uint8_t> buf(16);
        drive(kReadId, buf);
    }
    std::rewind(trace);
    char text[1024] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, trace);
    std::fclose(trace);
    std::string got(text, n);
    // The time stamp depends on the run.
    std::string want[] = {
        " pos=0 pkt=12 00 00 00 24 00 00 00 00 00 00 00 limit=0 in=0 out=0 st=51 err=30\n",
        " pos=0 pkt=00 00 00 00 00 00 00 00 00 00 00 00 limit=0 in=0 out=0 st=51 err=20\n",
        " pos=0 pkt=3c 01 80 00 10 00 00 00 10 00 00 00 limit=0 in=16 out=0 st=50 err=00\n",
    };
    // Each line starts with "t=" and a time stamp up to the first space, and only the rest is
    // compared. The CDB is printed padded to 12 bytes, and err holds the sense key shifted left by
    // four: the inquiry's key 3 gives 30, and the kernel command's key 2 gives 20.
    size_t at = 0;
    for (const std::string& w : want) {
        ASSERT_EQ(got.compare(at, 2, "t="), 0) << got;
        size_t sp = got.find(' ', at);
        ASSERT_NE(sp, std::string::npos) << got;
        EXPECT_EQ(got.substr(sp, w.size()), w);
        at = sp + w.size();
    }
    // There must be no text beyond the three lines.
    EXPECT_EQ(at, got.size());
}

}  // namespace
