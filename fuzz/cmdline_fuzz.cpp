// The whole program on the virtual PC with an arbitrary command line: the
// argument count, lengths and characters. An emulated drive sits at one of
// the eight positions (or none), and UPDATE.HEX in the working directory
// matches it, so that well-formed command lines run a whole update.
//
// Input: one byte (bits 0-2 the drive's position, bit 3 no drive, bits 4-5
// the keys at hand), then the arguments, separated by NUL bytes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CONST.h"
#include "ZORIM.h"
#include "firmware.h"
#include "fuzz_support.h"
#include "sim.h"

namespace {

constexpr size_t kMaxArgs = 12;
// Where the program's image buffer lands: the first block of the far heap.
constexpr uint32_t kImageAt = 0x10000;
const char* const kKeys[4] = {"", "1", "y", "\x1b"};

std::filesystem::path g_dir;

void remove_dir() { std::filesystem::remove_all(g_dir); }

bool known_status(int st)
{
    switch (st) {
    case EXIT_DONE:
    case EXIT_CMDLINE:
    case sim::SIM_NO_KEY:
    case EXIT_NO_TARGET:
    case EXIT_UPDATE_MODE:
    case EXIT_ROM_ID:
    case EXIT_IMAGE:
    case EXIT_TRANSFER:
    case EXIT_FLASH:
    case EXIT_VERIFY:
    case EXIT_VERIFY_UNSUPPORTED:
    case EXIT_DUMP:
    case EXIT_GONE: return true;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A directory of its own: the run reads UPDATE.HEX and may write ROMREAD.DAT.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorim-fuzz-cmdline-XXXXXX").string();
    if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) fuzz::fail("no working directory");
    g_dir = tmpl;
    std::atexit(remove_dir);
    fw::RomSpec spec;
    spec.cpu = 2;
    spec.revision = "1.10";
    spec.seed = 7;
    std::ofstream("UPDATE.HEX", std::ios::binary) << fw::single_hex(fw::make_rom(spec), 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    sim::SimConfig cfg;
    cfg.machine.idle_key_polls = 2000;  // a wait for a key that never comes ends soon
    cfg.machine.keys = kKeys[(data[0] >> 4) & 3];
    if (!(data[0] & 0x08)) {
        model::DriveSettings drive;
        drive.position = data[0] & 7;
        drive.flash_ms = 20;
        cfg.drives.push_back(drive);
    }
    std::string arg;
    for (size_t i = 1; i < size && cfg.program_args.size() < kMaxArgs; ++i) {
        if (data[i] == 0) {
            cfg.program_args.push_back(arg);
            arg.clear();
        } else {
            arg.push_back(char(data[i]));
        }
    }
    if (size > 1 && cfg.program_args.size() < kMaxArgs) cfg.program_args.push_back(arg);

    std::string out, err;
    sim::MachineState start, end;
    fuzz::MemoryGuard guard;
    int st = sim::run(cfg, [&](const char* s, size_t n) { out.append(s, n); }, &err, &start, &end);
    guard.expect_only(kImageAt, IMAGE_BUF_SIZE, "the program");
    if (!known_status(st)) fuzz::fail("exit status %d", st);
    // Exactly the lines the program refuses end with the command-line status.
    std::vector<std::string> argv_s = {"ZORIM.EXE"};
    argv_s.insert(argv_s.end(), cfg.program_args.begin(), cfg.program_args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    bool refused = cmdline_fault(int(argv_s.size()), argv.data(), nullptr).arg != 0;
    if (refused != (st == EXIT_CMDLINE)) fuzz::fail("command line %s but exit status %d", refused ? "refused" : "taken", st);
    // The line starts a line of its own: after a line end when the transcript has none.
    const size_t said_at = !err.empty() && err[0] == '\n' ? 1 : 0;
    if (refused && err.compare(said_at, 20, "zorim-sim: argument ") != 0) fuzz::fail("no line names the refused argument");
    if (st == sim::SIM_NO_KEY) return 0;  // stopped inside a key wait: no clean-up by design
    if (!(start == end)) fuzz::fail("the timer tick was not put back");
    if (out.size() < 4 || out.compare(out.size() - 4, 4, "\x1b[0m") != 0) fuzz::fail("the colours were not reset");
    return 0;
}
