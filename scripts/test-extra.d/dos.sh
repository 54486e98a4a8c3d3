#!/usr/bin/env bash
# ZORIM.EXE on DOS.
# - DOSBox, headless: the command-line table, DOS and Windows versions; every
#   transcript and exit status must be zorim-sim's for the same command line
#   (DOS ends lines with CR LF). DOSBox has no IDE emulation: every channel
#   floats. Then ZTEST.EXE, the host layer's checks on the PC itself.
# - QEMU and Bochs, booted by a test stub instead of DOS: ZORIM.EXE against
#   their ATAPI drives, compared with the Linux port's transcripts.
#
# Work files stay in $ZORIM_DOS_DIR (default build/dos-test).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZORIM_BUILD_DIR:-$root/build}
work=${ZORIM_DOS_DIR:-$build/dos-test}

say() { echo "dos.sh: $*"; }

for tool in dosbox nasm perl timeout qemu-system-i386 bochs; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zorim-sim zorim_dos >/dev/null
exe=$build/dos/ZORIM.EXE
sim=$build/zorim-sim
[ -s "$exe" ] || { say "$exe was not built (is the DOS toolchain there?)"; exit 1; }

rm -rf "$work"
mkdir -p "$work/c" "$work/expected"
fail=0

# The build's check that the code holds nothing an 80386 cannot execute (an
# allow-list): a block of the 386's own instructions passes, and fails with
# any one of the later processors' (or the coprocessor's) planted after it;
# with each disassembler the check may be configured with.
mkdir -p "$work/cpu"
plant() {
  printf 'bits 16\ncpu all\nsection .text\nglobal f\nf:\n'
  printf '  %s\n' 'movzx eax, byte [bx]' 'movsx ecx, word [si]' 'shld eax, ebx, 4' 'bt eax, 3' 'sete al' 'setg cl' \
    'bsf ax, bx' 'imul eax, ebx, 7' 'imul cx, dx, 300' 'rep movsd' 'rep stosb' 'mov eax, cr0' 'mov cr3, eax' 'smsw ax' \
    'o32 lgdt [bx]' 'o32 pushfd' 'o32 iret' 'pushad' 'popa' 'enter 8, 0' 'leave' 'in al, dx' 'out 43h, al' \
    'insw' 'outsb' 'nop' 'pause' 'int3' 'int 21h' 'hlt' 'wait' 'call far [bx]' 'jmp 1234h:5678h' 'retf' \
    'jcxz f' 'loop f' 'jg f' 'lss esp, [bx]' 'arpl [bx], ax' 'xlatb' 'cwde' 'cdq'
  [ -n "$1" ] && printf '  %s\n' "$1"
  printf '  ret\n'
}
late=("ud2" "andn eax, ebx, ecx" "shlx eax, ebx, ecx" "adcx eax, ebx" "monitor" "mwait" "xtest" "xbegin f"
  "ldmxcsr [bx]" "stmxcsr [bx]" "bswap eax" "cmpxchg [bx], ax" "cmpxchg8b [bx]" "xadd [bx], ax" "cmovz ax, bx"
  "cpuid" "rdtsc" "popcnt ax, bx" "lzcnt ax, bx" "movbe ax, [bx]" "nop word [bx]" "invlpg [bx]" "wbinvd"
  "mov eax, cr4" "fcomi st1" "fcmovb st1" "fld st1" "movd xmm0, eax" "movsd xmm0, xmm1" "emms" "sysenter")
plant "" >"$work/cpu/none.asm"
nasm -f elf32 "$work/cpu/none.asm" -o "$work/cpu/none.o"
for n in "${!late[@]}"; do
  plant "${late[$n]}" >"$work/cpu/late$n.asm"
  nasm -f elf32 "$work/cpu/late$n.asm" -o "$work/cpu/late$n.o"
