#!/usr/bin/env bash
# refusal.sh EXE: runs the ZORIM.EXE found in a package in DOSBox, headless,
# with an illegal command line; succeeds when it refuses the line as
# ZORIM.EXE does (the message, status 2). The package checks use it.
set -euo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: refusal.sh ZORIM.EXE" >&2; exit 2; }
command -v dosbox >/dev/null || { echo "refusal.sh: dosbox is missing (scripts/deps.sh installs it)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/c"
cp "$1" "$dir/c/ZORIM.EXE"
# DOSBox opens every redirection of a batch line even when its IF is false,
# so the status goes through jumps.
printf '%s\r\n' '@echo off' 'ZORIM /1 X FW.HEX > OUT.TXT' 'IF ERRORLEVEL 3 GOTO OTHER' 'IF ERRORLEVEL 2 GOTO TWO' \
  ':OTHER' 'ECHO other> ST.TXT' 'GOTO END' ':TWO' 'ECHO 2> ST.TXT' ':END' >"$dir/c/RUN.BAT"
cat >"$dir/dosbox.conf" <<CONF
[sdl]
output=surface
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$dir/c"
c:
call RUN.BAT
exit
CONF
LC_ALL=C SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf "$dir/dosbox.conf" -exit \
  >"$dir/dosbox.log" 2>&1 || { echo "refusal.sh: DOSBox did not finish" >&2; exit 1; }
st=$(tr -d ' \r\n' <"$dir/c/ST.TXT" 2>/dev/null || echo none)
if [ "$st" = 2 ] && grep -q 'Command line parameter is illegal\.' "$dir/c/OUT.TXT"; then
  exit 0
fi
echo "refusal.sh: $1 did not refuse the line '/1 X FW.HEX' with status 2 (status: $st; output:)" >&2
cat -v "$dir/c/OUT.TXT" >&2 2>/dev/null || true
exit 1
