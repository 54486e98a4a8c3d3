# The runs against zorim-tcmu in a QEMU guest, shared by tcmu.sh (zorim on
# Linux) and wine.sh (zorim.exe under Wine): firmware files, the scenarios
# with zorim-sim's answers for the same drive settings, the boot of the guest,
# the comparison of the guest's runs with those answers, and the verdict.
#
# The sourcing script sets `bin` (a build with zorim-sim and zorim-mkfw),
# `work` and `say` first. ZORIM_TCMU_ONLY=REGEX keeps only the scenarios
# whose names match.

files=$work/files
sim=$work/sim
scenarios=$work/scenarios

# make_firmware: FW0.HEX ... FW3.HEX (and their images) in $files, for the
# drive's CPU types 0 to 3.
make_firmware() {
  rm -rf "$files" "$sim"
  mkdir -p "$files" "$sim"
  : >"$scenarios"
  local cpu
  for cpu in 0 1 2 3; do
    "$bin/zorim-mkfw" --cpu $cpu --revision 1.10 --seed 7 --hex "$files/FW$cpu.HEX" --bin "$files/FW$cpu.bin"
  done
}

# Settings every run shares: a short flash.
base="flash-ms=200"

wanted() { [[ $1 =~ ${ZORIM_TCMU_ONLY:-.} ]]; }

# scenario NAME CPU SETTINGS [OPTION]: zorim-sim's answer for a drive of CPU
# type CPU with SETTINGS, and a line in $scenarios for each way in $nodes
# (the guest's init knows them).
#
# With long=MS the drive's flash takes MS ms in the guest. Through a kernel
# the program waits out a flash past its bound of 120 s and says that it took
# long; zorim-sim, on the ports, would stop waiting. So zorim-sim's answer is
# that of a short flash, with the line that says so.
scenario() {
  local name=$1 cpu=$2 settings=$3 option=${4:-} node
  wanted "$name" || return 0
  local drive="cpu=$cpu,$base${settings:+,$settings}"
  local guest_drive=$drive
  [ -z "${long:-}" ] || guest_drive="cpu=$cpu,flash-ms=$long${settings:+,$settings}"
  local dir=$sim/$name
  mkdir -p "$dir"
  cp "$files/FW$cpu.HEX" "$dir/"
  local status=0
  (cd "$dir" && "$bin/zorim-sim" --drive "3:$drive,rom-out=$dir/rom" --trace "$dir/trace" -- /3 $option "FW$cpu.HEX" \
    >"$dir/out" 2>"$dir/err") || status=$?
  [ -z "${long:-}" ] || touch "$dir/long"
  [ -z "${long:-}" ] || sed -i "s/Now code updating\.\.\.--> Complete/&\n\tThe flash took $((long / 1000)) s, longer than usual; the drive ended it well./" "$dir/out"
  if [ "$status" -eq 64 ] && grep -q "unknown setting" "$dir/err"; then
    say "skipped $name: zorim-sim does not know its settings ($(cat "$dir/err"))"
    return 0
  fi
  echo "$status" >"$dir/status"
  for node in $nodes; do
    printf '%s\t%s\t%s\t%s\n' "$name.$node" "$node" "$guest_drive" "$option FW$cpu.HEX" >>"$scenarios"
  done
}

# boot_guest TIMEOUT MEMORY [QEMU-ARGS...]: one boot of $work/initramfs.cpio.gz;
# the guest sends its results as a tar stream on its second serial port,
# unpacked into $guest/results. Ends the script when the guest did not finish.
boot_guest() {
  local limit=$1 memory=$2 rc=0
  shift 2
  guest=$work/guest
  rm -rf "$guest"
  mkdir -p "$guest/results"
  LC_ALL=C timeout -k 5 "$limit" qemu-system-x86_64 -machine pc,accel=tcg -nodefaults -no-reboot -m "$memory" \
    -display none -kernel "$kdir/vmlinuz" -initrd "$work/initramfs.cpio.gz" \
    -append "console=ttyS0 panic=-1" "$@" \
    -serial "file:$guest/console.log" -serial "file:$guest/results.tar" </dev/null || rc=$?
  if [ "$rc" -ne 0 ] || ! tar -xf "$guest/results.tar" -C "$guest/results" 2>/dev/null; then
    say "the guest did not finish (QEMU status $rc); end of $guest/console.log:"
    tail -n 40 "$guest/console.log" || true
    exit 1
  fi
}

bad() { say "$*"; failed=1; }
# same WHAT WANT GOT: two files must be equal.
same() {
  cmp -s "$2" "$3" && return 0
  bad "$1 differs (- zorim-sim, + the guest):"
  diff <(cat -v "$2" 2>&1) <(cat -v "$3" 2>&1) || true
}
# The packets of a trace, but REQUEST SENSE, as one line.
pkts() { sed -n 's/.* pkt=\(.*\) limit=.*/\1/p' "$1" | grep -v '^03 ' | tr '\n' '|' || true; }

