// The packet transport on the virtual channel: one data-out command of a
// whole type-0 image (0x41000 bytes) and one data-in command of 0x20000
// bytes, in blocks of 0x8000. Reported per command: port accesses per byte
// moved, data-register transfers against the ⌈n/2⌉ that 16-bit PIO needs,
// and the virtual time; the wall time is the benchmark's own.
#include <benchmark/benchmark.h>

#include <memory>

#include "ata.h"
#include "atapi_engine.h"
#include "ide.h"

namespace {

constexpr uint16_t BASE = 0x170;
constexpr uint16_t LIMIT = 0x8000;
const uint8_t TASK[6] = {0, 0, 0, uint8_t(LIMIT), uint8_t(LIMIT >> 8), 0xE0};
const uint8_t PKT[12] = {0x3B, 0x01, 0xFF, 0, 0, 0, 0, 0x80, 0, 0, 0, 0};

class Stream : public vpc::AtapiDevice {
public:
    explicit Stream(uint32_t in) : in_(in) {}
    uint32_t out = 0;  // bytes to ask for in a data-out command

protected:
    void on_packet(const uint8_t*, uint16_t) override
    {
        if (out)
            receive(out, [](std::vector<uint8_t>) {});
        else
            send(std::vector<uint8_t>(in_, 0x5A));
        end_good();
    }

private:
    uint32_t in_;
};

void run(benchmark::State& state, bool out, uint32_t n)
{
    vpc::Machine m;
    m.install();
    vpc::IdeBus bus(m);
    Stream dev(out ? 0 : n);
    dev.out = out ? n : 0;
    bus.attach(2, &dev);
    FarPtr buf = host_farmalloc(n);
    if (far_is_null(buf)) {
        state.SkipWithError("no memory for the buffer");
        return;
    }

    uint64_t ports = 0, words = 0, ps = 0, commands = 0;
    for (auto _ : state) {
        uint64_t p0 = m.port_accesses(), w0 = bus.channel(1).data_words(), t0 = m.now_ps();
        int16_t r = out ? atapi_pio_out(TASK, PKT, buf, n, BASE) : atapi_pio_in(TASK, PKT, buf, n, BASE);
        if (r != 0) {
            state.SkipWithError("the command failed");
            break;
        }
        ports += m.port_accesses() - p0;
        words += bus.channel(1).data_words() - w0 - 6;  // less the packet
        ps += m.now_ps() - t0;
        ++commands;
    }
    if (commands == 0) return;
    double bytes = double(n) * double(commands);
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["port_accesses_per_byte"] = double(ports) / bytes;
    state.counters["data_words_over_ceil_half_n"] = double(words) / (double(commands) * ((n + 1) / 2));
    state.counters["virtual_ms"] = double(ps) / double(commands) / double(vpc::PS_PER_MS);
}

void BM_DataOut_0x41000(benchmark::State& state) { run(state, true, 0x41000); }
void BM_DataIn_0x20000(benchmark::State& state) { run(state, false, 0x20000); }

}  // namespace

BENCHMARK(BM_DataOut_0x41000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataIn_0x20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
