/*
 * Serves the userspace-backstore command ring in place. serve() checks the mailbox, then walks the
 * entries from cmd_tail to cmd_head. For each command it copies the CDB and the gathered buffer
 * out and calls the handler. It writes status, sense, data in and a residual back, then moves the
 * tail past the entry. A malformed layout or an unanswered command sets stalled_, after which
 * serve() returns false at once.
 */
#include "ring.h"

#include <algorithm>
#include <cstring>

#include "uapi.h"

namespace tcmu {

namespace {

constexpr size_t kSenseMax = TU_SENSE_SIZE;
constexpr uint32_t kAlign = 8;  // of every entry, and so of head and tail

template <typename T>
T get(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void put(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

struct Piece {
    uint64_t off, len;
};

}  // namespace

size_t Ring::cdb_length(const uint8_t* cdb, size_t avail)
{
    // The length comes from the group code in the opcode's top three bits: 0x28 >> 5 is 1, so 10
    // bytes.
    static constexpr size_t by_group[8] = {6, 10, 10, 12, 16, 12, 10, 10};
    if (avail == 0) return 0;
    size_t n = by_group[cdb[0] >> 5];
    // With byte 7 at 24 the CDB takes 32 bytes; fewer than 8 readable bytes, or a length past
    // avail, give 0.
    if (cdb[0] == 0x7F) n = avail < 8 ? 0 : size_t(cdb[7]) + 8;  // variable length, its length in byte 7
    return n <= avail ? n : 0;
}

bool Ring::fail(const std::string& why, bool passed)
{
    error_ = why;
    stalled_ = true;
    return passed;
}

bool Ring::serve(const Handler& handler)
{
    if (stalled_) return false;
    if (size_ < TU_MB_SIZE) return fail("the mapped area is smaller than the mailbox", false);
    const uint32_t ring_off = get<uint32_t>(base_ + TU_MB_CMDR_OFF);
    const uint32_t ring_size = get<uint32_t>(base_ + TU_MB_CMDR_SIZE);
    const uint16_t flags = get<uint16_t>(base_ + TU_MB_FLAGS);
    // The sum is taken in 64 bits so a large offset cannot wrap past the check.
    if (ring_size == 0 || ring_size % kAlign != 0 || uint64_t(ring_off) + ring_size > size_)
        return fail("the command ring lies outside the map", false);
    auto* head_p = reinterpret_cast<uint32_t*>(base_ + TU_MB_CMD_HEAD);
    auto* tail_p = reinterpret_cast<uint32_t*>(base_ + TU_MB_CMD_TAIL);

    bool passed = false;
    for (;;) {
        // Entries begin on 8-byte boundaries inside the ring; anything else
        // would have the loop answer what is not an entry, perhaps for ever.
        const uint32_t head = __atomic_load_n(head_p, __ATOMIC_ACQUIRE);
        // Only the server moves the tail, so a plain read suffices; the acquire load of the head
        // makes visible the entries the kernel wrote before it.
        const uint32_t tail = *tail_p;
        if (head >= ring_size || head % kAlign != 0) return fail("the ring's head is out of place", passed);
        if (tail >= ring_size || tail % kAlign != 0) return fail("the ring's tail is out of place", passed);
        if (tail == head) break;
        uint8_t* ent = base_ + ring_off + tail;
        const uint32_t len_op = get<uint32_t>(ent + TU_HDR_LEN_OP);
        const uint32_t len = len_op & ~uint32_t(TU_OP_MASK);
        // An entry must lie whole before the ring's end, never wrapping to its start.
        if (len == 0 || len % kAlign != 0 || uint64_t(tail) + len > ring_size)
            return fail("an entry runs past the ring", passed);

        uint8_t& uflags = ent[TU_HDR_UFLAGS];
        const uint32_t op = len_op & TU_OP_MASK;
        if (op == TU_OP_CMD) {
            // Everything the request says is copied out before the response
            // is written: its sense buffer overlays the iov array.
            if (len < TU_ENTRY_SIZE) return fail("a command entry is too short", passed);
            const uint32_t iov_cnt = get<uint32_t>(ent + TU_REQ_IOV_CNT);
            const uint64_t cdb_off = get<uint64_t>(ent + TU_REQ_CDB_OFF);
            // With len 112, (112 − 48) / 16 leaves room for 4 iovecs; len is at least
            // TU_ENTRY_SIZE here, so the subtraction cannot wrap.
            if ((len - TU_REQ_IOV) / TU_IOV_SIZE < iov_cnt)
                return fail("a command entry is too short for its iov array", passed);
            const size_t cdb_len = cdb_off < size_ ? cdb_length(base_ + cdb_off, size_t(size_ - cdb_off)) : 0;
            if (cdb_len == 0) return fail("a CDB lies outside the map", passed);
            std::vector<uint8_t> cdb(base_ + cdb_off, base_ + cdb_off + cdb_len);

            std::vector<Piece> pieces;
            uint64_t total = 0;
            for (uint32_t i = 0; i < iov_cnt; ++i) {
                const uint8_t* v = ent + TU_REQ_IOV + i * TU_IOV_SIZE;
                const uint64_t off = get<uint64_t>(v);
                const uint64_t n = get<uint64_t>(v + 8);
                // Written as size_ - off < n so that off + n cannot overflow.
                if (off > size_ || size_ - off < n) return fail("a data buffer lies outside the map", passed);
                pieces.push_back({off, n});
                total += n;
            }
            std::vector<uint8_t> buffer;
            buffer.reserve(total);
            for (const Piece& p : pieces) buffer.insert(buffer.end(), base_ + p.off, base_ + p.off + p.len);

            Answer a = handler(cdb, buffer);
            // The tail stays on this entry, so the kernel still holds the command, and every later
            // serve() returns false.
            if (!a.answered) {
                stalled_ = true;
                break;
            }
            // Data in: at most the buffer, scattered back over its pieces.
            uint64_t left = std::min<uint64_t>(a.data.size(), total);
            const uint8_t* src = a.data.data();
            for (const Piece& p : pieces) {
                // With two 4096-byte pieces and 5000 bytes of data, 4096 fill the first piece and
                // 904 the start of the second.
                uint64_t n = std::min(left, p.len);
                if (n == 0) break;
                std::memcpy(base_ + p.off, src, n);
                src += n;
                left -= n;
            }
            ent[TU_RSP_STATUS] = a.status;
            uint8_t* sense = ent + TU_RSP_SENSE;
            // The whole sense area is cleared first, so a GOOD status leaves none of the request
            // bytes beneath it.
            std::memset(sense, 0, kSenseMax);
            if (!a.sense.empty()) std::memcpy(sense, a.sense.data(), std::min(a.sense.size(), kSenseMax));
            // The residual is reported only when the mailbox flags offer read_len: a 2048-byte
            // buffer with 18 bytes moved reports 18.
            if (a.moved < total && (flags & TU_CAP_READ_LEN)) {
                uflags |= TU_UFLAG_READ_LEN;
                put<uint32_t>(ent + TU_RSP_READ_LEN, a.moved);
            }
        } else if (op != TU_OP_PAD) {
            // Pad entries are passed silently; other operations are flagged unknown and passed
            // too.
            uflags |= TU_UFLAG_UNKNOWN_OP;
        }
        // The release store publishes the response before the new tail; a tail + len equal to the
        // ring size wraps to 0.
        __atomic_store_n(tail_p, (tail + len) % ring_size, __ATOMIC_RELEASE);
        passed = true;
    }
    return passed;
}

}  // namespace tcmu
