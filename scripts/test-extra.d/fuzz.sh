#!/usr/bin/env bash
# CI: every fuzz target for a short fixed time (scripts/fuzz.sh runs them longer).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
ZORIM_FUZZ_SECONDS=${ZORIM_FUZZ_SECONDS:-25} bash "$root/scripts/fuzz.sh"
