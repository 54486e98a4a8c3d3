/* The kernel's ring layout (linux/target_core_user.h) as plain numbers: the
 * header's inline helpers do not compile as C++. uapi_check.c holds every
 * number against the header at build time. */
#ifndef ZORIM_TCMU_UAPI_H
#define ZORIM_TCMU_UAPI_H

enum {
    TU_MB_FLAGS = 2, /* u16 */
    TU_MB_CMDR_OFF = 4,
    TU_MB_CMDR_SIZE = 8,
    TU_MB_CMD_HEAD = 12,
    TU_MB_CMD_TAIL = 64,
    TU_MB_SIZE = 128,
    TU_CAP_READ_LEN = 1 << 1,

    TU_HDR_LEN_OP = 0, /* u32: length, low 3 bits the operation */
    TU_HDR_UFLAGS = 7,
    TU_OP_MASK = 0x7,
    TU_OP_PAD = 0,
    TU_OP_CMD = 1,
    TU_UFLAG_UNKNOWN_OP = 0x1,
    TU_UFLAG_READ_LEN = 0x2,

    TU_REQ_IOV_CNT = 8,  /* u32 */
    TU_REQ_CDB_OFF = 24, /* u64 */
    TU_REQ_IOV = 48,     /* struct iovec[]: base (an offset into the map), length */
    TU_IOV_SIZE = 16,
    TU_RSP_STATUS = 8,
    TU_RSP_READ_LEN = 12, /* u32 */
    TU_RSP_SENSE = 16,
    TU_SENSE_SIZE = 96,
    TU_ENTRY_SIZE = 112
};

#endif
