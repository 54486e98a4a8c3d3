// Register accesses, the status shadows and the status predicates, against a
// register-level device on the virtual channel.
#include "ata_fixture.h"
#include "case_names.h"

namespace {

using Log = LoggingMachine;

// Fixture with one register-level device, which put() attaches at the master position of whichever
// channel has the given base.
class AtaReg : public AtaTest {
protected:
    // A device at the master position of the channel at `base`.
    RegDevice& put(uint16_t base)
    {
        // A base that is not in kBases attaches nothing.
        for (int ch = 0; ch < vpc::IdeBus::kChannels; ++ch)
            if (vpc::IdeBus::kBases[ch] == base) bus().attach(ch, false, &dev_);
        return dev_;
    }
    RegDevice dev_;
};

struct AltPortCase {
    uint16_t base;
    int16_t no_ata;
    uint16_t port;  // where the alternate status comes from
};

class AltStatusPort : public AtaReg, public ::testing::WithParamInterface<AltPortCase> {};

// The alternate status comes from base+0x206 only for 0x1F0 and 0x170. It comes from base+7 on the
// other channels, or on those two when _no_ata is set.
TEST_P(AltStatusPort, ComesFromControlBlockOnlyOnFirstTwoChannels)
{
    const AltPortCase& c = GetParam();
    _no_ata = c.no_ata;
    RegDevice& d = put(c.base);
    // The two registers hold different values, so the shadow tells which one was read.
    d.set(vpc::IDE_ALT_STATUS, {0x58});
    d.set(vpc::IDE_STATUS, {0x50});
    m().logging = true;
    ata_altst_read(int16_t(c.base));
    // Exactly one read, at the expected port, whose value lands in the shadow.
    EXPECT_EQ(m().log, (std::vector<Log::Access>{{Log::InB, c.port, ata_alt_st.c}}));
    EXPECT_EQ(ata_alt_st.c, c.port == c.base + 0x206 ? 0x58 : 0x50);
}

INSTANTIATE_TEST_SUITE_P(Channels, AltStatusPort,
                         ::testing::Values(AltPortCase{0x1F0, 0, 0x3F6}, AltPortCase{0x170, 0, 0x376},
                                           AltPortCase{0x1E0, 0, 0x1E7}, AltPortCase{0x168, 0, 0x16F},
                                           AltPortCase{0x110, 0, 0x117}, AltPortCase{0x120, 0, 0x127},
                                           AltPortCase{0x1F0, 1, 0x1F7}, AltPortCase{0x170, 1, 0x177}),
                         [](const auto& i) {
                             return "base_" + case_names::hex(i.param.base) + (i.param.no_ata ? "_no_ata" : "");
                         });

struct FallbackCase {
    uint8_t alt;
    uint8_t status;
    uint8_t shadow;
    size_t reads;  // port reads made
};

class AltStatusFallback : public AtaReg, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(AltStatusFallback, OnlyAllOnesInLowSevenBitsFallsBack)
{
    RegDevice& d = put(0x1F0);
    d.set(vpc::IDE_ALT_STATUS, {GetParam().alt});
    d.set(vpc::IDE_STATUS, {GetParam().status});
    m().logging = true;
    ata_altst_read(0x1F0);
    EXPECT_EQ(ata_alt_st.c, GetParam().shadow);
    EXPECT_EQ(m().log.size(), GetParam().reads);
}

// 0x7F and 0xFF, all ones in bits 0 to 6, send ata_altst_read on to the status register, whose
// value is taken as it is. 0xFE, 0x7E and 0x80 are kept after a single read.
INSTANTIATE_TEST_SUITE_P(Values, AltStatusFallback,
                         ::testing::Values(FallbackCase{0xFF, 0x50, 0x50, 2}, FallbackCase{0x7F, 0x58, 0x58, 2},
                                           FallbackCase{0xFF, 0xFF, 0xFF, 2},  // taken whatever it is
                                           FallbackCase{0xFE, 0x50, 0xFE, 1}, FallbackCase{0x7E, 0x50, 0x7E, 1},
                                           FallbackCase{0x80, 0x50, 0x80, 1}),
                         [](const auto& i) {
                             return "alt_" + case_names::hex(i.param.alt) + "_status_" + case_names::hex(i.param.status);
                         });

TEST_F(AtaReg, FallbackOnChannelWithoutControlBlockReadsStatusTwice)
{
    RegDevice& d = put(0x1E0);
    // On 0x1E0 both reads come from base+7. The first gives 0x7F and triggers the fallback; the
    // second gives 0x51, which is kept.
    d.set(vpc::IDE_STATUS, {0x7F, 0x51});
    ata_altst_read(0x1E0);
    EXPECT_EQ(ata_alt_st.c, 0x51);
}

enum class Pred { Free, Rdy, Bsy, Bsy2 };

struct PredCase {
    Pred pred;
    uint8_t alt;
    uint8_t status;
    int16_t result;
};

// Names the predicate in the generated test names.
std::string pred_name(Pred p)
{
    switch (p) {
    case Pred::Free: return "free";
    case Pred::Rdy: return "rdy";
    case Pred::Bsy: return "bsy";
    case Pred::Bsy2: return "bsy2";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

class Predicates : public AtaReg, public ::testing::WithParamInterface<PredCase> {};

TEST_P(Predicates, JudgeTheirRegister)
{
    const PredCase& c = GetParam();
    RegDevice& d = put(0x170);
    d.set(vpc::IDE_ALT_STATUS, {c.alt});
    d.set(vpc::IDE_STATUS, {c.status});
    int16_t r = 0;
    switch (c.pred) {
    case Pred::Free: r = ata_free_chk(0x170); break;
    case Pred::Rdy: r = ata_rdy_chk(0x170); break;
    case Pred::Bsy: r = ata_bsy_chk(0x170); break;
    case Pred::Bsy2: r = ata_bsy_chk2(0x170); break;
    }
    EXPECT_EQ(r, c.result);
}

// Free judges the alternate status and looks at the status register only when the alternate status
// shows busy. Rdy passes on 0x58, while 0x50, 0xD8 and 0x01 fail. Bsy returns 0 when the alternate
// status shows busy, Bsy2 when the status register does.
INSTANTIATE_TEST_SUITE_P(
    Table, Predicates,
    ::testing::Values(PredCase{Pred::Free, 0x50, 0x80, 0},   // alternate status decides alone
                      PredCase{Pred::Free, 0x80, 0x50, 0},   // busy, but the status register no longer
                      PredCase{Pred::Free, 0x80, 0x80, -1}, PredCase{Pred::Free, 0xFF, 0xFF, -1},
                      PredCase{Pred::Rdy, 0x58, 0x00, 0}, PredCase{Pred::Rdy, 0x50, 0x58, -1},
                      PredCase{Pred::Rdy, 0xD8, 0x58, -1}, PredCase{Pred::Rdy, 0x01, 0x58, -1},
                      PredCase{Pred::Bsy, 0x80, 0x50, 0}, PredCase{Pred::Bsy, 0x50, 0x80, -1},
                      PredCase{Pred::Bsy2, 0x50, 0x80, 0}, PredCase{Pred::Bsy2, 0x80, 0x50, -1}),
    [](const auto& i) {
        return pred_name(i.param.pred) + "_alt_" + case_names::hex(i.param.alt) + "_status_" +
               case_names::hex(i.param.status);
    });

TEST_F(AtaReg, FreeCheckReadsStatusOnlyWhenAlternateShowsBusy)
{
    RegDevice& d = put(0x170);
    d.set(vpc::IDE_ALT_STATUS, {0x50});
    d.set(vpc::IDE_STATUS, {0x51});
    // Cleared so that a status register left unread leaves the shadow at 0x00.
    ata_st.c = 0x00;
    EXPECT_EQ(ata_free_chk(0x170), 0);
    EXPECT_EQ(ata_st.c, 0x00);
}

TEST_F(AtaReg, DriveSelectWritesA0ForZeroAndB0ForAnythingElse)
{
    RegDevice& d = put(0x170);
    // 0 writes 0xA0, and any nonzero value, here 0x10 or 0x01, writes 0xB0; each goes to register
    // 6.
    for (int16_t ma_sl : {0x00, 0x10, 0x01}) ata_dsel_write(ma_sl, 0x170);
    EXPECT_EQ(d.writes, (std::vector<std::pair<int, uint8_t>>{{6, 0xA0}, {6, 0xB0}, {6, 0xB0}}));
}

TEST_F(AtaReg, ByteCountReadsLowThenHigh)
{
    RegDevice& d = put(0x170);
    d.set(vpc::IDE_BCNT_LOW, {0x00});
    d.set(vpc::IDE_BCNT_HIGH, {0x80});
    m().logging = true;
    // The low byte comes from base+4 and the high byte from base+5: 0x00 and 0x80 make 0x8000.
    EXPECT_EQ(uint16_t(bcnt_read(0x170)), 0x8000);
    EXPECT_EQ(m().log, (std::vector<Log::Access>{{Log::InB, 0x174, 0x00}, {Log::InB, 0x175, 0x80}}));
}

TEST_F(AtaReg, ShadowsTakeTheirRegisters)
{
    RegDevice& d = put(0x1F0);
    d.set(vpc::IDE_STATUS, {0x51});
    d.set(vpc::IDE_ERROR, {0x60});
    d.set(vpc::IDE_REASON, {0x03});
    ata_sts_read(0x1F0);
    ata_err_read(0x1F0);
    atapi_intrsn_read(0x1F0);
    EXPECT_EQ(ata_st.c, 0x51);
    // 0x51 sets err, drdy and dsc, error 0x60 has 6 in its high nibble, and reason 0x03 sets cod
    // and i_o.
    EXPECT_TRUE(ata_st.b.err && ata_st.b.drdy && ata_st.b.dsc);
    EXPECT_EQ(ata_err_st.c >> 4, 6);
    EXPECT_TRUE(atapi_intrsn.b.cod && atapi_intrsn.b.i_o);
}

TEST_F(AtaReg, TaskFileWrittenInIndexOrderDriveSelectLast)
{
    put(0x170);
    const uint8_t tf[6] = {0x00, 0x00, 0x00, 0x00, 0x80, 0xB0};
    m().logging = true;
    // The six bytes go to base+1 through base+6 in array order, so the drive select, tf[5], is
    // written last.
    ata_reg_init(tf, 0x170);
    EXPECT_EQ(m().log, (std::vector<Log::Access>{{Log::OutB, 0x171, 0x00},
                                                 {Log::OutB, 0x172, 0x00},
                                                 {Log::OutB, 0x173, 0x00},
                                                 {Log::OutB, 0x174, 0x00},
                                                 {Log::OutB, 0x175, 0x80},
                                                 {Log::OutB, 0x176, 0xB0}}));
}

}  // namespace
