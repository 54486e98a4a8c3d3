// The drive commands' rules over what the transport reports, against scripted
// devices: short ROM reads, short and hostile INQUIRY data, and the UNIT
// ATTENTION that a drive reports after the flash.
#include <cstring>
#include <string>

#include "ata_fixture.h"
#include "commands.h"

namespace {

constexpr uint8_t STALE = 'Z';

// INQUIRY data of 96 bytes with these texts at their offsets.
std::vector<uint8_t> inquiry_data(const std::string& vendor, const std::string& product, const std::string& rev,
                                  const std::string& vendor_bytes)
{
    std::vector<uint8_t> d(96, ' ');
    d[0] = 0x05;
    d[1] = 0x80;
    std::memcpy(&d[8], vendor.data(), std::min<size_t>(vendor.size(), 8));
    std::memcpy(&d[16], product.data(), std::min<size_t>(product.size(), 16));
    std::memcpy(&d[32], rev.data(), std::min<size_t>(rev.size(), 5));
    std::memcpy(&d[37], vendor_bytes.data(), std::min<size_t>(vendor_bytes.size(), 10));
    return d;
}

class Rules : public AtaTest {
protected:
    void SetUp() override
    {
        AtaTest::SetUp();
        buf_ = host_farmalloc(0x10000);
        ASSERT_FALSE(far_is_null(buf_));
        std::memset(host_mem(buf_), STALE, 0x10000);
    }
    // The device at 0x170 master; its N-th command (from 1) runs script(N).
    ScriptDevice& put(std::function<void(ScriptDevice&, uint32_t)> script)
    {
        dev_.script = [this, script](ScriptDevice& d, const uint8_t*, uint16_t) { script(d, ++n_); };
        bus().attach(2, &dev_);
        return dev_;
    }
    // The identification before an update; a drive of another maker is refused.
    std::string identification(int16_t result = 0)
    {
        nokeyin = 1;
        size_t from = m().console().size();
        EXPECT_EQ(drive_chk(buf_, 0x00, 0x170), result);
        return m().console().substr(from);
    }

