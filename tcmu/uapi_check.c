/* Fails the build when uapi.h and the kernel's header disagree. */
#include <stddef.h>
#include <sys/uio.h>
#define __LINUX_UIO_H /* glibc has defined struct iovec */
#include <linux/target_core_user.h>

#include "uapi.h"

/* Compares both sides as long, so enum constants and size_t offsets meet in one type; a mismatch
   stops the build, naming the uapi.h constant. */
#define SAME(a, b) _Static_assert((long)(a) == (long)(b), #a " differs from the kernel's header")
SAME(TU_MB_FLAGS, offsetof(struct tcmu_mailbox, flags));
SAME(TU_MB_CMDR_OFF, offsetof(struct tcmu_mailbox, cmdr_off));
SAME(TU_MB_CMDR_SIZE, offsetof(struct tcmu_mailbox, cmdr_size));
SAME(TU_MB_CMD_HEAD, offsetof(struct tcmu_mailbox, cmd_head));
SAME(TU_MB_CMD_TAIL, offsetof(struct tcmu_mailbox, cmd_tail));
SAME(TU_MB_SIZE, sizeof(struct tcmu_mailbox));
SAME(TU_CAP_READ_LEN, TCMU_MAILBOX_FLAG_CAP_READ_LEN);
SAME(TU_HDR_LEN_OP, offsetof(struct tcmu_cmd_entry_hdr, len_op));
SAME(TU_HDR_UFLAGS, offsetof(struct tcmu_cmd_entry_hdr, uflags));
SAME(TU_OP_MASK, TCMU_OP_MASK);
SAME(TU_OP_PAD, TCMU_OP_PAD);
SAME(TU_OP_CMD, TCMU_OP_CMD);
SAME(TU_UFLAG_UNKNOWN_OP, TCMU_UFLAG_UNKNOWN_OP);
SAME(TU_UFLAG_READ_LEN, TCMU_UFLAG_READ_LEN);
/* Request and response offsets both count from the entry's start, as the ring code reads them. */
SAME(TU_REQ_IOV_CNT, offsetof(struct tcmu_cmd_entry, req.iov_cnt));
SAME(TU_REQ_CDB_OFF, offsetof(struct tcmu_cmd_entry, req.cdb_off));
SAME(TU_REQ_IOV, offsetof(struct tcmu_cmd_entry, req.iov));
SAME(TU_IOV_SIZE, sizeof(struct iovec));
/* ring.cpp reads an iovec's map offset at byte 0 and its length at byte 8, so these positions are
   checked too. */
SAME(0, offsetof(struct iovec, iov_base));
SAME(8, offsetof(struct iovec, iov_len));
SAME(TU_RSP_STATUS, offsetof(struct tcmu_cmd_entry, rsp.scsi_status));
SAME(TU_RSP_READ_LEN, offsetof(struct tcmu_cmd_entry, rsp.read_len));
SAME(TU_RSP_SENSE, offsetof(struct tcmu_cmd_entry, rsp.sense_buffer));
SAME(TU_SENSE_SIZE, TCMU_SENSE_BUFFERSIZE);
/* The smallest command entry serve() accepts. */
SAME(TU_ENTRY_SIZE, sizeof(struct tcmu_cmd_entry));
