/*
 * Names and identifies CD/DVD devices and builds the device list. A device's identification comes
 * from the system's storage description, or from a standard INQUIRY through SptdTransport where
 * the system gives none. list_cd_devices first reads the device number behind each CD/DVD drive
 * letter. It then opens each CD-ROM interface and pairs it with the first unpaired letter of the
 * same device type and number, and lists any letters left unpaired as their own entries. System's
 * constructor wires in the real Windows calls, which tests replace field by field.
 */
#include "spti_list.h"

#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "scsi.h"
#include "scsi_text.h"
#include "wide_names.h"

namespace win_host {

namespace {

// GUID_DEVINTERFACE_CDROM, here so that no GUID library is needed.
constexpr GUID CDROM_INTERFACE = {0x53f56308, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// Keeps exactly n bytes, with embedded zeros turned into '.', and drops only trailing spaces; e.g.
// "ABC  \x01 " gives "ABC  .", and leading spaces stay.
std::string trimmed(const uint8_t* p, size_t n)
{
    std::string s(reinterpret_cast<const char*>(p), n);
    for (char& c : s)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) c = '.';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

using host_text::pad;

}  // namespace

// ---- what a device is ----------------------------------------------------------------

bool inquire(SptdTransport& t, uint8_t (&inq)[96], uint32_t* got)
{
    // Zeroed first, so bytes the device did not send read as zero rather than as whatever the
    // stack held.
    std::memset(inq, 0, sizeof inq);
    const uint8_t cdb[6] = {scsi::OP_INQUIRY, 0, 0, 0, sizeof inq, 0};
    HostPassThru cmd{cdb, 6, HostXferDir::in, inq, sizeof inq, 30000};
    HostPassThruResult r = t.run(cmd);
    *got = sizeof inq - r.resid;
    // got is the 96 bytes asked for less the residue; e.g. a residue of 60 gives 36, the least
    // accepted, since the revision field ends at byte 36.
    return r.delivered && r.status == scsi::GOOD && *got >= 36;
}

bool query_property(HANDLE h, const IoControl& io, CdDevice* d, uint8_t* type)
{
    STORAGE_PROPERTY_QUERY q{};
    q.PropertyId = StorageDeviceProperty;
    q.QueryType = PropertyStandardQuery;
    // The descriptor is read in place from this buffer, so it is aligned for it; the strings it
    // points to lie later in the same buffer, at the offsets it gives.
    alignas(8) uint8_t buf[1024] = {};
    DWORD n = 0;
    if (!io(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, buf, sizeof buf, &n) ||
        n < sizeof(STORAGE_DEVICE_DESCRIPTOR))
        return false;
    auto* desc = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buf);
    auto text = [&](DWORD off) {
        // An offset of zero means the field is absent, and an offset at or beyond the bytes
        // returned gives empty. strnlen stops an unterminated field at n.
        if (off == 0 || off >= n) return std::string();
        const uint8_t* p = buf + off;
        return trimmed(p, strnlen(reinterpret_cast<const char*>(p), n - off));
    };
    d->vendor = text(desc->VendorIdOffset);
    d->product = text(desc->ProductIdOffset);
    d->revision = text(desc->ProductRevisionOffset);
    *type = desc->DeviceType & 0x1F;
    return true;
}

bool device_number(HANDLE h, const IoControl& io, STORAGE_DEVICE_NUMBER* num)
{
    DWORD n = 0;
    *num = {};
    // Succeeds only when the call succeeds and fills the whole structure; *num is zeroed first, so
    // a failure leaves no stale numbers.
    return io(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, num, sizeof *num, &n) && n >= sizeof *num;
}

bool same_device(const STORAGE_DEVICE_NUMBER& a, const STORAGE_DEVICE_NUMBER& b)
{
    // The partition number is not compared, so two handles to one device match whatever partition
    // each reports.
    return a.DeviceType == b.DeviceType && a.DeviceNumber == b.DeviceNumber;
}

// ---- naming -----------------------------------------------------------------------

std::string device_path(const std::string& arg)
{
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // A two-character ASCII letter and colon only, upper-cased; e.g. "d:" gives "\\.\D:", while
    // "d" or "1:" falls through to the prefix test.
    if (arg.size() == 2 && letter(arg[0]) && arg[1] == ':')
        return std::string("\\\\.\\") + char(std::toupper(static_cast<unsigned char>(arg[0]))) + ":";
    // Any name longer than the "\\.\" prefix passes unchanged; what it names is checked only when
    // it is opened.
    if (arg.size() > 4 && arg.compare(0, 4, "\\\\.\\") == 0) return arg;
    return "";
}

std::string letter_root(const std::string& device)
{
    // Only the six-character form yields a root; e.g. "\\.\D:" gives "D:\", while "\\.\CdRom0"
    // gives empty.
    if (device.size() == 6 && device.compare(0, 4, "\\\\.\\") == 0 && device[5] == ':')
        return device.substr(4, 2) + "\\";
    return "";
}

void inquiry_fields(const uint8_t* inq, uint32_t len, CdDevice* d)
{
    // A field is taken only when it lies wholly within len; e.g. with len 34 the revision (bytes
    // 32-35) stays empty.
    auto field = [&](uint32_t at, uint32_t n) { return at + n <= len ? trimmed(inq + at, n) : std::string(); };
    d->vendor = field(8, 8);
    d->product = field(16, 16);
    d->revision = field(32, 4);
}

std::string format_device_list(const std::vector<CdDevice>& devices)
{
    if (devices.empty()) return "No CD/DVD drive is known to Windows.\n";
    std::string s = "Letter  Device          Vendor    Product           Rev\n";
    for (const CdDevice& d : devices) {
        s += pad(d.letter.empty() ? "-" : d.letter, 8) + pad(d.path, 16) + pad(d.vendor, 10) + pad(d.product, 18) +
             pad(d.revision, 6);
        // Vendor and product both empty is taken as an unreadable device, the case where neither
        // the description nor INQUIRY answered.
        s += d.vendor.empty() && d.product.empty() ? "not readable (run from an administrator prompt)"
             : d.talvorn()                         ? "TALVORN drive"
                                                   : "not a TALVORN drive";
        s += "\n";
    }
    return s;
}

// ---- what the system tells ------------------------------------------------------------

namespace {

std::vector<std::string> real_cd_interfaces()
{
    std::vector<std::string> paths;
    // DIGCF_PRESENT limits the set to devices now attached.
    HDEVINFO set = SetupDiGetClassDevsW(&CDROM_INTERFACE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &CDROM_INTERFACE, i, &iface); ++i) {
        DWORD need = 0;
        // This first call passes no buffer and only learns the size needed; its failure is
        // expected.
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &need, nullptr);
        if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<uint8_t> buf(need);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
        // cbSize must be the fixed structure's size, not need, or Windows rejects the call.
        detail->cbSize = sizeof *detail;
        if (SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, need, nullptr, nullptr))
            paths.push_back(utf8_of(detail->DevicePath, wcslen(detail->DevicePath)));
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

bool real_elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION e{};
    DWORD n = 0;
    bool elevated = GetTokenInformation(token, TokenElevation, &e, sizeof e, &n) && e.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

// A file system answers for the disc: the volume has a name and a type.
bool real_mounted(const std::string& root)
{
    std::wstring w;
    wchar_t fs[MAX_PATH + 1] = {};
    // With critical errors suppressed, an empty drive makes GetVolumeInformationW fail instead of
    // raising a dialog; the old mode is restored after.
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS);
    bool m = wide_of(root.c_str(), &w) &&
             GetVolumeInformationW(w.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH + 1) &&
             std::wstring(fs) != L"RAW";
    SetErrorMode(old);
    return m;
}

