// The image buffer, the hex file loader and the image identity check.
#pragma once

#include <cstdint>

#include "host.h"

extern char hex_model_id[16];
extern char hex_cpu_id[16];

void set_buffer(int16_t c_type, int16_t c_block, FarPtr bfptr);
int16_t h_to_b(const char* p);

// What the whole firmware file holds, as the whole-file check found it: the
// loader may stop before the end of the file.
struct HexFacts {
    uint32_t bytes = 0;         // data bytes of all data records (at most 0xFFFFFFFF)
    uint32_t end = 0;           // the highest buffer offset that a data byte lands on, + 1
    // What lands where the second image of a combined file has its maker
    // field: 0x20100 for CPU type 3, 0x21000 for types 1 and 2.
    static constexpr uint32_t SECOND_MAKER_AT[2] = {0x20100, 0x21000};
    char second_maker[2][8] = {};
};
extern HexFacts hex_facts;

// Reads the whole file named by `filename` and checks its records, its banks
// and its end record, storing nothing: 0, or -1 after the loader's message.
int16_t hex_file_check();
int16_t file_to_buffer(FarPtr ptr);
// The identity check that closes a load (result of file_to_buffer).
int16_t image_id_check(FarPtr ptr);
// Refuses, with its message, a file that holds data the drive would not get:
// data past the image (or the two images) that goes to the drive, or more
// than the loader took in (`loaded` data bytes). Judged from `hex_facts`, of
// the whole-file check before the load. 0, or -1.
int16_t image_fit_check(uint32_t loaded);
