#!/usr/bin/env bash
# The main job: a complete firmware update of an emulated TALVORN drive on the
# virtual PC. Leaves the drive's flash before and after, the packet trace, the
# ROM dump and the transcript in out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target zorim-sim zorim-mkfw >/dev/null

root=$(pwd)
demo=out/demo
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

# The drive: secondary slave (/3), CPU type 2, firmware revision 1.00 (its sample ROM).
# The new firmware: the same model and CPU, revision 1.10, other code bytes.
"$root/build/zorim-mkfw" --cpu 2 --revision 1.10 --seed 7 --hex UPDATE.HEX --bin NEW.BIN

set +e
"$root/build/zorim-sim" \
  --drive 3:cpu=2,revision=1.00,rom-out=flash-after.bin \
  --trace trace.txt \
  -- /3 /H UPDATE.HEX | tee transcript.txt
status=${PIPESTATUS[0]}
set -e
echo
echo
echo "zorim-sim exit status: $status"
if cmp -s -n $((0x21000)) flash-after.bin NEW.BIN; then
  echo "The drive's flash now holds the new image (out/demo/flash-after.bin = out/demo/NEW.BIN)."
else
  echo "The drive's flash does NOT hold the new image." >&2
  exit 1
fi
echo "Packet trace: out/demo/trace.txt ($(wc -l < trace.txt) commands); ROM dump: out/demo/ROMREAD.DAT"
exit "$status"
