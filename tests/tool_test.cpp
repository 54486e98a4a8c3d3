// The programs as command-line tools: zorim's GNU-style options before any
// port is touched, one version for every program, the exit status table and
// the advice after a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <tuple>

#include "CONST.h"
#include "e2e_util.h"
#include "front.h"
#include "drive_settings.h"
#include "sim.h"
#include "statuses.h"

namespace {

using zorim_app::ON_LINUX;
using zorim_app::ON_SIM;
using zorim_app::ON_WINDOWS;

// Splits text at each line end with getline, so a final line end adds no empty element and empty
// text gives no lines, while a blank line inside the text stays as an empty string; the advice
// check below relies on that to catch blank lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// ---- zorim run by a normal user ----

struct FrontCase {
    // Both the printed name and the generated test name, so each case needs its own name made only
    // of letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    int status;
    // Selects which branch of the test checks the outcome.
    enum { HELP, VERSION, REFUSED, ILLEGAL, PORTS } shows;
    // REFUSED: how the line on standard error begins (default: the unknown
    // first argument); ILLEGAL: the same for the program's refusal.
    std::string err_head = "";
};

// Lets the test runner print a failing case by its name rather than as raw bytes.
void PrintTo(const FrontCase& c, std::ostream* os) { *os << c.name; }

// Runs the installed zorim binary from a shared scratch copy, once per case, as a user with no
// special rights.
class ZorimAsUser : public ::testing::TestWithParam<FrontCase> {
protected:
    static void SetUpTestSuite()
    {
        // Kept behind a static pointer because the suite hooks are static; it lives from
        // SetUpTestSuite until TearDownTestSuite deletes it.
        dir_ = new std::string(e2e::scratch_dir("zorim-as-user"));
        // The directory must be enterable by the dropped user, or the copy inside could not be
        // run.
        chmod(dir_->c_str(), 0755);
        // A copy the unprivileged user can surely reach and run.
        std::filesystem::copy_file(ZORIM_PATH, *dir_ + "/zorim");
        chmod((*dir_ + "/zorim").c_str(), 0755);
    }
    static void TearDownTestSuite()
    {
        // Removes the directory while the path string still exists, before it is deleted.
        std::filesystem::remove_all(*dir_);
        delete dir_;
    }
    // As root, drops to nobody first: the program must stop before the ports
    // on its own, not because the kernel said no.
    e2e::Outcome run(const std::vector<std::string>& args)
    {
        std::string exe = *dir_ + "/zorim";
        // Without root there is nothing to drop, so the copy runs directly with the scratch
        // directory as the working directory.
        if (geteuid() != 0) return e2e::run_exe(exe, args, *dir_);
        // setpriv switches to user and group 65534 and clears the supplementary groups before
        // running the copy with the case's arguments appended.
        std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", exe};
        all.insert(all.end(), args.begin(), args.end());
        return e2e::run_exe("/usr/bin/setpriv", all, *dir_);
    }
    // Set in SetUpTestSuite; null outside the suite.
    static std::string* dir_;
};
std::string* ZorimAsUser::dir_ = nullptr;

TEST_P(ZorimAsUser, AnswersBeforeAskingForPorts)
{
    const FrontCase& c = GetParam();
    e2e::Outcome r = run(c.args);
    // The status is asserted first, so the branch checks never run against an outcome of another
    // kind, and both outputs are printed on failure.
    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    switch (c.shows) {
    case FrontCase::HELP:
        // rfind with position 0 finds only a match at the very start, so a result of 0 means the
        // output begins with the usage line.
        EXPECT_EQ(r.out.rfind("Usage: zorim [CHANNEL [FILE]]\n", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        break;
    case FrontCase::VERSION:
        // The package's version, and the revision the banner shows.
        EXPECT_TRUE(std::regex_match(r.out, std::regex("zorim [0-9]+\\.[0-9]+\\.[0-9]+ \\(ZORIM\\.EXE Ver\\.1\\.08A\\)\n")))
            << r.out;
        EXPECT_EQ(r.err, "");
        break;
    case FrontCase::REFUSED: {
        EXPECT_EQ(r.out, "");
        std::vector<std::string> err = lines_of(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        // With no explicit head, the head is built from the first argument, for example "--bogus"
        // gives "zorim: unknown option '--bogus'".
        std::string head = c.err_head.empty() ? "zorim: unknown option '" + c.args[0] + "'" : c.err_head;
        EXPECT_EQ(err[0].rfind(head, 0), 0u) << r.err;
        // The single error line must also point the user at the help option.
        EXPECT_NE(err[0].find("zorim --help"), std::string::npos) << r.err;
        break;
    }
    case FrontCase::ILLEGAL: {
        // The program's own refusal, with nothing opened: as a normal user a
        // port or node would have ended the run with another status. The
        // output ends with a line end, so the line on standard error has a
        // line of its own.
        const std::string refusal = "\nCommand line parameter is illegal.\n";
        // Asserted so that the subtraction below cannot wrap around on output shorter than the
        // refusal.
        ASSERT_GE(r.out.size(), refusal.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - refusal.size()), refusal) << r.out;
        // No banner means the refusal came before the program started.
        EXPECT_EQ(r.out.find("ZORIM.EXE Ver."), std::string::npos) << r.out;
        EXPECT_EQ(r.err.rfind(c.err_head, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("What now (exit status 2):\n"), std::string::npos) << r.err;
        break;
    }
    case FrontCase::PORTS:
        // The control: a run of the program's own reaches the ports and is refused there.
        EXPECT_NE(r.err.find("What now (exit status 70):\n"), std::string::npos) << r.err;
        break;
    }
}

// The generator below names each instance from the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Args, ZorimAsUser,
    ::testing::Values(FrontCase{"help", {"--help"}, 0, FrontCase::HELP},
                      FrontCase{"h", {"-h"}, 0, FrontCase::HELP},
                      FrontCase{"version", {"--version"}, 0, FrontCase::VERSION},
                      FrontCase{"bogus", {"--bogus"}, 2, FrontCase::REFUSED},
                      FrontCase{"help_after_channel_and_file", {"/3", "FW.HEX", "--help"}, 0, FrontCase::HELP},
                      FrontCase{"h_after_option", {"/3", "/V", "-h"}, 0, FrontCase::HELP},
                      FrontCase{"version_after_channel", {"/A", "--version"}, 0, FrontCase::VERSION},
                      FrontCase{"single_dash_first", {"-x", "FW.HEX"}, 2, FrontCase::REFUSED},
                      FrontCase{"lone_dash_first", {"-"}, 2, FrontCase::REFUSED},
                      FrontCase{"double_dash_alone", {"--"}, 2, FrontCase::REFUSED},
                      FrontCase{"help_with_a_value", {"--help=all"}, 2, FrontCase::REFUSED},
                      FrontCase{"help_beside_list", {"--list", "--help"}, 0, FrontCase::HELP},
                      FrontCase{"version_beside_list", {"--version", "--list"}, 0, FrontCase::VERSION},
                      FrontCase{"list_with_a_channel", {"--list", "/3"}, 2, FrontCase::REFUSED,
                                "zorim: --list takes no other argument"},
                      FrontCase{"list_after_a_channel", {"/3", "--list"}, 2, FrontCase::REFUSED,
                                "zorim: --list takes no other argument"},
                      FrontCase{"file_first", {"OLD.HEX"}, 2, FrontCase::ILLEGAL, "zorim: argument 1 'OLD.HEX': "},
                      FrontCase{"option_first", {"/V", "NEW.HEX"}, 2, FrontCase::ILLEGAL,
                                "zorim: argument 1 '/V': "},
                      FrontCase{"search_with_a_file", {"/A", "NEW.HEX"}, 2, FrontCase::ILLEGAL,
                                "zorim: argument 2 'NEW.HEX': "},
                      FrontCase{"unknown_option", {"/3", "/X", "NEW.HEX"}, 2, FrontCase::ILLEGAL,
                                "zorim: argument 2 '/X': "},
                      FrontCase{"four_arguments", {"/3", "/H", "/V", "f"}, 2, FrontCase::ILLEGAL,
                                "zorim: argument 4 'f': "},
                      FrontCase{"node_with_unknown_option", {"/dev/sg0", "/X", "NEW.HEX"}, 2, FrontCase::ILLEGAL,
                                "zorim: argument 2 '/X': "},
                      FrontCase{"channel_only", {"/3"}, 70, FrontCase::PORTS},
                      FrontCase{"node_only", {"/dev/zorim-no-such-node"}, 70, FrontCase::PORTS},
                      FrontCase{"dash_file_after_channel", {"/3", "-x.hex"}, 70, FrontCase::PORTS}),
    [](const auto& info) { return std::string(info.param.name); });

// The first GNU-style argument picks the action; after --list only --help, -h or --version are
// accepted, and anything else is refused. No arguments at all is a normal run.
TEST(ZorimFront, TheFirstOfTheGnuArgumentsDecides)
{
    const struct {
        std::vector<const char*> args;
        zorim_app::Front::Action action;
    } cases[] = {
        {{"--bogus", "--help"}, zorim_app::Front::REFUSE},
        {{"--help", "--bogus"}, zorim_app::Front::HELP},
        {{"--version", "-h"}, zorim_app::Front::VERSION},
        {{"/3", "/H", "--frobnicate"}, zorim_app::Front::REFUSE},
        {{"/3", "-", "-h.hex"}, zorim_app::Front::RUN},
        {{"/dev/sg0"}, zorim_app::Front::RUN},
        {{"--list"}, zorim_app::Front::LIST},
        {{"--list", "--help"}, zorim_app::Front::HELP},
        {{"--list", "-h"}, zorim_app::Front::HELP},
        {{"--list", "--version"}, zorim_app::Front::VERSION},
        {{"--list", "/3"}, zorim_app::Front::REFUSE},
        {{"--list", "--list"}, zorim_app::Front::REFUSE},
        {{"--list", "--bogus"}, zorim_app::Front::REFUSE},
        {{}, zorim_app::Front::RUN},
    };
    for (const auto& c : cases) {
        // Built like the argv that main receives: the program name first and a null pointer last;
        // the casts only satisfy the char* parameter, and the strings are not written.
        std::vector<char*> argv = {const_cast<char*>("zorim")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        // argc leaves out the final null pointer, so it is the vector's size minus one.
        EXPECT_EQ(zorim_app::zorim_front(int(argv.size()) - 1, argv.data()).action, c.action)
            << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

TEST(ZorimHelp, ListsEveryStatusOfItsProgramWithinEightyColumns)
{
    const struct {
        zorim_app::Program program;
        std::vector<const char*> said, not_said;
    } cases[] = {
        {ON_LINUX, {"/A", "/7", "/V", "/Z", "secondary slave", "/dev/sgN", "man zorim"}, {"administrator", "D:"}},
        {ON_WINDOWS, {"/A", "/7", "/V", "/Z", "D:, \\\\.\\D:, \\\\.\\CdRom0", "administrator prompt", "zorim.html"},
         {"/dev/", "sudo", "root", "kernel", "man zorim", "search"}},
    };
    for (const auto& c : cases) {
        std::string help = zorim_app::zorim_help(c.program);
        // Every help line must fit in eighty columns.
        for (const std::string& line : lines_of(help)) EXPECT_LE(line.size(), 80u) << line;
        // Each row of the program, and no other, after its status.
        for (const auto& row : zorim_app::status_table()) {
            std::string num = std::to_string(row.status);
            std::string meaning = row.meaning;
            // A status row starts a line with two spaces, then the number padded to five columns,
            // then the meaning; status 2 gives "\n  2    " followed by the first 20 characters of
            // the meaning, and status 130 gives "\n  130  ".
            std::string at_line_start = "\n  " + num + std::string(5 - num.size(), ' ') + meaning.substr(0, 20);
            // The row must appear exactly when its program mask includes this program.
            EXPECT_EQ(help.find(at_line_start) != std::string::npos, (row.programs & c.program) != 0)
                << row.status << " on " << int(c.program) << ": " << row.meaning;
        }
        for (const char* text : c.said) EXPECT_NE(help.find(text), std::string::npos) << text;
        for (const char* text : c.not_said) EXPECT_EQ(help.find(text), std::string::npos) << text;
    }
}

// ---- zorim-sim's drive settings, in its help and its manual page ----

TEST(ZorimSimHelp, NamesEveryDriveSettingAndTheManualDescribesEach)
{
    // One accepted form of each setting the parser takes.
    const struct {
        const char* key;
        const char* sample;
    } settings[] = {
        {"vendor", "vendor=ACME"},   {"product", "product=X"},      {"revision", "revision=1.10"},
        {"rom", "rom=R.BIN"},        {"cpu", "cpu=1"},              {"rom-out", "rom-out=O.BIN"},
        {"flash-ms", "flash-ms=9"},  {"flash-end", "flash-end=ok"}, {"busy", "busy"},
        {"instant", "instant"},
        {"refuse", "refuse=2"},      {"vanish", "vanish=2"},        {"chunk", "chunk=7"},
        {"overrun", "overrun=2@3"},  {"short", "short=16@12"},      {"drq-us", "drq-us=50@2"},
        {"inquiry-len", "inquiry-len=36"}, {"ua-after-flash", "ua-after-flash"}, {"err-bits", "err-bits=C"},
        {"check", "check=flash:4/80/00"},
    };
    // The help is run through zorim-sim itself, so it is the help the program actually prints.
    sim::SimResult help = sim::run_sim({"--help"});
    std::string flat_help = help.out;
    // Line ends become spaces, so a key that starts or ends a wrapped line still has a delimiter
    // for the pattern below.
    std::replace(flat_help.begin(), flat_help.end(), '\n', ' ');
    const std::string man = e2e::slurp(std::string(ZORIM_SOURCE_DIR) + "/man/zorim-sim.1");
    for (const auto& c : settings) {
        std::string error;
        // Each sample is prefixed with "3:" and must parse without error; otherwise the table
        // would list a form the parser rejects.
        EXPECT_TRUE(model::parse_drive_spec(std::string("3:") + c.sample, &error)) << error;
        // The key must stand alone, preceded by a space, comma or colon and followed by a comma,
        // equals sign, bracket or space; "rom" therefore does not count as found just because
        // "rom-out" appears.
        EXPECT_TRUE(std::regex_search(flat_help, std::regex(std::string("[ ,:]") + c.key + "[,=\\[ ]"))) << c.key;
        // Matches an mdoc .It line that may list other items before "Cm key", followed by an
        // equals sign, space or line end.
        EXPECT_TRUE(std::regex_search(man, std::regex(std::string("\\.It (.*, )?Cm ") + c.key + "[= \n]"))) << c.key;
    }
    EXPECT_EQ(man.find("README"), std::string::npos) << "the page stands on its own";
}

// ---- one version ----

TEST(Version, EveryProgramSaysTheSameOne)
{
    // Each program runs in the same scratch directory, which is removed at the end.
    std::string dir = e2e::scratch_dir("version");
    std::string version;
    // The programs that run ZORIM also name the revision its banner shows.
    for (auto [exe, name, revision] : {std::tuple{ZORIM_PATH, "zorim", " \\(ZORIM\\.EXE Ver\\.1\\.08A\\)"},
                                       {ZORIM_SIM_PATH, "zorim-sim", " \\(ZORIM\\.EXE Ver\\.1\\.08A\\)"},
                                       {ZORIM_MKFW_PATH, "zorim-mkfw", ""}}) {
        e2e::Outcome r = e2e::run_exe(exe, {"--version"}, dir);
        EXPECT_EQ(r.status, 0) << name << r.err;
        std::smatch m;
        // regex_match must cover the whole output, including the final line end, and capture group
        // 1 holds the version.
        ASSERT_TRUE(std::regex_match(r.out, m, std::regex(std::string(name) + " ([0-9.]+)" + revision + "\n")))
            << r.out;
        // The first program's version becomes the reference that every program is compared with.
        if (version.empty()) version = m[1];
        EXPECT_EQ(m[1], version) << name;
    }
    std::filesystem::remove_all(dir);
}

// ---- the advice after a failure ----

TEST(WhatNow, EveryFailureTheProgramsCanEndWithHasAParagraph)
{
    // Statuses that every program can end with.
    constexpr uint8_t kAll = ON_LINUX | ON_SIM | ON_WINDOWS;
    // zorim.exe always names its drive: it never waits for a key, nor searches.
    const struct {
        int status;
        uint8_t programs;
    } cases[] = {
        {EXIT_WINDOWS, ON_SIM},         {EXIT_CMDLINE, kAll},         {sim::SIM_NO_KEY, ON_LINUX | ON_SIM},
        {EXIT_NO_TARGET, kAll},         {EXIT_UPDATE_MODE, kAll},     {EXIT_ROM_ID, kAll},
        {EXIT_IMAGE, kAll},             {EXIT_TRANSFER, kAll},        {EXIT_FLASH, kAll},
        {EXIT_VERIFY, kAll},            {EXIT_VERIFY_UNSUPPORTED, kAll}, {EXIT_DUMP, kAll},
        {EXIT_GONE, kAll},              {EXIT_NO_BUFFER, kAll},       {EXIT_PORTS, ON_LINUX | ON_WINDOWS},
        {EXIT_CHANNEL_BUSY, ON_LINUX},  {EXIT_IN_USE, ON_LINUX | ON_WINDOWS}, {EXIT_NOT_CD, ON_LINUX | ON_WINDOWS},
        {129, ON_LINUX | ON_WINDOWS},   {130, ON_LINUX | ON_WINDOWS}, {143, ON_LINUX},
    };
    for (const auto& c : cases) {
        for (zorim_app::Program p : {ON_LINUX, ON_SIM, ON_WINDOWS}) {
            std::string text = zorim_app::what_now(c.status, p);
            // A program that cannot end with the status must give no advice at all.
            if (!(c.programs & p)) {
                EXPECT_EQ(text, "") << c.status << " on " << int(p);
                continue;
            }
            std::string head = "\nWhat now (exit status " + std::to_string(c.status) + "):\n";
            EXPECT_EQ(text.rfind(head, 0), 0u) << text;
            for (const std::string& line : lines_of(text.substr(head.size()))) {
                // Each advice line after the heading is at most 76 characters and none is blank.
                EXPECT_LE(line.size(), 76u) << line;
                EXPECT_FALSE(line.empty()) << c.status;
            }
        }
    }
    // Every status of the table is one of these, on the same programs.
    for (const auto& row : zorim_app::status_table()) {
        auto it =
            std::find_if(std::begin(cases), std::end(cases), [&](const auto& c) { return c.status == row.status; });
        ASSERT_NE(it, std::end(cases)) << row.status;
        EXPECT_EQ(row.programs & ~it->programs, 0) << row.status;
    }
    // Success has no advice on any program.
    for (zorim_app::Program p : {ON_LINUX, ON_SIM, ON_WINDOWS}) EXPECT_EQ(zorim_app::what_now(0, p), "");
}

// What zorim.exe says after a failure is about Windows, not Linux.
TEST(WhatNow, WindowsAdviceNamesNothingOfLinux)
{
    for (const auto& row : zorim_app::status_table()) {
        if (!(row.programs & ON_WINDOWS)) continue;
        // The row's meaning is added so the table's own text is checked too.
        std::string text = zorim_app::what_now(row.status, ON_WINDOWS) + row.meaning;
        for (const char* linux_only : {"/dev/", "sudo", "root", "SIG", "kernel", "node", "terminal", "/0 to /7",
                                       "search", "--keys"})
            EXPECT_EQ(text.find(linux_only), std::string::npos) << row.status << ": " << linux_only << "\n" << text;
    }
}

// With no drives known, the advice points to --list; with drives, it lists each one,
// comma-separated and ending with a full stop, and leaves the --list hint out.
TEST(WhatNow, NamesTheNodesOfTheDrivesTheKernelDrives)
{
    const struct {
        std::vector<std::string> drives;
        std::vector<std::string> said;
        const char* not_said;
    } cases[] = {
        {{}, {"zorim --list shows them"}, "sudo zorim NODE"},
        {{"/dev/sr0 (TALVORN DVD-ROM QX-7720)"}, {"sudo zorim NODE FILE", "/dev/sr0 (TALVORN DVD-ROM QX-7720)."},
         "zorim --list"},
        {{"/dev/sr0 (A B)", "/dev/sg3 (C D)"}, {"/dev/sr0 (A B), /dev/sg3 (C D)."}, "zorim --list"},
    };
    for (const auto& c : cases) {
        zorim_app::Happened h;
        h.kernel_drives = c.drives;
        // One line, so that a node is never split by the wrapping.
        std::string text = zorim_app::what_now(EXIT_PORTS, ON_LINUX, h);
        // Flattened so that a phrase the wrapping splits over two lines is still found.
        std::string flat = text;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        for (const std::string& s : c.said) EXPECT_NE(flat.find(s), std::string::npos) << s << "\n" << text;
        EXPECT_EQ(flat.find(c.not_said), std::string::npos) << text;
    }
}

// Wrap joins the words with single blanks and breaks a line only where the next word would go past
// the width; a word longer than the width gets a line of its own, and every line ends with a line
// end.
TEST(WhatNow, WrapKeepsEveryWordAndTheWidth)
{
    const struct {
        const char* text;
        size_t width;
        const char* wrapped;
    } cases[] = {
        {"", 10, ""},
        {"   ", 10, ""},
        {"one", 10, "one\n"},
        {"one two", 7, "one two\n"},            // exactly the width
        {"one two", 6, "one\ntwo\n"},           // one column short
        {"a  b   c", 80, "a b c\n"},            // runs of blanks become one
        {"x longerthanaline y", 5, "x\nlongerthanaline\ny\n"},
    };
    // The input is quoted in the message so cases made of blanks are visible.
    for (const auto& c : cases) EXPECT_EQ(zorim_app::wrap(c.text, c.width), c.wrapped) << '"' << c.text << '"';
}

}  // namespace
