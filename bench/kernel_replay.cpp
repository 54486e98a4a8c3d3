// The yardstick of scripts/bench-kernel.sh: an update's packets sent with
// SG_IO in a loop and nothing else, so that an update's time through the
// kernel can be set beside the stack's own.
//
//   zorim-bench-replay DEVICE PLAN IMAGE
//
// PLAN has one step a line, made from zorim-sim's trace:
//   in LEN CDB...          a data-in command of LEN bytes
//   out LEN OFFSET CDB...  a data-out command: LEN bytes of IMAGE from OFFSET
//   none CDB...            a command without data
//   pause SECONDS          the update's wait: until the clock's second has
//                          moved on by SECONDS, as the program counts it
// CDB is hexadecimal bytes. The whole plan and image are read before the
// device is opened. Exit status 0 when every command ended GOOD or CHECK
// (the flash ends with a CHECK), 1 otherwise.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Step {
    enum Kind { in, out, none, pause } kind;
    uint32_t len = 0, offset = 0;
    std::vector<uint8_t> cdb;
};

bool read_plan(const char* path, std::vector<Step>* plan)
{
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) continue;
        Step s{};
        if (kind == "in") s.kind = Step::in;
        else if (kind == "out") s.kind = Step::out;
        else if (kind == "none") s.kind = Step::none;
        else if (kind == "pause") s.kind = Step::pause;
        else return false;
        if (s.kind == Step::in || s.kind == Step::out || s.kind == Step::pause)
            if (!(words >> s.len)) return false;
        if (s.kind == Step::out && !(words >> s.offset)) return false;
        std::string byte;
        while (words >> byte) s.cdb.push_back(uint8_t(std::strtoul(byte.c_str(), nullptr, 16)));
        if (s.kind != Step::pause && (s.cdb.empty() || s.cdb.size() > 16)) return false;
        plan->push_back(std::move(s));
    }
    return f.eof() && !plan->empty();
}

// The program's wait: its day clock is CLOCK_REALTIME in whole seconds.
void pause_seconds(uint32_t n)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec until{now.tv_sec + time_t(n), 0};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: zorim-bench-replay DEVICE PLAN IMAGE\n");
        return 2;
    }
    std::vector<Step> plan;
    if (!read_plan(argv[2], &plan)) {
        std::fprintf(stderr, "zorim-bench-replay: %s is not a plan\n", argv[2]);
        return 2;
    }
    std::ifstream img(argv[3], std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(img)), std::istreambuf_iterator<char>());
    uint32_t most = 0;
    for (const Step& s : plan) {
        if (s.kind == Step::out && uint64_t(s.offset) + s.len > image.size()) {
            std::fprintf(stderr, "zorim-bench-replay: %s ends before %u\n", argv[3], s.offset + s.len);
            return 2;
        }
        if (s.kind == Step::in && s.len > most) most = s.len;
    }
    std::vector<uint8_t> buffer(most);

    int fd = ::open(argv[1], O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    for (const Step& s : plan) {
        if (s.kind == Step::pause) {
            pause_seconds(s.len);
            continue;
        }
        uint8_t sense[32];
        uint8_t cdb[16];
        std::memcpy(cdb, s.cdb.data(), s.cdb.size());
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.cmd_len = uint8_t(s.cdb.size());
        h.cmdp = cdb;
        h.mx_sb_len = sizeof sense;
        h.sbp = sense;
        // The program's timeouts: 30 s with data, 600 s without (the flash).
        h.timeout = s.kind == Step::none ? 600000 : 30000;
        h.dxfer_direction = SG_DXFER_NONE;
        if (s.kind == Step::in) {
            h.dxfer_direction = SG_DXFER_FROM_DEV;
            h.dxfer_len = s.len;
            h.dxferp = buffer.data();
        } else if (s.kind == Step::out) {
            h.dxfer_direction = SG_DXFER_TO_DEV;
            h.dxfer_len = s.len;
            h.dxferp = image.data() + s.offset;
        }
        if (::ioctl(fd, SG_IO, &h) != 0 || h.host_status != 0 || (h.status != 0 && h.status != 2)) {
            std::fprintf(stderr, "zorim-bench-replay: command %02x failed (errno %d, host %u, status %u)\n", cdb[0],
                         errno, h.host_status, h.status);
            return 1;
        }
    }
    ::close(fd);
    return 0;
}
