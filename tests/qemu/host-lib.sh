# Helpers of the QEMU guest tests, sourced by scripts/test-extra.d/qemu*.sh:
# a static zorim, a Debian kernel and its modules, the initramfs, boots of a
# scenario set, their traces and the comparison with
# tests/qemu/expected/<set>/.
#
# The sourcing script sets `root` (the source tree) before sourcing, and may
# add to `guest_modules` (kernel modules copied into the guest) and
# `guest_targets` (further build targets copied to the guest's /bin) before
# calling make_initramfs. The kernel is the cloud one unless the script sets
# `kernel_pkg` (the package that depends on the kernel image) and `kdir`
# (where it is kept) before fetch_kernel.

work=${ZORIM_QEMU_DIR:-$root/build-qemu}
mkdir -p "$work"
work=$(cd "$work" && pwd)
expected=$root/tests/qemu/expected
failed=0

# Every module the scripts on the cloud kernel need (qemu.sh, tcmu.sh,
# wine.sh): they share its directory, and each would fetch the kernel again
# after another that wanted fewer.
guest_modules=(scsi_common scsi_mod libata ata_piix cdrom sr_mod sg isofs configfs target_core_mod uio
  target_core_user tcm_loop virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk
  squashfs overlay)
guest_targets=(zorim zorim-guest-io)
kernel_pkg=linux-image-cloud-amd64
kdir=$work/kernel

say() { echo "$(basename "$0"): $*"; }

need_tools() {
  local tool
  for tool in qemu-system-x86_64 cpio gzip dpkg-deb apt-get apt-cache timeout strip "$@"; do
    command -v "$tool" >/dev/null || { say "$tool is missing (scripts/deps.sh installs it)"; exit 1; }
  done
  dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q "install ok installed" ||
    { say "busybox-static is missing (scripts/deps.sh installs it)"; exit 1; }
}

# The guest's programs, linked statically: the guest has no shared libraries.
build_static() {
  cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORIM_STATIC=ON \
    -DZORIM_BENCHMARKS=OFF >/dev/null
  cmake --build "$work/build" -j "$(nproc)" --target "${guest_targets[@]}" >/dev/null
}