// The letters ("D:") of the CD/DVD drives there are.
std::vector<std::string> cd_letters(const System& sys)
{
    std::vector<std::string> out;
    DWORD letters = sys.letters();
    // Bit i of the mask stands for letter 'A' + i.
    for (int i = 0; i < 26; ++i) {
        if (!(letters & (1u << i))) continue;
        std::string letter = std::string(1, char('A' + i)) + ":";
        if (sys.drive_type(letter + "\\") == DRIVE_CDROM) out.push_back(letter);
    }
    return out;
}

// The identification of an open device: the system's description, else
// the device's own INQUIRY.
void identify(HANDLE h, const IoControl& io, CdDevice* d)
{
    uint8_t type = 0;
    // The peripheral type is not used here; identify fills only the names.
    if (query_property(h, io, d, &type)) return;
    SptdTransport t(h, AdapterLimits{}, io);
    uint8_t inq[96];
    uint32_t got = 0;
    if (inquire(t, inq, &got)) inquiry_fields(inq, got, d);
}

}  // namespace

System::System()
    : drive_type([](const std::string& root) {
          std::wstring w;
          return wide_of(root.c_str(), &w) ? GetDriveTypeW(w.c_str()) : UINT(DRIVE_NO_ROOT_DIR);
      }),
      letters([] { return GetLogicalDrives(); }),
      cd_interfaces(real_cd_interfaces),
      elevated(real_elevated),
      mounted(real_mounted)
{
}

