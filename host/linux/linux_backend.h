// The host backend for a real PC under Linux.
//
// Only the IDE channel's ports go to the hardware (after ioperm); the timer
// chips, the tick and the rest that Windows shares are the backend core's
// (host/common/backend_core.h). Console and keyboard are the terminal;
// breaks are the signals SIGINT, SIGTERM and SIGHUP; the monotonic clock is
// CLOCK_MONOTONIC.
#pragma once

#include <termios.h>

#include <bitset>
#include <string>
#include <vector>

#include "backend_core.h"
#include "hw_access.h"
#include "sg_hold.h"
#include "sg_transport.h"

namespace linux_host {

struct LinuxOptions : host_common::CoreOptions {
    int in_fd = 0;
    int out_fd = 1;
    int err_fd = 2;
    // The drive held for the run: whatever ends the run, a break, the end of
    // input or a crash, releases it (release_drive) before the process ends.
    HeldDrive* held = nullptr;
};

class LinuxBackend : public host_common::BackendCore {
public:
    explicit LinuxBackend(const LinuxOptions& opt = {});
    ~LinuxBackend() override;

    // Ports that go to the hardware; they must be open (ioperm) already.
    // Every other port but the emulated timer and interrupt controller reads
    // as a floating bus and ignores writes.
    void allow_ports(const std::vector<PortRange>& ranges);

    // Sends every packet command to this pass-through target instead of the
    // ports (nullptr: the ports again).
    void use_passthru(SgTransport* t) { passthru_ = t; }

    // Inspection for tests.
    bool break_pending() const;

protected:
    uint64_t mono_ns() override;
    int pending_break(const char** name) override;
    void write_stream(Stream s, const char* text, size_t n) override;
    // A terminal that takes nothing now gets the line later: the tick never waits for it.
    long write_step(const char* s, size_t n, bool wait) override;
    // On a terminal only.
    bool step_line_shown() override;
    [[noreturn]] void end_process(int status) override;
    std::string release_at_end() override;
    // At the end of input a read does not block either: the key read that
    // follows then ends the run instead of waiting forever.
    bool key_waiting() override;
    int read_key() override;
    // "Linux RELEASE".
    void name_system(char* name, size_t size) override;
    void yield_processor() override;
    // Break signals, crash signals, raw keyboard.
    void take_over() override;
    void give_back() override;
    // Signals go to the main flow, where they interrupt a blocking key read;
    // a crash in the tick thread is handled there.
    void launch_tick(const std::function<void()>& launch) override;
    uint8_t port_inb(uint16_t port) override;
    void port_outb(uint16_t port, uint8_t v) override;
    uint16_t port_inw(uint16_t port) override;
    void port_outw(uint16_t port, uint16_t v) override;
    void port_insw(uint16_t port, uint16_t* words, uint32_t count) override;
    void port_outsw(uint16_t port, const uint16_t* words, uint32_t count) override;
    bool has_passthru() override { return passthru_ != nullptr; }
    HostPassThruResult forward(const HostPassThru& cmd) override;

private:
    bool hardware(uint16_t port);
    // Says once for each errno why the kernel gave a command no outcome.
    void say_passthru_error(const HostPassThru& cmd, int err, bool unknown);
    void raw_terminal();
    void restore_terminal();

    LinuxOptions opt_;
    std::bitset<0x10000> hw_ports_;
    bool warned_port_ = false;
    SgTransport* passthru_ = nullptr;
    std::vector<int> errnos_said_;
    bool tty_ = false;
    termios saved_tty_{};
};

}  // namespace linux_host