done
for objdump in objdump llvm-objdump; do
  command -v "$objdump" >/dev/null || continue
  if sh "$root/host/dos/check_386.sh" "$objdump" "$work/cpu/none.o" 2>"$work/cpu/none.err"; then
    say "ok   the 386 check ($objdump) passes the 386's instructions"
  else
    say "FAIL the 386 check ($objdump) refuses the 386's own instructions:"
    cat "$work/cpu/none.err"
    fail=1
  fi
  passed=0
  for n in "${!late[@]}"; do
    if sh "$root/host/dos/check_386.sh" "$objdump" "$work/cpu/late$n.o" 2>/dev/null; then
      say "FAIL the 386 check ($objdump) passes '${late[$n]}'"
      passed=1
    fi
  done
  if [ "$passed" = 1 ]; then
    fail=1
  else
    say "ok   the 386 check ($objdump) refuses each of ${#late[@]} later instructions"
  fi
done
# DOS does not return from its exit call; should it, the last loop of the
# exit halts the PC (an empty endless loop is the compiler's to drop, and the
# code then runs into whatever follows).
tail_code=$(objdump -d --no-show-raw-insn -M i8086,intel --disassemble=_Z13dos_terminatei "$build/dos/ZORIM.elf" |
  awk -F'\t' '/^ *[0-9a-f]+:/ {print $2}' | tail -n 2)
if grep -q '^hlt' <<<"$tail_code" && grep -q '^jmp' <<<"$tail_code"; then
  say "ok   the exit's last loop halts"
else
  say "FAIL the exit's last loop does not halt: $tail_code"
  fail=1
fi
cp "$exe" "$work/c/ZORIM.EXE"
cp "$build/dos/ZTEST.EXE" "$work/c/ZTEST.EXE"
nasm -f bin -DASKED=1600h -DANSWER=0A04h "$root/tests/dos/mpxfake.asm" -o "$work/c/WINFAKE.COM"
# DOSBox's console shows screen sequences but leaves ANSI.SYS's installation
# check unanswered: these answer it, present or absent.
nasm -f bin -DASKED=1A00h -DANSWER=1AFFh "$root/tests/dos/mpxfake.asm" -o "$work/c/ANSIYES.COM"
nasm -f bin -DASKED=1A00h -DANSWER=1A00h "$root/tests/dos/mpxfake.asm" -o "$work/c/ANSINO.COM"

# STATUS.BAT FILE: writes the last exit status to FILE. DOSBox opens every
# redirection of a batch line even when its IF is false, so the status goes
# through a chain of jumps instead.
{
  for n in $(seq 255 -1 0); do echo "IF ERRORLEVEL $n GOTO L$n"; done
  for n in $(seq 255 -1 0); do printf ':L%s\nECHO %s > %%1\nGOTO END\n' "$n" "$n"; done
  echo ":END"
} | perl -pe 's/\n/\r\n/' >"$work/c/STATUS.BAT"

# The cases: name | zorim-sim options | ZORIM's arguments [| keys typed]. They
# run in this order in one DOSBox session; `ver set`, ANSIYES, ANSINO and
# WINFAKE change what follows. Keys come from a file on standard input. The
# cases named plain* (8.3 names, as all) run without ANSI.SYS: zorim-sim's transcript without
# its screen sequences (the bell stays), and no ESC byte at all.
cases=(
  "ANSIYES"
  "dos500|--dos 5.0|/1"
  "VER SET 6 22"
  "search|--dos 6.22||3"
  "auto|--dos 6.22|/A"
  "ch0|--dos 6.22|/0"
  "ch1|--dos 6.22|/1"
  "ch2|--dos 6.22|/2"
  "ch3|--dos 6.22|/3"
  "ch4|--dos 6.22|/4"
  "ch5|--dos 6.22|/5"
  "ch6|--dos 6.22|/6"
  "ch7|--dos 6.22|/7"
  "other|--dos 6.22|/X"
  "twoargs|--dos 6.22|/3 FW.HEX"
  "fast|--dos 6.22|/3 /F FW.HEX"
  "dump|--dos 6.22|/2 /H FW.HEX"
  "verify|--dos 6.22|/1 /V FW.HEX"
  "force|--dos 6.22|/0 /Z FW.HEX"
  "testmode|--dos 6.22|/5 /T FW.HEX"
  "unknown|--dos 6.22|/1 /Q FW.HEX"
  "illegal|--dos 6.22|/1 X FW.HEX"
  "extra|--dos 6.22|/1 /F FW.HEX MORE"
  "ZTEST /BREAK > ZBREAK.OUT"
  "call STATUS.BAT ZBREAK.ST"
  "ZTEST > ZTEST.OUT"
  "call STATUS.BAT ZTEST.ST"
  "ZTEST /CLOCK > ZCLOCK.OUT"
  "ZTEST /CLOCKCHK >> ZCLOCK.OUT"
  "call STATUS.BAT ZCLOCK.ST"
  "ANSINO"
  "plainsch|--dos 6.22||3"
  "plainill|--dos 6.22|/1 X FW.HEX"
  "plainvfy|--dos 6.22|/1 /V FW.HEX"
  "ANSIYES"
  "WINFAKE"
  "windows|--windows 4.10 --dos 6.22|/1"
)

