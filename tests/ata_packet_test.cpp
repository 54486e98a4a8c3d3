// The packet-command protocol against scripted ATAPI devices on the virtual
// channel: data in and out, the phases, refusals, empty channels, and the
// bounds of every wait.
#include <algorithm>
#include <cstring>

#include "ansi.h"
#include "ata_fixture.h"

namespace {

using Log = LoggingMachine;
// Fill byte for the buffer: a byte past the expected data that still reads this value shows
// nothing was written there.
constexpr uint8_t SENTINEL = 0xEE;
// The 12-byte packet every call sends. It goes out as six data words, which is why the data-word
// counts below start at 6.
const uint8_t PKT[12] = {0x3C, 0x01, 0x80, 0, 0, 0, 0x01, 0x80, 0x00, 0, 0, 0};

// Fixture with a 0x20000-byte far buffer and one scripted device. Each test attaches the device
// through put(), then calls one of the three wrappers, which build a task file and run the packet
// command at base 0x170.
class Packet : public AtaTest {
protected:
    void SetUp() override
    {
        AtaTest::SetUp();
        // A fresh buffer for each test, filled with SENTINEL so any byte the command leaves alone
        // can be told apart from delivered data.
        buf_ = host_farmalloc(kBufSize);
        ASSERT_FALSE(far_is_null(buf_));
        std::memset(host_mem(buf_), SENTINEL, kBufSize);
    }
    // The device at 0x170 master.
    ScriptDevice& put(ScriptDevice::Script s)
    {
        // The script is stored before attaching, and dev_ is returned so a test can set flags such
        // as refuse_packet or stuck_busy before the command runs.
        dev_.script = std::move(s);
        bus().attach(2, &dev_);
        return dev_;
    }
    uint8_t* mem(uint32_t i = 0) { return host_mem(buf_) + i; }
    int16_t read_in(uint16_t limit, uint32_t len)
    {
        // The task file is built from limit and lives until the call returns, since only its
        // data() pointer is passed.
        auto tf = task(limit);
        return atapi_pio_in(tf.data(), PKT, buf_, len, 0x170);
    }
    int16_t write_out(uint16_t limit, uint32_t len)
    {
        auto tf = task(limit);
        return atapi_pio_out(tf.data(), PKT, buf_, len, 0x170);
    }
    int16_t no_data()
    {
        auto tf = task(0x0800);
        return atapi_no_xfr(tf.data(), PKT, 0x170);
    }

