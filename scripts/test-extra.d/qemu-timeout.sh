#!/usr/bin/env bash
# A real libata timeout: QEMU's DVD drive on a null-co block backend whose
# every read takes 30 s, behind ata_piix (Debian's cloud kernel) and behind
# ahci (the generic kernel; the cloud one has no AHCI). A READ with a 5 s
# timeout goes through the program's SG_IO transport, through the sg node and
# through the block node: libata resets the drive and ends the command as
# CHECK CONDITION with sense of its own (ABORTED COMMAND) and a clear host
# byte, which the transport must judge timed out, not as the drive's CHECK.
#
# Work files stay in $ZORIM_QEMU_DIR (default build-qemu).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/qemu/host-lib.sh"
guest_targets+=(zorim-guest-timeout)
need_tools
build_static
start=$SECONDS
slow_drive=(-blockdev "driver=null-co,node-name=slow,size=67108864,latency-ns=30000000000,read-zeroes=on")

# judged SET: each READ came back timed out, after at least its timeout.
judged() {
  local run line
  for run in "$1-sg" "$1-sr"; do
    line=$(cat "$work/$1/results/$run.out" 2>/dev/null || true)
    if [[ ! $line =~ ^delivered=0\ timed_out=1\ .*took_ms=([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -lt 5000 ]; then
      say "$run: not judged timed out: '$line' (status $(cat "$work/$1/results/$run.status" 2>/dev/null))"
      cat "$work/$1/results/$1.dmesg" 2>/dev/null || true
      failed=1
    else
      say "$run: $line"
    fi
  done
}

fetch_kernel
make_initramfs
ZORIM_QEMU_TIMEOUT=${ZORIM_QEMU_TIMEOUT:-300} boot piix "${slow_drive[@]}" -device ide-cd,drive=slow,bus=ide.1,unit=0
[ "$failed" -ne 0 ] || judged piix

kernel_pkg=linux-image-amd64
kdir=$work/kernel-generic
guest_modules=(scsi_common scsi_mod cdrom sr_mod sg libata libahci ahci)
fetch_kernel
make_initramfs
ZORIM_QEMU_TIMEOUT=${ZORIM_QEMU_TIMEOUT:-300} boot ahci "${slow_drive[@]}" -device ich9-ahci,id=ahci \
  -device ide-cd,drive=slow,bus=ahci.0
[ "$failed" -ne 0 ] || judged ahci
finish $start
