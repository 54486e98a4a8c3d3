// zorim-mkfw: makes firmware files for the emulated TALVORN drives.
//
// Writes a ROM image (binary, what the drive's flash should hold after the
// update) and the matching Intel HEX file, single or combined.
//
// Exit status: 0 done, 64 bad options, 74 a file could not be written.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware.h"
#include "front.h"

namespace {

constexpr int EXIT_USAGE = 64;
constexpr int EXIT_IO = 74;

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
    if (a.empty() || b.empty()) return false;
    std::error_code ec1, ec2;
    auto pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ec1);
    auto pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), ec2);
    return ec1 || ec2 ? a == b : pa == pb;
}

int usage_error(const std::string& what)
{
    std::fprintf(stderr, "zorim-mkfw: %s\nRun with --help for more information.\n", what.c_str());
    return EXIT_USAGE;
}

bool write_file(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "zorim-mkfw: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    int saved = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) std::fprintf(stderr, "zorim-mkfw: cannot write %s: %s\n", path.c_str(), std::strerror(saved));
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Makes a ROM image and the matching Intel HEX file for an emulated TALVORN drive.",
                 "zorim-mkfw"};
    app.footer(FOOTER);

    fw::RomSpec first, second;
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

    try {
        app.parse(argc, argv);
        seed2_given = app.count("--seed2") > 0;
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::fputs(e.what(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }

    if (hex_path.empty() && bin_path.empty() && bin2_path.empty())
        return usage_error("nothing to write: give --hex, --bin or --bin2");
    if (same_file(hex_path, bin_path) || same_file(hex_path, bin2_path) || same_file(bin_path, bin2_path))
        return usage_error("--hex, --bin and --bin2 must name different files");
    std::string err = fw::check(first);
    if (!err.empty()) return usage_error(err);

    std::vector<uint8_t> rom = fw::make_rom(first);
    std::vector<uint8_t> rom2;
    std::string hex;
    if (combined) {
        second.cpu = cpu2 < 0 ? first.cpu : cpu2;
        second.vendor = first.vendor;
        if (!seed2_given) second.seed = first.seed + 1;
        if (first.cpu == 0) return usage_error("a combined file takes CPU types 1-3");
        err = fw::check(second);
        if (!err.empty()) return usage_error("second image: " + err);
        rom2 = fw::make_rom(second);
        hex = fw::combined_hex(rom, rom2, record_size);
    } else {
        hex = fw::single_hex(rom, record_size);
    }

    if (!hex_path.empty() && !write_file(hex_path, hex.data(), hex.size())) return EXIT_IO;
    if (!bin_path.empty() && !write_file(bin_path, rom.data(), rom.size())) return EXIT_IO;
    if (!bin2_path.empty() && !write_file(bin2_path, rom2.data(), rom2.size())) return EXIT_IO;
    return 0;
}
