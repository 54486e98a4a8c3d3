#!/usr/bin/env bash
# A whole update through a real kernel, timed against the stack's own limit.
#
# In a QEMU guest with Debian's kernel, zorim-tcmu serves a drive that takes
# no time of its own (settings below), and two programs update it through
# its sg node and through its sr node:
#   zorim               the program, as a user runs it;
#   zorim-bench-replay  the same packets, read from zorim-sim's trace of the
#                       same update, sent with SG_IO in a loop, with the
#                       update's pause after the flash and nothing else.
# The ratio zorim / replay is the program's own cost (start-up, the file,
# the transport) on top of what any program must spend; the aim is 1.05 or
# less.
#
# The pause after the flash lasts until the clock's second has moved on by
# two: between 1 and 2 s, 1.5 s on average, depending on where in a second
# the flash ended, and so on the program's own time before it. A run's time
# is therefore taken with its pause at that average: its wall time, less the
# gap between the flash command and the next command in the drive's trace
# (the pause; the trace counts milliseconds), plus 1.5 s. The runs start
# spread over the second all the same. The figure of a way is the median of
# its runs.
#
# ZORIM_BENCH_ROUNDS (default 5), ZORIM_BENCH_STRATA (default 6),
# ZORIM_BENCH_ACCEL (default tcg, as the tests; kvm where the host's KVM
# boots a plain kernel), ZORIM_BENCH_SMP (virtual CPUs, default 1). Work files stay in
# $ZORIM_QEMU_DIR/bench (default build-qemu/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/qemu/host-lib.sh"
guest_targets=(zorim zorim-tcmu zorim-sim zorim-mkfw zorim-bench-replay zorim-bench-stopwatch)
tcmu_modules=(scsi_common scsi_mod cdrom sr_mod sg configfs target_core_mod uio target_core_user tcm_loop)
rounds=${ZORIM_BENCH_ROUNDS:-5}
strata=${ZORIM_BENCH_STRATA:-6}
smp=${ZORIM_BENCH_SMP:-1}
accel=${ZORIM_BENCH_ACCEL:-tcg}
# No busy time: the drive's own work and the flash take none.
settings="cpu=2,instant,flash-ms=0"
need_tools
build_static
fetch_kernel
bin=$work/build
work=$work/bench
rm -rf "$work"
mkdir -p "$work"

# ---- the firmware, zorim-sim's trace of its update, and the replay's plan
"$bin/zorim-mkfw" --cpu 2 --revision 1.10 --seed 7 --hex "$work/FW.HEX" --bin "$work/FW.bin"
(cd "$work" && "$bin/zorim-sim" --drive "3:$settings" --trace "$work/sim.trace" -- /3 FW.HEX >"$work/sim.out" 2>&1) ||
  { say "zorim-sim did not update the drive: $(cat "$work/sim.out")"; exit 1; }
# Through SG_IO a CHECK brings its sense along: REQUEST SENSE is not sent.
# After the flash command (3b 01 42) the update waits two of the clock's
# seconds before it reads the flash back.
awk 'function hex(s,   v, i) {
    v = 0
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
  }
  {
    pkt = $0; sub(/.* pkt=/, "", pkt); sub(/ limit=.*/, "", pkt)
    split(pkt, b, " ")
    if (b[1] == "03") next
    match($0, / in=[0-9]+/); n_in = substr($0, RSTART + 4, RLENGTH - 4)
    match($0, / out=[0-9]+/); n_out = substr($0, RSTART + 5, RLENGTH - 5)
    if (n_in > 0) print "in", n_in, pkt
    else if (n_out > 0) print "out", n_out, hex(b[4] b[5] b[6]), pkt
    else print "none", pkt
    if (b[1] == "3b" && b[2] == "01" && b[3] == "42") print "pause 2"
  }' "$work/sim.trace" >"$work/plan"
grep -q '^pause' "$work/plan" || { say "zorim-sim's trace has no flash command: $(cat "$work/sim.trace")"; exit 1; }
# The packets a run must bring to the drive, in order: the update's own
# commands (the kernel's media polling may fall into the pause).
packets() { sed -n 's/.* pkt=\(\(12\|3b\|3c\) .*\) limit=.*/\1/p' "$1" | tr '\n' '|' || true; }
want=$(packets "$work/sim.trace")