    // Larger than any amount a script sends, so tests that pass it as the length let the device
    // decide how much moves.
    static constexpr uint32_t kBufSize = 0x20000;
    FarPtr buf_{};
    ScriptDevice dev_;
};

// ---- data in ----------------------------------------------------------------------

TEST_F(Packet, ThreeFullBlocksFillContiguousMemory)
{
    put([](ScriptDevice& d, const uint8_t*, uint16_t) {
        // 0x18000 bytes are three blocks of 0x8000, the limit read_in is given below.
        d.send(pattern_bytes(0x18000));
        d.end_good();
    });
    EXPECT_EQ(read_in(0x8000, kBufSize), 0);
    EXPECT_EQ(std::memcmp(mem(), pattern_bytes(0x18000).data(), 0x18000), 0);
    // The first byte after the delivered data keeps its fill, so the third block did not run over.
    EXPECT_EQ(*mem(0x18000), SENTINEL);
    // 0x18000 bytes make 0xC000 words, plus 6 for the packet.
    EXPECT_EQ(bus().channel(1).data_words(), 6u + 0xC000);  // the packet, then the data
    ASSERT_EQ(dev_.traces.size(), 1u);
    EXPECT_EQ(dev_.traces[0].bytes_in, 0x18000u);
    // 0x50 is the status the test expects once the device has ended with end_good.
    EXPECT_EQ(ata_st.c, 0x50);
}

TEST_F(Packet, OddBlocksLandBackToBack)
{
    // Odd and tiny block sizes. Each block continues the pattern where the last one stopped, so
    // the whole must equal one pattern of the total, 3 + 1 + 0x101 + 2 + 0x7FFF = 0x8106 bytes.
    const std::vector<uint32_t> sizes = {3, 1, 0x101, 2, 0x7FFF};
    put([&](ScriptDevice& d, const uint8_t*, uint16_t) {
        uint32_t from = 0;
        for (uint32_t n : sizes) {
            d.send(pattern_bytes(n, from));
            from += n;
        }
    });
    uint32_t total = 0;
    for (uint32_t n : sizes) total += n;
    EXPECT_EQ(read_in(0x8000, kBufSize), 0);
    EXPECT_EQ(std::memcmp(mem(), pattern_bytes(total).data(), total), 0);
    EXPECT_EQ(*mem(total), SENTINEL);
}

TEST_F(Packet, CodFlickerIsWaitedOutOnTheInterruptReason)
{
    put([](ScriptDevice& d, const uint8_t*, uint16_t) {
        d.hold(0x58, 0x03, 0x0010, 50);  // DRQ with IO=1 and CoD=1 for a moment
        d.send(pattern_bytes(0x10));
        d.end_good();
    });
    // Logging records each port access, so the polls can be counted by port.
    m().logging = true;
    EXPECT_EQ(read_in(0x8000, kBufSize), 0);
    EXPECT_EQ(std::memcmp(mem(), pattern_bytes(0x10).data(), 0x10), 0);
    // The flicker is polled on the interrupt reason alone: the error register
    // is read once in the poll loop before it and once at the end.
    EXPECT_GE(m().count(Log::InB, 0x172), 40u);
    EXPECT_EQ(m().count(Log::InB, 0x171), 2u);
}

TEST_F(Packet, CheckEndingLeavesStatusAndSenseKey)
{
    put([](ScriptDevice& d, const uint8_t*, uint16_t) {
        d.send(pattern_bytes(0x20));
        // Sense key 5 comes back in the high nibble of the error register as 0x50. The status 0x51
        // is 0x50 with bit 0, the error bit, set.
        d.end_check(0x5, 0x24, 0x00);
    });
    EXPECT_EQ(read_in(0x8000, kBufSize), -1);
    EXPECT_EQ(ata_st.c, 0x51);
    EXPECT_EQ(ata_err_st.c, 0x50);
    // The data sent before the CHECK ending stays in the buffer.
    EXPECT_EQ(std::memcmp(mem(), pattern_bytes(0x20).data(), 0x20), 0);
}

TEST_F(Packet, DataInNeverWritesPastTheBuffer)
{
    struct Case {
        uint32_t len, offered;
        uint16_t limit;
    };
    // Each case offers more than the buffer holds: len bytes of room, offered bytes sent. {0, 4}
    // gives no room at all, and {0x200, 0x201, 0x80} runs over by one byte after several blocks.
    for (Case c : {Case{0x100, 0x300, 0x200}, Case{5, 8, 0x8000}, Case{0, 4, 0x8000}, Case{0x200, 0x201, 0x80}}) {
        SCOPED_TRACE(c.len);
        // Only the first 0x1000 bytes need refilling, since no case sends more than 0x300.
        std::memset(mem(), SENTINEL, 0x1000);
        // Cleared so that the trace count below covers this case alone.
        dev_.traces.clear();
        put([&](ScriptDevice& d, const uint8_t*, uint16_t) {
            d.send(pattern_bytes(c.offered));
            d.end_good();
        });
        // An overrun fails the call, yet only len bytes land in memory. The trace and final status
        // show that the rest was still read from the device and the command ran to its end.
        EXPECT_EQ(read_in(c.limit, c.len), -1);
        std::vector<uint8_t> want = pattern_bytes(c.len);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), mem()));
        EXPECT_EQ(*mem(c.len), SENTINEL);
        ASSERT_EQ(dev_.traces.size(), 1u);
        EXPECT_EQ(dev_.traces[0].bytes_in, c.offered);  // all read from the device
        EXPECT_EQ(ata_st.c, 0x50);                      // and the command followed to its end
    }
}

TEST_F(Packet, DataInAnswersOnlyTheSelectedDevice)
{
    // A slave at position 3 sends the pattern while the master would send zeros, so the buffer
    // shows which device answered.
    ScriptDevice slave([](ScriptDevice& d, const uint8_t*, uint16_t) { d.send(pattern_bytes(0x24)); });
    bus().attach(3, &slave);
    put([](ScriptDevice& d, const uint8_t*, uint16_t) { d.send(std::vector<uint8_t>(0x24, 0x00)); });
    // The second argument, true, here addresses the slave, as the command counts below confirm.
    auto tf = task(0x8000, true);
    EXPECT_EQ(atapi_pio_in(tf.data(), PKT, buf_, kBufSize, 0x170), 0);
    EXPECT_EQ(std::memcmp(mem(), pattern_bytes(0x24).data(), 0x24), 0);
    EXPECT_EQ(dev_.commands(), 0u);
    EXPECT_EQ(slave.commands(), 1u);
}

