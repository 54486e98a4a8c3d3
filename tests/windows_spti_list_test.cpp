// Naming and listing the CD/DVD devices under Windows, against a fake system
// of devices.
#include <gtest/gtest.h>

#include <windows.h>

#include <ntddscsi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "spti_list.h"
#include "windows_fake_spti.h"

using namespace win_host;
using namespace spti_fake;

namespace {

// --list: the CD-ROM interfaces, each with the letter of its device number,
// drives without a letter after those with one; letters no interface
// answers for as they are.
TEST(Spti, ListComesFromTheCdromInterfaces)
{
    struct Case {
        const char* name;
        std::vector<int> interfaces;
        std::vector<std::pair<std::string, std::string>> want;  // letter, path
    } cases[] = {
        {"interfaces", {1, 0, 7}, {{"D:", "\\\\.\\CdRom0"}, {"-", "\\\\.\\CdRom1"}, {"-", "\\\\.\\CdRom7"}}},
        {"no_interfaces_as_under_wine", {}, {{"D:", "\\\\.\\D:"}}},
        // Interfaces that give no number cannot be told from the letter's.
        {"interface_without_a_number", {-1}, {{"D:", "\\\\.\\D:"}}},
        {"interface_without_a_number_beside_every_letter", {0, -1}, {{"D:", "\\\\.\\CdRom0"}, {"-", "\\\\?\\cdrom#1"}}},
    };
    for (const Case& k : cases) {
        Fake fake;
        HoldCase c{"", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false};
        c.letter_number = 0;
        c.interfaces = k.interfaces;
        std::string opened;
        std::vector<CdDevice> got = list_cd_devices(fake_system(fake, c, &opened));
        ASSERT_EQ(got.size(), k.want.size()) << k.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].letter.empty() ? "-" : got[i].letter, k.want[i].first) << k.name << " " << i;
            EXPECT_EQ(got[i].path, k.want[i].second) << k.name << " " << i;
            EXPECT_TRUE(got[i].talvorn()) << "identified by INQUIRY where the system gives no description";
        }
    }
}

TEST(Spti, DevicePathsOfDriveArguments)
{
    const std::pair<const char*, const char*> rows[] = {
        {"D:", "\\\\.\\D:"}, {"e:", "\\\\.\\E:"}, {"\\\\.\\CdRom0", "\\\\.\\CdRom0"}, {"\\\\.\\D:", "\\\\.\\D:"},
        {"D", ""},           {"D:\\", ""},        {"/3", ""},                         {"1:", ""},
    };
    for (auto [arg, path] : rows) EXPECT_EQ(device_path(arg), path) << arg;
    EXPECT_EQ(letter_root("\\\\.\\D:"), "D:\\");
    EXPECT_EQ(letter_root("\\\\.\\CdRom0"), "");
}

TEST(Spti, ListShowsEachDeviceAndWhetherItIsATalvornDrive)
{
    std::vector<CdDevice> d(2);
    d[0] = {"D:", "\\\\.\\D:", "TALVORN", "DVD-K35A", "1.00"};
    d[1] = {"E:", "\\\\.\\E:", "QEMU", "QEMU DVD-ROM", "2.5+"};
    std::string s = format_device_list(d);
    EXPECT_NE(s.find("D:      \\\\.\\D:          TALVORN   DVD-K35A          1.00  TALVORN drive\n"), std::string::npos)
        << s;
    EXPECT_NE(s.find("QEMU DVD-ROM      2.5+  not a TALVORN drive\n"), std::string::npos) << s;
    EXPECT_EQ(format_device_list({}), "No CD/DVD drive is known to Windows.\n");
}

}  // namespace
