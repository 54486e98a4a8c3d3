// Wall time of a whole simulated update (CPU type 0, 0x41000 bytes), with the
// virtual time of the run from the packet trace beside the time the drive
// itself was busy.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "ZORIM.h"
#include "firmware.h"
#include "ide.h"
#include "machine.h"
#include "talvorn.h"

namespace {

// Writes the test firmware once per process and keeps its path in a static, so later calls (and
// later benchmark runs) reuse the same file. The image is built from a fixed spec (CPU type 0,
// revision "2.00", seed 9), so every run gets the same bytes.
std::string firmware_file()
{
    static std::string path;
    if (path.empty()) {
        fw::RomSpec spec;
        spec.cpu = 0;
        spec.revision = "2.00";
        spec.seed = 9;
        path = (std::filesystem::temp_directory_path() / "zorim-bench-update.hex").string();
        std::ofstream(path, std::ios::binary) << fw::single_hex(fw::make_rom(spec), 32);
    }
    return path;
}

// Each iteration builds a new machine, IDE bus and drive at position 3 and runs zorim_main on it
// with "/3" and the file, so no drive state carries over from one iteration to the next.
void BM_FullUpdateCpu0(benchmark::State& state)
{
    std::string file = firmware_file();
    double virtual_ms = 0, busy_ms = 0, commands = 0, bytes_out = 0;
    for (auto _ : state) {
        vpc::Machine machine;
        machine.install();
        vpc::IdeBus bus(machine);
        model::DriveSettings s;
        s.position = 3;
        s.cpu = 0;
        vpc::TalvornDrive drive(s);
        std::string err;
        if (!drive.init(&err)) state.SkipWithError(err.c_str());
        // first starts at UINT64_MAX so that the first traced packet's time replaces it through
        // std::min. The virtual time is the span between the first and last accepted packets.
        uint64_t first = UINT64_MAX, last = 0;
        uint32_t out = 0, n = 0;
        drive.set_trace([&](const vpc::AtapiTrace& t) {
            first = std::min(first, t.accepted_ps);
            last = t.accepted_ps;
            out += t.bytes_out;
            ++n;
        });
        bus.attach(3, &drive);
        std::string a0 = "ZORIM.EXE", a1 = "/3", a2 = file;
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        int status = zorim_main(3, argv);
        if (status != 0) state.SkipWithError("the update failed");
        virtual_ms = double(last - first) / vpc::PS_PER_MS;
        busy_ms = double(drive.busy_us()) / 1000;
        commands = n;
        bytes_out = out;
    }
    // The counters hold the values of the last iteration only, not a sum or an average.
    state.counters["virtual_ms"] = virtual_ms;
    state.counters["drive_busy_ms"] = busy_ms;
    state.counters["commands"] = commands;
    state.counters["image_bytes"] = bytes_out;
}

}  // namespace

BENCHMARK(BM_FullUpdateCpu0)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
