// The program's entry, the command line, the host checks and the update sequence.
#include "ZORIM.h"

#include <cstring>

#include "CONST.h"
#include "ansi.h"
#include "ata.h"
#include "channels.h"
#include "commands.h"
#include "image.h"
#include "timer.h"

int16_t test_mode;
int16_t force_mode;
int16_t fast_mode;
int16_t vrfy_only;
int16_t vrfy_on;
int16_t nokeyin;
int16_t chk_on;
int16_t _no_ata;
int16_t cmb_hex;

int16_t address;
int16_t drive;
char filename[256];
FarPtr bptr;
RunFacts run_facts;

namespace {

// Why the named file cannot be the one opened: its name was cut to fit
// `filename`, or the host would open another file by it. nullptr when it can.
const char* name_unfit;

}  // namespace

int16_t chk_windows()
{
    uint16_t ax = host_windows_check();
    if ((ax & 0x7F) == 0) return 0;
    return int16_t(ax);
}

int16_t chk_dosver() { return int16_t(host_dos_version()); }

void note_unopened(const char* name, int err)
{
    run_facts.unopened = name;
    run_facts.unopened_errno = err;
}

void zorim_reset_state()
{
    test_mode = force_mode = fast_mode = vrfy_only = nokeyin = chk_on = _no_ata = cmb_hex = 0;
    vrfy_on = 1;
    address = drive = 0;
    std::memset(filename, 0, sizeof filename);
    name_unfit = nullptr;
    hex_facts = HexFacts{};
    bptr = FarPtr{0, 0};
    run_facts = RunFacts{};
    cpu_no = 0;
    maxlen = 0;
    maxblk = 0;
    std::memset(rom_model_id, 0, sizeof rom_model_id);
    std::memset(rom_cpu_id, 0, sizeof rom_cpu_id);
    std::memset(hex_model_id, 0, sizeof hex_model_id);
    std::memset(hex_cpu_id, 0, sizeof hex_cpu_id);
    std::memset(drv_id, 0, sizeof drv_id);
    flash_sent = false;
    std::memset(g_buf, 0, sizeof g_buf);
    time_count.store(0);
    clock_count.store(0);
    old_handler = nullptr;
    ata_st.c = ata_alt_st.c = ata_err_st.c = atapi_intrsn.c = 0;
    atapi_moved = 0;
    atapi_took_ms = 0;
    passthru_reset();
}

namespace {

void take_filename(const char* arg)
{
    std::strncpy(filename, arg, sizeof filename - 1);
    filename[sizeof filename - 1] = '\0';
    name_unfit = std::strlen(arg) >= sizeof filename ? "more than 255 characters" : host_name_unfit(arg);
}

}  // namespace

CmdlineFault cmdline_fault(int argc, char* const* argv, NamesDrive names_drive)
{
    if (argc > 4) return {4, "at most three arguments: CHANNEL OPTION FILE"};
    if (argc < 2) return {};
    // Exactly the two characters: "/1NEW.HEX" is a missing blank, not /1.
    const char* first = argv[1];
    bool channel = first[0] == '/' && first[1] != '\0' && first[2] == '\0' &&
                   ((first[1] >= '0' && first[1] <= '7') || first[1] == 'A');
    bool node = !channel && names_drive != nullptr && names_drive(first);
    if (!channel && !node)
        return {1, names_drive ? "the first argument names the drive: /0 to /7, /A, or the drive's device"
                               : "the first argument names the drive: /0 to /7 or /A"};
    if (argc > 2 && std::strcmp(first, "/A") == 0) return {2, "/A searches for the drive and takes nothing after it"};
    if (argc == 4) {
        const char* opt = argv[2];
        if (opt[0] != '/' || opt[1] == '\0' || opt[2] != '\0' || !std::strchr("FHSTVvZ", opt[1]))
            return {2, "the option (the second of three arguments) is one of /F /H /S /T /V /v /Z"};
    }
    return {};
}

bool read_command_line(int argc, char** argv, int16_t* hex_w)
{
    // A pass-through target is the drive that the host opened by the first
    // argument's name, and checked.
    NamesDrive held = [](const char*) { return true; };
    if (cmdline_fault(argc, argv, host_passthru_target() ? held : nullptr).arg != 0) {
        zprintf("\nCommand line parameter is illegal.");
        return false;
    }

    ChannelRow row = channel_of_args(argc, argv);
    address = row.address;
    drive = row.drive;

    if (argc < 3) {
        take_filename("UPDATE.HEX");
        if (argc == 2 && argv[1][0] == '/' && argv[1][1] == 'A') test_mode = 3;
    } else if (argc == 3) {
        take_filename(argv[2]);
    } else {
        switch (argv[2][1]) {
        case 'F': fast_mode = 1; break;
        case 'H': *hex_w = 1; break;
        case 'S': test_mode = 2; break;
        case 'T': test_mode = 1; break;
        case 'V':
        case 'v': vrfy_only = 1; break;
        case 'Z': force_mode = 1; break;
        default: break;
        }
        take_filename(argv[3]);
    }
    return true;
}

