// The program on a pass-through target in virtual time: the emulated drive's
// model behind a stand-in for an operating system's SCSI layer, which resets a
// drive whose command outlasts the timeout it was given. How long the flash
// may take, what the program sends after it, and where a held break lets go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CONST.h"
#include "ZORIM.h"
#include "ata.h"
#include "commands.h"
#include "e2e_util.h"
#include "happened.h"
#include "passthru_rows.h"
#include "statuses.h"
#include "talvorn_model.h"

namespace {

using namespace e2e::seq;

// What the SCSI layer does with a command that outlasts its timeout.
enum class Stack : uint8_t {
    libata,    // resets the drive, then CHECK with its own sense 0B/00/00, host byte clear
    reported,  // says that the command timed out
};

// The drive's model behind the SCSI layer: each command costs the model's
// busy time in virtual time, up to the command's timeout.
class ModelStack {
public:
    ModelStack(model::TalvornModel& model, Stack stack) : model_(model), stack_(stack) {}
    void attach(vpc::Machine* pc) { pc_ = pc; }

    HostPassThruResult run(const HostPassThru& cmd)
    {
        uint8_t pkt[12] = {};
        std::memcpy(pkt, cmd.cdb, std::min<size_t>(cmd.cdb_len, sizeof pkt));
        packets.emplace_back(pkt, pkt + 12);
        timeouts.push_back(cmd.timeout_ms);
        HostPassThruResult r;
        model::TalvornModel::Outcome o = model_.command(pkt);
        if (o.data == model::TalvornModel::Data::Out) {
            uint32_t n = std::min(o.out_len, cmd.len);
            uint64_t first = o.busy_us;
            o = model_.receive(std::vector<uint8_t>(cmd.data, cmd.data + n));
            o.busy_us += first;
            r.resid = cmd.len - n;
        }
        const uint64_t timeout_us = uint64_t(cmd.timeout_ms) * 1000;
        if (o.busy_us >= timeout_us) {
            pc_->advance(timeout_us * vpc::PS_PER_US);
            if (stack_ == Stack::reported) {
                r.timed_out = true;
                return r;
            }
            r.delivered = true;
            r.status = 0x02;
            const std::vector<uint8_t>& s = passthru_rows::kAborted;
            std::copy(s.begin(), s.end(), r.sense);
            r.sense_len = uint8_t(s.size());
            return r;
        }
        pc_->advance(o.busy_us * vpc::PS_PER_US);
        if (o.data == model::TalvornModel::Data::In) {
            uint32_t n = std::min<uint32_t>(uint32_t(o.in.size()), cmd.len);
            std::copy(o.in.begin(), o.in.begin() + n, cmd.data);
            r.resid = cmd.len - n;
        }
        if (o.end == model::TalvornModel::End::Never || o.end == model::TalvornModel::End::Vanish) return r;
        r.delivered = true;
        if (o.end == model::TalvornModel::End::Check) {
            r.status = 0x02;
            uint8_t s[18] = {0x70, 0, o.sense.key, 0, 0, 0, 0, 10, 0, 0, 0, 0, o.sense.asc, o.sense.ascq};
            std::memcpy(r.sense, s, sizeof s);
            r.sense_len = sizeof s;
        }
        return r;
    }

    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint32_t> timeouts;

private:
    model::TalvornModel& model_;
    vpc::Machine* pc_ = nullptr;
    Stack stack_;
};

bool is_flash(const std::vector<uint8_t>& p) { return p[0] == 0x3B && p[2] == 0x42; }

// Notes the console each time a held break is let go.
class Watch : public passthru_rows::PassThruMachine<ModelStack> {
public:
    using PassThruMachine::PassThruMachine;
    void hold_break(bool hold) override
    {
        if (!hold) released_at.push_back(console());
    }
    std::vector<std::string> released_at;
};

struct Update {
    int status;
    std::string console;
    std::vector<std::string> released_at;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint32_t> timeouts;
    std::vector<uint8_t> flash;
    FlashEnd flash_end;
};

const std::vector<uint8_t> kNew = image(2, "1.10", 7);

Update run_update(const std::string& settings, Stack stack)
{
    std::string dir = e2e::scratch_dir("passthru-program");
    std::string file = dir + "/FW.HEX";
    put_file(file, fw::single_hex(kNew, 16));
    std::string error;
    auto s = model::parse_drive_spec("3:cpu=2" + settings, &error);
    if (!s) {
        ADD_FAILURE() << error;
        return {};
    }
    model::TalvornModel model(*s);
    EXPECT_TRUE(model.init(&error)) << error;

    ModelStack st(model, stack);
    Watch pc(st);
    st.attach(&pc);
    zorim_reset_state();
    pc.install();
    std::vector<std::string> args = {"zorim", "/dev/sg1", file};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = zorim_main(int(args.size()), argv.data());
    std::filesystem::remove_all(dir);
    return {status, pc.console(), pc.released_at, st.packets, st.timeouts, model.flash(), run_facts.flash};
}

size_t flashes(const Update& r) { return size_t(std::count_if(r.packets.begin(), r.packets.end(), is_flash)); }

// Commands after the flash command.
size_t after_flash(const Update& r)
{
    auto it = std::find_if(r.packets.begin(), r.packets.end(), is_flash);
    return it == r.packets.end() ? 0 : size_t(r.packets.end() - it - 1);
}

const std::string kTookLong = "\n\tThe flash took 150 s, longer than usual; the drive ended it well.";
const std::string kOverdue = "\n\tThe drive has not ended the update: it may still be programming its firmware.";

// Through a kernel the flash may take longer than the ports' bound: the
// system waits for it far beyond, and the run goes on to the verification.
TEST(PassThruFlash, LongFlashEndingWellIsWaitedOutAndVerified)
{
    Update r = run_update(",flash-ms=150000", Stack::libata);
    EXPECT_EQ(r.status, EXIT_DONE) << r.console;
    EXPECT_NE(r.console.find("\n\tNow code updating...--> Complete" + kTookLong), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("DVD-ROM drive rom upgrade completely finished."), std::string::npos);
    EXPECT_EQ(flashes(r), 1u);
    EXPECT_TRUE(std::equal(kNew.begin(), kNew.end(), r.flash.begin())) << "the new image is not in the flash";
    for (size_t i = 0; i < r.packets.size(); ++i) {
        if (!is_flash(r.packets[i])) continue;
        EXPECT_GE(r.timeouts[i], 600000u) << "a system may reset the drive mid-flash";
    }
}

TEST(PassThruFlash, FlashWithinTheBoundSaysNothingOfItsTime)
{
    Update r = run_update(",flash-ms=119000", Stack::libata);
    EXPECT_EQ(r.status, EXIT_DONE) << r.console;
    EXPECT_EQ(r.console.find("The flash took"), std::string::npos) << r.console;
}

// A flash that the system cut short at its timeout (libata's own CHECK, or a
// reported timeout) may still be programming: nothing more goes to the drive,
// REQUEST SENSE included.
TEST(PassThruFlash, FlashCutShortByTheSystemIsOverdueAndNothingFollows)
{
    for (Stack stack : {Stack::libata, Stack::reported}) {
        Update r = run_update(",flash-ms=600000", stack);
        EXPECT_EQ(r.status, EXIT_FLASH) << r.console;
        EXPECT_NE(r.console.find(kOverdue), std::string::npos) << r.console;
        EXPECT_EQ(r.console.find("Update operation fail"), std::string::npos) << r.console;
        EXPECT_EQ(flashes(r), 1u);
        EXPECT_EQ(after_flash(r), 0u) << "a command went to a drive that may still be programming";
        EXPECT_EQ(r.flash_end, FlashEnd::overdue);
        std::string advice = zorim_app::what_now(r.status, zorim_app::ON_LINUX, zorim_app::happened_in_run());
        std::replace(advice.begin(), advice.end(), '\n', ' ');
        EXPECT_NE(advice.find("may still be programming"), std::string::npos) << advice;
        EXPECT_EQ(advice.find("at once"), std::string::npos) << advice;
    }
}

// A held break lets go only once the flash's outcome is on the screen.
TEST(PassThruFlash, HeldBreakLetsGoAfterTheFlashsOutcomeIsShown)
{
    struct Case {
        const char* settings;
        std::string outcome;
        FlashEnd end;
    } cases[] = {
        {",flash-ms=2000", "\n\tNow code updating...--> Complete", FlashEnd::done},
        {",flash-ms=150000", "--> Complete" + kTookLong, FlashEnd::done},
        {",check=flash:4/80/00", "\n\tUpdate Code is not correct.", FlashEnd::failed},
        {",flash-ms=600000", kOverdue, FlashEnd::overdue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Update r = run_update(c.settings, Stack::libata);
        ASSERT_FALSE(r.released_at.empty());
        const std::string& at = r.released_at.back();
        EXPECT_NE(at.find(c.outcome), std::string::npos) << at;
        EXPECT_EQ(r.flash_end, c.end);
    }
}

// A status that is neither GOOD nor CHECK, delivered by a system that passes
// it on: no outcome, and no kept sense answers for it.
TEST(PassThruPacketLayer, DeliveredStatusNeitherGoodNorCheckIsNoOutcome)
{
    struct Odd {
        int sent = 0;
        HostPassThruResult run(const HostPassThru& cmd)
        {
            ++sent;
            HostPassThruResult r;
            r.delivered = true;
            r.status = cmd.cdb[0] == 0x03 ? 0x00 : 0x08;  // BUSY, then REQUEST SENSE is good
            return r;
        }
    } odd;
    zorim_reset_state();
    passthru_rows::PassThruMachine<Odd> pc(odd);
    pc.install();
    ata_st.c = ata_alt_st.c = 0x51;
    EXPECT_EQ(atapi_no_xfr(passthru_rows::kTask, passthru_rows::kFlash, 0x170), -1);
    EXPECT_EQ(ata_st.b.err, 0) << "BUSY looked like a CHECK";
    EXPECT_EQ(ata_alt_st.b.err, 0);
    EXPECT_EQ(flash_update(FarPtr{0x2000, 0}, 0, 0x170), 1);
    EXPECT_EQ(rqsns(FarPtr{0x2000, 0}, 0, 0x170), 0);
    EXPECT_EQ(odd.sent, 3) << "REQUEST SENSE was answered from no sense";
}

}  // namespace
