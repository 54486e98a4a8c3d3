#!/usr/bin/env bash
# The real-kernel test: a static zorim in a small Linux guest under QEMU, run
# against QEMU's own IDE ATAPI drives, on their ports and through the kernel's
# drivers (SG_IO). Every scenario's whole stdout, stderr and exit status are
# compared with tests/qemu/expected/<set>/.
#
# Work files (kernel cache, guest console logs, transcripts) stay in
# $ZORIM_QEMU_DIR, default build-qemu. ZORIM_QEMU_REGEN=1 writes the
# transcripts of this run as the expected ones (read them through before
# committing).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/qemu/host-lib.sh"

need_tools genisoimage
build_static
fetch_kernel
make_initramfs

start=$SECONDS
# IDE IDs 2 and 3 (the secondary master and slave) hold QEMU DVD-ROM drives
# without a disc; the primary channel is empty.
boot secondary -drive if=ide,index=2,media=cdrom -drive if=ide,index=3,media=cdrom
# One drive, the primary master: the primary slave is absent beside it.
boot primary -drive if=ide,index=0,media=cdrom
# Pass-through: a small disk at the primary master, a drive with a disc at
# the secondary master and one without at the secondary slave, all driven by
# the kernel (ata_piix, sr, sg).
mkdir -p "$work/media/iso"
echo "zorim" >"$work/media/iso/README.TXT"
genisoimage -quiet -V ZORIM -o "$work/media/disc.iso" "$work/media/iso"
truncate -s 1M "$work/media/disk.img"
boot passthru -drive if=ide,index=0,media=disk,format=raw,file="$work/media/disk.img" \
  -drive if=ide,index=2,media=cdrom,readonly=on,file="$work/media/disc.iso" -drive if=ide,index=3,media=cdrom

if [ "$failed" -eq 0 ]; then
  # Refused before any port is touched: nothing in the trace.
  check secondary user out err status trace
  # With a kernel driver on the channels the trace shows the driver's own
  # traffic, so those runs are judged by their messages alone.
  for name in claimed lockdown; do check secondary $name out err status; done
  for name in search ident3 testmode3 empty1 eof; do check secondary $name out err status trace; done
  check secondary break out err status tty trace
  for name in absent1 ident0; do check primary $name out err status trace; done

  # The drive through the kernel: the same transcript as on its ports, and
  # the same packets of zorim's among the kernel's own (those of opening and
  # closing the drive, and libata's REQUEST SENSE after a CHECK).
  zorim_packets() { sed -n 's/^packet limit=[0-9a-fx]* packet: \(\(12\|3b\|3c\) .*\)$/\1/p' "$1"; }
  for port in ident3 testmode3; do zorim_packets "$expected/secondary/$port.trace" >"$work/passthru/$port.packets"; done
  for pair in sgident:ident3 srident:ident3 sudo:ident3 sgtestmode:testmode3; do
    name=${pair%:*} port=${pair#*:}
    check passthru $name out err status
    [ "${ZORIM_QEMU_REGEN:-0}" = 1 ] && continue
    with_line_end "$expected/secondary/$port.out" >"$work/passthru/$port.out.want"
    differs "$work/passthru/$port.out.want" "$work/passthru/results/$name.out" "passthru/$name.out (against the port run)" &&
      failed=1
    zorim_packets "$work/passthru/results/$name.trace" >"$work/passthru/$name.packets"
    differs "$work/passthru/$port.packets" "$work/passthru/$name.packets" "passthru/$name's packets (against the port run)" &&
      failed=1
  done
  # The first of two zorim on one drive, which the second one found holding it.
  check passthru first out err status
  check passthru list out err status
  check passthru claimed out err status
  # Refusals: nothing reaches the drive.
  for name in mounted second user notcd missing notdev outside; do check passthru $name out err status trace; done
fi
finish $start
