#!/usr/bin/env bash
# zorim.exe through a real kernel: a QEMU guest boots a Debian root with
# Wine, which carries Windows' SCSI pass-through on drive D: to the Linux
# drive node that D: is pointed at (SG_IO). The emulated drive is served
# there by zorim-tcmu; each run of `wine zorim.exe D: ...` must give the
# transcript, exit status, flash and ROM dump that zorim-sim gives for the
# same drive settings (Windows' CR LF aside, and the start-up line, which
# names Windows), with its packets reaching the drive in zorim-sim's order.
# QEMU's own IDE drive must be identified and refused as the Linux zorim
# refuses it (tests/qemu/expected/passthru).
#
# The Debian root is made once with debootstrap (as root, from the mirror
# the host's apt uses, or $ZORIM_DEBIAN_MIRROR) and kept in
# $ZORIM_QEMU_DIR/wine-root; work files stay in
# $ZORIM_QEMU_DIR/wine (default build-qemu). ZORIM_TCMU_ONLY=REGEX runs
# only the scenarios whose names match.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/qemu/host-lib.sh"
guest_targets=(zorim-tcmu zorim-sim zorim-mkfw)
need_tools debootstrap mksquashfs cmp
build=${ZORIM_BUILD_DIR:-$root/build}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zorim_windows >/dev/null
exe=$build/win/zorim.exe
[ -s "$exe" ] || { say "$exe was not built (mingw-w64 is missing? scripts/deps.sh installs it)"; exit 1; }
build_static
fetch_kernel
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO bash "$root/tests/wine/make-root.sh" "$work/wine-root"
bin=$work/build
work=$work/wine
mkdir -p "$work"

# ---- the scenarios with zorim-sim's answers
source "$root/tests/tcmu/scenarios.sh"
make_firmware
nodes=wine
for cpu in 0 1 2 3; do scenario type$cpu $cpu ""; done
scenario dump 2 "" /H
scenario verify 1 "" /V
scenario failblock 2 "check=write@3:3/0C/00"
scenario failflash 1 "check=flash:4/80/00"
scenario short 1 "short=16@12"
scenario busy 2 "busy=4"
# A flash of 150 s, past the program's bound of 120 s: through Windows'
# pass-through it is waited out.
long=150000 scenario long 2 ""
# QEMU's own drive, without a disc: listed, named, and taken past the maker
# check.
qemu_runs=("list|--list" "ident|D:" "testmode|D: /S UPDATE.HEX")
for r in "${qemu_runs[@]}"; do
  ! wanted "qemu${r%%|*}" || printf 'qemu%s\tqemu\t-\t%s\n' "${r%%|*}" "${r#*|}" >>"$scenarios"
done

# ---- initramfs: busybox, /init, the modules; the payload for the Debian root
wine_modules=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk squashfs overlay
  scsi_common scsi_mod libata ata_piix cdrom sr_mod sg configfs target_core_mod uio target_core_user tcm_loop)
rootfs=$work/rootfs
rm -rf "$rootfs"
mkdir -p "$rootfs/bin" "$rootfs/lib/modules" "$rootfs/payload/bin" "$rootfs/payload/work"
cp /bin/busybox "$rootfs/bin/"
cp /bin/busybox "$rootfs/payload/bin/"
strip -o "$rootfs/payload/bin/zorim-tcmu" "$bin/zorim-tcmu"
cp "$exe" "$rootfs/payload/zorim.exe"
for m in "${wine_modules[@]}"; do
  cp "$kdir/modules/$m.ko" "$rootfs/lib/modules/"
  echo "$m" >>"$rootfs/modules.order"
done
install -m 755 "$root/tests/wine/init.sh" "$rootfs/init"
cp "$root/tests/wine/run.sh" "$root/tests/tcmu/serve.sh" "$rootfs/payload/"
cp "$files"/*.HEX "$root/tests/qemu/UPDATE.HEX" "$rootfs/payload/work/"
cp "$scenarios" "$rootfs/payload/scenarios"
(cd "$rootfs" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.cpio.gz"

# ---- one boot runs every scenario
start=$SECONDS
boot_guest 1800 1536M -drive file="$work/../wine-root/wine.sqfs",if=virtio,format=raw,readonly=on \
  -drive if=ide,index=2,media=cdrom
res=$guest/results
failed=0
[ "$(cat "$res/wine-start.status")" = 0 ] || bad "Wine did not start: $(cat "$res/wine-start.log")"
# Windows' text files end lines with CR LF; the start-up line names the
# version of Windows that Wine plays.
for f in "$res"/*.out; do
  tr -d '\r' <"$f" | sed 's/Now running Windows [0-9]*\.[0-9]* (build [0-9]*)/Now running Windows <version>/' >"$f.tmp"
  mv "$f.tmp" "$f"
done
compare_runs "$res" "Windows <version>"

# QEMU's drive: the list (Wine's system does not describe its drives: the
# drive's INQUIRY answers), then the Linux zorim's transcripts and statuses
# of the same runs.
if wanted qemulist; then
  printf '%s\n' "Letter  Device          Vendor    Product           Rev" \
    'D:      \\.\D:          QEMU      QEMU DVD-ROM      2.5+  not a TALVORN drive' >"$work/qemulist.want"
  same "qemulist: the drive list" "$work/qemulist.want" "$res/qemulist.out"
  [ "$(cat "$res/qemulist.status")" = 0 ] || bad "qemulist: exit status $(cat "$res/qemulist.status")"
fi
for r in "${qemu_runs[@]}"; do
  name=qemu${r%%|*}
  [ "$name" != qemulist ] && wanted "$name" || continue
  linux=$expected/passthru/sg${r%%|*}
  sed 's/Now running Linux <release>/Now running Windows <version>/' "$linux.out" >"$work/$name.sed"
  with_line_end "$work/$name.sed" >"$work/$name.want"
  same "$name: transcript" "$work/$name.want" "$res/$name.out"
  same "$name: exit status" "$linux.status" "$res/$name.status"
done
verdict "zorim.exe under Wine matches zorim-sim on a real kernel"