# ---- initramfs: busybox, /init, the programs, the modules, the files
rootfs=$work/rootfs
mkdir -p "$rootfs/bin" "$rootfs/lib/modules" "$rootfs/work"
cp /bin/busybox "$rootfs/bin/"
for p in zorim zorim-tcmu zorim-bench-replay zorim-bench-stopwatch; do strip -o "$rootfs/bin/$p" "$bin/$p"; done
for m in "${tcmu_modules[@]}"; do cp "$kdir/modules/$m.ko" "$rootfs/lib/modules/"; done
install -m 755 "$root/bench/kernel_init.sh" "$rootfs/init"
cp "$root/tests/tcmu/serve.sh" "$rootfs/serve.sh"
printf 'ROUNDS=%d\nSTRATA=%d\nSETTINGS=%s\n' "$rounds" "$strata" "$settings" >"$rootfs/bench.conf"
cp "$work/FW.HEX" "$work/FW.bin" "$work/plan" "$rootfs/work/"
(cd "$rootfs" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.cpio.gz"

# ---- one boot runs every timed run
machine=(-machine "pc,accel=$accel")
[ "$accel" != kvm ] || machine+=(-cpu host)
guest=$work/guest
mkdir -p "$guest/results"
start=$SECONDS
say "$((rounds * strata * 4)) runs of about 2 s each, $accel with $smp virtual CPUs"
rc=0
LC_ALL=C timeout -k 5 $((rounds * strata * 4 * 15 + 120)) qemu-system-x86_64 "${machine[@]}" -smp "$smp" -m 512M \
  -nodefaults -no-reboot -display none -kernel "$kdir/vmlinuz" -initrd "$work/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1" -serial "file:$guest/console.log" -serial "file:$guest/results.tar" \
  </dev/null || rc=$?
if [ "$rc" -ne 0 ] || ! tar -xf "$guest/results.tar" -C "$guest/results" 2>/dev/null; then
  say "the guest did not finish (QEMU status $rc); end of $guest/console.log:"
  tail -n 40 "$guest/console.log" || true
  exit 1
fi
res=$guest/results

# ---- every run must have updated the drive with exactly the plan's packets
[ ! -s "$res/failed" ] || { say "runs without a drive: $(cat "$res/failed")"; failed=1; }
! grep -qv '^0$' "$res/tcmu.statuses" || { say "zorim-tcmu failed: $(cat "$res/tcmu.err")"; failed=1; }
for t in "$res"/*.time; do
  name=$(basename "$t" .time)
  read -r took status _ <"$t"
  [ "$status" = 0 ] || { say "$name: exit status $status: $(cat "$res/$name.out" "$res/$name.err" 2>/dev/null)"; failed=1; }
  case "$(packets "$res/$name.trace")" in
    *"$want"*) ;;
    *) say "$name: the drive did not get zorim-sim's packets: $(packets "$res/$name.trace")"; failed=1 ;;
  esac
done
for t in "$res"/zorim.*.out; do
  grep -q 'rom upgrade completely finished' "$t" || { say "$(basename "$t"): $(cat "$t")"; failed=1; }
done
[ "$failed" = 0 ] || { say "FAILED; the guest's files are in $res"; exit 1; }

# ---- the figures: per way, the median of its runs' own work (the wall time
# less the pause), and the whole with the pause at its average
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.4f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
work() {
  for t in "$res/$1".*.time; do
    awk '/ pkt=3b 01 42 / { f = substr($1, 3) } f != "" && / pkt=3c / { print (substr($1, 3) - f) / 1000; exit }' \
      "${t%.time}.trace" | paste -d' ' "$t" - | awk '{ print $1 - $5 }'
  done | median
}
release=$(cat "$res/release")
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Linux $release in QEMU ($accel, $smp virtual CPUs, 512 MiB) on ${cpu:-an unknown CPU}, $(nproc) host CPUs"
echo "$((rounds * strata)) runs of each; seconds, the median of the runs:"
echo "          wall time without the pause    whole update (the pause at 1.5 s)"
for node in sg sr; do
  z=$(work "zorim.$node") r=$(work "replay.$node")
  awk -v n="$node" -v z="$z" -v r="$r" 'BEGIN {
    printf "  /dev/%sN  zorim %.3f  replay %.3f       zorim %.3f  replay %.3f  ratio %.3f\n",
      n, z, r, z + 1.5, r + 1.5, (z + 1.5) / (r + 1.5) }'
done
say "done ($((SECONDS - start)) s); the guest's files are in $res"