// ---- data out ---------------------------------------------------------------------

TEST_F(Packet, DataOutSendsTheBufferInTheBlocksAsked)
{
    std::vector<uint8_t> got;
    // The device asks for one 0x8001-byte transfer and keeps what it receives in got.
    put([&](ScriptDevice& d, const uint8_t*, uint16_t) {
        d.receive(0x8001, [&](std::vector<uint8_t> bytes) { got = std::move(bytes); });
    });
    std::memcpy(mem(), pattern_bytes(0x8001).data(), 0x8001);
    EXPECT_EQ(write_out(0x1000, 0x8001), 0);
    EXPECT_EQ(got, pattern_bytes(0x8001));
    // 0x8001 bytes round up to 0x4001 words, after the 6 packet words.
    EXPECT_EQ(bus().channel(1).data_words(), 6u + 0x4001);
}

TEST_F(Packet, DataOutAskedBeyondTheDataSendsNothingMore)
{
    std::vector<uint8_t> got;
    put([&](ScriptDevice& d, const uint8_t*, uint16_t) {
        d.receive(0x300, [&](std::vector<uint8_t> bytes) { got = std::move(bytes); });
    });
    // The device asks for 0x300 bytes but the caller has only 0x100. The call fails after sending
    // exactly 0x100 bytes, 0x80 words, and nothing more.
    EXPECT_EQ(write_out(0x80, 0x100), -1);
    ASSERT_EQ(dev_.traces.size(), 0u);  // the device still waits for its third block
    EXPECT_EQ(bus().channel(1).data_words(), 6u + 0x80);
}

TEST_F(Packet, CompletionBeforeDataWithByteCountEndsDataOutAtOnce)
{
    // Status 0x50 without DRQ, reason 0x03 and a byte count of 0x0800, held forever: the command
    // looks complete before any data has moved.
    put([](ScriptDevice& d, const uint8_t*, uint16_t) { d.hold(0x50, 0x03, 0x0800, ScriptDevice::kForever); });
    double t0 = seconds();
    EXPECT_EQ(write_out(0x8000, kBufSize), -1);  // nothing of the data was taken
    // The data-out call must return at once instead of waiting for a data phase.
    EXPECT_LT(seconds() - t0, 0.001);
    EXPECT_EQ(atapi_moved, 0u);
}

TEST_F(Packet, DataOutEndedBeforeAllTheDataFails)
{
    struct Case {
        uint32_t taken, len;
        uint16_t limit;
        int16_t result;
    };
    // taken is what the device accepts of len, and only the first case, all 0x1000 bytes,
    // succeeds. {0x7FFE, 0x8000, 0x1000} falls two bytes short, and {1, 2} stops after one byte of
    // a single word.
    for (Case c : {Case{0x1000, 0x1000, 0x8000, 0}, Case{0xFFF, 0x1000, 0x8000, -1}, Case{0x800, 0x1000, 0x800, -1},
                   Case{0x7FFE, 0x8000, 0x1000, -1}, Case{1, 2, 0x8000, -1}}) {
        SCOPED_TRACE(testing::Message() << c.taken << " of " << c.len);
        dev_.traces.clear();
        put([&](ScriptDevice& d, const uint8_t*, uint16_t) {
            // An empty callback: only the count of received bytes matters here.
            d.receive(c.taken, {});
            d.end_good();
        });
        EXPECT_EQ(write_out(c.limit, c.len), c.result);
        // atapi_moved reports exactly what the device took, whether the call succeeded or not.
        EXPECT_EQ(atapi_moved, c.taken);
        EXPECT_EQ(ata_st.c, 0x50);  // a clean ending, yet the block was not taken
        ASSERT_EQ(dev_.traces.size(), 1u);
        EXPECT_EQ(dev_.traces[0].bytes_out, c.taken);
    }
}

TEST_F(Packet, DataInCountsWhatWasDelivered)
{
    // From nothing at all up to 0x7FFF bytes, each short of the 0x8000 asked.
    for (uint32_t n : {0u, 1u, 0x24u, 0x7FFFu}) {
        SCOPED_TRACE(n);
        put([&](ScriptDevice& d, const uint8_t*, uint16_t) {
            d.send(pattern_bytes(n));
            d.end_good();
        });
        EXPECT_EQ(read_in(0x8000, 0x8000), 0);  // the caller judges a short delivery
        EXPECT_EQ(atapi_moved, n);
    }
}

