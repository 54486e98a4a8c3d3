// Throughput of the hex file loader on a full combined file (0x42000 data
// bytes), beside the srecord library reading the same file into memory.
#include <benchmark/benchmark.h>
#include <srecord/input/file/intel.h>
#include <srecord/memory.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "CONST.h"
#include "ZORIM.h"
#include "commands.h"
#include "firmware.h"
#include "image.h"
#include "machine.h"

namespace {

// The combined file, written once per process; the drive's ROM is the second image.
struct CombinedFile {
    std::string path;
    size_t size = 0;
    fw::RomSpec second;

    // The two ROMs differ in CPU number, model and seed. The process id in the path keeps
    // concurrent benchmark processes from sharing a file.
    CombinedFile()
    {
        fw::RomSpec first;
        first.cpu = 1;
        first.model = "TALVORN DVD-K45A";
        second.cpu = 2;
        second.model = "TALVORN DVD-K45B";
        second.seed = 2;
        std::string hex = fw::combined_hex(fw::make_rom(first), fw::make_rom(second), 16);
        path = (std::filesystem::temp_directory_path() / ("zorim-hexload-bench-" + std::to_string(getpid()) + ".hex"))
                   .string();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before any benchmark reads it.
        std::ofstream(path, std::ios::binary) << hex;
        size = hex.size();
    }
    ~CombinedFile() { std::filesystem::remove(path); }
};

const CombinedFile& combined_file()
{
    // A function-local static builds the file once, on first use, whichever benchmark runs first.
    // Its destructor deletes the file when the process exits.
    static const CombinedFile f;
    return f;
}

void BM_file_to_buffer(benchmark::State& state)
{
    const CombinedFile& f = combined_file();
    vpc::Machine machine;
    machine.install();
    zorim_reset_state();
    bptr = host_farmalloc(IMAGE_BUF_SIZE);
    std::strncpy(filename, f.path.c_str(), sizeof filename - 1);
    std::vector<uint8_t> rom = fw::make_rom(f.second);
    // The loader's identity globals are filled from the second ROM, with cpu_no matching it, as if
    // that drive had been identified.
    std::memcpy(rom_model_id, rom.data() + 0x1000, 16);
    std::memcpy(rom_cpu_id, rom.data() + 0x1010, 16);
    cpu_no = 2;
    // This matches the combined file's 0x42000 data bytes.
    maxlen = 0x42000;

    for (auto _ : state) {
        // A nonzero result is a refusal; SkipWithError marks the run and break leaves the loop, so
        // the buffer is still freed below.
        if (file_to_buffer(bptr) != 0) {
            state.SkipWithError("the combined file was refused");
            break;
        }
        // Reading the last loaded byte (0x42000 - 1) keeps the load from being optimised away.
        benchmark::DoNotOptimize(host_mem(bptr)[0x41FFF]);
    }
    // Throughput counts the hex text's size, not the data bytes, so both benchmarks are measured
    // on the same input.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size));
    host_farfree(bptr);
}
BENCHMARK(BM_file_to_buffer)->Unit(benchmark::kMillisecond);

void BM_srecord_memory(benchmark::State& state)
{
    const CombinedFile& f = combined_file();
    for (auto _ : state) {
        srecord::memory mem;
        mem.reader(srecord::input_file_intel::create(f.path), srecord::defcon_ignore, srecord::defcon_ignore);
        // Reading one byte of the result keeps the parse observable to the optimiser.
        benchmark::DoNotOptimize(mem.get(0x50FFF));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size));
}
BENCHMARK(BM_srecord_memory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