names=()
{
  echo "@echo off"
  for c in "${cases[@]}"; do
    if [[ $c != *"|"* ]]; then
      echo "$c"
      continue
    fi
    IFS='|' read -r name opts args keys <<<"$c"
    names+=("$name")
    sim_keys=()
    if [ -n "$keys" ]; then
      printf '%s' "$keys" >"$work/c/${name^^}.KEY"
      echo "ZORIM $args < $name.KEY > $name.OUT"
      sim_keys=(--keys "$keys")
    else
      echo "ZORIM $args > $name.OUT"
    fi
    echo "call STATUS.BAT $name.ST"
    status=0
    # shellcheck disable=SC2086
    "$sim" $opts "${sim_keys[@]}" -- $args >"$work/expected/$name.lf" </dev/null || status=$?
    if [[ $name == plain* ]]; then
      perl -0777 -pi -e 's/\e\[[0-9;]*[\x40-\x7E]//g' "$work/expected/$name.lf"
    fi
    perl -pe 's/\n/\r\n/g' "$work/expected/$name.lf" >"$work/expected/$name.OUT"
    echo "$status" >"$work/expected/$name.ST"
  done
} >"$work/run.bat"
perl -pe 's/\n/\r\n/' "$work/run.bat" >"$work/c/RUN.BAT"

cat >"$work/dosbox.conf" <<CONF
[sdl]
output=surface
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$work/c"
c:
call RUN.BAT
exit
CONF

LC_ALL=C SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf "$work/dosbox.conf" -exit \
  >"$work/dosbox.log" 2>&1 || { say "DOSBox did not finish (see $work/dosbox.log)"; exit 1; }

for name in "${names[@]}"; do
  up=${name^^}
  got_out=$work/c/$up.OUT
  got_st=$work/c/$up.ST
  if [ ! -f "$got_out" ] || [ ! -f "$got_st" ]; then
    say "FAIL $name: no transcript or status (see $work/dosbox.log)"
    fail=1
    continue
  fi
  st=$(tr -d ' \r\n' <"$got_st")
  want_st=$(cat "$work/expected/$name.ST")
  if [ "$st" != "$want_st" ]; then
    say "FAIL $name: exit status $st, zorim-sim gives $want_st"
    fail=1
  elif [[ $name == plain* ]] && grep -q $'\e' "$got_out"; then
    say "FAIL $name: an ESC byte without ANSI.SYS"
    fail=1
  elif ! cmp -s "$got_out" "$work/expected/$name.OUT"; then
    say "FAIL $name: transcript differs from zorim-sim's:"
    diff <(perl -pe 's/\r//g' "$got_out" | cat -v) <(cat -v "$work/expected/$name.lf") | head -20 || true
    fail=1
  else
    say "ok   $name (status $st)"
  fi
done
# ZTEST /BREAK: a Ctrl-C while breaks are held waits for the end of the hold,
# then ends the run with status 130 and the colours reset (the timer it left
# installed is checked by the ZTEST run after it).
st=$(tr -d ' \r\n' <"$work/c/ZBREAK.ST" 2>/dev/null || echo none)
if [ "$st" = 130 ] && grep -q 'still running while held' "$work/c/ZBREAK.OUT" &&
  [ "$(tail -c 4 "$work/c/ZBREAK.OUT")" = $'\e[0m' ]; then
  say "ok   ZTEST /BREAK (status 130)"
else
  say "FAIL ZTEST /BREAK: status $st"
  perl -pe 's/\r//g' "$work/c/ZBREAK.OUT" 2>/dev/null | cat -v || true
  fail=1
fi

