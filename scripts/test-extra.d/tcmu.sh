#!/usr/bin/env bash
# zorim-tcmu on a real kernel: a small Linux guest under QEMU loads the
# kernel's SCSI target modules, zorim-tcmu serves the emulated drive through
# them, and sg3-utils and zorim (through /dev/sgN and /dev/srN) run against
# it. Each zorim run must give byte for byte the transcript, exit status and
# flash that zorim-sim gives for the same drive settings, and its packets
# must reach the drive with nothing else between them.
#
# Work files stay in $ZORIM_QEMU_DIR/tcmu (default build-qemu/tcmu).
# ZORIM_TCMU_ONLY=REGEX runs only the scenarios whose names match.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/qemu/host-lib.sh"
# The SCSI target stack, in the order the guest loads it.
tcmu_modules=(scsi_common scsi_mod cdrom sr_mod sg configfs target_core_mod uio target_core_user tcm_loop)
guest_targets=(zorim zorim-tcmu zorim-sim zorim-mkfw)
need_tools ldd sg_raw sg_inq cmp
build_static
fetch_kernel
bin=$work/build
work=$work/tcmu
mkdir -p "$work"

# ---- firmware files, and the scenarios with zorim-sim's answers
source "$root/tests/tcmu/scenarios.sh"
make_firmware
# For the sg3-utils checks: the drive's ROM, and an image staged by WRITE BUFFER.
"$bin/zorim-mkfw" --cpu 2 --revision 1.00 --seed 3 --bin "$files/rom.bin"
"$bin/zorim-mkfw" --cpu 2 --revision 2.00 --seed 9 --bin "$files/stage.bin"

# Each through /dev/sgN and /dev/srN, but stop: through /dev/sgN, stopped
# and continued while the flash command runs.
nodes="sg sr"
for cpu in 0 1 2 3; do scenario type$cpu $cpu ""; done
scenario dump 2 "" /H
scenario verify 1 "" /V
scenario failblock 2 "check=write@3:3/0C/00"
scenario failflash 1 "check=flash:4/80/00"
scenario ua 2 "ua-after-flash"
scenario short 1 "short=16@12"
scenario busy 2 "busy=4"
nodes=stopsg scenario stop 2 "flash-ms=3000"
# A flash of 150 s, past the program's bound of 120 s: through a kernel it is
# waited out; a SIGTERM during it ends the run after its outcome.
long=150000 nodes="sg sr" scenario long 2 ""
long=150000 nodes=termsg scenario term 2 ""
# Another process has /dev/srN open: zorim names it and ends with 72.
! wanted held || printf 'held\theldsr\t%s\t%s\n' "cpu=2,$base" "FW2.HEX" >>"$scenarios"
! wanted sg3 || printf 'sg3\tsg3\t%s\t\n' "vendor=ACME,product=QX-TCMU,rom=/work/rom.bin,flash-ms=200" >>"$scenarios"

# ---- initramfs: busybox, /init, the programs, sg3-utils and their libraries, modules
rootfs=$work/rootfs
rm -rf "$rootfs"
mkdir -p "$rootfs/bin" "$rootfs/lib/modules" "$rootfs/work"
cp /bin/busybox "$rootfs/bin/"
for p in zorim zorim-tcmu; do strip -o "$rootfs/bin/$p" "$bin/$p"; done
for p in sg_inq sg_raw; do
  cp "$(command -v $p)" "$rootfs/bin/"
  for lib in $(ldd "$(command -v $p)" | awk '/=> \// {print $3} /^\t\// {print $1}'); do
    mkdir -p "$rootfs$(dirname "$lib")"
    cp -L "$lib" "$rootfs$lib"
  done
