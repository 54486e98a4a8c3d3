// zorim-tcmu's command line.
#include <gtest/gtest.h>

#include "options.h"

namespace {

tcmu::OptionsOutcome parse(const std::vector<std::string>& args, tcmu::Options* o)
{
    return tcmu::parse_options(args, o);
}

TEST(TcmuOptions, SettingsAreTheDriveListWithoutAPosition)
{
    // Arguments without a leading -- are settings and are joined into one drive list. The vendor
    // is padded to eight characters, and busy=9 sets busy_from to 9.
    tcmu::Options o;
    auto r = parse({"--trace", "t.log", "--name", "bench", "cpu=1,vendor=ACME", "check=write@3:3/0C/00", "busy=9"}, &o);
    ASSERT_TRUE(r.run) << r.err;
    EXPECT_EQ(o.trace_file, "t.log");
    EXPECT_EQ(o.name, "bench");
    EXPECT_EQ(o.drive.cpu, 1);
    EXPECT_EQ(o.drive.vendor, "ACME    ");
    ASSERT_EQ(o.drive.checks.size(), 1u);
    EXPECT_EQ(o.drive.checks[0].at, 3u);
    EXPECT_EQ(o.drive.busy_from, 9u);

    tcmu::Options plain;
    // With no arguments the name is zorim and the drive has cpu=2.
    r = parse({}, &plain);
    ASSERT_TRUE(r.run) << r.err;
    EXPECT_EQ(plain.name, "zorim");
    EXPECT_EQ(plain.drive.cpu, 2);
}

// The kernel must not fail a flash the drive is still at: the flash ends
// well before the server's deadline, even one past the program's own bound.
TEST(TcmuOptions, TheKernelWaitsOutTheDrivesFlash)
{
    // The time-out in seconds, times 1000, must be at least flash-ms plus 30000 ms. For 600000 ms
    // that means at least 630 s.
    for (uint32_t flash_ms : {0u, 200u, 2500u, 29999u, 150000u, 600000u}) {
        model::DriveSettings d;
        d.flash_ms = flash_ms;
        EXPECT_GE(uint64_t(tcmu::command_time_out_s(d)) * 1000, uint64_t(flash_ms) + 30000) << flash_ms;
    }
}

TEST(TcmuOptions, Refusals)
{
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"chunk=512"}, "chunk is about ATA registers"},
        {{"cpu=1,refuse"}, "refuse is about ATA registers"},
        {{"cpu=1", "overrun=2@3"}, "overrun is about ATA registers"},
        {{"drq-us=50"}, "drq-us is about ATA registers"},
        {{"cpu=7"}, "cpu=7: cpu= takes 0 to 3"},
        {{"nosuch=1"}, "unknown setting 'nosuch'"},
        {{"--name", "a/b"}, "--name wants a name"},
        {{"--name", ".."}, "--name wants a name"},
        {{"--bogus"}, "zorim-tcmu: "},
    };
    // Every refusal ends the run with status 64 and names the offending setting or option. It
    // never quotes the "--drive 0:" form the settings are parsed as.
    for (const Case& c : cases) {
        tcmu::Options o;
        auto r = parse(c.args, &o);
        EXPECT_FALSE(r.run) << c.args[0];
        EXPECT_EQ(r.status, 64) << c.args[0];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("--drive 0:"), std::string::npos) << r.err;
    }
}

// --help and --version answer on standard output and end the run at once.
TEST(TcmuOptions, HelpAndVersionEndAtOnce)
{
    // A setting given before the flag does not stop the flag from ending the run with status 0 and
    // output that names the program.
    for (const char* arg : {"--help", "--version"}) {
        tcmu::Options o;
        auto r = parse({"cpu=1", arg}, &o);
        EXPECT_FALSE(r.run) << arg;
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_TRUE(r.err.empty()) << arg;
        EXPECT_NE(r.out.find("zorim-tcmu"), std::string::npos) << arg << ": " << r.out;
    }
}

}  // namespace
