/*
 * Parses zorim-tcmu's arguments with CLI11, then checks the backstore name and the drive settings
 * before handing the settings to the model's --drive parser with a position put in front. Any
 * refusal returns TCMU_USAGE with a prefixed message. A request CLI11 answers itself returns its
 * text with run false. Only full success fills opts->drive and sets run.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include "cli11_parse.h"
#include "front.h"

namespace tcmu {

namespace {

// Settings that shape the ATA register protocol, which a SCSI target has not.
constexpr const char* kRegisterOnly[] = {"chunk", "drq-us", "refuse", "overrun"};

}  // namespace

OptionsOutcome parse_options(const std::vector<std::string>& args, Options* opts)
{
    OptionsOutcome res;
    CLI::App app{"Serves one emulated TALVORN drive to the running kernel as a SCSI CD/DVD device "
                 "(userspace backstore through the loopback target).",
                 "zorim-tcmu"};
    app.set_version_flag("--version", zorim_app::version_line("zorim-tcmu"));
    std::vector<std::string> settings;
    app.add_option("--trace", opts->trace_file, "write one line per command the drive took to FILE");
    app.add_option("--name", opts->name, "name of the backstore under configfs (default zorim)");
    app.add_option("settings", settings,
                   "drive settings KEY=VALUE[,KEY=VALUE...] as zorim-sim's --drive takes them, without the "
                   "position");
    // The arguments go last first, the order CLI11's vector parse takes.
    std::vector<std::string> rev(args.rbegin(), args.rend());
    auto fail = [&](const std::string& msg) {
        res.status = TCMU_USAGE;
        res.err = "zorim-tcmu: " + msg + "\n";
        return res;
    };
    zorim_app::Cli11Parse parsed = zorim_app::cli11_parse(app, rev);
    if (parsed.result == zorim_app::Cli11Parse::refused) return fail(parsed.text);
    if (parsed.result == zorim_app::Cli11Parse::answered) {
        res.out = parsed.text;
        return res;
    }
    // Names such as "", "a/b", "a b" or ".x" are refused.
    if (opts->name.empty() || opts->name.find_first_of("/ \t\n") != std::string::npos || opts->name[0] == '.')
        return fail("--name wants a name without '/' or blanks: " + opts->name);

    std::string list;
    // Joins the arguments with commas: "a=1" and "b=2" become "a=1,b=2".
    for (const std::string& s : settings) list += (list.empty() ? "" : ",") + s;
    for (size_t start = 0; start < list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        // The key ends at the '=' or the comma, whichever comes first: in "x,chunk=1" the '=' lies
        // past the comma, so the key is "x".
        std::string key = list.substr(start, std::min(list.find('=', start), comma) - start);
        for (const char* reg : kRegisterOnly)
            if (key == reg) return fail(key + " is about ATA registers and has no meaning on a SCSI target");
        start = comma + 1;
    }
    std::string error;
    auto d = model::parse_drive_spec("0:" + list, &error);
    if (!d) {
        // The message names the settings as given, not the position put in front.
        if (error.rfind("--drive 0:", 0) == 0) error = error.substr(10);
        return fail(error);
    }
    opts->drive = *d;
    res.run = true;
    return res;
}

uint32_t command_time_out_s(const model::DriveSettings& drive)
{
    // The kernel's own default, beyond the flash.
    constexpr uint32_t kMargin = 30;
    // Flash time is rounded up to whole seconds: 2500 ms gives 3 + 30 = 33 s, and 0 ms gives 30 s.
    return (drive.flash_ms + 999) / 1000 + kMargin;
}

}  // namespace tcmu