# The Debian kernel of kernel_pkg, unpacked from its package, not installed;
# the modules in guest_modules beside it (fetched again when one is missing).
fetch_kernel() {
  local m complete=1
  for m in "${guest_modules[@]}"; do [ -s "$kdir/modules/$m.ko" ] || complete=0; done
  [ -s "$kdir/vmlinuz" ] && [ "$complete" = 1 ] && return 0
  local SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  kpkg() { apt-cache depends "$kernel_pkg" 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}'; }
  local pkg
  pkg=$(kpkg)
  [ -n "$pkg" ] || { $SUDO apt-get update -qq; pkg=$(kpkg); }
  [ -n "$pkg" ] || { say "no package behind $kernel_pkg"; exit 1; }
  rm -rf "$kdir"
  mkdir -p "$kdir/dl"
  get() { (cd "$kdir/dl" && apt-get download -qq -o APT::Sandbox::User=root "$pkg"); }
  get || { $SUDO apt-get update -qq && get; }
  dpkg-deb -x "$kdir"/dl/*.deb "$kdir/x"
  mkdir -p "$kdir/modules"
  for m in "${guest_modules[@]}"; do
    find "$kdir/x/lib/modules" -name "$m.ko" -exec cp {} "$kdir/modules/" \;
    [ -s "$kdir/modules/$m.ko" ] || { say "the kernel package has no module $m"; exit 1; }
  done
  cp "$kdir"/x/boot/vmlinuz-* "$kdir/vmlinuz.part"
  rm -rf "$kdir/x" "$kdir/dl"
  mv "$kdir/vmlinuz.part" "$kdir/vmlinuz"
}

# initramfs: busybox, /init, the guest targets, the modules, a firmware file
# and the guest's scenario files (tests/qemu/scenarios/).
make_initramfs() {
  local rootfs=$work/rootfs t
  rm -rf "$rootfs"
  mkdir -p "$rootfs/bin" "$rootfs/etc" "$rootfs/lib/modules" "$rootfs/scenarios"
  cp /bin/busybox "$rootfs/bin/"
  for t in "${guest_targets[@]}"; do strip -o "$rootfs/bin/$t" "$work/build/$t"; done
  cp "$kdir"/modules/*.ko "$rootfs/lib/modules/"
  install -m 755 "$root/tests/qemu/init.sh" "$rootfs/init"
  cp "$root"/tests/qemu/scenarios/*.sh "$rootfs/scenarios/" 2>/dev/null || true
  cp "$root/tests/qemu/UPDATE.HEX" "$rootfs/"
  printf 'root:x:0:0::/:/bin/sh\nuser:x:1000:1000::/:/bin/sh\n' >"$rootfs/etc/passwd"
  printf 'root:x:0:\nuser:x:1000:\n' >"$rootfs/etc/group"
  (cd "$rootfs" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.cpio.gz"
}

# What QEMU's trace shows of the channels: every register and data word
# written, each packet as the drive took it, each CHECK ending; and the
# parallel port, where the guest marks the start of each run.
trace_args=()
for event in ide_ioport_write ide_data_writew ide_atapi_cmd_packet ide_atapi_cmd_error parallel_ioport_write; do
  trace_args+=(-trace "$event")
done

# split_trace DIR: DIR/results/NAME.trace for each run marked in DIR/trace.log,
# without the run-dependent pointers. Repeated device selections collapse
# into one, since their number depends on polling, not on the protocol.
split_trace() {
  awk -v dir="$1/results" '
    function hex(s,   v, i) {
      s = tolower(s); sub(/^0x/, "", s); v = 0
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v
    }
    BEGIN { while ((getline line < (dir "/marks")) > 0) { split(line, f, " "); name[f[1]] = f[2] } }
    /^parallel_ioport_write .*addr 0x00 val / {
      if (out != "") close(out)
      out = dir "/" name[hex($NF)] ".trace"; printf "" > out; last = ""
      next
    }
    out == "" || /^parallel_ioport_write/ { next }
    {
      line = $0
      sub(/;? bus 0x[0-9a-f]+.*$/, "", line); sub(/IDEState: 0x[0-9a-f]+; /, "", line)
      sub(/^ide_(ioport_write|data_writew) IDE PIO /, "", line); sub(/^ide_atapi_cmd_/, "", line)
      sub(/ +$/, "", line)
      if (line == last && line ~ /Device\/Head/) next
      print line > out; last = line
    }' "$1/trace.log"
}

# boot SET QEMU-ARGS...: runs the guest's scenario set SET. The guest ends
# QEMU through isa-debug-exit with 16, which QEMU reports as 33; any other
# status means the guest did not get through its scenarios.
boot() {
  local set=$1
  shift
  local dir=$work/$set
  rm -rf "$dir"
  mkdir -p "$dir/results"
  local rc=0
  LC_ALL=C timeout -k 5 ${ZORIM_QEMU_TIMEOUT:-120} qemu-system-x86_64 -machine pc,accel=tcg -nodefaults -no-reboot -m 256M \
    -display none -kernel "$kdir/vmlinuz" -initrd "$work/initramfs.cpio.gz" \
    -append "console=ttyS0 panic=-1 zorim.set=$set" \
    -serial "file:$dir/console.log" -serial "file:$dir/results.tar" \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -chardev null,id=lpt -device isa-parallel,chardev=lpt,iobase=0x378 \
    "${trace_args[@]}" -D "$dir/trace.log" "$@" </dev/null || rc=$?
  if [ "$rc" -ne 33 ]; then
    say "the '$set' guest did not finish its scenarios (QEMU status $rc); end of $dir/console.log:"
    tail -n 40 "$dir/console.log" || true
    failed=1
    return 0
  fi
  tar -xf "$dir/results.tar" -C "$dir/results"
  split_trace "$dir"
  name_release "$dir/results/release" "$dir"/results/*.out
}

# name_release RELEASE-FILE TRANSCRIPT...: the start-up line of a run in the
# guest names its kernel's release, which changes with the kernel package; it
# is written as "Now running Linux <release>" when it is exactly the guest's.
name_release() {
  local release
  release=$(cat "$1" 2>/dev/null || true)
  shift
  [ -n "$release" ] || { say "the guest did not report its kernel release"; failed=1; return 0; }
  local pattern
  pattern=$(printf '%s' "$release" | sed 's/[][\\.*^$/]/\\&/g')
  sed -i "s/Now running Linux $pattern\(\x1b\|\$\)/Now running Linux <release>\1/" "$@"
}

# differs WANT GOT WHAT: 0 when the files are equal, else 1 and the difference.
differs() {
  cmp -s "$1" "$2" && return 1
  say "$3 differs from the expected transcript (- expected, + this run):"
  diff <(cat -v "$1" 2>&1) <(cat -v "$2" 2>&1) || true
  return 0
}

# with_line_end FILE: FILE, and the line end that zorim writes last when the
# text (screen sequences and bells aside) does not end with one. The expected
# transcripts stand for zorim-sim's and ZORIM.EXE's too, which end without it.
with_line_end() {
  perl -0777 -pe '(my $t = $_) =~ s/\e(\[[\x20-\x3f]*[\x40-\x7e]|[^\[])|\a//g; $_ .= "\n" if length $t && $t !~ /\n\z/' "$1"
}

# without_line_end FILE: FILE as an expected transcript holds it (for ZORIM_QEMU_REGEN).
without_line_end() {
  perl -0777 -pe 'if (/\n\z/) { (my $t = substr $_, 0, -1) =~ s/\e(\[[\x20-\x3f]*[\x40-\x7e]|[^\[])|\a//g; chop if length $t && $t !~ /\n\z/ }' "$1"
}

# check SET NAME KIND...: compares the files NAME.KIND of one scenario.
check() {
  local set=$1 name=$2
  shift 2
  local kind
  for kind in "$@"; do
    local want=$expected/$set/$name.$kind got=$work/$set/results/$name.$kind
    # A transcript of a run (not a drive list).
    local run=0
    [ "$kind" = out ] && grep -q 'Now running ' "$got" 2>/dev/null && run=1
    if [ "${ZORIM_QEMU_REGEN:-0}" = 1 ]; then
      mkdir -p "$expected/$set"
      if [ $run = 1 ]; then without_line_end "$got" >"$want"; else cp "$got" "$want"; fi
      continue
    fi
    if [ $run = 1 ]; then
      with_line_end "$want" >"$got.want"
      want=$got.want
    fi
    if differs "$want" "$got" "$set/$name.$kind"; then
      failed=1
    fi
  done
}

# finish START: the verdict of the script.
finish() {
  if [ "$failed" -ne 0 ]; then
    say "FAILED ($((SECONDS - $1)) s); guest logs and transcripts are in $work"
    exit 1
  fi
  say "all QEMU scenarios match ($((SECONDS - $1)) s)"
}