# ZTEST.EXE: the host layer's checks on the PC itself (timer, buffer, loader).
st=$(tr -d ' \r\n' <"$work/c/ZTEST.ST" 2>/dev/null || echo none)
if [ "$st" = 0 ]; then
  say "ok   ZTEST.EXE (timer rate, chaining and restoration; flat-mode switch; critical errors; buffer fills; files; loader)"
else
  say "FAIL ZTEST.EXE: status $st"
  perl -pe 's/\r//g' "$work/c/ZTEST.OUT" 2>/dev/null | cat -v || true
  fail=1
fi

# ZTEST /CLOCK puts the BIOS time of day (DOS's clock) an hour off the
# real-time clock and runs the fast tick; after its exit ZTEST /CLOCKCHK
# finds the two within a second.
st=$(tr -d ' \r\n' <"$work/c/ZCLOCK.ST" 2>/dev/null || echo none)
if [ "$st" = 0 ] && grep -Eq 'set 3(59[0-9]|60[0-9]) s off' "$work/c/ZCLOCK.OUT"; then
  say "ok   the DOS clock is the real-time clock's after the exit"
else
  say "FAIL the DOS clock after the exit: status $st"
  perl -pe 's/\r//g' "$work/c/ZCLOCK.OUT" 2>/dev/null | cat -v || true
  fail=1
fi

# ZTEST.EXE again on DOSBox's 386, which takes any later instruction as an
# invalid opcode: the loader's checks read firmware files there.
mkdir -p "$work/c386"
cp "$build/dos/ZTEST.EXE" "$work/c386/ZTEST.EXE"
cp "$work/c/STATUS.BAT" "$work/c386/STATUS.BAT"
printf '@echo off\r\nZTEST > ZTEST.OUT\r\ncall STATUS.BAT ZTEST.ST\r\n' >"$work/c386/RUN.BAT"
cat >"$work/dosbox386.conf" <<CONF
[sdl]
output=surface
[cpu]
cputype=386
core=normal
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$work/c386"
c:
call RUN.BAT
exit
CONF
LC_ALL=C SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf "$work/dosbox386.conf" -exit \
  >"$work/dosbox386.log" 2>&1 || true
st=$(tr -d ' \r\n' 2>/dev/null <"$work/c386/ZTEST.ST" || echo none)
if [ "$st" = 0 ] && grep -q '== loader' "$work/c386/ZTEST.OUT"; then
  say "ok   ZTEST.EXE on a 386 (cputype=386)"
else
  say "FAIL ZTEST.EXE on a 386 (cputype=386): status $st (none: it hung or DOSBox stopped)"
  perl -pe 's/\r//g' "$work/c386/ZTEST.OUT" 2>/dev/null | tail -n 20 | cat -v || true
  fail=1
fi

# ---- QEMU: ZORIM.EXE against QEMU's ATAPI drives, booted by the test stub
# qemu_case NAME ARGS WANT-OUT WANT-STATUS STUB-DEFINES QEMU-DRIVE-ARGS...:
# the console (CR LF as LF) must be WANT-OUT and the status WANT-STATUS. The
# stub also reports a timer vector or divisor that the run did not put back.
qemu_case() {
  local name=$1 args=$2 want_out=$3 want_st=$4 defines=$5
  shift 5
  local dir=$work/qemu/$name
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  nasm -f bin $defines -DZORIM_EXE="\"$exe\"" -DUPDATE_HEX="\"$root/tests/qemu/UPDATE.HEX\"" -DTAIL="\"$args\"" \
    -o "$dir/boot.img" "$root/tests/dos/bootstub.asm"
  local rc=0
  LC_ALL=C timeout -k 5 60 qemu-system-i386 -machine pc,accel=tcg -nodefaults -no-reboot -m 16M -display none \
    -drive if=floppy,format=raw,file="$dir/boot.img" -boot order=a \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 -debugcon file:"$dir/console.out" \
    "$@" </dev/null || rc=$?
  # isa-debug-exit makes QEMU's status 2 * value + 1 (in 8 bits).
  if [ "$rc" -ne $(((2 * want_st + 1) & 255)) ]; then
    say "FAIL qemu $name: QEMU status $rc, want $(((2 * want_st + 1) & 255)); console:"
    cat -v "$dir/console.out" 2>/dev/null | tail -n 20 || true
    fail=1
  elif ! cmp -s <(perl -pe 's/\r\n/\n/g' "$dir/console.out") "$want_out"; then
    say "FAIL qemu $name: transcript differs (- Linux port, + DOS):"
    diff <(cat -v "$want_out") <(perl -pe 's/\r\n/\n/g' "$dir/console.out" | cat -v) || true
    fail=1
  else
    say "ok   qemu $name (status $want_st)"
  fi
}

