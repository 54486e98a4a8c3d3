// The host layer: the only way the program reaches the PC it runs on.
//
// The program calls the free functions below and nothing else of the platform.
// There are four hosts. Three are backends that implement HostBackend and are
// installed with host_set_backend: Linux and Windows on a real PC (on the
// core they share, host/common/backend_core.h), and the virtual PC for the
// simulator and the tests. The DOS build has no backend object: host/dos/
// defines the free functions themselves, in place of host.cpp, at link time.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- conventional memory -------------------------------------------------
// 1 MiB (plus the high-memory sliver) of real-mode memory, addressed by
// segment:offset. The program's far pointers point here on every backend.

struct FarPtr {
    uint16_t seg;
    uint16_t off;
};

constexpr uint32_t HOST_MEM_SIZE = 0x110000;  // FFFF:FFFF + 1

inline uint32_t far_linear(FarPtr p) { return (uint32_t(p.seg) << 4) + p.off; }
inline bool far_is_null(FarPtr p) { return p.seg == 0 && p.off == 0; }
// Normalised form: offset 0..15, the segment carries the rest.
inline FarPtr far_from_linear(uint32_t lin) { return FarPtr{uint16_t(lin >> 4), uint16_t(lin & 0xF)}; }
// Normalising pointer arithmetic (as the huge-pointer addition of the DOS compilers).
inline FarPtr far_add(FarPtr p, uint32_t n) { return far_from_linear(far_linear(p) + n); }

// Byte pointer into conventional memory for a far pointer. Linear addresses
// beyond the model's end are a programming error and abort.
uint8_t* host_mem(FarPtr p);
uint8_t* host_mem_linear(uint32_t lin);

// ---- the backend ---------------------------------------------------------

using HostIsr = void (*)();

// ---- SCSI pass-through ---------------------------------------------------------
// One command handed whole to an operating system's SCSI layer, instead of the
// register protocol on ports.

enum class HostXferDir : uint8_t { none, in, out };

struct HostPassThru {
    const uint8_t* cdb;
    uint8_t cdb_len;
    HostXferDir dir;
    uint8_t* data;        // `len` bytes of host memory (nothing when dir is none)
    uint32_t len;
    uint32_t timeout_ms;
};

struct HostPassThruResult {
    bool delivered = false;  // false: the command has no outcome (the call failed, the
                             // host adapter or driver reported an error, or it timed out)
    uint8_t status = 0;      // SCSI status when delivered
    uint8_t sense_len = 0;
    uint8_t sense[32] = {};
    uint32_t resid = 0;      // bytes of `len` that did not move
    // Not delivered because the command outlasted its timeout, or the stack
    // cut it short on its own (a reset or an abort after a timeout): the drive
    // may still be at work on it.
    bool timed_out = false;
};

struct dostime_t {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t hsecond;
};

class HostBackend {
public:
    virtual ~HostBackend() = default;

    virtual uint8_t inb(uint16_t port) = 0;
    virtual void outb(uint16_t port, uint8_t v) = 0;
    virtual uint16_t inw(uint16_t port) = 0;
    virtual void outw(uint16_t port, uint16_t v) = 0;
    // Repeated word transfers (rep insw / rep outsw). The memory side is
    // handled by the host layer; the backend moves the words.
    virtual void insw(uint16_t port, uint16_t* words, uint32_t count) = 0;
    virtual void outsw(uint16_t port, const uint16_t* words, uint32_t count) = 0;

    virtual HostIsr getvect(uint8_t n) = 0;
    virtual void setvect(uint8_t n, HostIsr isr) = 0;

    virtual void gettime(dostime_t* t) = 0;        // DOS int 21h, AH=2Ch
    virtual uint16_t dos_version() = 0;            // DOS int 21h, AX=3000h -> AX
    virtual uint16_t windows_check() = 0;          // int 2Fh, AX=1600h -> AX
    // The system that runs the program when it is not DOS ("Linux 6.1.0"),
    // at most `size` bytes with the terminating zero; false on DOS.
    virtual bool system_name(char* name, size_t size)
    {
        (void)name;
        (void)size;
        return false;
    }
    virtual int kbhit() = 0;
    virtual int getch() = 0;
    virtual void write(const char* s, size_t n) = 0;