// ---- refusals and absent devices ----------------------------------------------------

TEST_F(Packet, RefusedPacketLeavesStatusFromBeforeTheCommand)
{
    // An empty script is enough, since with refuse_packet the test expects no command ever to
    // reach it.
    ScriptDevice& d = put({});
    d.refuse_packet = true;
    for (int dir = 0; dir < 3; ++dir) {
        // A marker value that no step of a refused command may overwrite.
        ata_err_st.c = 0x11;
        // dir 0 reads in, 1 writes out and 2 runs the no-data command, all against the same
        // refusing device.
        int16_t r = dir == 0 ? read_in(0x8000, kBufSize) : dir == 1 ? write_out(0x8000, kBufSize) : no_data();
        EXPECT_EQ(r, -1);
        EXPECT_EQ(ata_alt_st.c, 0x01);
        EXPECT_EQ(ata_st.c, dir == 0 ? 0x50 : 0x01);  // read before the command: idle, then the last refusal
        EXPECT_EQ(ata_err_st.c, 0x11);
    }
    EXPECT_EQ(d.commands(), 0u);
    // The buffer's first byte keeps its fill, so nothing was read in.
    EXPECT_EQ(*mem(), SENTINEL);
}

TEST_F(Packet, EmptyChannelFailsAtTheFirstPoll)
{
    m().logging = true;
    auto tf = task(0x8000);
    // packet_write returns 2 here and in the next two tests, each a case where no device takes the
    // packet. With no device at base 0x168, the status reads 0xFF.
    EXPECT_EQ(packet_write(tf.data(), PKT, 0x168), 2);
    EXPECT_EQ(ata_st.c, 0xFF);
    // Select, then one poll: select, alternate status (base+7 here), its
    // fallback, status.
    EXPECT_EQ(m().log.size(), 5u);
    // The data-in call at the same base and the no-data call at 0x1F0, also empty, both fail with
    // -1.
    EXPECT_EQ(atapi_pio_in(tf.data(), PKT, buf_, kBufSize, 0x168), -1);
    EXPECT_EQ(atapi_no_xfr(tf.data(), PKT, 0x1F0), -1);
}

TEST_F(Packet, EmptyPositionBesideADeviceNeverTakesThePacket)
{
    // The device sits at master, and task(..., true) below addresses the empty slave beside it.
    put({});
    m().logging = true;
    auto tf = task(0x8000, true);
    EXPECT_EQ(packet_write(tf.data(), PKT, 0x170), 2);
    EXPECT_EQ(m().count(Log::InB, 0x376), 1u + 10000u);  // the free poll, then every ready poll
    EXPECT_EQ(dev_.commands(), 0u);
}

TEST_F(Packet, StuckBusyGivesUpAfterTheFreePolls)
{
    ScriptDevice& d = put({});
    // A device that never clears busy, so packet_write gives up with status 0x80, busy alone.
    d.stuck_busy = true;
    auto tf = task(0x8000);
    EXPECT_EQ(packet_write(tf.data(), PKT, 0x170), 2);
    EXPECT_EQ(ata_st.c, 0x80);
    // The console gets only the two screen-code sequences and no text.
    EXPECT_EQ(m().console(), "\x1b[0m\x1b[36m");
}

TEST_F(Packet, FastModeWritesThePacketRightAfterTheCommand)
{
    put([](ScriptDevice& d, const uint8_t*, uint16_t) { d.end_good(); });
    // Set here, packet_write is expected to send the packet words right after the command byte,
    // with no poll between.
    fast_mode = 1;
    m().logging = true;
    auto tf = task(0x8000);
    EXPECT_EQ(packet_write(tf.data(), PKT, 0x170), 0);
    // The last seven accesses: the command byte 0xA0 at base+7, then the six packet words at the
    // data port.
    std::vector<Log::Access> tail(m().log.end() - 7, m().log.end());
    std::vector<Log::Access> want = {{Log::OutB, 0x177, 0xA0}};
    // Each word packs PKT[2i] as the low byte and PKT[2i+1] as the high byte; word 0 is 0x3C |
    // 0x01 << 8 = 0x013C.
    for (int i = 0; i < 6; ++i) want.push_back({Log::OutW, 0x170, uint32_t(PKT[2 * i] | PKT[2 * i + 1] << 8)});
    EXPECT_EQ(tail, want);
    EXPECT_EQ(dev_.commands(), 1u);
}