# as_dos FILE: a transcript of the Linux port as ZORIM.EXE writes it under the
# stub's DOS 6.22; the two differ in the line that names the system alone.
as_dos() { sed 's/Now running Linux <release>/Now running MS-DOS Ver.6.22/' "$1"; }

# linux_case SET NAME ARGS QEMU-DRIVE-ARGS...: the Linux port's scenario
# NAME of tests/qemu/expected/SET, run by ZORIM.EXE.
linux_case() {
  local set=$1 name=$2 args=$3
  shift 3
  local want=$root/tests/qemu/expected/$set/$name
  as_dos "$want.out" >"$work/$set-$name.want"
  qemu_case "$set-$name" "$args" "$work/$set-$name.want" "$(cat "$want.status")" "" "$@"
}

# The secondary channel holds two drives, the primary none; then one drive
# at the primary master with no slave beside it.
secondary=(-drive if=ide,index=2,media=cdrom -drive if=ide,index=3,media=cdrom)
primary=(-drive if=ide,index=0,media=cdrom)
linux_case secondary ident3 /3 "${secondary[@]}"
linux_case secondary testmode3 "/3 /S UPDATE.HEX" "${secondary[@]}"
linux_case secondary empty1 /1 "${secondary[@]}"
linux_case primary ident0 /0 "${primary[@]}"
linux_case primary absent1 /1 "${primary[@]}"

# Ctrl-C while the search waits for the target: the Linux port's stop by a
# signal at the same point, the DOS message and status 130, timer put back.
{
  as_dos "$root/tests/qemu/expected/secondary/break.out"
  printf '\nzorim: stopped by Ctrl-C or Ctrl-Break.\n'
} >"$work/break.want"
qemu_case secondary-break "" "$work/break.want" 130 -DBREAK "${secondary[@]}"

# A CD-ROM driver (the stub answers MSCDEX's installation check): one line on
# the console where the program first reaches the channel, before update
# mode; no key is asked.
as_dos "$root/tests/qemu/expected/secondary/testmode3.out" |
  perl -0777 -pe 's/(Present Drive Firmware Revision)/$1\nzorim: a CD-ROM driver is loaded; it may talk to the drive during the update./' \
    >"$work/mscdex.want"
perl -0777 -ne 'exit(/CD-ROM driver.*Now update mode setup/s ? 0 : 1)' "$work/mscdex.want" ||
  { say "FAIL the MSCDEX line is not before update mode in $work/mscdex.want"; fail=1; }
qemu_case secondary-mscdex "/3 /S UPDATE.HEX" "$work/mscdex.want" \
  "$(cat "$root/tests/qemu/expected/secondary/testmode3.status")" -DMSCDEX "${secondary[@]}"