# compare_runs RESULTS SYSTEM: each zorim run of $scenarios in RESULTS must
# give zorim-sim's transcript, status, flash and ROM dump; zorim-sim's
# start-up line is read as "Now running SYSTEM", which the caller has made
# the runs' own line, and its transcript as ending with the line end that
# zorim adds. Its packets must reach the drive in zorim-sim's order
# with nothing from anyone else between them.
compare_runs() {
  local res=$1 system=$2 name node settings args want f
  for f in "$sim"/*/out; do
    [ -e "$f" ] || continue
    sed "s/Now running MS-DOS Ver\.6\.22/Now running $system/" "$f" >"$f.sed"
    with_line_end "$f.sed" >"$f.system"
  done
  while IFS=$'\t' read -r name node settings args; do
    case $node in sg | sr | stopsg | termsg | wine) ;; *) continue ;; esac
    want=$sim/${name%.*}
    [ -s "$res/$name.ready" ] || { bad "$name: zorim-tcmu did not get ready: $(cat "$res/$name.tcmu.err" 2>/dev/null)"; continue; }
    # How long a long flash took, to the second, is the guest's.
    sed -i 's/The flash took [0-9]* s,/The flash took N s,/' "$want/out.system" "$res/$name.out"
    if [ "$node" = termsg ]; then
      # SIGTERM during the flash: the flash's outcome first, then the stop.
      grep -q '^sent$' "$res/$name.stop" || bad "$name: no SIGTERM during the flash: $(cat "$res/$name.stop")"
      [ "$(cat "$res/$name.status")" = 143 ] || bad "$name: exit status $(cat "$res/$name.status"), not 143"
      grep -qF 'Now code updating...--> Complete' "$res/$name.out" || bad "$name: the flash's outcome is not shown: $(cat -v "$res/$name.out")"
      grep -q 'The flash took N s' "$res/$name.out" || bad "$name: the long flash is not told: $(cat -v "$res/$name.out")"
      ! grep -q 'Now waiting' "$res/$name.out" || bad "$name: the run went on past the flash"
      grep -q 'stopped by SIGTERM' "$res/$name.err" && grep -q 'confirmed the flash' "$res/$name.err" ||
        bad "$name: the stop or its advice is missing: $(cat "$res/$name.err")"
    else
      same "$name: transcript" "$want/out.system" "$res/$name.out"
      same "$name: exit status" "$want/status" "$res/$name.status"
    fi
    cmp -s "$want/rom" "$res/$name.rom" || bad "$name: the flash after the run differs from zorim-sim's"
    if [ -f "$want/ROMREAD.DAT" ]; then
      same "$name: the ROM dump" "$want/ROMREAD.DAT" "$res/$name.romread"
    fi
    [ "$(cat "$res/$name.tcmu.status")" = 0 ] || bad "$name: zorim-tcmu ended with $(cat "$res/$name.tcmu.status"): $(cat "$res/$name.tcmu.err")"
    # (REQUEST SENSE is answered from the sense that came with the CHECK.)
    if [ "${name%.*}" != busy ] && [ "$node" != termsg ]; then
      case "$(pkts "$res/$name.trace")" in
        *"$(pkts "$want/trace")"*) ;;
        *) bad "$name: the drive's commands are not zorim's alone, in zorim-sim's order:"
           diff <(pkts "$want/trace" | tr '|' '\n') <(pkts "$res/$name.trace" | tr '|' '\n') | grep '^[<>]' || true ;;
      esac
    fi
    # A stop while the flash command runs, or a long flash, does not send it again.
    if [ "$node" = stopsg ] || [ -e "$want/long" ]; then
      [ "$node" != stopsg ] || grep -q '^stopped$' "$res/$name.stop" || bad "$name: the run was not stopped during the flash: $(cat "$res/$name.stop")"
      local flashes
      flashes=$(pkts "$res/$name.trace" | tr '|' '\n' | grep -c '^3b 01 42 ' || true)
      [ "$flashes" = 1 ] || bad "$name: the drive took the flash command $flashes times"
    fi
  done <"$scenarios"
}

# verdict WHAT: nothing of zorim-tcmu's may be left in configfs; then the
# script's verdict, with the time since $start.
verdict() {
  local left
  for left in core loopback; do
    ! grep -q "zorim\|naa\.\|user_" "$res/leftover.$left" ||
      bad "zorim-tcmu left configfs objects behind: $(cat "$res/leftover.$left")"
  done
  if [ "$failed" -ne 0 ]; then
    say "FAILED ($((SECONDS - start)) s); guest logs and transcripts are in $work"
    exit 1
  fi
  say "$1 ($((SECONDS - start)) s)"
}