std::vector<CdDevice> list_cd_devices(const System& sys)
{
    // The letters first, each with its device number where it gives one.
    struct Letter {
        std::string letter;
        bool numbered = false;
        STORAGE_DEVICE_NUMBER num{};
        // Marks a letter already paired, so each letter goes to at most one interface.
        bool taken = false;
    };
    std::vector<Letter> letters;
    for (const std::string& l : cd_letters(sys)) {
        Letter x{l};
        DWORD err = 0;
        HANDLE h = sys.open("\\\\.\\" + l, &err);
        if (h != INVALID_HANDLE_VALUE) {
            // A letter that cannot be opened, or that gives no number, is never paired and is
            // listed only by the loop below.
            x.numbered = device_number(h, sys.io, &x.num);
            CloseHandle(h);
        }
        letters.push_back(x);
    }

    std::vector<CdDevice> out, unlettered, unnumbered;
    for (const std::string& path : sys.cd_interfaces()) {
        DWORD err = 0;
        HANDLE h = sys.open(path, &err);
        if (h == INVALID_HANDLE_VALUE) continue;
        CdDevice d;
        STORAGE_DEVICE_NUMBER num;
        const bool numbered = device_number(h, sys.io, &num);
        if (numbered) {
            // A numbered interface is shown by a short CdRom path built from its number rather
            // than by its long interface path.
            d.path = "\\\\.\\CdRom" + std::to_string(num.DeviceNumber);
            for (Letter& l : letters)
                if (!l.taken && l.numbered && same_device(l.num, num)) {
                    l.taken = true;
                    d.letter = l.letter;
                    break;
                }
        } else {
            d.path = path;
        }
        identify(h, sys.io, &d);
        // The entry then goes to unnumbered if the interface gave no number, else to unlettered if
        // no letter matched, else to out.
        CloseHandle(h);
        (!numbered ? unnumbered : d.letter.empty() ? unlettered : out).push_back(d);
    }
    // An interface without a number may be a letter's drive: it is listed
    // only where every letter has found its interface.
    if (std::none_of(letters.begin(), letters.end(), [](const Letter& l) { return !l.taken; }))
        unlettered.insert(unlettered.end(), unnumbered.begin(), unnumbered.end());
    // Letters no interface answered for (Wine gives no interfaces).
    for (const Letter& l : letters) {
        if (l.taken) continue;
        CdDevice d;
        d.letter = l.letter;
        d.path = "\\\\.\\" + l.letter;
        DWORD err = 0;
        HANDLE h = sys.open(d.path, &err);
        if (h != INVALID_HANDLE_VALUE) {
            identify(h, sys.io, &d);
            CloseHandle(h);
        }
        out.push_back(d);
    }
    // Stable, so entries with equal letters keep their order; out holds only lettered entries
    // here.
    std::stable_sort(out.begin(), out.end(), [](const CdDevice& a, const CdDevice& b) { return a.letter < b.letter; });
    // Entries without a letter come last, in interface order.
    out.insert(out.end(), unlettered.begin(), unlettered.end());
    return out;
}

HANDLE real_open_device(const std::string& path, DWORD* error)
{
    std::wstring w;
    if (!wide_of(path.c_str(), &w)) {
        *error = ERROR_INVALID_NAME;
        return INVALID_HANDLE_VALUE;
    }
    // Read and write access is asked for, shared for read and write; a refusal's error goes back
    // through *error for the caller to explain.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
}

}  // namespace win_host
