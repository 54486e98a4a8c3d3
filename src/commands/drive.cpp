// INQUIRY, REQUEST SENSE, the search over IDE IDs 1 to 3 and the
// identification of one drive.
#include <cstring>

#include "ZORIM.h"
#include "ansi.h"
#include "ata.h"
#include "channels.h"
#include "commands.h"
#include "scsi.h"

char drv_id[4];
char g_buf[128];

namespace {

constexpr uint8_t INQUIRY_LEN = 0x60;
constexpr uint8_t SENSE_LEN = 0x12;

// Compared over their first 22 characters only.
constexpr char traymodel[24] = {'T', 'A', 'L', 'V', 'O', 'R', 'N', ' ', 'D', 'V', 'D', '-',
                                'R', 'O', 'M', ' ', 'Q', 'X', '-', '7', '7', '2', '0', ' '};
constexpr char slotmodel[24] = {'T', 'A', 'L', 'V', 'O', 'R', 'N', ' ', 'D', 'V', 'D', '-',
                                'R', 'O', 'M', ' ', 'Q', 'X', '-', '7', '7', '3', '0', ' '};
constexpr size_t MODEL_CMP_LEN = 22;
constexpr char MAKER[8] = {'T', 'A', 'L', 'V', 'O', 'R', 'N', ' '};

// One small-data command into `buff`: 0 when the transport reports success,
// else 2. A drive may deliver less than asked; the bytes it did not deliver
// read as `fill`, never as what the buffer held before.
int16_t small_in(uint8_t opcode, uint8_t len, uint8_t fill, FarPtr buff, int16_t ma_sl, int16_t pr_sc)
{
    PACKET_C pkt{};
    pkt.opcode = opcode;
    pkt.alloc_len = len;
    uint8_t packet[12] = {};
    std::memcpy(packet, &pkt, sizeof pkt);
    uint8_t task_file[6] = {0, 0, 0, len, 0x00, uint8_t(0xA0 | ma_sl)};
    if (sent_after_reset([&] { return atapi_pio_in(task_file, packet, buff, len, pr_sc); }) != 0) return 2;
    if (atapi_moved < len) std::memset(host_mem(buff) + atapi_moved, fill, len - atapi_moved);
    return 0;
}

// Prints a field of the INQUIRY data with `fmt`, through g_buf.
void print_field(const uint8_t* data, size_t offset, size_t len, const char* fmt)
{
    zprintf(fmt, shown_text(g_buf, data + offset, len));
}

// Esc, q, n and Ctrl-C (when it arrives as a key) leave the search at the prompt.
bool leaves_search(int key)
{
    switch (key) {
    case 0x1B:
    case 0x03:
    case 'q':
    case 'Q':
    case 'n':
    case 'N': return true;
    default: return false;
    }
}

void not_present()
{
    str_red();
    zprintf(" --> Error : CD-ROM Drive not present");
    def_color();
}

}  // namespace

int16_t inquiry(FarPtr buff, int16_t ma_sl, int16_t pr_sc)
{
    return small_in(scsi::OP_INQUIRY, INQUIRY_LEN, ' ', buff, ma_sl, pr_sc);
}

int16_t rqsns(FarPtr buff, int16_t ma_sl, int16_t pr_sc)
{
    return small_in(scsi::OP_REQUEST_SENSE, SENSE_LEN, 0x00, buff, ma_sl, pr_sc);
}

int16_t drv_srch(FarPtr p_ptr)
{
    int16_t count = 0;
    const uint8_t* data = host_mem(p_ptr);

    for (int16_t id = 1; id <= SEARCH_LAST_ID; ++id) {
        zprintf("\n\tID = %02x", id);
        ChannelRow row = channel_of_id(id);
        address = row.address;
        drive = row.drive;
        if (inquiry(p_ptr, drive, address) != 0) {
            not_present();
            continue;
        }
        print_field(data, 8, 8, " %s");
        if (std::memcmp(g_buf, MAKER, sizeof MAKER) == 0) {
            // Noted now: the run may end at the prompt, without a return.
            if (count == 0) run_facts.found_id = id;
            drv_id[count++] = char(id);
        } else
            run_facts.other_maker = true;
        print_field(data, 16, 16, " %s");
        print_field(data, 32, 5, " %s");
        print_field(data, 37, 10, " %s");
    }

    zprintf("\n\tEnter Target ID -->");
    int16_t target;
    if (test_mode != 0) {
        target = drv_id[0];
    } else {
        for (;;) {
            while (!host_kbhit()) {
            }
            int key = host_getch();
            if (leaves_search(key)) {
                zprintf("\n\tCancelled. Nothing was changed.");
                run_facts.search_left = true;
                return SRCH_NO_TARGET;
            }
            if (key >= '1' && key <= '3')
                target = int16_t(key - '0');
            else
                target = count > 0 ? drv_id[0] : 2;
            // Among two or more maker drives only the owner's choice of one
            // of them is taken; any other key rings and the prompt waits.
            if (count < 2 || (key >= '1' && key <= '3' && std::memchr(drv_id, target, size_t(count)) != nullptr))
                break;
            ansibeep();
        }
    }
    zprintf("%01x", target);
    ChannelRow row = channel_of_id(target);
    address = row.address;
    drive = row.drive;
    // Without any maker drive the caller says so; otherwise only one of them is taken.
    if (count > 0 && std::memchr(drv_id, target, size_t(count)) == nullptr) {
        zprintf("\n\tNo TALVORN drive was found at ID = %02x. Nothing was changed.", target);
        return SRCH_NO_TARGET;
    }
    return count;
}

int16_t drive_chk(FarPtr p_ptr, int16_t ma_sl, int16_t pr_sc)
{
    const uint8_t* data = host_mem(p_ptr);

    // Any failed INQUIRY means no drive: a transport failure with CHECK clear
    // would otherwise print stale buffer bytes as the drive's identity.
    if (inquiry(p_ptr, ma_sl, pr_sc) != 0) {
        not_present();
        return 2;
    }

    print_field(data, 8, 8, "\n\t>>> Inquiry Data : %s");
    print_field(data, 16, 16, " %s");
    print_field(data, 32, 5, " %s");
    print_field(data, 37, 10, " %s <<<");

    bool model_refused = chk_on == 1 && std::memcmp(data + 8, traymodel, MODEL_CMP_LEN) != 0 &&
                         std::memcmp(data + 8, slotmodel, MODEL_CMP_LEN) != 0;
    // Only the maker's drives are offered an update; the final identification
    // only shows what the drive now says.
    bool maker_refused = nokeyin != 2 && std::memcmp(data + 8, MAKER, sizeof MAKER) != 0;
    if (model_refused || maker_refused) {
        zprintf("\n\tThis program does not support this drive. \n\t(%s)", shown_text(g_buf, data + 8, 23));
        return 1;
    }

    zprintf("\n");

    if (nokeyin == 1) return 0;
    if (nokeyin == 2) return 1;
    if (test_mode == 1) return host_kbhit() ? 1 : 0;
    if (test_mode >= 2) return 1;
    zprintf("\n\tDo you want to update ? (Y or N)");
    while (!host_kbhit()) {
    }
    int key = host_getch();
    return (key == 'Y' || key == 'y') ? 0 : 1;
}
