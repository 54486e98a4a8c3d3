// The fault matrix: a whole update-and-verify run with a ROM dump ("/3 /H",
// CPU type 2, 22 packet commands when nothing fails) against an emulated drive
// that fails one command in one way: it never leaves busy, refuses the packet,
// vanishes, ends with CHECK, moves less data than asked, or asks for the packet
// late (in fast mode "/F", which allows no dump: 18 commands); and whole runs
// with odd data blocks, with more data than asked, with error bits beside the
// sense key, and with a drive that reports its reset after the flash. Every
// case runs the whole program on the virtual PC and checks the same promises:
//   - the exit status and the message of the step that failed;
//   - the flash command goes out only after all five blocks were taken whole,
//     and a failed transfer leaves the drive's flash as it was;
//   - the success line comes only from a verification that passed;
//   - the common clean-up ran: interrupt 08h and the PIT divisor are back as
//     found and the colours are reset at the very end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CONST.h"
#include "e2e_util.h"
#include "firmware.h"
#include "sim.h"

namespace {

using e2e::RESET;

const std::string SUCCESS = "\n\tDVD-ROM drive rom upgrade completely finished.";
const std::string NOT_PRESENT = " --> Error : CD-ROM Drive not present";
const std::string TRANSFER = "\n\tNow data transfering...";
const std::string FLASHING = "\n\tNow code updating...";
const std::string FLASH_PACKET = "pkt=3b 01 42";
const std::string WRITE_PACKET = "pkt=3b 01 ff";

constexpr int kCommands = 22;  // of a clean run

// What each command of a clean run belongs to, in order.
enum class Step { Identify, UpdateMode, RomId, Block, Flash, Verify, Dump, FinalId };
struct Command {
    Step step;
    int n;  // block number of a transfer, verification or dump read
};
constexpr Command kRun[kCommands] = {
    {Step::Identify, 0}, {Step::UpdateMode, 0}, {Step::RomId, 0},  {Step::Block, 0},   {Step::Block, 1},
    {Step::Block, 2},    {Step::Block, 3},      {Step::Block, 4},  {Step::Flash, 0},   {Step::Verify, 0},
    {Step::Verify, 1},   {Step::Verify, 2},     {Step::Verify, 3}, {Step::Verify, 4},  {Step::Verify, 5},
    {Step::Verify, 6},   {Step::Verify, 7},     {Step::Dump, 0},   {Step::Dump, 1},    {Step::Dump, 2},
    {Step::Dump, 3},     {Step::FinalId, 0},
};
// The same run in fast mode: no dump.
constexpr int kFastCommands = 18;
constexpr Command command_of_fast_run(int k) { return k < kFastCommands ? kRun[k - 1] : Command{Step::FinalId, 0}; }

// What the drive's flash holds after the run.
enum class Flash { Old, New, Either };

struct Case {
    std::string name;
    std::string fault;    // drive settings
    int status;           // exit status
    std::string message;  // the transcript holds it
    bool finished;        // the success line is shown
    Flash flash;
    std::string option = "/H";
    int cpu = 2;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " (" << c.fault << ")"; }

std::string hex2(int v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02x", v);
    return b;
}

std::string blocks_up_to(int last)
{
    std::string s;
    for (int i = 0; i <= last; ++i) s += std::to_string(i) + " ";
    return s;
}

Case done(const std::string& name, const std::string& fault);

// The outcome when command `k` (1-based) of the run fails. Without CHECK (the
// drive stays busy, refuses it or has vanished) the drive stays that way, so
// every later command fails as well; with CHECK 3/11/00 (`checked`) that
// command alone fails, before it has any effect.
Case failed_at(const std::string& name, int k, const std::string& fault, bool checked, Command c)
{
    Case r{name + (k < 10 ? "0" : "") + std::to_string(k), fault, 0, "", false, Flash::Old};
    switch (c.step) {
    case Step::Identify:
        r.status = EXIT_NO_TARGET;
        r.message = NOT_PRESENT;
        break;
    case Step::UpdateMode:
        r.status = EXIT_UPDATE_MODE;
        r.message = std::string(" --> Failed --> Error : Sense Key = ") + (checked ? "3" : "0");
        break;
    case Step::RomId:
        r.status = EXIT_ROM_ID;
        r.message = "--> ROM Mark Error";
        break;
    case Step::Block:
        r.status = EXIT_TRANSFER;
        r.message = TRANSFER + blocks_up_to(c.n);
        break;
    case Step::Flash:
        r.status = EXIT_FLASH;
        if (checked) {
            r.message = "\n\tUpdate operation fail. 03-11-00";
        } else {
            // A drive that vanishes has taken the flash command: its flash is its own affair.
            r.message = FLASHING;
            r.flash = Flash::Either;
        }
        break;
    case Step::Verify:
        r.status = EXIT_VERIFY;
        r.message = " " + hex2(c.n) + "h : Buffer Read Error";
        r.flash = Flash::New;
        break;
    case Step::Dump:
        // The update is done and verified; the dump is incomplete (and without
        // CHECK the drive is lost for the final identification too: the first
        // failure counts).
        r.status = EXIT_DUMP;
        r.message = " " + hex2(c.n) + " : Buffer Read Error";
        r.finished = true;
        r.flash = Flash::New;
        break;
    case Step::FinalId:
        r.status = EXIT_GONE;
        r.message = "\n\tNew Drive Firmware Revision" + e2e::RED + NOT_PRESENT;
        r.finished = true;
        r.flash = Flash::New;
        break;
    }
    return r;
}

Case lost_at(const std::string& kind, int k, const std::string& fault)
{
    return failed_at(kind + "_at_", k, fault, false, kRun[k - 1]);
}

Case checked_at(int k)
{
    return failed_at("check_command_", k, "check=command@" + std::to_string(k) + ":3/11/00", true, kRun[k - 1]);
}

// In fast mode the packet of command `k` and of every later one goes out
// before the drive asks for it, and is lost.
Case fast_packet_lost_at(int k)
{
    Case c = failed_at("fast_drq_late_at_", k, "drq-us=50@" + std::to_string(k), false, command_of_fast_run(k));
    c.option = "/F";
    return c;
}

// From data command `k` on, every data command moves `by` bytes fewer than
// asked and ends cleanly. A short ROM identity read is a read error whose data
// still names the CPU, as with CHECK; the first short block then stops the
// transfer. A short INQUIRY shows blanks for what it did not deliver.
Case short_from(int k, int by)
{
    const Command c = kRun[k - 1];
    const std::string name = std::string("short_from_") + (k < 10 ? "0" : "") + std::to_string(k);
    const std::string fault = "short=" + std::to_string(by) + "@" + std::to_string(k);
    switch (c.step) {
    case Step::Identify:
    case Step::RomId:
        return {name, fault, EXIT_TRANSFER, TRANSFER + "0 ", false, Flash::Old};
    case Step::FinalId: {
        Case d = done(name, fault);
        d.message += std::string(12, ' ') + " <<<";
        return d;
    }
    default: return failed_at("short_from_", k, fault, false, c);
    }
}

const Case kDone{"", "", EXIT_DONE, "\n\tNew Drive Firmware Revision\n\t>>> Inquiry Data : TALVORN  DVD-ROM QX-7720  1.10",
                 true, Flash::New};

Case done(const std::string& name, const std::string& fault)
{
    Case c = kDone;
    c.name = name;
    c.fault = fault;
    return c;
}

std::vector<Case> matrix()
{
    std::vector<Case> v;
    for (int k = 1; k <= kCommands; ++k) v.push_back(lost_at("busy", k, "busy=" + std::to_string(k)));
    for (int k = 1; k <= kCommands; ++k) v.push_back(lost_at("refuse", k, "refuse=" + std::to_string(k)));
    // vanish=N: the drive stops answering once its N-th command has ended, so
    // the next command finds it gone (a command without data already notices
    // it while polling for its own end).
    for (int k = 2; k <= kCommands; ++k) v.push_back(lost_at("vanish", k, "vanish=" + std::to_string(k - 1)));
    v.push_back(done("vanish_after_last", "vanish=" + std::to_string(kCommands)));

    // CHECK, at every command that the drive can be told to fail.
    v.push_back({"check_inquiry", "check=inquiry:5/24/00", EXIT_NO_TARGET, NOT_PRESENT, false, Flash::Old});
    v.push_back({"check_update_mode", "check=update-mode:2/04/01", EXIT_UPDATE_MODE,
                 " --> Failed --> Error : Sense Key = 2", false, Flash::Old});
    // A read at offset 0 comes three times: the ROM identity check (its data
    // still arrives, so the check passes), the first verify block and the first
    // dump read. Each read also with error bits beside the sense key.
    for (const std::string bits : {"", ",err-bits=4"}) {
        const std::string name = bits.empty() ? "check_" : "err_bits_";
        v.push_back({name + "read_0", "check=read@0:3/11/00" + bits, EXIT_VERIFY, " 00h : Buffer Read Error", false,
                     Flash::New});
        const unsigned verify_at[] = {0x400, 0x800, 0xC00, 0x1000, 0x8000, 0x10000, 0x18000};
        for (int b = 1; b <= 7; ++b) {
            char what[32];
            std::snprintf(what, sizeof what, "read@%x", verify_at[b - 1]);
            v.push_back({name + "verify_block_" + std::to_string(b), std::string("check=") + what + ":3/11/00" + bits,
                         EXIT_VERIFY, " " + hex2(b) + "h : Buffer Read Error", false, Flash::New});
        }
    }
    for (int b = 0; b <= 4; ++b)
        v.push_back({"check_block_" + std::to_string(b), "check=write@" + std::to_string(b) + ":3/0c/00",
                     EXIT_TRANSFER, TRANSFER + blocks_up_to(b), false, Flash::Old});
    v.push_back({"check_flash_code", "check=flash:4/80/00", EXIT_FLASH, "\n\tUpdate Code is not correct.", false,
                 Flash::Old});
    v.push_back({"check_flash_media", "check=flash:3/0c/02", EXIT_FLASH, "\n\tUpdate operation fail. 03-0C-02", false,
                 Flash::Old});
    v.push_back({"check_flash_and_sense", "check=flash:3/0c/02,check=sense:5/20/00", EXIT_FLASH, FLASHING, false,
                 Flash::Old});
    // Any other sense key after the flash command fails it, below UNIT
    // ATTENTION and above it alike.
    const struct {
        const char* key;
        const char* sense;
        const char* shown;
    } flash_senses[] = {{"1", "1/17/01", "01-17-01"}, {"2", "2/04/00", "02-04-00"}, {"5", "5/24/00", "05-24-00"},
                        {"7", "7/27/00", "07-27-00"}, {"b", "b/47/00", "0B-47-00"}, {"e", "e/1d/00", "0E-1D-00"}};
    for (const auto& f : flash_senses)
        v.push_back({std::string("check_flash_sense_key_") + f.key, std::string("check=flash:") + f.sense, EXIT_FLASH,
                     std::string("\n\tUpdate operation fail. ") + f.shown, false, Flash::Old});
    // Where no verification follows (CPU type 3, of the matrix's five blocks),
    // only the flash command's own end tells a failed update.
    Case unverified{"check_flash_miscompare_cpu3", "check=flash:e/1d/00", EXIT_FLASH,
                    "\n\tUpdate operation fail. 0E-1D-00", false, Flash::Old};
    unverified.cpu = 3;
    v.push_back(unverified);
    // UNIT ATTENTION is how a drive ends a good flash command, so it passes;
    // here the drive programmed nothing, and the verification catches it.
    v.push_back({"check_flash_unit_attention", "check=flash:6/29/00", EXIT_VERIFY, "Verify error occurs.", false,
                 Flash::Old});
    // A clean run sends no REQUEST SENSE.
    v.push_back(done("check_sense_unused", "check=sense:5/20/00"));

    // Odd data blocks in every data command: moved exactly, so the run succeeds.
    for (unsigned chunk : {1u, 3u, 333u, 0x0FFFu, 0x7FFFu})
        v.push_back(done("chunk_" + std::to_string(chunk), "chunk=" + std::to_string(chunk)));
    for (int k = 1; k <= kCommands; ++k) v.push_back(checked_at(k));

    // More data than asked: the very first command, INQUIRY, offers it; the
    // transport drops the excess and fails the command.
    for (unsigned extra : {1u, 2u, 0x20u, 0x8000u})
        v.push_back({"overrun_" + std::to_string(extra), "overrun=" + std::to_string(extra), EXIT_NO_TARGET,
                     NOT_PRESENT, false, Flash::Old});
    // From a later command on: the ROM identity read (its data still names the
    // CPU, but then the first image block asks for more than it has), the first
    // verify read, the first dump read, the final identification.
    v.push_back({"overrun_from_rom_read", "overrun=2@3", EXIT_TRANSFER, TRANSFER + "0 ", false, Flash::Old});
    v.push_back({"overrun_from_block_0", "overrun=2@4", EXIT_TRANSFER, TRANSFER + "0 ", false, Flash::Old});
    v.push_back({"overrun_from_verify", "overrun=32@10", EXIT_VERIFY, " 00h : Buffer Read Error", false,
                 Flash::New});
    v.push_back({"overrun_from_dump", "overrun=1@18", EXIT_DUMP, " 03 : Buffer Read Error", true, Flash::New});
    v.push_back({"overrun_at_final_identification", "overrun=1@22", EXIT_GONE,
                 "\n\tNew Drive Firmware Revision" + e2e::RED + NOT_PRESENT, true, Flash::New});

    // Less data than asked, from each data command on (INQUIRY: 36 bytes of 96).
    for (int k = 1; k <= kCommands; ++k) {
        Step st = kRun[k - 1].step;
        if (st == Step::UpdateMode || st == Step::Flash) continue;
        v.push_back(short_from(k, st == Step::Identify || st == Step::FinalId ? 60 : 1));
    }

    // A drive slow to ask for the packet: in fast mode the packet is lost and
    // the command fails, however it would have ended; otherwise the program
    // waits for it and the run succeeds.
    for (int k = 1; k <= kFastCommands; ++k) v.push_back(fast_packet_lost_at(k));
    for (int k = 1; k <= kCommands; ++k)
        v.push_back(done("drq_late_from_" + std::to_string(k), "drq-us=2000@" + std::to_string(k)));

    // Error bits beside the sense key. The flash command's UNIT ATTENTION
    // still means done; any other sense still fails.
    for (const char* bits : {"1", "4", "c", "f"})
        v.push_back(done(std::string("err_bits_flash_") + bits, std::string("err-bits=") + bits));
    v.push_back({"err_bits_flash_media", "check=flash:3/0c/02,err-bits=4", EXIT_FLASH,
                 "\n\tUpdate operation fail. 03-0C-02", false, Flash::Old});
    v.push_back({"err_bits_flash_unit_attention", "check=flash:6/29/00,err-bits=5", EXIT_VERIFY,
                 "Verify error occurs.", false, Flash::Old});

    // A drive that ends the flash cleanly and reports its reset on the next
    // command (the first verify read): that command is sent once more.
    for (int cpu : {1, 2}) {
        Case c = done("ua_after_flash_cpu" + std::to_string(cpu), "ua-after-flash");
        c.cpu = cpu;
        v.push_back(c);
    }
    v.push_back(done("ua_after_flash_err_bits", "ua-after-flash,err-bits=4"));
    return v;
}

std::vector<uint8_t> rom(const char* revision, uint32_t seed, int cpu = 2)
{
    fw::RomSpec spec;
    spec.cpu = cpu;
    spec.revision = revision;
    spec.seed = seed;
    return fw::make_rom(spec);
}

// The parameter list length (packet bytes 6-8) of a trace line.
unsigned packet_length(const std::string& line)
{
    const size_t p = line.find("pkt=") + 4;
    return unsigned(std::stoul(line.substr(p + 18, 2) + line.substr(p + 21, 2) + line.substr(p + 24, 2), nullptr, 16));
}

// The run's directory is the working directory while the program runs: the
// dump file goes there.
class FaultMatrix : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        dir_ = e2e::scratch_dir("fault-" + GetParam().name);
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        std::ofstream("UPDATE.HEX", std::ios::binary) << fw::single_hex(rom("1.10", 7, GetParam().cpu), 16);
    }
    void TearDown() override
    {
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
    }

    std::vector<std::string> trace() const
    {
        std::vector<std::string> lines;
        std::ifstream in(dir_ + "/trace.txt");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    std::vector<uint8_t> flash_start() const
    {
        std::string f = e2e::slurp(dir_ + "/flash.bin");
        return std::vector<uint8_t>(f.begin(), f.begin() + std::min<size_t>(f.size(), fw::SMALL_IMAGE));
    }

    std::string dir_;
    std::filesystem::path old_cwd_;
};

