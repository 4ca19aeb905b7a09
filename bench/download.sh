#!/usr/bin/env bash
# Download throughput and memory: talvoren-fetch (the launcher's
# download_to_file) against `curl -o` for the same file from a local nginx,
# plus the peak RSS of the whole process at 100 MiB and at 1 GiB (it should
# stay flat). CPU time is shown too: on a busy machine it is steadier than
# wall time. Usage: bench/download.sh [RUNS]   (default 3; best time kept)
# Needs about 2.3 GiB free under $TMPDIR (default /tmp); everything is removed
# at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}

scripts/setup
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVOREN_WERROR=ON >/dev/null
cmake --build build --target talvoren-fetch -j "$(nproc)" >/dev/null
fetch=$PWD/build/bin/talvoren-fetch

work=$(mktemp -d "${TMPDIR:-/tmp}/talvoren-bench-XXXXXX")
source scripts/lib/static-server.sh
cleanup() {
  stop_static_server
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site" "$work/out"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/site/100m.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/site/1g.bin"

start_static_server "$work/site" "$work/nginx" /100m.bin
base=http://127.0.0.1:$static_server_port

# One run of a command: "<wall s> <cpu s> <peak RSS KiB>".
measure() {
  rm -f "$work/out/file"
  sync  # each run starts with no dirty pages left by the one before
  read -r t u s m < <(/usr/bin/time -f "%e %U %S %M" "$@" 2>&1 >/dev/null | tail -1)
  echo "$t $(awk "BEGIN{print $u + $s}") $m"
}

check() {  # the download must be byte-identical
  cmp -s "$work/out/file" "$work/site/$1" || { echo "download of $1 differs" >&2; exit 1; }
}

# Best wall and CPU time and the largest peak RSS over the runs; the two
# clients take turns so that background load and page-cache writeback hit
# both alike.
printf '%-22s %8s %8s %14s\n' "case" "wall s" "cpu s" "peak RSS KiB"
for size in 100m 1g; do
  declare -A best_t=() best_c=() best_m=()
  for _ in $(seq "$runs"); do
    for client in talvoren-fetch curl; do
      if [ "$client" = curl ]; then
        read -r t c m < <(measure curl -s -o "$work/out/file" "$base/$size.bin")
      else
        read -r t c m < <(measure "$fetch" "$base/$size.bin" "$work/out/file")
      fi
      check "$size.bin"
      if [ -z "${best_t[$client]:-}" ] || awk "BEGIN{exit !($t < ${best_t[$client]})}"; then best_t[$client]=$t; fi
      if [ -z "${best_c[$client]:-}" ] || awk "BEGIN{exit !($c < ${best_c[$client]})}"; then best_c[$client]=$c; fi
      if [ -z "${best_m[$client]:-}" ] || [ "$m" -gt "${best_m[$client]}" ]; then best_m[$client]=$m; fi
    done
  done
  for client in talvoren-fetch curl; do
    printf '%-22s %8s %8s %14s\n' "$client $size" "${best_t[$client]}" "${best_c[$client]}" "${best_m[$client]}"
  done
  unset best_t best_c best_m
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
