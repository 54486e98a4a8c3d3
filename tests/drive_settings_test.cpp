// zorim-sim's --drive settings.
#include <gtest/gtest.h>

#include "drive_settings.h"

namespace {

using model::FaultTarget;

// The number before the colon is the position. Vendor is padded with spaces to 8, product to 16
// and revision to 4, so "CD-X" gains 12 spaces. Unset keys give cpu 2 and flash_ms 2500.
TEST(DriveSpec, DefaultsAndPaddedTexts)
{
    std::string err;
    auto d = model::parse_drive_spec("3:vendor=ACME,product=CD-X,revision=2.1", &err);
    ASSERT_TRUE(d) << err;
    EXPECT_EQ(d->position, 3);
    EXPECT_EQ(d->vendor, "ACME    ");
    EXPECT_EQ(d->product, "CD-X            ");
    EXPECT_EQ(d->revision, "2.1 ");
    EXPECT_EQ(d->cpu, 2);
    EXPECT_EQ(d->flash_ms, 2500u);

    auto plain = model::parse_drive_spec("0:", &err);
    ASSERT_TRUE(plain) << err;
    EXPECT_EQ(plain->vendor, "TALVORN ");
    EXPECT_EQ(plain->product, "DVD-ROM QX-7720 ");
    EXPECT_EQ(plain->revision, "1.00");
}

// "\x00" yields a NUL that counts toward the 8 vendor characters, and a doubled backslash yields
// one, so "A\B" is 3 characters plus 13 spaces; "\x" with one hex digit or an unknown escape like
// "\q" is refused.
TEST(DriveSpec, TextsTakeEscapes)
{
    std::string err;
    auto d = model::parse_drive_spec("2:vendor=TALVORN\\x00,product=A\\\\B", &err);
    ASSERT_TRUE(d) << err;
    EXPECT_EQ(d->vendor, std::string("TALVORN\0", 8));
    EXPECT_EQ(d->product, "A\\B" + std::string(13, ' '));
    EXPECT_FALSE(model::parse_drive_spec("2:vendor=X\\x0", &err));
    EXPECT_FALSE(model::parse_drive_spec("2:vendor=X\\q", &err));
}

TEST(DriveSpec, Faults)
{
    std::string err;
    // "check=read@8000:5/24/00" names the target, a hex address after '@' (0x8000), then sense
    // key, ASC and ASCQ in hex; "busy" alone means from 1, and "overrun=9@5" sets both the amount
    // and its start.
    auto d = model::parse_drive_spec(
        "1:busy,refuse=4,chunk=511,vanish=7,check=read@8000:5/24/00,check=write@3:4/80/0,check=flash:6/29/00,"
        "check=command@12:3/11/00,overrun=9@5",
        &err);
    ASSERT_TRUE(d) << err;
    EXPECT_EQ(d->busy_from, 1u);
    EXPECT_EQ(d->refuse_from, 4u);
    EXPECT_EQ(d->chunk, 511u);
    EXPECT_EQ(d->vanish_after, 7u);
    ASSERT_EQ(d->checks.size(), 4u);
    // Checks are kept in the order they appear in the spec.
    EXPECT_EQ(d->checks[0].what, FaultTarget::Read);
    EXPECT_EQ(d->checks[0].at, 0x8000u);
    EXPECT_EQ(d->checks[0].sk, 5);
    EXPECT_EQ(d->checks[0].asc, 0x24);
    EXPECT_EQ(d->checks[1].what, FaultTarget::Write);
    EXPECT_EQ(d->checks[1].at, 3u);
    EXPECT_EQ(d->checks[1].asc, 0x80);
    EXPECT_EQ(d->checks[2].what, FaultTarget::Flash);
    EXPECT_EQ(d->checks[2].sk, 6);
    EXPECT_EQ(d->checks[3].what, FaultTarget::Command);
    EXPECT_EQ(d->checks[3].at, 12u);
    EXPECT_EQ(d->overrun, 9u);
    EXPECT_EQ(d->overrun_from, 5u);
}

TEST(DriveSpec, RealDriveBehaviours)
{
    std::string err;
    auto plain = model::parse_drive_spec("3:", &err);
    ASSERT_TRUE(plain) << err;
    EXPECT_EQ(plain->drq_us, 1u);
    EXPECT_EQ(plain->inquiry_len, 96u);
    EXPECT_EQ(plain->short_by, 0u);
    EXPECT_FALSE(plain->ua_after_flash);
    EXPECT_FALSE(plain->instant);
    EXPECT_EQ(plain->err_bits, 0);

    // "drq-us=250@7" sets the value and from where it applies; err-bits is hex, so "C" is 0x0C.
    auto d = model::parse_drive_spec("3:drq-us=250@7,inquiry-len=36,short=2@10,ua-after-flash,err-bits=C,instant", &err);
    ASSERT_TRUE(d) << err;
    EXPECT_EQ(d->drq_us, 250u);
    EXPECT_EQ(d->drq_from, 7u);
    EXPECT_EQ(d->inquiry_len, 36u);
    EXPECT_EQ(d->short_by, 2u);
    EXPECT_EQ(d->short_from, 10u);
    EXPECT_TRUE(d->ua_after_flash);
    EXPECT_EQ(d->err_bits, 0x0C);
    EXPECT_TRUE(d->instant);

    // Without '@' the start is 1, and zero is accepted for inquiry-len and drq-us, unlike chunk,
    // short or busy.
    auto from_first = model::parse_drive_spec("3:short=4096,err-bits=01,inquiry-len=0,drq-us=0", &err);
    ASSERT_TRUE(from_first) << err;
    EXPECT_EQ(from_first->short_by, 4096u);
    EXPECT_EQ(from_first->short_from, 1u);
    EXPECT_EQ(from_first->err_bits, 0x01);
    EXPECT_EQ(from_first->inquiry_len, 0u);
    EXPECT_EQ(from_first->drq_us, 0u);
    EXPECT_EQ(from_first->drq_from, 1u);
}

TEST(DriveSpec, RefusesBadSettings)
{
    // Among these: position 8 and a missing colon, a vendor over 8 characters, revision of 5, cpu
    // 4, chunk 0 or 70000, inquiry-len 97, short 65536, a value given to a bare flag, a start of 0
    // or empty after '@', and err-bits "10" or "G".
    for (const char* bad : {"", "8:", "x:", "3", "3:vendor=TOOLONGVENDOR", "3:revision=12345", "3:cpu=4",
                            "3:chunk=0", "3:chunk=70000", "3:vanish", "3:vanish=0", "3:check=inquiry",
                            "3:check=inquiry:5/24", "3:check=nothing:5/24/00", "3:check=inquiry:10/00/00",
                            "3:check=read@xyz:5/24/00", "3:colour=red", "3:busy=0", "3:flash-end=maybe",
                            "3:rom=", "3:check=command@0:3/11/00", "3:overrun=4@0", "3:overrun=4@",
                            "3:drq-us", "3:drq-us=-1", "3:drq-us=10000001", "3:drq-us=5@0", "3:drq-us=5@", "3:inquiry-len=97", "3:inquiry-len",
                            "3:short", "3:short=0", "3:short=1@0", "3:short=65536", "3:short=2@x",
                            "3:ua-after-flash=1", "3:instant=1", "3:err-bits", "3:err-bits=10", "3:err-bits=G"}) {
        std::string err;
        EXPECT_FALSE(model::parse_drive_spec(bad, &err)) << bad;
        // A refusal must also fill in a reason.
        EXPECT_FALSE(err.empty()) << bad;
    }
}

}  // namespace
