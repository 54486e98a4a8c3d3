/*
 * Turns zorim-sim's arguments into a SimConfig, then runs the program's main on a virtual PC with
 * the emulated drives on its IDE bus. parse_args validates machine options and drive specs and
 * refuses clashing positions or rom-out= files. run() opens the trace file, initialises and
 * attaches each drive before any program code runs, then calls the program's main. Afterwards it
 * saves every drive's flash and composes the messages for standard error. run_sim joins the two,
 * returning parse output directly when parsing decides not to run.
 */
#include "sim.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>

#include "CONST.h"
#include "ZORIM.h"
#include "cli11_parse.h"
#include "front.h"
#include "happened.h"
#include "shown_name.h"
#include "ide.h"
#include "statuses.h"
#include "talvorn.h"
#include "trace.h"

namespace sim {

namespace {

// Accepts only a whole string of decimal digits no greater than max; an empty string, a sign, a
// space or trailing text refuses.
bool parse_num(const std::string& s, unsigned max, unsigned* out)
{
    if (s.empty()) return false;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v > max) return false;
    *out = v;
    return true;
}

// "MAJOR.MINOR" -> AL = major, AH = minor.
bool parse_version(const std::string& s, uint16_t* ax)
{
    // Everything after the first dot must be a number, so "6.22.1" is refused. "6.22" gives 6 | 22
    // << 8 = 0x1606.
    size_t dot = s.find('.');
    unsigned major, minor;
    if (dot == std::string::npos || !parse_num(s.substr(0, dot), 255, &major) ||
        !parse_num(s.substr(dot + 1), 255, &minor))
        return false;
    *ax = uint16_t(major | minor << 8);
    return true;
}

// "HH:MM:SS[.CC]" -> hundredths of a second since midnight.
bool parse_time(const std::string& s, uint32_t* centis)
{
    unsigned h, m, sec, cc = 0;
    // Only fixed two-digit fields are accepted. "13:05:09.50" gives ((13*60+5)*60+9)*100+50 =
    // 4,710,950.
    if (s.size() != 8 && s.size() != 11) return false;
    if (s[2] != ':' || s[5] != ':') return false;
    if (!parse_num(s.substr(0, 2), 23, &h) || !parse_num(s.substr(3, 2), 59, &m) ||
        !parse_num(s.substr(6, 2), 59, &sec))
        return false;
    if (s.size() == 11 && (s[8] != '.' || !parse_num(s.substr(9, 2), 99, &cc))) return false;
    *centis = ((h * 60 + m) * 60 + sec) * 100 + cc;
    return true;
}

// Two names of one file: one path, or one file found under both.
bool one_file(const std::string& a, const std::string& b)
{
    // An empty name never matches, so drives without rom-out= never clash.
    if (a.empty() || b.empty()) return false;
    std::error_code ea, eb;
    const auto pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea);
    const auto pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
    // When either path cannot be made canonical, the names themselves are compared. Otherwise the
    // device and inode test also catches two names of one existing file, such as hard links.
    if (ea || eb ? a == b : pa == pb) return true;
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

ParseOutcome parse_args(const std::vector<std::string>& args, SimConfig* cfg)
{
    ParseOutcome res;
    CLI::App app{"Runs ZORIM on a virtual PC with emulated drives.", "zorim-sim"};
    std::string windows, dos, time, keys;
    // Starts from the configuration's value, so the default holds when --memory is not given.
    unsigned memory = cfg->machine.heap_kb;
    app.add_option("--windows", windows, "Windows installation check answers MAJOR.MINOR (default: no Windows)");
    app.add_option("--dos", dos, "DOS version MAJOR.MINOR (default 6.22)");
    app.add_option("--time", time, "time of day at start, HH:MM:SS[.CC] (default 12:00:00.00)");
    app.add_option("--memory", memory, "size of the far heap in KB (default 560)")->check(CLI::Range(0u, 1024u));
    app.add_option("--keys", keys, "keystrokes, in order (escapes \\r \\n \\e \\\\ \\xHH)");
    std::vector<std::string> drives;
    app.add_option("--drive", drives,
                   "attach an emulated drive: N:KEY=VALUE[,KEY=VALUE...] with N 0..7 (repeatable); keys: "
                   "vendor, product, revision, rom, cpu, rom-out, flash-ms, flash-end, instant, busy[=N], refuse[=N], "
                   "vanish=N, chunk=N, overrun=N[@K], short=N[@K], drq-us=N[@K], inquiry-len=N, "
                   "ua-after-flash, err-bits=H, check=WHAT:SK/ASC/ASCQ (man zorim-sim describes each)")
        ->take_all();
    app.add_option("--trace", cfg->trace_file, "write one line per packet command a drive accepted to FILE");
    app.add_option("args", cfg->program_args, "the program's own arguments, after --");
    app.set_version_flag("--version", zorim_app::program_version_line("zorim-sim"));

    // "--" ends zorim-sim's options wherever it stands, even behind an
    // option that takes several values; the rest is the program's.
    auto dashes = std::find(args.begin(), args.end(), "--");
    // Holds the arguments before the first "--", last one first.
    std::vector<std::string> rev(std::make_reverse_iterator(dashes), args.rend());
    auto fail = [&](const std::string& msg) {
        res.status = SIM_USAGE;
        res.err = "zorim-sim: " + msg + "\n";
        return res;
    };
    zorim_app::Cli11Parse parsed = zorim_app::cli11_parse(app, rev);
    if (parsed.result == zorim_app::Cli11Parse::refused) return fail(parsed.text);
    // Help or version text goes to standard output and the run does not happen.
    if (parsed.result == zorim_app::Cli11Parse::answered) {
        res.out = parsed.text;
        return res;
    }
    if (!windows.empty() && !parse_version(windows, &cfg->machine.windows_ax))
        return fail("--windows wants MAJOR.MINOR, each 0 to 255: " + windows);
    if (!dos.empty() && !parse_version(dos, &cfg->machine.dos_ax))
        return fail("--dos wants MAJOR.MINOR, each 0 to 255: " + dos);
    if (!time.empty() && !parse_time(time, &cfg->machine.start_centis))
        return fail("--time wants HH:MM:SS or HH:MM:SS.CC: " + time);
    if (!keys.empty() && !model::decode_escapes(keys, &cfg->machine.keys))
        return fail("--keys has a bad escape: " + keys);
    // Appends everything after the "--", skipping the "--" itself; with no "--" nothing is added.
    cfg->program_args.insert(cfg->program_args.end(), dashes + (dashes != args.end()), args.end());
    cfg->machine.heap_kb = memory;
    // One flag per position; each new drive is also compared with every earlier one for a shared
    // rom-out= file.
    bool taken[8] = {};
    for (const std::string& spec : drives) {
        std::string error;
        auto d = model::parse_drive_spec(spec, &error);
        if (!d) return fail(error);
        if (taken[d->position]) return fail("--drive: position " + std::to_string(d->position) + " is taken twice");
        taken[d->position] = true;
        for (const model::DriveSettings& other : cfg->drives)
            if (one_file(other.rom_out, d->rom_out))
                return fail("--drive: drives " + std::to_string(other.position) + " and " +
                            std::to_string(d->position) + " have one rom-out= file, which each would overwrite");
        cfg->drives.push_back(*d);
    }
    res.run = true;
    return res;
}

int run(const SimConfig& cfg, const std::function<void(const char*, size_t)>& console, std::string* err,
        MachineState* start, MachineState* end)
{
    vpc::Machine machine(cfg.machine);
    // The transcript is the program's, byte for byte; what follows it on
    // standard error begins on a line of its own.
    bool out_at_line_start = true;
    // Remembers whether the program's last byte ended a line, so later messages on standard error
    // can start on a new one.
    machine.set_console_sink([&](const char* s, size_t n) {
        if (n > 0) out_at_line_start = s[n - 1] == '\n';
        console(s, n);
    });
    machine.install();

    FILE* trace = nullptr;
    if (!cfg.trace_file.empty()) {
        trace = std::fopen(cfg.trace_file.c_str(), "w");
        if (!trace) {
            if (err) *err += "zorim-sim: cannot write the trace file " + shown_name_as<std::string>(cfg.trace_file.c_str()) + "\n";
            return SIM_USAGE;
        }
    }
    // Closes the trace file on every return path below.
    struct TraceCloser {
        FILE* f;
        ~TraceCloser()
        {
            if (f) std::fclose(f);
        }
    } closer{trace};

    vpc::IdeBus bus(machine);
    std::vector<std::unique_ptr<vpc::TalvornDrive>> drives;
    for (const model::DriveSettings& s : cfg.drives) {
        auto d = std::make_unique<vpc::TalvornDrive>(s);
        std::string error;
        // init loads the ROM and opens rom-out=, so a bad file stops the run before the program
        // starts.
        if (!d->init(&error)) {
            if (err) *err += "zorim-sim: drive " + std::to_string(s.position) + ": " + error + "\n";
            return SIM_USAGE;
        }
        if (trace) {
            int pos = s.position;
            // Each drive's callback writes its own position into the line, and all of them share
            // the one FILE.
            d->set_trace([trace, pos](const vpc::AtapiTrace& t) {
                std::string line = model::trace_line(t.accepted_ps, pos, t.packet, t.limit, t.bytes_in, t.bytes_out, t.status,
                                              t.error);
                std::fprintf(trace, "%s\n", line.c_str());
            });
        }
        bus.attach(s.position, d.get());
        drives.push_back(std::move(d));
    }
    // False when a drive's rom-out= could not be written.
    auto save_drives = [&](std::string* said) {
        // Every drive is tried even after one fails, and each failure adds its own message.
        bool saved = true;
        for (const auto& d : drives) {
            std::string error;
            if (d->save(&error)) continue;
            saved = false;
            *said += "zorim-sim: drive " + std::to_string(d->settings().position) + ": " + error + "\n";
        }
        return saved;
    };

    std::vector<std::string> argv_s;
    argv_s.push_back("ZORIM.EXE");
    argv_s.insert(argv_s.end(), cfg.program_args.begin(), cfg.program_args.end());
    std::vector<char*> argv;
    // The pointers point into argv_s, which must outlive the call; the array ends with a null, as
    // C's argv does.
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The start state is read without a host call, which would cost virtual time.
    if (start) *start = MachineState{vpc::Machine::bios_timer_handler(), machine.pit_divisor(), machine.pic_mask()};
    int status;
    std::string after;
    try {
        // vpc::Stop ends the run early with its own status and message; the drives are still saved
        // afterwards.
        status = zorim_main(int(argv_s.size()), argv.data());
    } catch (const vpc::Stop& stop) {
        after += std::string("zorim-sim: ") + stop.what() + "\n";
        status = stop.status;
    }
    // A failed save replaces the program's status with SIM_WRITE.
    if (!save_drives(&after)) status = SIM_WRITE;
    // The end state reads interrupt vector 0x08 from the machine, for comparison with the handler
    // recorded at start.
    if (end) *end = MachineState{machine.getvect(0x08), machine.pit_divisor(), machine.pic_mask()};
    // The virtual PC names drives by position only, never by a node.
    CmdlineFault fault = cmdline_fault(int(argv_s.size()), argv.data(), nullptr);
    // Index 0 is "ZORIM.EXE", so only a nonzero index names an argument the program refused.
    if (status == EXIT_CMDLINE && fault.arg != 0)
        after += zorim_app::cmdline_refusal("zorim-sim", fault.arg, argv[size_t(fault.arg)], fault.rule);
    after += zorim_app::what_now(status, zorim_app::ON_SIM, zorim_app::happened_in_run());
    // Everything collected goes out only after the program's transcript, starting on a line of its
    // own.
    if (err) *err += zorim_app::on_line_of_its_own(after, out_at_line_start);
    return status;
}

SimResult run_sim(const std::vector<std::string>& args)
{
    SimResult r;
    SimConfig cfg;
    ParseOutcome p = parse_args(args, &cfg);
    // Usage errors, help and version text come back with the parse status and nothing runs.
    if (!p.run) {
        r.status = p.status;
        r.out = p.out;
        r.err = p.err;
        return r;
    }
    // The program's console output is collected in r.out, and messages in r.err.
    r.status = run(cfg, [&](const char* s, size_t n) { r.out.append(s, n); }, &r.err, &r.start, &r.end);
    return r;
}

}  // namespace sim