# ---- Bochs: the only emulator that holds real mode to 64 KB segment limits,
# so the only one where a missing or broken flat mode shows (the run then
# hangs on its first access beyond the limit, and the timeout ends it). Its
# drive names itself differently; the rest must be the Linux port's
# transcript on QEMU's drive.
# bochs_case NAME ARGS WANT-OUT WANT-STATUS [STUB-DEFINES]: two ejected
# CD-ROMs on the secondary channel, none on the primary.
bochs_case() {
  local name=$1 args=$2 want_out=$3 want_st=$4 defines=${5:-}
  local dir=$work/bochs/$name
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  nasm -f bin -DBOCHS $defines -DZORIM_EXE="\"$exe\"" -DUPDATE_HEX="\"$root/tests/qemu/UPDATE.HEX\"" \
    -DTAIL="\"$args\"" -o "$dir/boot.img" "$root/tests/dos/bootstub.asm"
  cat >"$dir/bochsrc" <<BXRC
megs: 16
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
floppya: 1_44=$dir/boot.img, status=inserted
boot: floppy
ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14
ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15
ata1-master: type=cdrom, path=/dev/null, status=ejected
ata1-slave: type=cdrom, path=/dev/null, status=ejected
port_e9_hack: enabled=1
display_library: rfb, options="timeout=0"
log: $dir/bochs.log
panic: action=fatal
info: action=ignore
clock: sync=none, time0=local
BXRC
  # Bochs starts in its debugger: "c" lets it run. Its configuration reader
  # aborts under a UTF-8 locale, so every emulator here runs with LC_ALL=C.
  # (Bochs now and then crashes on its way out, after the run.)
  (printf 'c\nquit\n' | LC_ALL=C timeout -k 5 40 bochs -q -f "$dir/bochsrc" >"$dir/bochs.out") >/dev/null 2>&1 || true
  # The console output lies between the debugger's "c" and the stub's status mark.
  perl -0777 -ne 'print $1 if /<bochs:1> c\n(.*)\r\n\[exit [0-9A-F]{2}\]/s' "$dir/bochs.out" | perl -pe 's/\r\n/\n/g' >"$dir/console.out"
  local st
  st=$(perl -ne 'print hex($1) if /\[exit ([0-9A-F]{2})\]/' "$dir/bochs.out")
  # The drive's own text: its identification line, and the refusal of a drive of another maker.
  local inquiry='s/>>> Inquiry Data : .* <<</>>> Inquiry Data : (the drive) <<</; s/^\t\(.{0,23}\)/\t(the drive)/'
  if [ "$st" != "$want_st" ]; then
    say "FAIL bochs $name: status '${st}', want $want_st; see $dir/bochs.out and $dir/bochs.log"
    fail=1
  elif ! cmp -s <(perl -pe "$inquiry" "$dir/console.out") <(perl -pe "$inquiry" "$want_out"); then
    say "FAIL bochs $name: transcript differs (- wanted, + DOS on Bochs):"
    diff <(perl -pe "$inquiry" "$want_out" | cat -v) <(perl -pe "$inquiry" "$dir/console.out" | cat -v) || true
    fail=1
  elif grep -q '>>> Inquiry Data' "$want_out" &&
    ! grep -q '>>> Inquiry Data : BOCHS' "$dir/console.out"; then
    say "FAIL bochs $name: no identification of Bochs's drive"
    fail=1
  else
    say "ok   bochs $name (status $st)"
  fi
}
# The Linux port's transcript on QEMU's drive as ZORIM.EXE writes it.
st_ident3=$(cat "$root/tests/qemu/expected/secondary/ident3.status")
bochs_case ident3 /3 "$work/secondary-ident3.want" "$st_ident3"
bochs_case empty1 /1 "$work/secondary-empty1.want" "$(cat "$root/tests/qemu/expected/secondary/empty1.status")"
# A DOS whose calls leave 64 KB limits behind: the program loads its own again.
bochs_case shrink3 /3 "$work/secondary-ident3.want" "$st_ident3" -DSHRINK_LIMITS
# The same limits lost in an interrupt about every millisecond, the start-up's
# fill of the whole buffer included: the faults they cause are repaired (a
# fault the program did not handle hangs the PC, and the timeout ends it).
bochs_case irqlimits3 /3 "$work/secondary-ident3.want" "$st_ident3" -DSHRINK_IRQ
bochs_case irqlimits-testmode3 "/3 /S UPDATE.HEX" "$work/secondary-testmode3.want" \
  "$(cat "$root/tests/qemu/expected/secondary/testmode3.status")" -DSHRINK_IRQ
# Every DOS call returns with ESP's upper half set; an interrupt about every
# millisecond does so: the stack faults are repaired.
bochs_case highesp3 /3 "$work/secondary-ident3.want" "$st_ident3" -DHIGH_ESP
bochs_case irqesp3 /3 "$work/secondary-ident3.want" "$st_ident3" -DHIGH_ESP_IRQ
# The limits lost, then a critical error that allows only Abort, at the first
# console write after the start-up's allocation: the program puts the timer,
# its vector and the fault vectors back without the flat mode (the stub
# checks them) and DOS ends it (status 24h).
printf '\e[2J\n\tNow running MS-DOS Ver.6.22' >"$work/critical.want"
bochs_case critical "/3" "$work/critical.want" 36 -DCRITICAL

exit $fail