TEST_F(Packet, WithoutFastModeThePacketWaitsForDrq)
{
    ScriptDevice& d = put([](ScriptDevice& dv, const uint8_t*, uint16_t) { dv.end_good(); });
    // A delay of 40 before the device asks for the packet, during which the host must keep
    // polling.
    d.packet_delay_us = 40;
    m().logging = true;
    auto tf = task(0x8000);
    EXPECT_EQ(packet_write(tf.data(), PKT, 0x170), 0);
    auto cmd = std::find(m().log.begin(), m().log.end(), Log::Access{Log::OutB, 0x177, 0xA0});
    // Counts the alternate-status reads at 0x376 from the command byte on, that is, the polls made
    // while waiting for DRQ.
    size_t polls = size_t(std::count_if(cmd, m().log.end(), [](const Log::Access& a) { return a.port == 0x376; }));
    EXPECT_GE(polls, 30u);
    EXPECT_EQ(d.commands(), 1u);
}

// ---- commands without data, and the bounds of the waits ------------------------------

class PacketTimed : public Packet {
protected:
    void SetUp() override
    {
        Packet::SetUp();
        // The tick is installed after the base setup, for the tests whose waits are bounded in
        // time.
        install_tick();
    }
};

TEST_F(PacketTimed, NoDataCommandBusyForOneAndAHalfSeconds)
{
    put([](ScriptDevice& d, const uint8_t*, uint16_t) {
        // 1500000 gives a busy time of 1.5 s, as the timing checks below expect.
        d.busy_for(1500000);
        d.end_good();
    });
    m().logging = true;
    double t0 = seconds();
    EXPECT_EQ(no_data(), 0);
    double took = seconds() - t0;
    // Each poll selects the drive; packet_write selected it three times.
    size_t polls = m().count(Log::OutB, 0x176) - 3;
    // 1.5 s at about 103 ms a poll is about 14.6 polls, hence 14 to 16.
    EXPECT_GE(polls, 14u);
    EXPECT_LE(polls, 16u);
    EXPECT_GT(took, 1.5);
    // The end is seen within one poll interval of about 103 ms, with 1 ms of slack.
    EXPECT_LT(took, 1.5 + 0.104);
    EXPECT_EQ(ata_st.c, 0x50);
}

TEST_F(PacketTimed, NoDataPollsAreAboutAHundredAndThreeMsApart)
{
    // Probe the instants of the polls through the status register reads.
    struct Clocked : ScriptDevice {
        std::vector<uint64_t> at;
        // Timestamps every status-register read, then answers as the plain script device would.
        uint8_t read_reg(int reg) override
        {
            if (reg == vpc::IDE_STATUS) at.push_back(now_ps());
            return ScriptDevice::read_reg(reg);
        }
    } d;
    d.script = [](ScriptDevice& s, const uint8_t*, uint16_t) {
        // 0.6 s of busy at about 103 ms a poll, together with the read packet_write makes, gives
        // at least six status reads.
        s.busy_for(600000);
        s.end_good();
    };
    bus().attach(2, &d);
    EXPECT_EQ(no_data(), 0);
    // packet_write reads the status once; then one read per busy poll.
    ASSERT_GE(d.at.size(), 6u);
    // Starting at 2 and stopping one short skips the first two gaps and the last, which lie next
    // to packet_write and the ending. Every gap between them must be 101.9 to 103.1 ms.
    for (size_t i = 2; i + 2 < d.at.size(); ++i) {
        double ms = double(d.at[i + 1] - d.at[i]) / vpc::PS_PER_MS;
        EXPECT_GT(ms, 101.9);
        EXPECT_LT(ms, 103.1);
    }
}

TEST_F(PacketTimed, NoDataCommandLongerThanAFlashStillEnds)
{
    put([](ScriptDevice& d, const uint8_t*, uint16_t) {
        // 70 s of busy, well inside the 120 s bound of the next test. The CHECK ending with sense
        // key 6 shows up as error 0x60.
        d.busy_for(70000000);
        d.end_check(0x6, 0x29, 0x00);
    });
    EXPECT_EQ(no_data(), -1);
    EXPECT_EQ(ata_st.c, 0x51);
    EXPECT_EQ(ata_err_st.c, 0x60);
}

