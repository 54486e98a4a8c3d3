#!/usr/bin/env bash
# Pass-through on the driver stacks that sit between users and their drives:
# a static zorim in a guest with Debian's generic kernel (the cloud kernel
# has no AHCI, USB storage or UAS), and QEMU's own drive behind AHCI, USB
# mass storage, UAS and virtio-scsi, one of each in one guest. On each, the
# drive is listed, identified (/S lets another maker's drive through to
# update mode, which it refuses) and refused without /S as another maker's
# drive; first through the sg node alone, then, with the CD/DVD driver
# loaded, through the block node.
#
# Work files stay in $ZORIM_QEMU_DIR (default build-qemu), the kernel in
# kernel-generic there. ZORIM_QEMU_REGEN=1 writes the transcripts of this run
# as the expected ones (read them through before committing).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/qemu/host-lib.sh"

kernel_pkg=linux-image-amd64
kdir=$work/kernel-generic
# In the order the guest loads them (tests/qemu/scenarios/stacks.sh).
guest_modules=(scsi_common scsi_mod cdrom sr_mod sg libata libahci ahci usb-common usbcore usb-storage uas
  xhci-hcd xhci-pci virtio_ring virtio virtio_scsi virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci)
need_tools genisoimage
build_static
fetch_kernel
make_initramfs

start=$SECONDS
# Each controller with one drive, each drive with a disc.
mkdir -p "$work/media/iso"
echo "zorim" >"$work/media/iso/README.TXT"
genisoimage -quiet -V ZORIM -o "$work/media/disc.iso" "$work/media/iso"
disc() { echo "if=none,id=$1,media=cdrom,readonly=on,format=raw,file=$work/media/disc.iso"; }
ZORIM_QEMU_TIMEOUT=${ZORIM_QEMU_TIMEOUT:-300} boot stacks \
  -device ich9-ahci,id=ahci -drive "$(disc d0)" -device ide-cd,bus=ahci.0,drive=d0 \
  -device qemu-xhci,id=xhci -device usb-bot,bus=xhci.0,port=1,id=bot -drive "$(disc d1)" -device scsi-cd,bus=bot.0,drive=d1 \
  -device usb-uas,bus=xhci.0,port=2,id=uas -drive "$(disc d2)" -device scsi-cd,bus=uas.0,scsi-id=0,lun=0,drive=d2 \
  -device virtio-scsi-pci,id=vs -drive "$(disc d3)" -device scsi-cd,bus=vs.0,drive=d3

if [ "$failed" -eq 0 ]; then
  res=$work/stacks/results
  check stacks list out err status
  check stacks list-sg out err status
  check stacks sudo-sg out err status
  for stack in ahci usb-bot usb-uas virtio; do
    [ -s "$res/$stack.node" ] || { say "stacks: no drive behind $stack"; failed=1; continue; }
    check stacks "$stack" out err status
    check stacks "$stack-sg-first" out err status
    [ "${ZORIM_QEMU_REGEN:-0}" = 1 ] && continue
    # The sg node's own interface gives what the block node gives.
    for kind in out err status; do
      want=$expected/stacks/$stack.$kind
      if [ $kind = out ]; then with_line_end "$want" >"$res/$stack.out.want"; want=$res/$stack.out.want; fi
      differs "$want" "$res/$stack-sg.$kind" "stacks/$stack-sg.$kind (through the sg node alone)" &&
        failed=1
    done
    # Without /S: another maker's drive, refused after its INQUIRY.
    for run in "$stack-foreign" "$stack-sg-foreign"; do
      if [ "$(cat "$res/$run.status")" != 4 ] ||
        ! grep -q "$(printf '\tThis program does not support this drive. ')" "$res/$run.out"; then
        say "stacks/$run: not refused as another maker's drive (status $(cat "$res/$run.status")):"
        cat -v "$res/$run.out" "$res/$run.err"
        failed=1
      fi
    done
  done
fi
finish $start