done
for m in "${tcmu_modules[@]}"; do cp "$kdir/modules/$m.ko" "$rootfs/lib/modules/"; done
install -m 755 "$root/tests/tcmu/init.sh" "$rootfs/init"
cp "$root/tests/tcmu/serve.sh" "$rootfs/serve.sh"
cp "$files"/*.HEX "$files/rom.bin" "$files/stage.bin" "$rootfs/work/"
cp "$scenarios" "$rootfs/scenarios"
! wanted life || touch "$rootfs/life"
(cd "$rootfs" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.cpio.gz"

# ---- one boot runs every scenario
start=$SECONDS
boot_guest 1500 512M
res=$guest/results
failed=0
# zorim names the guest's kernel where zorim-sim names its DOS: the one line
# in which the transcripts differ.
name_release "$res/release" "$res"/*.out
compare_runs "$res" "Linux <release>"

# sg3-utils: INQUIRY fields, READ BUFFER of the whole flash, a staged image.
if ! wanted sg3; then
  :
elif [ -s "$res/sg3.ready" ]; then
  for field in "Vendor identification: ACME" "Product identification: QX-TCMU" "Product revision level: 1.00" \
    "Peripheral device type: cd/dvd"; do
    grep -q "$field" "$res/sg3.inq" || bad "sg3: sg_inq does not show '$field':$(echo; cat "$res/sg3.inq")"
  done
  size=$(stat -c %s "$files/rom.bin")
  { cmp -s -n "$size" "$files/rom.bin" "$res/sg3.readbuf" && [ "$(stat -c %s "$res/sg3.readbuf")" = $((0x80000)) ] &&
    [ -z "$(tail -c +$((size + 1)) "$res/sg3.readbuf" | tr -d '\377' | head -c 1)" ]; } ||
    bad "sg3: READ BUFFER does not give the drive's ROM: $(cat "$res/sg3.readbuf.log")"
  size=$(stat -c %s "$files/stage.bin")
  cmp -s -n "$size" "$files/stage.bin" "$res/sg3.rom" ||
    bad "sg3: the flash does not hold the image staged by WRITE BUFFER:$(echo; cat "$res/sg3.writebuf.log")"
else
  bad "sg3: zorim-tcmu did not get ready: $(cat "$res/sg3.tcmu.err" 2>/dev/null)"
fi
# A server's end (tests/tcmu/init.sh): what a killed one left behind is taken
# away by the next of its name; a stopped one still holds its name; SIGHUP,
# SIGQUIT and SIGPIPE end one cleanly.
if wanted life; then
  grep -q "^left$" "$res/life.left.behind" 2>/dev/null ||
    bad "life: a killed server left no drive behind to take away: $(cat "$res/life.left.behind" 2>/dev/null)"
  grep -q "taking away the drive named left" "$res/life.left.err" ||
    bad "life: the next server did not take the drive left behind away: $(cat "$res/life.left.err")"
  [ "$(tail -n 1 "$res/life.left.status")" = 0 ] && grep -q '^ready ' "$res/life.left.ready" ||
    bad "life: the server after a killed one did not serve, or did not end cleanly on SIGHUP: $(cat "$res/life.left.err")"
  [ "$(cat "$res/life.twice.status")" = 69 ] && grep -q "served by another process" "$res/life.twice.err" ||
    bad "life: a second server of a stopped one's name was not refused: $(cat "$res/life.twice.status") $(cat "$res/life.twice.err")"
  for sig in QUIT PIPE; do
    [ "$(cat "$res/life.$sig.status")" = 0 ] && grep -q '^ready ' "$res/life.$sig.ready" ||
      bad "life: SIG$sig did not end a server cleanly: $(cat "$res/life.$sig.status") $(cat "$res/life.$sig.err")"
  done
fi
# A process holding the block node: named, status 72, and not one of
# zorim's commands reached the drive (the kernel's own may have).
if wanted held; then
  holder=$(cat "$res/held.holder" 2>/dev/null)
  [ "$(cat "$res/held.status" 2>/dev/null)" = 72 ] || bad "held: status $(cat "$res/held.status" 2>/dev/null), not 72"
  grep -q "pid $holder (sg_raw) has /dev/sr[0-9]* open" "$res/held.err" ||
    bad "held: the process holding the block node is not named: $(cat "$res/held.err")"
  ! grep -q "pkt=\(12\|3b\|3c\) " "$res/held.after" ||
    bad "held: commands reached the drive: $(cat "$res/held.after")"
  [ -s "$res/held.ready" ] || bad "held: zorim-tcmu did not get ready: $(cat "$res/held.tcmu.err" 2>/dev/null)"
fi
verdict "zorim-tcmu matches zorim-sim on a real kernel"
