// zorim-mkfw: makes firmware files for the emulated TALVORN drives.
//
// Writes a ROM image (binary, what the drive's flash should hold after the
// update) and the matching Intel HEX file, single or combined.
//
// Exit status: 0 done, 64 bad options, 74 a file could not be written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CONST.h"
#include "cli11_parse.h"
#include "firmware.h"
#include "front.h"

namespace {

// A file that could not be written ends the run as zorim-sim's rom-out= does.
constexpr int EXIT_IO = EXIT_MACHINE;

const char* const FOOTER =
    "CPU types and their default model identities:\n"
    "  0  HITACHI H8_3064F  identity area 0x2000  image 0x41000  \"TALVORN DVD-K44A\"\n"
    "  1  HITACHI H8_3062R  identity area 0x1000  image 0x21000  \"TALVORN DVD-K33A\"\n"
    "  2  HITACHI H8_3062A  identity area 0x1000  image 0x21000  \"TALVORN DVD-K35A\"\n"
    "  3  HITACHI H8_3048F  identity area 0x0100  image 0x21000  \"TALVORN DVD-K23A\"\n"
    "Model identity byte 13 '3' lets images with another byte 13 pass; byte 14 '3', '4'\n"
    "or '5' picks how a mismatch is reported; byte 14 '5' (CPU types 1 and 2) lets the\n"
    "drive take a combined file. The revision goes to identity area + 0x20, blank-padded\n"
    "to 4 bytes and followed by the 11 vendor bytes.\n"
    "A combined file (CPU types 1-3) holds the first image at 0x00000 with its tail\n"
    "block at 0x40000, and the second image at 0x20000 with its tail block at 0x50000.\n"
    "Exit status: 0 done; 64 bad options (nothing is written); 74 a file could not be\n"
    "written.\n";

// Two names for one file, which the second write would overwrite.
bool same_file(const std::string& a, const std::string& b)
{
    // An empty name is an output nobody asked for, so it never clashes with another.
    if (a.empty() || b.empty()) return false;
    std::error_code ec1, ec2;
    // weakly_canonical resolves the existing part of each path (symlinks, "..") and keeps the rest
    // lexically, so "out/../a.hex" and "a.hex" match even before either exists. If either lookup
    // fails, the raw strings are compared instead.
    auto pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ec1);
    auto pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), ec2);
    return ec1 || ec2 ? a == b : pa == pb;
}

// Prints the message and returns the usage status, so each option error in main is a single
// return.
int usage_error(const std::string& what)
{
    std::fprintf(stderr, "zorim-mkfw: %s\nRun with --help for more information.\n", what.c_str());
    return EXIT_USAGE;
}

