// The ATA/ATAPI host interface: registers, status waits, PIO movers and the
// packet-command protocol.
#pragma once

#include <cstdint>

#include "ATAPIREG.h"
#include "ATAREG.h"
#include "host.h"

extern ATA_STSR ata_st;
extern ATA_STSR ata_alt_st;
extern ATA_ERRSTS ata_err_st;
extern ATAPI_INTRSN atapi_intrsn;

// Registers.
int16_t bcnt_read(int16_t pr_sc);
void ata_dsel_write(int16_t ma_sl, int16_t pr_sc);
void ata_sts_read(int16_t pr_sc);
void ata_altst_read(int16_t pr_sc);
void ata_err_read(int16_t pr_sc);
void atapi_intrsn_read(int16_t pr_sc);
void ata_reg_init(const uint8_t* task_file, int16_t pr_sc);
int16_t key_chk(int16_t mes_no);
int16_t ata_free_chk(int16_t pr_sc);
int16_t ata_rdy_chk(int16_t pr_sc);
int16_t ata_bsy_chk(int16_t pr_sc);
int16_t ata_bsy_chk2(int16_t pr_sc);

// PIO movers.
uint16_t pio_in_odd(uint16_t bcnt, FarPtr p, uint16_t io_adr);
uint16_t pio_out(uint16_t bcnt, FarPtr p, uint16_t io_adr);

// Packet commands. `buff_len` bounds the memory a data command may fill or
// send: a device that offers more than fits is read and the excess dropped; a
// device that asks for more than there is gets nothing beyond it. Either way
// the command counts as failed (-1). A data-out command also fails when the
// device ends it before it has taken all `buff_len` bytes; a data-in command
// may deliver less (the caller judges `atapi_moved`). A command whose packet
// the device never took (it still asks for it) fails, as does one that ends
// with DRQ set.
//
// Bytes the last data command moved to or from the buffer.
extern uint32_t atapi_moved;
// The result of a command without data that the device took but has not ended
// within its bound, or that the system's SCSI layer cut short after its own
// timeout: the device may still be at work.
constexpr int16_t XFR_OVERDUE = -2;
// The bound of a command without data (the flash): twice the longest flash.
// The port path stops waiting there; on a pass-through target the system's
// SCSI layer waits longer, and a command that ended well past it is good.
constexpr uint32_t NO_XFR_BOUND_MS = 120000;
// How long the last pass-through command took (0 on the ports).
extern uint32_t atapi_took_ms;

int16_t packet_write(const uint8_t* task_r, const uint8_t* packet, int16_t pr_sc);
int16_t atapi_pio_in(const uint8_t* task_r, const uint8_t* packet, FarPtr buff, uint32_t buff_len,
                     int16_t pr_sc);
int16_t atapi_pio_out(const uint8_t* task_r, const uint8_t* packet, FarPtr buff, uint32_t buff_len,
                      int16_t pr_sc);
int16_t atapi_no_xfr(const uint8_t* task_r, const uint8_t* packet, int16_t pr_sc);

// The three operations above on a pass-through target (host_passthru_target):
// the same packet, direction and buffer. After CHECK the sense is kept, and the
// next command, when it is REQUEST SENSE, is answered from it.
int16_t passthru_command(const uint8_t* packet, HostXferDir dir, FarPtr buff, uint32_t buff_len);
// Forgets a kept sense (a new run).
void passthru_reset();
