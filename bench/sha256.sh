#!/usr/bin/env bash
# SHA-256 of a 1 GiB file: verify_sha256 (through talvoren-fetch --sha256)
# against sha256sum, both with the file in the page cache.
# Usage: bench/sha256.sh [RUNS]   (default 3; best time kept)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}

scripts/setup
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVOREN_WERROR=ON >/dev/null
cmake --build build --target talvoren-fetch -j "$(nproc)" >/dev/null
fetch=$PWD/build/bin/talvoren-fetch

work=$(mktemp -d "${TMPDIR:-/tmp}/talvoren-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/1g.bin"
digest=$(sha256sum "$work/1g.bin" | cut -d' ' -f1)  # also warms the cache
"$fetch" --sha256 "$work/1g.bin" "$digest"  # must match before it is timed

best_of() {
  local best=""
  for _ in $(seq "$runs"); do
    t=$( { /usr/bin/time -f "%e" "$@" >/dev/null; } 2>&1 | tail -1)
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}

printf '%-26s %8s\n' "case" "best s"
printf '%-26s %8s\n' "verify_sha256 1 GiB" "$(best_of "$fetch" --sha256 "$work/1g.bin" "$digest")"
printf '%-26s %8s\n' "sha256sum 1 GiB" "$(best_of sha256sum "$work/1g.bin")"