namespace {

// Reports the flash command's outcome: EXIT_DONE to go on, or the status.
int flash_outcome(int16_t flashed)
{
    if (flashed == FLASH_OVERDUE) {
        run_facts.flash = FlashEnd::overdue;
        str_red();
        zprintf("\n\tThe drive has not ended the update: it may still be programming its firmware.");
        zprintf("\n\tDo not power it off or reset it until its activity light stops.");
        def_color();
        return EXIT_FLASH;
    }
    if (flashed != 0) {
        run_facts.flash = FlashEnd::failed;
        if (rqsns(bptr, drive, address) != 0) return EXIT_FLASH;
        const uint8_t* sense = host_mem(bptr);
        if ((sense[2] & 0x0F) == 4 && sense[12] == 0x80)
            zprintf("\n\tUpdate Code is not correct.");
        else
            zprintf("\n\tUpdate operation fail. %02X-%02X-%02X", sense[2], sense[12], sense[13]);
        return EXIT_FLASH;
    }
    run_facts.flash = FlashEnd::done;
    zprintf("--> Complete");
    // Through an operating system's SCSI layer the flash may end well past
    // the bound that the ports keep.
    if (atapi_took_ms > NO_XFR_BOUND_MS)
        zprintf("\n\tThe flash took %ld s, longer than usual; the drive ended it well.", long(atapi_took_ms / 1000));
    return EXIT_DONE;
}

// Target selection, update phases and closing phases. Returns the exit status.
int update_sequence(int argc, int16_t hex_w)
{
    int status = EXIT_DONE;
    int16_t i;

    tcls();
    zprintf("\n\t-----------(ZORIM.EXE Ver.%1d.%02d%c)-----------------", ZORIM_VERSION, ZORIM_REVISION,
            ZORIM_LETTER);
    zprintf("\n\tTALVORN DVD-ROM Firmware Update Program for K2--K4");
    zprintf("\n\t-------------------------------------------------");

    // The file named must be the file read: nothing goes to a drive before.
    if (name_unfit != nullptr) {
        str_red();
        zprintf("\n\tFile Name Error ! (%s)", name_unfit);
        def_color();
        return EXIT_IMAGE;
    }

    // Target.
    if (argc < 2 || test_mode == 3) {
        zprintf("\n\t Now IDE Drive Checking... ");
        int16_t drv_cnt = drv_srch(bptr);
        if (drv_cnt == SRCH_NO_TARGET) return EXIT_NO_TARGET;
        if (drv_cnt == 0) {
            zprintf("\n\tNo drive connect !");
            return EXIT_NO_TARGET;
        }
    } else {
        zprintf("\n\tPresent Drive Firmware Revision");
        nokeyin = 1;
        i = drive_chk(bptr, drive, address);
        // Without a question to answer, 1 is a drive of another maker or model.
        if (i == 1) run_facts.other_maker = true;
        if ((test_mode == 0 && i != 0) || (test_mode != 0 && i == 2)) return EXIT_NO_TARGET;
    }

    // A file the loader would refuse never puts the drive into update mode.
    if (hex_file_check() != 0) return EXIT_IMAGE;
    // Nor does a dump that could not be written after the flash.
    if (hex_w == 1 && dump_file_check() != 0) return EXIT_DUMP;

    // Update mode.
    zprintf("\n\tNow update mode setup executing... ");
    if (update_mode(bptr, drive, address) == 0) {
        run_facts.update_mode = true;
        zprintf(" --> Complete");
    } else {
        str_red();
        zprintf(" --> Failed");
        zprintf(" --> Error : Sense Key = %x", (ata_err_st.c >> 4) & 0x0F);
        def_color();
        return EXIT_UPDATE_MODE;
    }

    // ROM identity.
    zprintf("\n\tNow rom contents checking... ");
    if (rom_chk(bptr, drive, address) == 0) {
        zprintf("--> Complete");
    } else {
        zprintf("--> ROM Mark Error");
        str_red();
        zprintf("\n\tCPU type of this drive is not supported by this program.");
        def_color();
        if (force_mode == 0) return EXIT_ROM_ID;
        run_facts.forced_past = true;
    }

    // File load.
    zprintf("\n\tNow update hexa file loading... (");
    zprint_name(filename);
    zprintf(") ");
    if (file_to_buffer(bptr) != 0) return EXIT_IMAGE;
    zprintf("--> Complete");
    char hex_text[17], rom_text[17];
    zprintf("\n\tHEX = %s : ROM = %s", shown_text(hex_text, hex_cpu_id, 16), shown_text(rom_text, rom_cpu_id, 16));

    if (vrfy_only != 1) {
        // Stopping between the first block and the end of the flash command
        // can leave the drive without firmware: a user break waits till then.
        host_hold_break(true);
        zprintf("\n\tNow data transfering...");
        for (i = 0; uint16_t(i) <= maxblk; ++i) {
            zprintf("%x ", i);
            if (code_xfer(i, bptr, drive, address) != 0) {
                host_hold_break(false);
                return EXIT_TRANSFER;
            }
        }
        zprintf("--> Complete");

        zprintf("\n\tNow code updating...");
        host_long_step_late(NO_XFR_BOUND_MS / 1000, "the flash takes longer than usual");
        host_long_step("do not switch off or reset the drive");
        int16_t flashed = flash_update(bptr, drive, address);
        // A flash that ended well goes on with the wait for the drive's restart.
        if (flashed != 0) host_long_step(nullptr);
        // A break held through the flash ends the run only once its outcome
        // is on the screen.
        int flash_status = flash_outcome(flashed);
        host_hold_break(false);
        if (flash_status != EXIT_DONE) return flash_status;
        wait_sec(2);
        host_long_step(nullptr);
    }

    // Closing phases.
    if (vrfy_on == 1) {
        int16_t r = rom_verify(drive, address);
        if (r == 0 && vrfy_only == 1) {
            // Nothing was written: an upgrade was not what happened.
            zprintf("\n\tDVD-ROM drive rom verification finished without error.");
            run_facts.verified_only = true;
        } else if (r == 0) {
            zprintf("\n\tDVD-ROM drive rom upgrade completely finished.");
        } else if (cpu_no == 0 || cpu_no == 3) {
            // The drive cannot be read back: an update stands as done, a
            // verify-only run could not do what it was asked.
            if (vrfy_only == 1)
                status = EXIT_VERIFY_UNSUPPORTED;
            else
                run_facts.unverified_flash = true;
        } else {
            status = EXIT_VERIFY;
        }
    }
    if (hex_w == 1) {
        if (rom_read(bptr, drive, address) == 0)
            run_facts.dumped = true;
        else if (status == EXIT_DONE)
            status = EXIT_DUMP;
    }
    zprintf("\n\tNew Drive Firmware Revision");
    nokeyin = 2;
    if (drive_chk(bptr, drive, address) == 2 && status == EXIT_DONE) status = EXIT_GONE;
    return status;
}

}  // namespace

