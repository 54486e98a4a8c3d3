// Helpers for end-to-end runs of the zorim-sim executable and the pieces of
// the screen that every run shares.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "firmware.h"

namespace e2e {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `exe args...` in `cwd`, with no standard input, capturing both outputs.
#ifdef _WIN32
// UTF-8 to UTF-16, as Windows takes names and command lines.
inline std::wstring wide_text(const std::string& s)
{
    std::wstring w(s.size(), L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), int(w.size()));
    w.resize(n > 0 ? size_t(n) : 0);
    return w;
}

// The outputs as the program wrote them (CR LF kept); the command line goes
// to Windows as UTF-16.
inline Outcome run_exe_raw(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                           unsigned limit_s = 120)
{
    Outcome r;
    std::string out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
    // Arguments quoted as Windows' C library splits them.
    auto quoted = [](const std::string& a) {
        std::string q = "\"";
        size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
            slashes = 0;
            q += c;
        }
        q.append(slashes * 2, '\\');
        return q + "\"";
    };
    std::string line = quoted(exe);
    for (const std::string& a : args) line += " " + quoted(a);
    std::wstring wline = wide_text(line);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto file = [&](const std::string& name, DWORD access, DWORD how) {
        return CreateFileW(wide_text(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, how, 0,
                           nullptr);
    };
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = file("NUL", GENERIC_READ, OPEN_EXISTING);
    si.hStdOutput = file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    si.hStdError = file(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION pi{};
    // Wine's process start fails now and then on a loaded machine before the
    // program runs at all; that is retried, and said if it persists.
    DWORD start_error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (CreateProcessW(wide_text(exe).c_str(), wline.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           wide_text(cwd).c_str(), &si, &pi)) {
            start_error = 0;
            break;
        }
        start_error = GetLastError();
        Sleep(200);
    }
    if (start_error == 0) {
        if (WaitForSingleObject(pi.hProcess, limit_s * 1000) == WAIT_TIMEOUT) {
            TerminateProcess(pi.hProcess, 124);
            WaitForSingleObject(pi.hProcess, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.status = int(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) CloseHandle(h);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    if (start_error != 0) r.err += "\n(" + exe + " did not start: error " + std::to_string(start_error) + ")";
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return r;
}

inline Outcome run_exe(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                       unsigned limit_s = 120)
{
    Outcome r = run_exe_raw(exe, args, cwd, limit_s);
    // Text output ends its lines with CR LF here; the transcripts compare without.
    auto lf = [](const std::string& s) {
        std::string t;
        for (size_t i = 0; i < s.size(); ++i)
            if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) t += s[i];
        return t;
    };
    r.out = lf(r.out);
    r.err = lf(r.err);
    return r;
}
#else
// A run is ended after `limit_s` seconds (two minutes unless told), and says
// so: a test of an input that could block fails instead of hanging.
inline Outcome run_exe(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                       unsigned limit_s = 120)
{
    Outcome r;
    std::string out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
    pid_t pid = fork();
    if (pid == 0) {
        alarm(limit_s);  // SIGALRM, 142
        if (chdir(cwd.c_str()) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    if (WIFSIGNALED(st) && WTERMSIG(st) == SIGALRM)
        r.err += "\n(the run did not end within " + std::to_string(limit_s) + " s)";
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return r;
}

#endif

inline Outcome run_sim(const std::vector<std::string>& args, const std::string& cwd, unsigned limit_s = 120)
{
    return run_exe(ZORIM_SIM_PATH, args, cwd, limit_s);
}

// A fresh scratch directory for one test.
inline std::string scratch_dir(const std::string& name)
{
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("zorim-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

// ---- the screen ----------------------------------------------------------------

const std::string ESC = "\x1b";
const std::string CLS = ESC + "[2J";
const std::string RESET = ESC + "[0m";
const std::string RED = "\a" + RESET + ESC + "[41m";

// Start-up up to the update sequence's banner, DOS 6.22.
inline std::string startup()
{
    return CLS + "\n\tNow running MS-DOS Ver.6.22" + RESET + CLS +
           "\n\t-----------(ZORIM.EXE Ver.1.08A)-----------------"
           "\n\tTALVORN DVD-ROM Firmware Update Program for K2--K4"
           "\n\t-------------------------------------------------";
}

// The common clean-up's bytes.
inline std::string cleanup() { return RESET; }

inline std::string not_present() { return RED + " --> Error : CD-ROM Drive not present" + RESET; }

// ---- the update sequence: files, screen, trace -----------------------------
// In a namespace of its own, so that the test files' own short names stay free.
namespace seq {

inline void put_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void put_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    put_file(path, std::string(bytes.begin(), bytes.end()));
}

inline std::vector<uint8_t> bytes_of(const std::string& path)
{
    std::string s = slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A firmware image of a CPU type; the vendor bytes are those of the emulated
// drive's sample ROM (" 2004-06-01").
inline std::vector<uint8_t> image(int cpu, const std::string& revision, uint32_t seed)
{
    fw::RomSpec spec;
    spec.cpu = cpu;
    spec.revision = revision;
    spec.seed = seed;
    return fw::make_rom(spec);
}

// The whole 512 KiB flash of a drive that holds `rom` (erased beyond it).
inline std::vector<uint8_t> flash_of(const std::vector<uint8_t>& rom)
{
    std::vector<uint8_t> f(0x80000, 0xFF);
    std::copy(rom.begin(), rom.end(), f.begin());
    return f;
}

inline std::string cpu_id(int cpu) { return fw::CPU[cpu].cpu_id; }

// The 15 INQUIRY bytes 32-46 of a drive whose firmware has this revision.
inline std::string revision_field(const std::string& revision)
{
    std::string r = revision;
    r.resize(4, ' ');
    return r + " 2004-06-01";
}

// The identification line of drive_chk, and the line break behind it.
inline std::string inquiry_line(const std::string& rev15)
{
    return "\n\t>>> Inquiry Data : TALVORN  DVD-ROM QX-7720  " + rev15.substr(0, 5) + " " + rev15.substr(5, 10) +
           " <<<\n";
}

inline std::string present(const std::string& revision)
{
    return "\n\tPresent Drive Firmware Revision" + inquiry_line(revision_field(revision));
}

const std::string UPDATE_MODE = "\n\tNow update mode setup executing... ";
const std::string UPDATE_MODE_OK = UPDATE_MODE + " --> Complete";
const std::string ROM_CHECK = "\n\tNow rom contents checking... ";
const std::string ROM_OK = ROM_CHECK + "--> Complete";
const std::string TRANSFER = "\n\tNow data transfering...";
const std::string FLASH = "\n\tNow code updating...";
const std::string FLASH_OK = FLASH + "--> Complete" + "\n\tNow waiting.....";
const std::string FINISHED = "\n\tDVD-ROM drive rom upgrade completely finished.";
// The closing line of a verify-only run that found no difference.
const std::string VERIFIED = "\n\tDVD-ROM drive rom verification finished without error.";
const std::string NEW_REVISION = "\n\tNew Drive Firmware Revision";
const std::string DUMP_WRITTEN = "\n\tData Write to ROMREAD.DAT";
const std::string DUMP_NOT_OPENED = "\n\tFile Open Error !";

inline std::string loading(const std::string& file)
{
    return "\n\tNow update hexa file loading... (" + file + ") " + RESET + "\n\tData Read from " + file;
}

inline std::string loaded(const std::string& file, const std::string& hex_cpu, const std::string& rom_cpu)
{
    return loading(file) + "--> Complete" + "\n\tHEX = " + hex_cpu + " : ROM = " + rom_cpu;
}

// From the direct path's identification to the identity line of a matching file.
inline std::string up_to_load(const std::string& revision, const std::string& file, int cpu)
{
    return present(revision) + UPDATE_MODE_OK + ROM_OK + loaded(file, cpu_id(cpu), cpu_id(cpu));
}

// "%x " for the blocks 0 to last.
inline std::string block_numbers(int last)
{
    std::string s;
    char b[16];
    for (int i = 0; i <= last; ++i) {
        std::snprintf(b, sizeof b, "%x ", i);
        s += b;
    }
    return s;
}

inline int last_block(int cpu) { return cpu == 0 ? 8 : 4; }

inline std::string transfer_ok(int cpu) { return TRANSFER + block_numbers(last_block(cpu)) + "--> Complete"; }

inline std::string verify_refused(int cpu)
{
    return cpu == 0 ? "\nIn this drive's CPU type(HD64F3064F), Verify Function is not supported."
                    : "\nIn this drive's CPU type(HD64F3048F), Verify Function is not supported.";
}

// A ROM in which no CPU type is recognised: a wrong CPU identity in the type 2
// area, and a short text at 0x2000. Its drive shows the revision "1.00" of its settings.
inline std::vector<uint8_t> unknown_rom()
{
    std::vector<uint8_t> rom = image(2, "1.00", 1);
    const std::string cpu = "HITACHI H8_3062X";
    std::copy(cpu.begin(), cpu.end(), rom.begin() + 0x1010);
    const std::string text = "NO IDENTITY HERE";
    std::copy(text.begin(), text.end(), rom.begin() + 0x2000);
    rom[0x2000 + text.size()] = 0x00;
    return rom;
}

inline std::string unknown_rom_drive() { return inquiry_line("1.00           "); }

// A forced run (/Z) on the drive of unknown_rom(), up to the end of the load's
// identity check. No image size is known, so nothing is loaded.
inline std::string forced_past_unknown_rom()
{
    return "\n\tPresent Drive Firmware Revision" + unknown_rom_drive() + UPDATE_MODE_OK + ROM_CHECK +
           "\n\tTALVORN DVD-K35AHITACHI H8_3062X" + "\n\tNO IDENTITY HERE" + "--> ROM Mark Error" + RED +
           "\n\tCPU type of this drive is not supported by this program." + RESET + loading("FW.HEX") +
           "\n\tHex & ROM Mismatch Error (cpu_type illegal)!";
}

// ---- verification ----

struct VerifyBlock {
    uint32_t offset, len;
};
constexpr VerifyBlock VERIFY_BLOCKS[8] = {
    {0x00000, 0x0400}, {0x00400, 0x0400}, {0x00800, 0x0400}, {0x00C00, 0x0400},
    {0x01000, 0x7000}, {0x08000, 0x8000}, {0x10000, 0x8000}, {0x18000, 0x8000},
};

// The sum a verify line shows for `data` (ROM order): a 16-bit wrapping sum of
// little-endian words. Verify block 1 leaves out its first 0x70 words under CPU
// type 2 and its first 0x28 under the others; blocks 2 and 3 under types other
// than 2 count every word as 0xFFFF.
inline uint16_t verify_sum(int cpu, int blk, const std::vector<uint8_t>& data)
{
    const VerifyBlock& b = VERIFY_BLOCKS[blk];
    uint32_t skip_words = blk == 1 ? (cpu == 2 ? 0x70 : 0x28) : 0;
    bool blank = cpu != 2 && (blk == 2 || blk == 3);
    uint16_t sum = 0;
    for (uint32_t w = skip_words; w < b.len / 2; ++w) {
        uint32_t at = b.offset + 2 * w;
        sum = uint16_t(sum + (blank ? 0xFFFF : data[at] | data[at + 1] << 8));
    }
    return sum;
}

// A check of verify_sum and of the program alike that does not lean on
// VERIFY_BLOCKS: 128 KiB of zeros with marker words at places written out by
// hand, and the sums each block shows, added up by hand. Each block's first
// word is 0x8000 + (block + 1) and its last (block + 1) << 8, so a block read
// at the wrong offset or length takes a neighbour's marker or loses its own;
// words at 0x44E, 0x450, 0x4DE and 0x4E0 (0x0100, 0x1000, 0x0001, 0x0010)
// sit on either side of block 1's skipped start (0x50 bytes, or 0xE0 under
// CPU type 2). Block 1's first word is skipped; blank blocks count 0x200
// words of 0xFFFF: 0x200 * 0xFFFF = 0x1FFE00, shown as FE00.
inline std::vector<uint8_t> verify_marker_rom()
{
    std::vector<uint8_t> rom(0x20000, 0x00);
    const uint32_t first[8] = {0x00000, 0x00400, 0x00800, 0x00C00, 0x01000, 0x08000, 0x10000, 0x18000};
    const uint32_t last[8] = {0x003FE, 0x007FE, 0x00BFE, 0x00FFE, 0x07FFE, 0x0FFFE, 0x17FFE, 0x1FFFE};
    for (uint8_t b = 0; b < 8; ++b) {
        rom[first[b]] = uint8_t(b + 1);  // little-endian: low byte first
        rom[first[b] + 1] = 0x80;
        rom[last[b] + 1] = uint8_t(b + 1);
    }
    rom[0x044F] = 0x01;
    rom[0x0451] = 0x10;
    rom[0x04DE] = 0x01;
    rom[0x04E0] = 0x10;
    return rom;
}
// CPU type 2: block 1 counts 0x4E0 and its last word (0x0010 + 0x0200).
inline constexpr uint16_t VERIFY_MARKER_SUMS_TYPE2[8] = {0x8101, 0x0210, 0x8303, 0x8404,
                                                          0x8505, 0x8606, 0x8707, 0x8808};
// The other types: block 1 counts 0x450, 0x4DE, 0x4E0 and its last word
// (0x1000 + 0x0001 + 0x0010 + 0x0200); blocks 2 and 3 are blank.
inline constexpr uint16_t VERIFY_MARKER_SUMS_OTHERS[8] = {0x8101, 0x1211, 0xFE00, 0xFE00,
                                                           0x8505, 0x8606, 0x8707, 0x8808};

// The verify lines. One verdict per verify block read: 'c' complete, 'e' error,
// 'r' the red read error (nothing after it).
inline std::string verify_lines(int cpu, const std::vector<uint8_t>& rom, const std::vector<uint8_t>& hex,
                                const std::string& verdicts)
{
    std::string s;
    char line[160];
    for (size_t blk = 0; blk < verdicts.size(); ++blk) {
        if (verdicts[blk] == 'r') {
            std::snprintf(line, sizeof line, " %02lxh : Buffer Read Error", (unsigned long)blk);
            return s + RED + line + RESET;
        }
        std::snprintf(line, sizeof line, "\n\tBlock %d : ROM SUM = %04xh : HEX SUM = %04xh : %s", int(blk),
                      verify_sum(cpu, int(blk), rom), verify_sum(cpu, int(blk), hex),
                      verdicts[blk] == 'c' ? "Verify complete." : "Verify error occurs. ");
        s += line;
    }
    return s;
}

// ---- ROMREAD.DAT ----

// The dump file of `blocks` blocks of 32 KB of `rom` from offset 0, without
// the block `missing` (-1: none).
inline std::string dump_file(const std::vector<uint8_t>& rom, int blocks, int missing = -1)
{
    std::string s;
    char rec[80];
    for (uint32_t at = 0; at < uint32_t(blocks) * 0x8000; at += 0x10) {
        if (int(at / 0x8000) == missing) continue;
        int n = std::snprintf(rec, sizeof rec, "\r\n%08X : ", at);
        s.append(rec, size_t(n));
        for (int k = 0; k < 16; ++k) {
            std::snprintf(rec, sizeof rec, "%02X ", rom[at + k]);
            s += rec;
        }
    }
    return s;
}

// ---- the packet trace ----

// The trace's lines without their time stamps.
inline std::vector<std::string> trace_commands(const std::string& text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // written as text on Windows
        size_t sp = line.find(' ');
        lines.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
        from = end + 1;
    }
    return lines;
}

// One trace line (time stamp left out) of a command to the drive at /3.
inline std::string command(const std::vector<uint8_t>& pkt, unsigned limit, unsigned in, unsigned out,
                           unsigned st = 0x50, unsigned err = 0x00)
{
    std::string s = "pos=3 pkt=";
    char b[64];
    for (size_t i = 0; i < 12; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", i < pkt.size() ? pkt[i] : 0);
        s += b;
    }
    std::snprintf(b, sizeof b, " limit=%x in=%u out=%u st=%02x err=%02x", limit, in, out, st, err);
    return s + b;
}

inline std::string inquiry_cmd() { return command({0x12, 0, 0, 0, 0x60}, 0x60, 96, 0); }

inline std::string update_mode_cmd(unsigned st = 0x50, unsigned err = 0x00)
{
    return command({0x3B, 0x01, 0x30}, 0x800, 0, 0, st, err);
}

inline std::string flash_cmd(unsigned st = 0x51, unsigned err = 0x60)
{
    return command({0x3B, 0x01, 0x42}, 0x800, 0, 0, st, err);
}

// READ BUFFER of the ROM: offset and length, 24 bits each.
inline std::string read_cmd(uint32_t off, uint32_t len, unsigned st = 0x50, unsigned err = 0x00)
{
    return command({0x3C, 0x01, 0x80, uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off), uint8_t(len >> 16),
                    uint8_t(len >> 8), uint8_t(len)},
                   0x8000, len, 0, st, err);
}

// Image block k of a CPU type, as the drive takes it. A CHECK ending (a
// check= fault) comes before any data.
inline std::string write_cmd(int cpu, int k, unsigned st = 0x50, unsigned err = 0x00)
{
    uint32_t off = uint32_t(k) * 0x8000;
    uint32_t len = k == last_block(cpu) ? 0x1000 : 0x8000;
    return command({0x3B, 0x01, 0xFF, uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off), 0, uint8_t(len >> 8)},
                   k == 4 ? 0x1000 : 0x8000, 0, st & 1 ? 0 : len, st, err);
}

// Identification, update mode and the ROM identity read that begin every update.
inline std::vector<std::string> opening_cmds() { return {inquiry_cmd(), update_mode_cmd(), read_cmd(0, 0x8000)}; }

inline std::vector<std::string> transfer_cmds(int cpu)
{
    std::vector<std::string> v;
    for (int k = 0; k <= last_block(cpu); ++k) v.push_back(write_cmd(cpu, k));
    return v;
}

inline std::vector<std::string> verify_cmds(size_t blocks)
{
    std::vector<std::string> v;
    for (size_t b = 0; b < blocks; ++b) v.push_back(read_cmd(VERIFY_BLOCKS[b].offset, VERIFY_BLOCKS[b].len));
    return v;
}

// The parts one after another.
inline std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const std::vector<std::string>& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ---- a run on a drive at /3 ----

// A scratch directory with a drive at /3 whose whole flash is written to
// flash.bin, and whose commands go to trace.txt.
class DriveRun {
public:
    explicit DriveRun(const std::string& name) : dir_(scratch_dir(name)) {}
    ~DriveRun() { std::filesystem::remove_all(dir_); }
    DriveRun(const DriveRun&) = delete;
    DriveRun& operator=(const DriveRun&) = delete;

    std::string path(const std::string& file) const { return dir_ + "/" + file; }

    // `settings`: further drive settings; `option`: the program's option, if any,
    // before the file FW.HEX.
    Outcome run(const std::string& settings, const std::string& option = "")
    {
        std::string drive = "3:rom-out=flash.bin";
        if (!settings.empty()) drive += "," + settings;
        std::vector<std::string> args = {"--drive", drive, "--trace", "trace.txt", "--", "/3"};
        if (!option.empty()) args.push_back(option);
        args.push_back("FW.HEX");
        return run_sim(args, dir_);
    }

    std::vector<std::string> trace() const { return trace_commands(slurp(path("trace.txt"))); }
    std::vector<uint8_t> flash() const { return bytes_of(path("flash.bin")); }

private:
    std::string dir_;
};

}  // namespace seq
}  // namespace e2e
