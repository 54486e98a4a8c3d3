// The names the DOS build opens as they stand, and those DOS would cut.
#include <gtest/gtest.h>

#include "../host/dos/dos_name.h"

namespace {

// A name and whether dos_name_fits is expected to accept it.
struct NameCase {
    const char* name;
    bool fits;
};

class DosName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DosName, FitsOnlyWhenNothingIsCut)
{
    EXPECT_EQ(dos_name_fits(GetParam().name), GetParam().fits) << GetParam().name;
}

// By these cases a name fits with up to 8 characters before the dot and 3 after, so
// "ABCDEFGHI.HEX" and "FW.HEXX" fail; directory parts obey the same limits, as "FIRMWARES" and
// "DIR.EXTN" show, while drive prefixes and "." or ".." parts pass.
INSTANTIATE_TEST_SUITE_P(Cases, DosName,
                         ::testing::Values(NameCase{"UPDATE.HEX", true}, NameCase{"ABCDEFGH.HEX", true},
                                           NameCase{"ABCDEFGHI.HEX", false}, NameCase{"FW.HEXX", false},
                                           NameCase{"FW", true}, NameCase{"ABCDEFGHI", false},
                                           NameCase{"C:\\FW\\NEW.HEX", true},
                                           NameCase{"C:\\FIRMWARES\\NEW.HEX", false},
                                           NameCase{"..\\FW.HEX", true}, NameCase{".\\A\\..\\FW.HEX", true},
                                           NameCase{"C:FW.HEX", true}, NameCase{"A/B/LONGERNAME.HEX", false},
                                           NameCase{"DIR.EXT\\FW.HEX", true}, NameCase{"DIR.EXTN\\FW.HEX", false}));

}  // namespace