int zorim_main(int argc, char** argv)
{
    zorim_reset_state();
    int16_t hex_w;
    uint16_t w_ver;

    tcls();
    fast_mode = 0;
    hex_w = 0;
    cmb_hex = 0;

    w_ver = uint16_t(chk_windows());
    if (w_ver != 0) {
        zprintf("\n\tNow running Windows Ver.%1x.%02d", w_ver & 0xFF, w_ver >> 8);
        zprintf("\n\tPlease running this program from MS-DOS Mode or Real MS-DOS");
        return EXIT_WINDOWS;
    }

    // Another system than DOS names itself: a DOS version there is made up.
    char system[96];
    if (host_system_name(system, sizeof system)) {
        zprintf("\n\tNow running %s", system);
    } else {
        w_ver = uint16_t(chk_dosver());
        zprintf("\n\tNow running MS-DOS Ver.%1d.%02d", w_ver & 0xFF, w_ver >> 8);
    }

    test_mode = 0;
    force_mode = 0;
    _no_ata = 0;
    nokeyin = 0;
    chk_on = 0;
    vrfy_only = 0;
    vrfy_on = 1;

    bptr = host_farmalloc(IMAGE_BUF_SIZE);
    if (far_is_null(bptr)) {
        zprintf("\n\tBuffer Allocate Error !");
        return EXIT_NO_BUFFER;
    }

    SetTmrHndr();
    set_buffer(FILL_ERASED, IMAGE_BUF_BLOCKS, bptr);

    int status;
    if (read_command_line(argc, argv, &hex_w)) {
        def_color();
        disable_cursor();
        status = update_sequence(argc, hex_w);
    } else {
        status = EXIT_CMDLINE;
    }

    // Common clean-up.
    RestoreTmrHndr();
    def_color();
    enable_cursor();
    host_farfree(bptr);
    return status;
}
