// zorim-tcmu's ring handling, against a mailbox in memory laid out as the
// kernel lays it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ring.h"
#include "uapi.h"

namespace {

using tcmu::Answer;
using tcmu::Ring;

// The mailbox header comes first, then the command ring at 128, then an 8192-byte data area at
// 4224, making the map 12416 bytes.
constexpr uint32_t kRingOff = 128;
constexpr uint32_t kRingSize = 4096;
constexpr uint32_t kDataOff = kRingOff + kRingSize;
constexpr size_t kMapSize = kDataOff + 8192;

// What the kernel side does: queue entries at cmd_head.
class FakeKernel {
public:
    // The map starts as 0xEE so that bytes the ring never writes can be told apart. Only the
    // header is zeroed, then given version 2, the flags, and the ring's offset and size.
    explicit FakeKernel(uint16_t flags = TU_CAP_READ_LEN) : map(kMapSize, 0xEE)
    {
        std::fill_n(map.begin(), TU_MB_SIZE, 0);
        map[0] = 2;  // version
        std::memcpy(&map[TU_MB_FLAGS], &flags, 2);
        put32(TU_MB_CMDR_OFF, kRingOff);
        put32(TU_MB_CMDR_SIZE, kRingSize);
    }
    uint32_t head() const { return get32(TU_MB_CMD_HEAD); }
    uint32_t tail() const { return get32(TU_MB_CMD_TAIL); }
    void set_head(uint32_t v) { put32(TU_MB_CMD_HEAD, v); }
    void set_tail(uint32_t v) { put32(TU_MB_CMD_TAIL, v); }

    struct Iov {
        uint64_t off, len;
    };
    // Queues a command; its CDB goes just after the iov array. Returns the entry's offset in the map.
    size_t command(const std::vector<uint8_t>& cdb, const std::vector<Iov>& iovs)
    {
        // The entry length covers the fixed part, the iov array and 16 bytes for the CDB. It is
        // raised to at least TU_ENTRY_SIZE and then rounded up to a multiple of 8, so 61 becomes
        // 64.
        uint32_t len = uint32_t(TU_REQ_IOV + iovs.size() * TU_IOV_SIZE + 16);
        len = std::max<uint32_t>(len, TU_ENTRY_SIZE);
        len = (len + 7) & ~7u;
        // The entry is written contiguously from head, so callers leave room before the ring's
        // end.
        size_t at = kRingOff + head();
        std::memset(&map[at], 0, len);
        put32(at + TU_HDR_LEN_OP, len | TU_OP_CMD);
        uint32_t cnt = uint32_t(iovs.size());
        std::memcpy(&map[at + TU_REQ_IOV_CNT], &cnt, 4);
        // The CDB takes the entry's last 16 bytes, and its stored offset counts from the start of
        // the map.
        uint64_t cdb_off = at + len - 16;
        std::memcpy(&map[at + TU_REQ_CDB_OFF], &cdb_off, 8);
        std::memcpy(&map[cdb_off], cdb.data(), cdb.size());
        for (size_t i = 0; i < iovs.size(); ++i) {
            size_t v = at + TU_REQ_IOV + i * TU_IOV_SIZE;
            std::memcpy(&map[v], &iovs[i].off, 8);
            std::memcpy(&map[v + 8], &iovs[i].len, 8);
        }
        // Head wraps modulo the ring size, so reaching 4096 brings it back to 0.
        set_head((head() + len) % kRingSize);
        return at;
    }
    // Queues a bare header with any op and length, for pads, unknown ops and broken entries.
    // Nothing else of the entry is written.
    size_t other(uint32_t op, uint32_t len)
    {
        size_t at = kRingOff + head();
        put32(at + TU_HDR_LEN_OP, len | op);
        set_head((head() + len) % kRingSize);
        return at;
    }
    // These read the response fields the ring writes back into the entry at map offset at.
    uint8_t status(size_t at) const { return map[at + TU_RSP_STATUS]; }
    uint8_t uflags(size_t at) const { return map[at + TU_HDR_UFLAGS]; }
    uint32_t read_len(size_t at) const { return get32(at + TU_RSP_READ_LEN); }
    std::vector<uint8_t> sense(size_t at, size_t n) const
    {
        const uint8_t* p = &map[at + TU_RSP_SENSE];
        return {p, p + n};
    }
    std::vector<uint8_t> bytes(size_t off, size_t n) const { return {&map[off], &map[off] + n}; }
    // A Ring over the whole map, made after the entries are queued.
    Ring ring() { return Ring(map.data(), map.size()); }

