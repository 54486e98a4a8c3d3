#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while.
#
#   scripts/fuzz.sh [TARGET...]      targets: hexload packet cmdline (default: all)
#
# ZORIM_FUZZ_SECONDS  time per target (default 900)
# ZORIM_FUZZ_DIR      build and work directory (default build-fuzz); the
#                     corpus grown there is kept between runs, the seeds in
#                     fuzz/corpus/ are not touched
# Ends with status 1 when a target reports a finding; the input that caused it
# is left in $ZORIM_FUZZ_DIR/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${ZORIM_FUZZ_SECONDS:-900}
dir=${ZORIM_FUZZ_DIR:-$root/build-fuzz}
targets=("$@")
((${#targets[@]})) || targets=(hexload packet cmdline)

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORIM_SANITIZE=ON \
  -DZORIM_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

# Per target: the longest input, and a dictionary when there is one.
declare -A max_len=([hexload]=8192 [packet]=4096 [cmdline]=2048)

# Scratch files of the targets stay in the work directory, even when a run
# ends without cleaning up.
export TMPDIR=$dir/tmp
mkdir -p "$TMPDIR"

failed=0
for t in "${targets[@]}"; do
  work=$dir/corpus/$t
  mkdir -p "$work" "$dir/artifacts"
  opts=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len="${max_len[$t]:-4096}"
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-")
  [ -f "$root/fuzz/$t.dict" ] && opts+=(-dict="$root/fuzz/$t.dict")
  echo "== fuzz_$t for ${seconds}s"
  log=$dir/fuzz_$t.log
  if "$dir/fuzz_$t" "${opts[@]}" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
    echo "   $(grep -c . <(ls "$work")) inputs in the corpus; no finding"
  else
    failed=1
    echo "fuzz_$t: FINDING (log: $log)"
    grep -E -A 30 'FINDING|ERROR: (AddressSanitizer|libFuzzer)|runtime error|deadly signal|timeout' "$log" | head -n 60
  fi
done
exit "$failed"
