// The virtual IDE channels and the ATAPI device engine, driven port by port.
#include "ata_fixture.h"
#include "case_names.h"

namespace {

const uint8_t INQ[12] = {0x12, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0};

class Ide : public AtaTest {
protected:
    uint8_t in(uint16_t port) { return host_inb(port); }
    uint16_t base_ = 0x1F0;

    // Issues a packet command by hand and waits for the packet's DRQ.
    void issue(const uint8_t* pkt, uint16_t limit, bool slave = false)
    {
        // Selects the drive before anything else, 0xB0 for the slave and 0xA0 for the master, so
        // that the byte-count and command writes after it reach that position.
        host_outb(uint16_t(base_ + 6), slave ? 0xB0 : 0xA0);
        // The byte limit is split over the two byte-count registers, low byte first; a limit of
        // 0x1801 writes 0x01 here and 0x18 next.
        host_outb(uint16_t(base_ + 4), uint8_t(limit));
        host_outb(uint16_t(base_ + 5), uint8_t(limit >> 8));
        // Writing 0xA0 to the command register starts the packet command, and the device then asks
        // for the twelve packet bytes.
        host_outb(uint16_t(base_ + 7), 0xA0);
        // As a gtest fatal assertion inside a void helper, a failure here returns from issue only,
        // so the calling test carries on unless it checks for it.
        ASSERT_TRUE(wait_ready());
        ASSERT_EQ(in(uint16_t(base_ + 2)), 0x01);  // CoD=1 IO=0: the packet
        // The twelve packet bytes go out as six little-endian words, pkt[0] in the low half and
        // pkt[1] in the high half.
        for (int i = 0; i < 6; ++i) host_outw(base_, uint16_t(pkt[2 * i] | pkt[2 * i + 1] << 8));
    }
    // Waits until BSY clears; false after 10 s of virtual time.
    bool wait_ready()
    {
        // The deadline is counted in the machine's virtual picoseconds from m().now_ps(), not in
        // wall time.
        uint64_t end = m().now_ps() + 10 * vpc::PS_PER_S;
        while (in(uint16_t(base_ + 7)) & 0x80)
            if (m().now_ps() > end) return false;
        return true;
    }
    // Follows a data-in command to its end; the sizes of the blocks offered.
    std::vector<uint16_t> blocks_in(std::vector<uint8_t>* data = nullptr)
    {
        std::vector<uint16_t> sizes;
        // One pass of the loop reads one block. It goes on while the device, once ready, also
        // shows DRQ (0x08). A ready status without DRQ, or a timeout, ends the command.
        while (wait_ready() && (in(uint16_t(base_ + 7)) & 0x08)) {
            // Every block offered must be announced as data in, with IO=1 and CoD=0.
            EXPECT_EQ(in(uint16_t(base_ + 2)), 0x02);
            uint16_t n = uint16_t(in(uint16_t(base_ + 4)) | in(uint16_t(base_ + 5)) << 8);
            sizes.push_back(n);
            // The loop reads ceil(n/2) words. A 7-byte block takes four words, and the last of
            // them carries only one data byte.
            for (uint32_t k = 0; k < (n + 1u) / 2; ++k) {
                uint16_t w = host_inw(base_);
                if (!data) continue;
                data->push_back(uint8_t(w));
                // Only the high byte of the last word of an odd-sized block is padding, and it
                // must read as zero.
                if (2 * k + 1 < n) {
                    data->push_back(uint8_t(w >> 8));
                } else {
                    EXPECT_EQ(w >> 8, 0) << "padding of an odd block";
                }
            }
        }
        return sizes;
    }
};

// With no device attached, every task-file register on every channel reads 0xFF, and so do both
// alternate-status ports.
TEST_F(Ide, EmptyChannelFloats)
{
    for (uint16_t base : vpc::IdeBus::kBases) {
        for (uint16_t r = 1; r <= 7; ++r) EXPECT_EQ(in(uint16_t(base + r)), 0xFF) << std::hex << base + r;
        EXPECT_EQ(host_inw(base), 0xFFFF);
    }
    EXPECT_EQ(in(0x3F6), 0xFF);
    EXPECT_EQ(in(0x376), 0xFF);
}

TEST_F(Ide, PositionsMapToChannelsAsTheChannelArguments)
{
    // Positions 0 and 1 are the master and slave of 0x1F0, and positions 2 and 3 those of 0x170.
    // Each later position has a channel of its own, so only positions 1 and 3 select with 0xB0.
    const uint16_t bases[8] = {0x1F0, 0x1F0, 0x170, 0x170, 0x168, 0x1E0, 0x110, 0x120};
    for (int pos = 0; pos < 8; ++pos) {
        ScriptDevice d;
        bus().attach(pos, &d);
        bool slave = pos == 1 || pos == 3;
        host_outb(uint16_t(bases[pos] + 6), slave ? 0xB0 : 0xA0);
        // 0x50 is ready with neither BSY nor DRQ set, which is the idle state of a freshly
        // attached device.
        EXPECT_EQ(in(uint16_t(bases[pos] + 7)), 0x50) << pos;
        EXPECT_EQ(in(uint16_t(bases[pos] + 5)), 0xEB) << pos;  // the ATAPI signature
        bus().attach(pos, nullptr);
    }
}

TEST_F(Ide, EmptyPositionBesideADeviceReadsZeroAndIgnoresCommands)
{
    ScriptDevice master([](ScriptDevice& d, const uint8_t*, uint16_t) { d.end_good(); });
    bus().attach(0, &master);
    host_outb(0x1F6, 0xB0);
    // Once a device is present on the channel, the empty slave position reads zero instead of
    // floating to 0xFF.
    for (uint16_t r = 1; r <= 7; ++r) EXPECT_EQ(in(uint16_t(0x1F0 + r)), 0x00) << r;
    EXPECT_EQ(in(0x3F6), 0x00);
    EXPECT_EQ(host_inw(0x1F0), 0x0000);
    // This command is written while the empty slave is selected, so it must never reach the
    // master.
    host_outb(0x1F7, 0xA0);
    host_outb(0x1F6, 0xA0);
    EXPECT_EQ(in(0x1F7), 0x50);  // the master never saw the command
    EXPECT_EQ(master.commands(), 0u);
}

TEST_F(Ide, VanishedDeviceNoLongerAnswersForTheOtherPosition)
{
    ScriptDevice master([](ScriptDevice& d, const uint8_t*, uint16_t) { d.end_good(); });
    // After one command the device stops answering, and the channel then floats for both
    // positions.
    master.vanish_after = 1;
    bus().attach(0, &master);
    issue(INQ, 0x100);
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(in(0x1F7), 0x50);  // the last ending is still there to read
    host_outb(0x1F6, 0xA0);
    EXPECT_EQ(in(0x1F7), 0x50);
    // A fresh command is what makes the vanished device show: after it, both the master and the
    // slave positions read 0xFF.
    host_outb(0x1F7, 0xA0);
    EXPECT_EQ(in(0x1F7), 0xFF);
    EXPECT_EQ(in(0x1F1), 0xFF);
    host_outb(0x1F6, 0xB0);
    EXPECT_EQ(in(0x1F7), 0xFF);
}

// Holds the limit that issue writes, the device's chunk (0 for none), the total bytes the device
// sends and the block sizes the host should see.
struct BlockCase {
    uint16_t limit;
    uint16_t chunk;
    uint32_t total;
    std::vector<uint16_t> blocks;
};

class Blocks : public Ide, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(Blocks, NoLargerThanTheLimitOrChunk)
{
    const BlockCase& c = GetParam();
    ScriptDevice d([&](ScriptDevice& s, const uint8_t*, uint16_t limit) {
        EXPECT_EQ(limit, c.limit);
        s.send(pattern_bytes(c.total));
    });
    d.chunk = c.chunk;
    bus().attach(0, &d);
    issue(INQ, c.limit);
    std::vector<uint8_t> data;
    EXPECT_EQ(blocks_in(&data), c.blocks);
    EXPECT_EQ(data, pattern_bytes(c.total));
    EXPECT_EQ(in(0x1F7), 0x50);
    // 0x03 (CoD=1, IO=1) in the interrupt-reason register marks a completed command.
    EXPECT_EQ(in(0x1F2), 0x03);
}

// Each block is capped by both the limit and the chunk, and a 0xFFFF limit is trimmed to the even
// 0xFFFE. In the 0x20000 case, 0xFFFE + 0xFFFE = 0x1FFFC, which leaves a final block of 4. A limit
// of 0 is also read as 0xFFFE.
INSTANTIATE_TEST_SUITE_P(Sizes, Blocks,
                         ::testing::Values(BlockCase{0x8000, 0, 0x18000, {0x8000, 0x8000, 0x8000}},
                                           BlockCase{0x1000, 0x800, 0x1801, {0x800, 0x800, 0x800, 1}},
                                           BlockCase{7, 0, 20, {7, 7, 6}},             // odd blocks
                                           BlockCase{0x8000, 3, 8, {3, 3, 2}},
                                           BlockCase{0x24, 0x1000, 0x24, {0x24}},      // chunk above the limit
                                           BlockCase{0xFFFF, 0, 0x20000, {0xFFFE, 0xFFFE, 4}},
                                           BlockCase{0x0000, 0, 0x10000, {0xFFFE, 2}}),
                         [](const auto& i) {
                             return "limit_" + case_names::hex(i.param.limit) + "_chunk_" + case_names::hex(i.param.chunk) +
                                    "_total_" + case_names::hex(i.param.total);
                         });

TEST_F(Ide, PacketAndDataPhasesShowTheirRegisters)
{
    std::vector<uint8_t> got;
    ScriptDevice d([&](ScriptDevice& s, const uint8_t*, uint16_t) {
        s.receive(3, [&](std::vector<uint8_t> bytes) {
            got = std::move(bytes);
            s.end_check(0x3, 0x0C, 0x00);  // runs before anything queued after the receive
        });
        s.end_good();
    });
    bus().attach(0, &d);
    issue(INQ, 0x100);
    ASSERT_TRUE(wait_ready());
    // 0x58 is ready with DRQ set, so the device is now waiting for the host to write data.
    EXPECT_EQ(in(0x1F7), 0x58);
    EXPECT_EQ(in(0x1F2), 0x00);  // CoD=0 IO=0: data out
    EXPECT_EQ(in(0x1F4), 3);
    host_outw(0x1F0, 0x2211);
    // Three bytes take two words, and the high byte of the second word is dropped.
    host_outw(0x1F0, 0xFF33);  // the pad byte is not data
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(got, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    // 0x51 is ready with ERR set. The error register carries the sense key 3 in its high nibble,
    // which gives 0x30.
    EXPECT_EQ(in(0x1F7), 0x51);
    EXPECT_EQ(in(0x3F6), 0x51);
    EXPECT_EQ(in(0x1F1), 0x30);
    EXPECT_EQ(in(0x1F2), 0x03);
    EXPECT_EQ(d.sense().asc, 0x0C);
}

TEST_F(Ide, BusyLastsItsVirtualTime)
{
    ScriptDevice d([](ScriptDevice& s, const uint8_t*, uint16_t) {
        s.busy_for(2000);
        s.busy_for(3000);
        s.end_good();
    });
    d.block_gap_us = 0;
    bus().attach(0, &d);
    issue(INQ, 0x100);
    // Timing starts once the packet is in. The two spans run back to back for 5000 µs, and the
    // window allows for the small cost of the polls.
    uint64_t t0 = m().now_ps();
    while (in(0x1F7) & 0x80) {
    }
    double us = double(m().now_ps() - t0) / vpc::PS_PER_US;
    EXPECT_GE(us, 4999.0);
    EXPECT_LE(us, 5002.0);
}

TEST_F(Ide, SlowPollingDoesNotStretchConsecutiveSteps)
{
    ScriptDevice d([](ScriptDevice& s, const uint8_t*, uint16_t) {
        s.busy_for(1000);
        s.busy_for(1000);
        s.end_good();
    });
    bus().attach(0, &d);
    issue(INQ, 0x100);
    // If the second span counted from the moment the host next looked, rather than from the end of
    // the first span, BSY would still be set at this point.
    m().advance(2500 * vpc::PS_PER_US);  // the host looks again only after both spans
    EXPECT_EQ(in(0x1F7), 0x50);
}

TEST_F(Ide, RefusalShowsErrOnlyRightAfterTheCommand)
{
    ScriptDevice d;
    d.refuse_packet = true;
    bus().attach(0, &d);
    host_outb(0x1F6, 0xA0);
    host_outb(0x1F7, 0xA0);
    // ERR shows alone, without ready, and the error register reads 0x04 (aborted), yet the device
    // counts no command.
    EXPECT_EQ(in(0x3F6), 0x01);
    EXPECT_EQ(in(0x1F1), 0x04);
    EXPECT_EQ(d.commands(), 0u);
}

TEST_F(Ide, OtherCommandsAreAborted)
{
    ScriptDevice d;
    bus().attach(0, &d);
    host_outb(0x1F6, 0xA0);
    host_outb(0x1F7, 0xEC);
    // Unlike a refusal, an unsupported command ends with ready and ERR (0x51) together, again with
    // the abort bit set.
    EXPECT_EQ(in(0x1F7), 0x51);
    EXPECT_EQ(in(0x1F1), 0x04);
}

TEST_F(Ide, StuckBusyIgnoresEverything)
{
    ScriptDevice d;
    d.stuck_busy = true;
    bus().attach(0, &d);
    host_outb(0x1F6, 0xA0);
    host_outb(0x1F7, 0xA0);
    m().advance(vpc::PS_PER_S);
    // Even after a full virtual second the status stays BSY, 0x80 alone.
    EXPECT_EQ(in(0x1F7), 0x80);
    EXPECT_EQ(in(0x3F6), 0x80);
    EXPECT_EQ(d.commands(), 0u);
}

TEST_F(Ide, TraceRecordsEachAcceptedCommandAtItsEnd)
{
    ScriptDevice d([](ScriptDevice& s, const uint8_t*, uint16_t) {
        s.send(pattern_bytes(0x25));
        s.end_check(0x5, 0x24, 0x00);
    });
    bus().attach(1, &d);
    // Attaching at position 1 makes this a slave transfer. Sending 0x25 bytes under a 0x24 limit
    // gives blocks of 0x24 and 1.
    issue(INQ, 0x24, true);
    uint64_t accepted = m().now_ps();
    EXPECT_TRUE(d.traces.empty());
    EXPECT_EQ(blocks_in(), (std::vector<uint16_t>{0x24, 1}));
    ASSERT_EQ(d.traces.size(), 1u);
    const vpc::AtapiTrace& t = d.traces[0];
    EXPECT_EQ(t.accepted_ps, accepted - vpc::PS_PER_US);  // during the sixth word's access
    EXPECT_TRUE(std::equal(INQ, INQ + 12, t.packet));
    EXPECT_EQ(t.limit, 0x24);
    EXPECT_EQ(t.bytes_in, 0x25u);
    EXPECT_EQ(t.bytes_out, 0u);
    EXPECT_EQ(t.status, 0x51);
    // Sense key 5 from end_check appears as 0x50 in the error register.
    EXPECT_EQ(t.error, 0x50);
}

TEST_F(Ide, ScriptWithoutAnEndEndsGood)
{
    // The script ends without end_good or end_check, yet the command still completes with 0x50 and
    // 0x03, and exactly one trace is recorded.
    ScriptDevice d([](ScriptDevice& s, const uint8_t*, uint16_t) { s.busy_for(10); });
    bus().attach(0, &d);
    issue(INQ, 0x100);
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(in(0x1F7), 0x50);
    EXPECT_EQ(in(0x1F2), 0x03);
    EXPECT_EQ(d.traces.size(), 1u);
}

}  // namespace