    std::vector<uint8_t> map;

private:
    // memcpy keeps unaligned 32-bit access defined. Values are in host byte order.
    uint32_t get32(size_t off) const
    {
        uint32_t v;
        std::memcpy(&v, &map[off], 4);
        return v;
    }
    void put32(size_t off, uint32_t v) { std::memcpy(&map[off], &v, 4); }
};

// n bytes counting up from the start value, wrapping past 0xFF.
std::vector<uint8_t> seq(size_t n, uint8_t from)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(from + i);
    return v;
}

TEST(TcmuRing, DataInIsScatteredOverThePiecesAndShortDataIsReported)
{
    struct Case {
        uint16_t flags;
        size_t delivered;
        bool read_len;
    } cases[] = {
        {TU_CAP_READ_LEN, 100, false},  // the whole buffer
        {TU_CAP_READ_LEN, 150, false},  // more than the buffer: cut
        {TU_CAP_READ_LEN, 37, true},    // across the first piece only
        {TU_CAP_READ_LEN, 0, true},
        {0, 37, false},  // a kernel that cannot take a length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delivered);
        FakeKernel k(c.flags);
        // The buffer in two pieces out of order in the data area.
        size_t at = k.command({0x12, 0, 0, 0, 100, 0}, {{kDataOff + 1000, 40}, {kDataOff, 60}});
        std::vector<uint8_t> seen_cdb;
        size_t seen_len = 0;
        Ring r = k.ring();
        EXPECT_TRUE(r.serve([&](std::span<const uint8_t> cdb, std::span<const uint8_t> buf) {
            seen_cdb.assign(cdb.begin(), cdb.end());
            seen_len = buf.size();
            Answer a;
            a.data = seq(c.delivered, 1);
            // moved is the delivered count, capped at the 100-byte buffer.
            a.moved = uint32_t(std::min<size_t>(c.delivered, 100));
            return a;
        }));
        EXPECT_EQ(seen_cdb, (std::vector<uint8_t>{0x12, 0, 0, 0, 100, 0}));
        EXPECT_EQ(seen_len, 100u);
        EXPECT_EQ(k.tail(), k.head());
        EXPECT_EQ(k.status(at), 0x00);
        // READ_LEN is flagged only when the kernel advertises TU_CAP_READ_LEN and fewer bytes than
        // the buffer holds were delivered. It is flagged even for 0 bytes.
        EXPECT_EQ(bool(k.uflags(at) & TU_UFLAG_READ_LEN), c.read_len);
        if (c.read_len) {
            EXPECT_EQ(k.read_len(at), c.delivered);
        }
        // The expected buffer is the delivered bytes, up to 100, followed by untouched 0xEE.
        size_t n = std::min<size_t>(c.delivered, 100);
        std::vector<uint8_t> want = seq(n, 1);
        want.resize(100, 0xEE);  // what was not delivered stays as it was
        std::vector<uint8_t> got = k.bytes(kDataOff + 1000, 40);
        std::vector<uint8_t> second = k.bytes(kDataOff, 60);
        got.insert(got.end(), second.begin(), second.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(k.bytes(kDataOff + 60, 4), std::vector<uint8_t>(4, 0xEE));  // nothing past a piece
    }
}

TEST(TcmuRing, DataOutIsGatheredAndSenseOverlaysTheIovArray)
{
    FakeKernel k;
    std::memcpy(&k.map[kDataOff + 512], seq(16, 0x40).data(), 16);
    std::memcpy(&k.map[kDataOff], seq(8, 0x80).data(), 8);
    // WRITE BUFFER, a 10-byte CDB: bytes after it must not reach the drive.
    size_t at = k.command({0x3B, 0x01, 0xFF, 0, 0, 0, 0, 0, 24, 0, 0x77, 0x77}, {{kDataOff + 512, 16}, {kDataOff, 8}});
    std::vector<uint8_t> seen, cdb_seen;
    Ring r = k.ring();
    // The handler must see the 24 data-out bytes in iov order: 16 from data+512, then 8 from
    // data+0.
    ASSERT_TRUE(r.serve([&](std::span<const uint8_t> cdb, std::span<const uint8_t> buf) {
        cdb_seen.assign(cdb.begin(), cdb.end());
        seen.assign(buf.begin(), buf.end());
        Answer a;
        a.status = 0x02;
        a.sense = {0x70, 0, 0x04, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x80, 0x00, 0, 0, 0, 0};
        a.moved = 16;
        return a;
    }));
    std::vector<uint8_t> want = seq(16, 0x40);
    std::vector<uint8_t> tail = seq(8, 0x80);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(seen, want);
    // Opcode 0x3B gives a 10-byte CDB, so the two 0x77 bytes are left out.
    EXPECT_EQ(cdb_seen.size(), 10u);
    EXPECT_EQ(k.status(at), 0x02);
    // Sense is written at TU_RSP_SENSE, over the place where the iov array was.
    std::vector<uint8_t> sense = k.sense(at, TU_SENSE_SIZE);
    EXPECT_EQ(sense[2], 0x04);
    EXPECT_EQ(sense[12], 0x80);
    EXPECT_EQ(sense[18], 0x00);  // the rest of the buffer is cleared, not left as iov bytes
    EXPECT_TRUE(k.uflags(at) & TU_UFLAG_READ_LEN);  // the drive took 16 of 24 bytes
    EXPECT_EQ(k.read_len(at), 16u);
}

TEST(TcmuRing, PadAndUnknownEntriesArePassedAndTheRingWraps)
{
    FakeKernel k;
    // Head and tail start 256 bytes before the ring's end. An unknown op of 64 bytes goes there
    // first, then a pad of 192 bytes that reaches 4096, so the command lands at offset 0.
    k.set_head(kRingSize - 256);
    k.set_tail(kRingSize - 256);
    size_t unknown = k.other(7, 64);
    k.other(TU_OP_PAD, 192);  // fills to the end of the ring
    ASSERT_EQ(k.head(), 0u);
    size_t at = k.command({0x00, 0, 0, 0, 0, 0}, {});
    int calls = 0;
    Ring r = k.ring();
    ASSERT_TRUE(r.serve([&](std::span<const uint8_t> cdb, std::span<const uint8_t> buf) {
        ++calls;
        EXPECT_EQ(cdb.size(), 6u);
        EXPECT_TRUE(buf.empty());
        Answer a;
        a.status = 0x02;
        return a;
    }));
    EXPECT_EQ(calls, 1);
    // The unknown entry is marked TU_UFLAG_UNKNOWN_OP and passed over, the pad is passed over, and
    // only the command reaches the handler.
    EXPECT_TRUE(k.uflags(unknown) & TU_UFLAG_UNKNOWN_OP);
    EXPECT_EQ(k.status(at), 0x02);
    EXPECT_FALSE(k.uflags(at) & TU_UFLAG_READ_LEN);  // no data, no residual
    EXPECT_EQ(k.tail(), k.head());
    EXPECT_FALSE(r.serve([&](auto, auto) { return Answer{}; }));  // nothing new
}

TEST(TcmuRing, ACommandNeverAnsweredStopsTheRing)
{
    // Three commands are queued, and the handler leaves the READ BUFFER (0x3C) unanswered.
    FakeKernel k;
    size_t first = k.command({0x12, 0, 0, 0, 36, 0}, {{kDataOff, 36}});
    size_t busy = k.command({0x3C, 1, 0x80, 0, 0, 0, 0, 0, 16, 0}, {{kDataOff + 64, 16}});
    k.command({0x12, 0, 0, 0, 36, 0}, {{kDataOff, 36}});
    int calls = 0;
    auto handler = [&](std::span<const uint8_t> cdb, std::span<const uint8_t>) {
        ++calls;
        Answer a;
        a.answered = cdb[0] != 0x3C;
        return a;
    };
    Ring r = k.ring();
    EXPECT_TRUE(r.serve(handler));  // the first was answered
    EXPECT_TRUE(r.stalled());
    // The tail stops on the unanswered entry, as an offset within the ring, so the third command
    // is never served.
    EXPECT_EQ(k.tail(), busy - kRingOff);
    EXPECT_EQ(k.status(first), 0x00);
    // A stalled ring serves nothing more: the handler was called only twice in all.
    EXPECT_FALSE(r.serve(handler));
    EXPECT_EQ(calls, 2);
    // A stall caused by an unanswered command is not an error.
    EXPECT_TRUE(r.error().empty());
}

TEST(TcmuRing, EntriesOutsideTheMapAreRefusedUntouched)
{
    struct Case {
        const char* what;
        std::function<void(FakeKernel&, size_t at)> spoil;
    } cases[] = {
        {"iov past the map", [](FakeKernel& k, size_t) { k.command({0x12, 0, 0, 0, 36, 0}, {{kMapSize - 8, 36}}); }},
        {"iov offset wraps",
         [](FakeKernel& k, size_t) { k.command({0x12, 0, 0, 0, 36, 0}, {{~uint64_t(0) - 4, 36}}); }},
        {"zero length entry",
         [](FakeKernel& k, size_t) {
             // A pad of length 0 at the tail could never move the tail forward.
             k.other(TU_OP_PAD, 0);
             k.set_head(64);
         }},
        {"entry past the ring",
         [](FakeKernel& k, size_t) {
             // A 128-byte entry starting at 3968 would end 64 bytes past the ring.
             k.set_head(kRingSize - 64);
             k.set_tail(kRingSize - 64);
             k.other(TU_OP_CMD, 128);
         }},
        {"cdb past the map",
         [](FakeKernel& k, size_t) {
             size_t at = k.command({0x12, 0, 0, 0, 36, 0}, {});
             // A 6-byte CDB starting 2 bytes before the map's end cannot fit.
             uint64_t off = kMapSize - 2;
             std::memcpy(&k.map[at + TU_REQ_CDB_OFF], &off, 8);
         }},
        // A variable-length CDB in the map's last byte: its length byte lies beyond.
        {"cdb at the end of the map",
         [](FakeKernel& k, size_t) {
             size_t at = k.command({0x12, 0, 0, 0, 36, 0}, {});
             uint64_t off = kMapSize - 1;
             std::memcpy(&k.map[at + TU_REQ_CDB_OFF], &off, 8);
             // 0x7F is the variable-length opcode, whose total length depends on byte 7.
             k.map[kMapSize - 1] = 0x7F;
         }},
        {"cdb offset wraps",
         [](FakeKernel& k, size_t) {
             size_t at = k.command({0x12, 0, 0, 0, 36, 0}, {});
             // The largest 64-bit offset wraps when the CDB's length is added to it.
             uint64_t off = ~uint64_t(0);
             std::memcpy(&k.map[at + TU_REQ_CDB_OFF], &off, 8);
         }},
        // A head outside the ring is never met by the tail: the entries would be answered again and again.
        {"head outside the ring",
         [](FakeKernel& k, size_t) {
             k.command({0x12, 0, 0, 0, 36, 0}, {});
             // Head 4096 beyond its place lies outside the ring.
             k.set_head(k.head() + kRingSize);
         }},
        {"head not on an entry boundary",
         [](FakeKernel& k, size_t) {
             k.command({0x12, 0, 0, 0, 36, 0}, {});
             // Head 4 bytes past the command's end, so the tail stepping by entry lengths never
             // lands on it.
             k.set_head(k.head() + 4);
         }},
        {"tail not on an entry boundary",
         [](FakeKernel& k, size_t) {
             // Tail and head start at 4, off the 8-byte grid the fake kernel lays entries on.
             k.set_tail(4);
             k.set_head(4);
             k.command({0x12, 0, 0, 0, 36, 0}, {});
             k.set_head(k.head() + 4);
         }},
        // A ring that ends with the map: a command entry too short to hold
        // its own fields is not read beyond its end.
        {"short command entry at the end of the map",
         [](FakeKernel& k, size_t) {
             // Moves the ring to the map's last 4096 bytes and leaves one 8-byte command entry at
             // the very end, so any field past its header would lie outside the map.
             const uint32_t off = uint32_t(kMapSize - kRingSize), size = kRingSize;
             std::memcpy(&k.map[TU_MB_CMDR_OFF], &off, 4);
             std::memcpy(&k.map[TU_MB_CMDR_SIZE], &size, 4);
             k.set_tail(kRingSize - 8);
             k.set_head(0);
             const uint32_t len_op = 8 | TU_OP_CMD;
             std::memcpy(&k.map[kMapSize - 8], &len_op, 4);
         }},
        {"more iovs than the entry holds",
         [](FakeKernel& k, size_t) {
             size_t at = k.command({0x12, 0, 0, 0, 36, 0}, {});
             // An iov count of 1000 is far more than the entry's length leaves room for.
             uint32_t cnt = 1000;
             std::memcpy(&k.map[at + TU_REQ_IOV_CNT], &cnt, 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernel k;
        // The second argument of spoil is not used.
        c.spoil(k, 0);
        // A snapshot to prove that serve writes nothing when it refuses.
        std::vector<uint8_t> before = k.map;
        int calls = 0;
        Ring r = k.ring();
        EXPECT_FALSE(r.serve([&](auto, auto) {
            ++calls;
            return Answer{};
        }));
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(r.stalled());
        EXPECT_FALSE(r.error().empty());
        EXPECT_EQ(k.map, before);
    }
}

TEST(TcmuRing, CdbLengthByOperationCode)
{
    struct Case {
        uint8_t op;
        size_t len;
    } cases[] = {{0x00, 6}, {0x12, 6}, {0x3B, 10}, {0x5A, 10}, {0x85, 16}, {0xA0, 12}, {0xBE, 12}, {0xC0, 10}};
    for (const Case& c : cases) {
        // The length follows the opcode: 0x00 and 0x12 give 6; 0x3B, 0x5A and 0xC0 give 10; 0xA0
        // and 0xBE give 12; 0x85 gives 16.
        uint8_t cdb[16] = {c.op};
        EXPECT_EQ(Ring::cdb_length(cdb, sizeof cdb), c.len) << std::hex << int(c.op);
        // A CDB that does not fit in what may be read has no length.
        EXPECT_EQ(Ring::cdb_length(cdb, c.len - 1), 0u) << std::hex << int(c.op);
    }
    // A variable-length CDB whose byte 7 holds 8 comes to 8 + 8 = 16 bytes. With only 7 bytes
    // readable, its length byte itself is missing.
    uint8_t variable[16] = {0x7F, 0, 0, 0, 0, 0, 0, 8};
    EXPECT_EQ(Ring::cdb_length(variable, sizeof variable), 16u);
    EXPECT_EQ(Ring::cdb_length(variable, 15), 0u);
    EXPECT_EQ(Ring::cdb_length(variable, 7), 0u);  // its length byte is not there
    EXPECT_EQ(Ring::cdb_length(variable, 0), 0u);
}

}  // namespace