TEST_P(FaultMatrix, FailsAtTheFaultAndCleansUp)
{
    const Case& c = GetParam();
    sim::SimResult r = sim::run_sim({"--drive", "3:cpu=" + std::to_string(c.cpu) + ",rom-out=flash.bin," + c.fault,
                                     "--trace", "trace.txt", "--", "/3", c.option, "UPDATE.HEX"});

    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << "missing: " << c.message << "\n" << r.out;
    EXPECT_EQ(r.out.find(SUCCESS) != std::string::npos, c.finished) << r.out;
    if (c.status == EXIT_TRANSFER) {
        EXPECT_EQ(r.out.substr(r.out.find(c.message) + c.message.size()).find('\n'), std::string::npos)
            << "a failed block ends the run without a further message";
    }

    // The flash command only after all five blocks were taken whole, each
    // ending well.
    std::vector<std::string> lines = trace();
    int blocks_taken = 0;
    bool flash_sent = false;
    for (const std::string& l : lines) {
        if (l.find(WRITE_PACKET) != std::string::npos && l.find("st=50 ") != std::string::npos &&
            l.find(" out=" + std::to_string(packet_length(l)) + " ") != std::string::npos)
            ++blocks_taken;
        if (l.find(FLASH_PACKET) != std::string::npos) {
            flash_sent = true;
            EXPECT_EQ(blocks_taken, 5) << "flash command after an incomplete transfer";
        }
    }
    const bool failed_before_flash = c.status >= EXIT_NO_TARGET && c.status <= EXIT_TRANSFER;
    if (failed_before_flash) {
        EXPECT_FALSE(flash_sent);
    }

    const std::vector<uint8_t> flash = flash_start();
    if (c.flash == Flash::Old) {
        EXPECT_TRUE(flash == rom("1.00", 1, c.cpu)) << "the drive's flash changed";
    } else if (c.flash == Flash::New) {
        EXPECT_TRUE(flash == rom("1.10", 7, c.cpu)) << "the drive's flash lacks the new image";
    }

    // The common clean-up.
    EXPECT_TRUE(r.end == r.start) << "interrupt 08h or the PIT divisor not restored";
    EXPECT_EQ(r.end.pit_divisor, 0);
    ASSERT_GE(r.out.size(), RESET.size());
    EXPECT_EQ(r.out.substr(r.out.size() - RESET.size()), RESET) << "the colours are not reset at the end";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(matrix()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// The matrix assumes the commands of a clean run, in this order.
TEST(FaultMatrixShape, CleanRunHasTheAssumedCommands)
{
    std::string dir = e2e::scratch_dir("fault-clean");
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::ofstream("UPDATE.HEX", std::ios::binary) << fw::single_hex(rom("1.10", 7), 16);
    sim::SimResult r = sim::run_sim({"--drive", "3:cpu=2", "--trace", "trace.txt", "--", "/3", "/H", "UPDATE.HEX"});
    std::vector<std::string> ops;
    {
        // Closed before the directory goes (Windows keeps open files).
        std::ifstream in("trace.txt");
        for (std::string l; std::getline(in, l);) ops.push_back(l.substr(l.find("pkt=") + 4, 8));
    }
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);

    EXPECT_EQ(r.status, EXIT_DONE);
    std::vector<std::string> want;
    for (const Command& c : kRun) {
        switch (c.step) {
        case Step::Identify:
        case Step::FinalId: want.push_back("12 00 00"); break;
        case Step::UpdateMode: want.push_back("3b 01 30"); break;
        case Step::Block: want.push_back("3b 01 ff"); break;
        case Step::Flash: want.push_back("3b 01 42"); break;
        default: want.push_back("3c 01 80"); break;
        }
    }
    EXPECT_EQ(ops, want);
}

}  // namespace
