#!/usr/bin/env bash
# The Windows programs under Wine:
# - the programs need no DLL beyond Windows' own, and the zip holds them (and
#   ZORIM.EXE in a folder of its own, which must run in DOSBox);
# - the test suite cross-built for Windows (ctest in build/win, Wine as the
#   cross-compiling emulator);
# - zorim-sim.exe against the Linux zorim-sim: the demo and a row of drive
#   faults must give the same transcript, status, packet trace, flash and ROM
#   dump (Windows' text files end lines with CR LF; that difference aside).
# Wine runs with LC_ALL=C.UTF-8 (its files then hold any Windows name) and
# a prefix of its own under the build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZORIM_BUILD_DIR:-$root/build}
work=$build/windows-test

say() { echo "windows.sh: $*"; }

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || { say "wine64 is missing (scripts/deps.sh installs it)"; exit 1; }
command -v x86_64-w64-mingw32-g++-posix >/dev/null || { say "mingw-w64 is missing (scripts/deps.sh installs it)"; exit 1; }

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zorim-sim zorim-mkfw zorim_windows >/dev/null
win=$build/win
for exe in zorim.exe zorim-sim.exe zorim-mkfw.exe; do
  [ -s "$win/$exe" ] || { say "$win/$exe was not built"; exit 1; }
  # Nothing beyond Windows' own libraries.
  dlls=$(x86_64-w64-mingw32-objdump -p "$win/$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  for d in $dlls; do
    case $d in kernel32.dll | msvcrt.dll | winmm.dll | advapi32.dll | user32.dll | shell32.dll | setupapi.dll) ;;
    *) say "$exe needs $d"; exit 1 ;;
    esac
  done
done

# The zip: the three programs, the manual pages, the owner's manual, README and the copyright.
(cd "$win" && cpack -G ZIP >/dev/null)
listing=$(unzip -Z1 "$win"/zorim-*-windows-x64.zip)
for f in zorim.exe zorim-sim.exe zorim-mkfw.exe manual/zorim.html manual/owner-manual.md README.md copyright dos/ZORIM.EXE dos/README.TXT; do
  grep -q "/$f\$" <<<"$listing" || { say "the zip lacks $f"; exit 1; }
done
# ZORIM.EXE, in its folder, runs in DOSBox.
rm -rf "$win/zip-dos"
unzip -q -j "$win"/zorim-*-windows-x64.zip '*/dos/ZORIM.EXE' -d "$win/zip-dos"
bash "$root/tests/dos/refusal.sh" "$win/zip-dos/ZORIM.EXE" || { say "the zip's dos/ZORIM.EXE does not run in DOSBox"; exit 1; }

export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEPREFIX=$build/wine-prefix WINEDLLOVERRIDES="mscoree,mshtml="
"$wine" wineboot -i >/dev/null 2>&1 || true

ctest --test-dir "$win" --output-on-failure

rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$build/zorim-mkfw" --cpu 2 --revision 1.10 --seed 7 --hex UPDATE.HEX --bin NEW.BIN >/dev/null

# name|drive settings|program arguments
cases=(
  "demo|3:cpu=2,revision=1.00|/3 /H UPDATE.HEX"
  "verify|3:cpu=2,revision=1.00|/3 /V UPDATE.HEX"
  "cpu0|3:cpu=0,revision=1.00|/3 /H UPDATE.HEX"
  "check_update_mode|3:cpu=2,check=update-mode:2/04/01|/3 /H UPDATE.HEX"
  "check_block_2|3:cpu=2,check=write@2:3/0c/00|/3 /H UPDATE.HEX"
  "check_flash|3:cpu=2,check=flash:4/80/00|/3 /H UPDATE.HEX"
  "flash_overdue|3:cpu=2,flash-ms=200000|/3 /H UPDATE.HEX"
  "short_read|3:cpu=2,short=16@3|/3 /H UPDATE.HEX"
  "overrun|3:cpu=2,overrun=2@4|/3 /H UPDATE.HEX"
  "vanish|3:cpu=2,vanish=6|/3 /H UPDATE.HEX"
  "no_drive||/3 /H UPDATE.HEX"
  "no_file|3:cpu=2|/3 /H MISSING.HEX"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name drive args <<<"$c"
  for side in linux windows; do
    mkdir -p "$side/$name"
    cp UPDATE.HEX "$side/$name/"
    opts=(--trace trace.txt)
    [ -n "$drive" ] && opts+=(--drive "$drive,rom-out=flash.bin")
    run=("$build/zorim-sim")
    [ $side = linux ] || run=("$wine" "$win/zorim-sim.exe")
    status=0
    # shellcheck disable=SC2086
    (cd "$side/$name" && "${run[@]}" "${opts[@]}" -- $args >out.txt 2>err.txt </dev/null) || status=$?
    echo "$status" >"$side/$name/status"
  done
  for f in out.txt err.txt status trace.txt; do
    [ -e "linux/$name/$f" ] || continue
    if ! tr -d '\r' <"windows/$name/$f" | cmp -s "linux/$name/$f" -; then
      say "$name: $f differs"; failed=1
    fi
  done
  for f in flash.bin ROMREAD.DAT; do
    [ -e "linux/$name/$f" ] || [ -e "windows/$name/$f" ] || continue
    cmp -s "linux/$name/$f" "windows/$name/$f" || { say "$name: $f differs"; failed=1; }
  done
  say "$name: status $(cat "linux/$name/status") on both"
done
"$(dirname "$(readlink -f "$wine")")/wineserver" -k 2>/dev/null || true
[ $failed = 0 ] || { say "zorim-sim.exe differs from zorim-sim (files in $work)"; exit 1; }
say "zorim-sim.exe gives zorim-sim's transcripts, statuses, traces and flashes"
