// The image buffer, the hex file loader and the image identity check.
#pragma once

#include <cstdint>

#include "host.h"

extern char hex_model_id[16];
extern char hex_cpu_id[16];

void set_buffer(int16_t c_type, int16_t c_block, FarPtr bfptr);
int16_t h_to_b(const char* p);
// Reads the whole file named by `filename` and checks its records, its banks
// and its end record, storing nothing: 0, or -1 after the loader's message.
int16_t hex_file_check();
int16_t file_to_buffer(FarPtr ptr);
// The identity check that closes a load (result of file_to_buffer).
int16_t image_id_check(FarPtr ptr);