TEST_F(PacketTimed, NoDataCommandThatNeverEndsGivesUpAfter120s)
{
    put([](ScriptDevice& d, const uint8_t*, uint16_t) { d.busy_for(ScriptDevice::kForever); });
    double t0 = seconds();
    // XFR_OVERDUE, not -1, marks that the 120 s bound ran out.
    EXPECT_EQ(no_data(), XFR_OVERDUE);
    EXPECT_NEAR(seconds() - t0, 120.0, 0.2);
}

// In fast mode the packet words go out before the drive asks for them; a
// drive that is slower to ask loses them and keeps asking. No command may then
// look done, and none may wait out a stall bound.
TEST_F(PacketTimed, FastModePacketThatWasLostFailsAtOnce)
{
    // Delays 2, 4 and 100 with each of the three directions. Every pairing must fail within 0.5 s
    // without running a command.
    for (uint64_t delay : {2u, 4u, 100u}) {
        for (int dir = 0; dir < 3; ++dir) {
            SCOPED_TRACE(testing::Message() << "delay " << delay << " direction " << dir);
            // A fresh device for each pairing. It is detached below before it goes out of scope,
            // so the bus never keeps a pointer to it.
            ScriptDevice d([](ScriptDevice& s, const uint8_t*, uint16_t) {
                s.send(pattern_bytes(0x10));
                s.end_good();
            });
            d.packet_delay_us = delay;
            bus().attach(2, &d);
            fast_mode = 1;
            double t0 = seconds();
            int16_t r = dir == 0 ? read_in(0x8000, 0x10) : dir == 1 ? write_out(0x8000, 0x10) : no_data();
            EXPECT_EQ(r, -1);
            EXPECT_LT(seconds() - t0, 0.5);
            EXPECT_EQ(d.commands(), 0u);
            EXPECT_EQ(ata_st.b.err, 0);  // a transport failure, no CHECK
            bus().attach(2, nullptr);
        }
    }
}

// One stall scenario: name becomes the test name, out picks write_out over read_in, and script
// drives the device.
struct StallCase {
    const char* name;
    bool out;
    std::function<void(ScriptDevice&)> script;
};

class Stalls : public PacketTimed, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stalls, DataCommandGivesUpAfter30sWithoutProgress)
{
    // The lambda captures nothing and reaches the case through GetParam() when the script runs.
    put([](ScriptDevice& d, const uint8_t*, uint16_t) { GetParam().script(d); });
    double t0 = seconds();
    EXPECT_EQ(GetParam().out ? write_out(0x8000, kBufSize) : read_in(0x8000, kBufSize), -1);
    // Every stall ends the call with -1 at the 30 s bound, within 0.1 s.
    EXPECT_NEAR(seconds() - t0, 30.0, 0.1);
}

// Stalls in both directions: busy forever, busy after one block, a completion that keeps a byte
// count, DRQ with the wrong direction, and DRQ with zero-length blocks.
INSTANTIATE_TEST_SUITE_P(
    Bounds, Stalls,
    ::testing::Values(
        StallCase{"InBusyForEver", false, [](ScriptDevice& d) { d.busy_for(ScriptDevice::kForever); }},
        StallCase{"OutBusyForEver", true, [](ScriptDevice& d) { d.busy_for(ScriptDevice::kForever); }},
        StallCase{"InBusyAfterABlock", false,
                  [](ScriptDevice& d) {
                      // The block is sent at once, so 30 s measured from the start is also 30 s
                      // without progress.
                      d.send(pattern_bytes(0x10));
                      d.busy_for(ScriptDevice::kForever);
                  }},
        // A completion that keeps a byte count, with no data moved: the
        // data-in command keeps polling for a data phase.
        StallCase{"InNoDataPhase", false,
                  [](ScriptDevice& d) { d.hold(0x50, 0x03, 0x0800, ScriptDevice::kForever); }},
        // DRQ whose interrupt reason never shows the direction.
        StallCase{"InWrongDirection", false, [](ScriptDevice& d) { d.receive(0x10, {}); }},
        StallCase{"OutWrongDirection", true, [](ScriptDevice& d) { d.send(pattern_bytes(0x10)); }},
        StallCase{"InZeroLengthBlocks", false,
                  [](ScriptDevice& d) { d.hold(0x58, 0x02, 0x0000, ScriptDevice::kForever); }}),
    [](const ::testing::TestParamInfo<StallCase>& i) { return std::string(i.param.name); });

}  // namespace