// The output files, opened before anything is written: two names may still
// be one file (a hard link), which only the opened files tell.
class Outputs {
public:
    // Closes only descriptors that write() and discard() have not already set to -1; files are not
    // removed here.
    ~Outputs()
    {
        for (Out& o : outs_)
            if (o.fd >= 0) ::close(o.fd);
    }
    // Opens PATH for writing without truncating it. False with a message.
    bool open(const std::string& path)
    {
        Out o{path, -1, false, false, 0, 0};
        // Made here, or there before: a refusal takes away only what it made.
        o.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        o.made = o.fd >= 0;
        // An existing file is reopened without O_TRUNC, so its contents survive a later refusal;
        // write() empties it only when its turn comes.
        if (o.fd < 0 && errno == EEXIST) o.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        struct stat st;
        if (o.fd < 0 || ::fstat(o.fd, &st) != 0) {
            std::fprintf(stderr, "zorim-mkfw: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            if (o.fd >= 0) ::close(o.fd);
            return false;
        }
        // Only regular files get ftruncate; on a device or FIFO it would fail.
        o.regular = S_ISREG(st.st_mode);
        // The device and inode pair names the file itself, so two names reached through a hard
        // link or symlink compare equal.
        o.dev = uint64_t(st.st_dev);
        o.ino = uint64_t(st.st_ino);
#ifdef _WIN32
        // Windows' stat gives no file numbers: the volume and file index do.
        BY_HANDLE_FILE_INFORMATION info;
        // If this call fails, the stat values stay in place.
        if (GetFileInformationByHandle(HANDLE(_get_osfhandle(o.fd)), &info)) {
            o.dev = info.dwVolumeSerialNumber;
            o.ino = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        }
#endif
        outs_.push_back(o);
        return true;
    }
    // "A and B" when two of the opened names are one file, else "".
    std::string one_file() const
    {
        // Each pair is compared once (j < i), and the earlier-opened name comes first: with hex,
        // bin and bin2 opened and bin and bin2 linked, the result is "bin and bin2".
        for (size_t i = 0; i < outs_.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (outs_[i].dev == outs_[j].dev && outs_[i].ino == outs_[j].ino)
                    return outs_[j].path + " and " + outs_[i].path;
        return "";
    }
    // Takes away the files that open() made.
    void discard()
    {
        // main calls this only before any write, so files that already existed keep their old
        // contents and only files this run made are unlinked.
        for (Out& o : outs_) {
            ::close(o.fd);
            o.fd = -1;
            if (o.made) ::unlink(o.path.c_str());
        }
    }
    // Writes DATA as the whole of the N-th opened file.
    bool write(size_t n, const void* data, size_t size)
    {
        Out& o = outs_[n];
        // Emptying here, not at open, leaves an existing file untouched until every output has
        // opened and proved distinct. For non-regular files ok starts true.
        bool ok = !o.regular || ::ftruncate(o.fd, 0) == 0;
        const char* p = static_cast<const char*>(data);
        // write may move fewer bytes than asked. The loop advances by what was written, retries on
        // EINTR and treats a 0 return as failure so it cannot spin: size 0x41000 with a 0x10000
        // return leaves 0x31000.
        for (size_t left = size; ok && left > 0;) {
            ssize_t w = ::write(o.fd, p, left);
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) {
                p += w;
                left -= size_t(w);
            }
        }
        // errno is saved before close can change it; a close error replaces the reason only when
        // the writing itself went well.
        int saved = errno;
        if (::close(o.fd) != 0 && ok) {
            ok = false;
            saved = errno;
        }
        // Marked closed so the destructor does not close the descriptor again.
        o.fd = -1;
        if (!ok) std::fprintf(stderr, "zorim-mkfw: cannot write %s: %s\n", o.path.c_str(), std::strerror(saved));
        return ok;
    }

private:
    // made records creation by open(), the only case where discard may unlink the file.
    struct Out {
        std::string path;
        int fd;
        bool made;
        bool regular;  // truncated before it is written; a device or a FIFO is not
        uint64_t dev;
        uint64_t ino;
    };
    std::vector<Out> outs_;
};

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Makes a ROM image and the matching Intel HEX file for an emulated TALVORN drive.",
                 "zorim-mkfw"};
    app.footer(FOOTER);

    // Only first is filled directly by options besides the second image's own; main fills second's
    // CPU type, vendor and, when needed, seed after parsing.
    fw::RomSpec first, second;
    // -1 stands for no --cpu2, which then takes --cpu.
    int cpu2 = -1;
    bool seed2_given = false;
    bool combined = false;
    int record_size = 16;
    std::string hex_path, bin_path, bin2_path;

    app.add_option("--cpu", first.cpu, "CPU type 0-3")->required()->check(CLI::Range(0, 3));
    app.add_option("--model", first.model, "16-character model identity (default: the CPU type's)");
    app.add_option("--revision", first.revision, "revision, 1-4 printable characters")->capture_default_str();
    app.add_option("--vendor", first.vendor, "11 printable vendor bytes behind the revision")
        ->capture_default_str();
    app.add_option("--seed", first.seed, "seed of the filler")->capture_default_str();
    // Keeping the flag's option lets the second-image options require it: any of them without
    // --combined is a parse error.
    CLI::Option* comb = app.add_flag("--combined", combined, "write a combined file of two images");
    app.add_option("--cpu2", cpu2, "CPU type of the second image (default: --cpu)")
        ->check(CLI::Range(1, 3))
        ->needs(comb);
    app.add_option("--model2", second.model, "model identity of the second image (default: the CPU type's)")
        ->needs(comb);
    app.add_option("--revision2", second.revision, "revision of the second image")
        ->capture_default_str()
        ->needs(comb);
    app.add_option("--seed2", second.seed, "seed of the second image's filler (default: --seed + 1)")
        ->needs(comb);
    app.add_option("--record-size", record_size, "data bytes per record, 16 or 32")
        ->check(CLI::IsMember({16, 32}))
        ->capture_default_str();
    app.add_option("--hex", hex_path, "Intel HEX file to write");
    app.add_option("--bin", bin_path, "ROM image to write (with --combined: the first image)");
    app.add_option("--bin2", bin2_path, "ROM image of the second image to write")->needs(comb);
    app.set_version_flag("--version", zorim_app::version_line("zorim-mkfw"));

    // refused ends as a usage error; answered (help or version) prints its text to stdout and
    // exits 0; anything else goes on.
    zorim_app::Cli11Parse parsed = zorim_app::cli11_parse(app, argc, argv);
    if (parsed.result == zorim_app::Cli11Parse::refused) return usage_error(parsed.text);
    if (parsed.result == zorim_app::Cli11Parse::answered) {
        std::fputs(parsed.text.c_str(), stdout);
        return 0;
    }
    // Counted rather than compared with a default, since the seed given could equal any value.
    seed2_given = app.count("--seed2") > 0;

    if (hex_path.empty() && bin_path.empty() && bin2_path.empty())
        return usage_error("nothing to write: give --hex, --bin or --bin2");
    // Catches one path spelled two ways before anything is built; hard links only show once the
    // files are open.
    if (same_file(hex_path, bin_path) || same_file(hex_path, bin2_path) || same_file(bin_path, bin2_path))
        return usage_error("--hex, --bin and --bin2 must name different files");
    std::string err = fw::check(first);
    if (!err.empty()) return usage_error(err);

    std::vector<uint8_t> rom = fw::make_rom(first);
    std::vector<uint8_t> rom2;
    std::string hex;
    if (combined) {
        // --cpu2's range leaves out 0, but this fallback can still take --cpu 0; the check two
        // lines down refuses that.
        second.cpu = cpu2 < 0 ? first.cpu : cpu2;
        // There is no --vendor2: both images carry the first image's vendor bytes.
        second.vendor = first.vendor;
        // Example: --seed 7 without --seed2 gives the second image seed 8.
        if (!seed2_given) second.seed = first.seed + 1;
        if (first.cpu == 0) return usage_error("a combined file takes CPU types 1-3");
        err = fw::check(second);
        if (!err.empty()) return usage_error("second image: " + err);
        rom2 = fw::make_rom(second);
        hex = fw::combined_hex(rom, rom2, record_size);
    } else {
        // rom2 stays empty here; --bin2 needs --combined, so it is never written empty.
        hex = fw::single_hex(rom, record_size);
    }

    struct Output {
        const std::string& path;
        const void* data;
        size_t size;
    };
    std::vector<Output> todo;
    for (const Output& o : {Output{hex_path, hex.data(), hex.size()}, Output{bin_path, rom.data(), rom.size()},
                            Output{bin2_path, rom2.data(), rom2.size()}})
        if (!o.path.empty()) todo.push_back(o);
    Outputs files;
    // Everything is opened before anything is written, so a failed open or a clash removes only
    // files made now and leaves existing ones as they were.
    for (const Output& o : todo) {
        if (!files.open(o.path)) {
            files.discard();
            return EXIT_IO;
        }
    }
    const std::string twice = files.one_file();
    if (!twice.empty()) {
        files.discard();
        // Found after opening but still reported as bad options, with nothing written.
        return usage_error("--hex, --bin and --bin2 must name different files: " + twice + " are one file");
    }
    // A failed write stops here. Earlier outputs stay written and later ones stay unwritten: a
    // pre-existing file keeps its old contents and a newly made one stays empty.
    for (size_t i = 0; i < todo.size(); ++i)
        if (!files.write(i, todo[i].data, todo[i].size)) return EXIT_IO;
    return 0;
}