    FarPtr buf_{};
    ScriptDevice dev_;
    uint32_t n_ = 0;
};

TEST_F(Rules, RomReadThatDeliversLessIsAReadError)
{
    struct Case {
        uint32_t len, delivered;
        int16_t result;
    };
    for (Case c : {Case{0x8000, 0x8000, 0}, Case{0x8000, 0x7FFF, -1}, Case{0x8000, 0x7000, -1},
                   Case{0x400, 0, -1}, Case{0x400, 0x400, 0}}) {
        SCOPED_TRACE(testing::Message() << c.delivered << " of " << c.len);
        put([&](ScriptDevice& d, uint32_t) {
            d.send(pattern_bytes(c.delivered));
            d.end_good();
        });
        EXPECT_EQ(read_rom(buf_, 0, c.len, 0x00, 0x170), c.result);
        EXPECT_EQ(ata_st.c, 0x50);  // the drive itself ended cleanly
    }
}

// A drive may deliver less INQUIRY data than asked (36 bytes is common); what
// it did not deliver shows as blanks, never as what the buffer held.
TEST_F(Rules, ShortInquiryShowsBlanks)
{
    const std::vector<uint8_t> full = inquiry_data("TALVORN ", "DVD-ROM QX-7720 ", "1.00X", "2004-06-01");
        struct Case {
        uint32_t delivered;
        std::string line;
    };
    for (const Case& c : {Case{96, "TALVORN  DVD-ROM QX-7720  1.00X 2004-06-01"},
                          Case{36, "TALVORN  DVD-ROM QX-7720  1.00" + std::string(12, ' ')},
                          Case{20, "TALVORN  DVD-" + std::string(12 + 1 + 5 + 1 + 10, ' ')},
                          Case{0, std::string(8 + 1 + 16 + 1 + 5 + 1 + 10, ' ')}}) {
        SCOPED_TRACE(c.delivered);
        std::memset(host_mem(buf_), STALE, 0x100);
        put([&](ScriptDevice& d, uint32_t) {
            d.send(std::vector<uint8_t>(full.begin(), full.begin() + c.delivered));
            d.end_good();
        });
        // Without the vendor's bytes the drive is not the maker's: refused.
        std::string refusal = "\n\tThis program does not support this drive. \n\t(" + std::string(23, ' ') + ")";
        if (c.delivered >= 16)
            EXPECT_EQ(identification(), std::string("\n\t>>> Inquiry Data : ") + c.line + " <<<\n");
        else
            EXPECT_EQ(identification(1), std::string("\n\t>>> Inquiry Data : ") + c.line + " <<<" + refusal);
    }
}

TEST_F(Rules, DriveTextIsShownPrintableOnly)
{
    struct Case {
        std::string vendor, product, rev, vendor_bytes;
        std::string line;
        std::string refused = "";  // the drive text of the refusal of another maker's drive
    };
    const Case cases[] = {
        {"TALVORN ", "\x1b]0;pwned\x07      ", "1.00 ", "2004-06-01",
         "TALVORN  .]0;pwned." + std::string(6 + 1, ' ') + "1.00  2004-06-01"},
        {"TAL\x7fVORN", "DVD\x9b" "2J-ROM QX-77", "\xff\xfe\x80\x1f~", " !\"#$%&'()",
         "TAL.VORN DVD.2J-ROM QX-77 ....~  !\"#$%&'()", "TAL.VORNDVD.2J-ROM QX-7"},
        // A NUL ends a field, as it always has.
        {std::string("TALVORN\0", 8), std::string("DVD\0\x1b[2J", 8), "1.00 ", "2004-06-01",
         "TALVORN DVD 1.00  2004-06-01", "TALVORN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        put([&](ScriptDevice& d, uint32_t) {
            d.send(inquiry_data(c.vendor, c.product, c.rev, c.vendor_bytes));
            d.end_good();
        });
        std::string line = std::string("\n\t>>> Inquiry Data : ") + c.line + " <<<";
        if (c.refused.empty())
            EXPECT_EQ(identification(), line + "\n");
        else
            EXPECT_EQ(identification(1),
                      line + "\n\tThis program does not support this drive. \n\t(" + c.refused + ")");
    }
}

// After the flash the drive reports its own reset once with UNIT ATTENTION:
// the command is sent once more, once, and only then judged.
TEST_F(Rules, UnitAttentionAfterTheFlashIsSentOnceMore)
{
    struct Case {
        const char* name;
        bool after_flash;
        uint8_t first_key, second_key;  // how the first two commands end (0: good)
        uint32_t commands;
        int16_t result;
    };
    const Case cases[] = {
        {"reset_reported", true, 6, 0, 2, 0},
        {"reset_reported_twice", true, 6, 6, 2, -1},
        {"other_sense_not_repeated", true, 3, 0, 1, -1},
        {"before_the_flash_not_repeated", false, 6, 0, 1, -1},
        {"good_at_once", true, 0, 0, 1, 0},
    };
    for (int what = 0; what < 2; ++what) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (what == 0 ? " READ BUFFER" : " INQUIRY"));
            flash_sent = c.after_flash;
            n_ = 0;
            dev_.traces.clear();
            put([&](ScriptDevice& d, uint32_t n) {
                uint8_t key = n == 1 ? c.first_key : n == 2 ? c.second_key : 0;
                if (key != 0) {
                    d.end_check(key, 0x29, 0x00);
                    return;
                }
                d.send(what == 0 ? pattern_bytes(0x400) : inquiry_data("TALVORN ", "X", "1.10 ", "Y"));
                d.end_good();
            });
            int16_t r = what == 0 ? read_rom(buf_, 0, 0x400, 0x00, 0x170) : inquiry(buf_, 0x00, 0x170);
            EXPECT_EQ(r, c.result == 0 ? 0 : what == 0 ? -1 : 2);
            EXPECT_EQ(dev_.traces.size(), c.commands);
        }
    }
}

}  // namespace