    // Far heap: paragraph-aligned blocks of conventional memory; {0,0} when full.
    virtual FarPtr farmalloc(uint32_t bytes) = 0;
    virtual void farfree(FarPtr p) = 0;

    // One turn of a busy wait that has nothing else to touch.
    virtual void spin() = 0;
    // Holds back a user break (Ctrl-C and the like) while true.
    virtual void hold_break(bool hold) = 0;
    // A step that takes long and must not be cut short begins (with a
    // warning for the user) or ends (nullptr). A backend may show meanwhile
    // that the run is alive; the default shows nothing.
    virtual void long_step(const char* warning) { (void)warning; }
    // Set before a long step begins: past `usual_s` seconds its line adds
    // `note` (nullptr: nothing).
    virtual void long_step_late(uint32_t usual_s, const char* note)
    {
        (void)usual_s;
        (void)note;
    }
    // A monotonic clock in milliseconds (it wraps), for how long a
    // pass-through command took.
    virtual uint32_t now_ms() = 0;

    // A pass-through target, when the run names one; backends without one
    // (the virtual PC) keep these answers.
    virtual bool passthru_target() { return false; }
    virtual HostPassThruResult passthru(const HostPassThru&) { return {}; }
};

void host_set_backend(HostBackend* b);
HostBackend* host_backend();

// ---- what the program calls -------------------------------------------------

uint8_t host_inb(uint16_t port);
void host_outb(uint16_t port, uint8_t v);
uint16_t host_inw(uint16_t port);
void host_outw(uint16_t port, uint16_t v);
// rep insw/outsw between a port and memory at p. Like the CPU's string
// instructions the offset wraps inside the segment.
void host_insw(uint16_t port, FarPtr p, uint16_t count);
void host_outsw(uint16_t port, FarPtr p, uint16_t count);

HostIsr host_getvect(uint8_t n);               // DOS int 21h, AH=35h
void host_setvect(uint8_t n, HostIsr isr);     // DOS int 21h, AH=25h
// Calls an interrupt routine the way an interrupt would (pushf; call far).
void host_call_isr(HostIsr isr);

void host_gettime(dostime_t* t);
uint16_t host_dos_version();
uint16_t host_windows_check();
bool host_system_name(char* name, size_t size);
// Why the host cannot open a file by this name as it stands (it would open
// another file, or none), or nullptr when it can try.
const char* host_name_unfit(const char* name);
int host_kbhit();
int host_getch();
void host_write(const char* s, size_t n);
FarPtr host_farmalloc(uint32_t bytes);
void host_farfree(FarPtr p);
void host_spin();
void host_hold_break(bool hold);
void host_long_step(const char* warning);
void host_long_step_late(uint32_t usual_s, const char* note);
uint32_t host_now_ms();

// Whether the run's drive is a pass-through target; then every packet command
// goes through host_passthru instead of the ports.
bool host_passthru_target();
// Runs one command on the target. The data are the `len` bytes at `buf` in
// conventional memory (cut short at the end of the model).
HostPassThruResult host_passthru(const uint8_t* cdb, uint8_t cdb_len, HostXferDir dir, FarPtr buf, uint32_t len,
                                 uint32_t timeout_ms);

// ---- a far heap over conventional memory, for the backends ---------------------

class FarHeap {
public:
    // Manages [base_seg:0, base_seg:0 + bytes).
    FarHeap(uint16_t base_seg, uint32_t bytes);
    FarPtr alloc(uint32_t bytes);
    void free(FarPtr p);

private:
    struct Block {
        uint32_t start;  // paragraphs
        uint32_t paras;
        bool used;
    };
    static constexpr int kMaxBlocks = 64;
    Block blocks_[kMaxBlocks];
    int count_ = 0;
};
