// The image identity check: may the loaded image go to this drive, and which
// image of a combined file does.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ZORIM.h"
#include "ansi.h"
#include "commands.h"
#include "image.h"

char hex_model_id[16];
char hex_cpu_id[16];

namespace {

const char MAKER[8] = {'T', 'A', 'L', 'V', 'O', 'R', 'N', ' '};
const char UNKNOWN_MODEL[16] = {'U', 'n', 'k', 'n', 'o', 'w', 'n', ' ',
                                'M', 'o', 'd', 'e', 'l', ' ', ' ', ' '};
const char UNKNOWN_CPU[16] = {'U', 'n', 'k', 'n', 'o', 'w', 'n', ' ',
                              'C', 'P', 'U', ' ', 'T', 'y', 'p', 'e'};

// Identity area of each CPU type, and of the second image of a combined file.
constexpr uint32_t OWN_AREA[4] = {0x2000, 0x1000, 0x1000, 0x0100};
constexpr uint32_t SECOND_AREA = 0x21000;

void take_ids(const uint8_t* image, uint32_t at)
{
    std::memcpy(hex_model_id, image + at, 16);
    std::memcpy(hex_cpu_id, image + at + 16, 16);
}

bool same_cpu() { return std::memcmp(hex_cpu_id, rom_cpu_id, 16) == 0; }

// The search only chooses which identity the message shows.
int16_t mismatch_report(const uint8_t* image, std::initializer_list<uint32_t> search)
{
    bool found = false;
    for (uint32_t at : search) {
        if (std::memcmp(image + at, MAKER, sizeof MAKER) == 0) {
            take_ids(image, at);
            found = true;
            break;
        }
    }
    if (!found) {
        std::memcpy(hex_model_id, UNKNOWN_MODEL, 16);
        std::memcpy(hex_cpu_id, UNKNOWN_CPU, 16);
    }
    str_red();
    zprintf("\n\tHex & ROM Mismatch Error !");
    char hex_text[17], rom_text[17];
    zprintf("\n\tHEX = %s\n\tROM = %s", shown_text(hex_text, hex_cpu_id, 16), shown_text(rom_text, rom_cpu_id, 16));
    def_color();
    if (!force_mode) return -1;
    run_facts.forced_past = true;
    return 0;
}

}  // namespace

int16_t image_id_check(FarPtr ptr)
{
    const uint8_t* image = host_mem(ptr);

    if (cpu_no >= 0 && cpu_no <= 3) {
        take_ids(image, OWN_AREA[cpu_no]);
    } else {
        zprintf("\n\tHex & ROM Mismatch Error (cpu_type illegal)!");
        if (!force_mode) return -1;
        run_facts.forced_past = true;
    }

    if (same_cpu() && hex_model_id[14] == rom_model_id[14] && hex_model_id[13] == rom_model_id[13]) {
        if (std::memcmp(image + SECOND_AREA, rom_model_id, 8) == 0) cmb_hex = 1;
        return 0;
    }
    if (same_cpu() && hex_model_id[14] == rom_model_id[14] && rom_model_id[13] == '3') return 0;

    switch (rom_model_id[14]) {
    case '3':
        return cpu_no == 3 ? mismatch_report(image, {0x1000, 0x2000}) : mismatch_report(image, {0x0100, 0x2000});
    case '4':
        return cpu_no == 0 ? mismatch_report(image, {0x0100, 0x1000}) : mismatch_report(image, {0x0100, 0x2000});
    case '5':
        take_ids(image, 0x1000);
        if ((hex_model_id[14] == '6' || hex_model_id[14] == '5') && same_cpu()) return 0;
        take_ids(image, SECOND_AREA);
        if (same_cpu() && std::memcmp(hex_model_id, rom_model_id, 16) == 0) {
            cmb_hex = 2;
            return 0;
        }
        return mismatch_report(image, {0x0100, 0x2000, 0x1000});
    default:
        if (!force_mode) return mismatch_report(image, {});
        if (same_cpu()) {
            take_ids(image, 0x1000);
            run_facts.forced_past = true;  // a model the check does not know
            return 0;
        }
        str_red();
        zprintf("\n\tCPU Type Mismatch Error !");
        def_color();
        return -1;
    }
}

int16_t image_fit_check(uint32_t loaded)
{
    // What goes to the drive from this file: one image, or for the drives
    // that take a combined file, either of its two images, both of them
    // with their tail blocks (the buffer layout).
    constexpr uint32_t ONE_IMAGE_0 = 0x41000, ONE_IMAGE = 0x21000, TWO_IMAGES = 0x42000;
    const uint32_t one = cpu_no == 0 ? ONE_IMAGE_0 : ONE_IMAGE;
    const bool two = cpu_no != 0 && cmb_hex != 0 && maxlen >= TWO_IMAGES;
    const uint32_t takes = two ? TWO_IMAGES : one;
    // A loader that stopped at its limit left records unread.
    if (hex_facts.end <= takes && hex_facts.bytes <= loaded) return 0;

    char file_text[48], drive_text[48];
    if (cpu_no != 0 && hex_facts.end > ONE_IMAGE &&
        std::memcmp(hex_facts.second_maker[cpu_no == 3 ? 0 : 1], MAKER, sizeof MAKER) == 0)
        std::snprintf(file_text, sizeof file_text, "two images, data to 0x%05lX", (unsigned long)(hex_facts.end - 1));
    else if (hex_facts.end <= takes)
        std::snprintf(file_text, sizeof file_text, "0x%05lX data bytes", (unsigned long)hex_facts.bytes);
    else
        std::snprintf(file_text, sizeof file_text, "data to 0x%05lX", (unsigned long)(hex_facts.end - 1));
    std::snprintf(drive_text, sizeof drive_text, "%s, 0x00000-0x%05lX", two ? "one of two images" : "one image",
                  (unsigned long)(takes - 1));
    str_red();
    zprintf("\n\tImage Size Mismatch Error !");
    zprintf("\n\tFILE = %s\n\tDRIVE = %s", file_text, drive_text);
    def_color();
    return -1;
}
