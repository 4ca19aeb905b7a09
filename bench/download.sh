#!/usr/bin/env bash
# Download throughput and memory: talvoren-fetch (the launcher's
# download_to_file) against `curl -o` for the same file from a local nginx,
# plus the peak RSS of the whole process at 100 MiB and at 1 GiB (it should
# stay flat). CPU time is shown too: on a busy machine it is steadier than
# wall time. Usage: bench/download.sh [RUNS]   (default 9)
# FETCH=/path/to/another/talvoren-fetch compares a different build.
# Needs about 2.3 GiB free under $TMPDIR (default /tmp); everything is removed
# at the end.
#
# On a virtual machine whose kernel reports freed memory to the host (free
# page reporting), the host takes those pages back, and the first touch of
# each one later costs a trip to the host: a download's page-cache pages then
# cost several times the usual copy, for whichever client happens to get
# them, and single runs vary by 2-4x. The script says so when it sees the
# feature on; for steady figures turn it off for the run, as root:
#   echo 11 > /sys/module/page_reporting/parameters/page_reporting_order
# (and write back the old value, usually 9, afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}

scripts/setup
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVOREN_WERROR=ON >/dev/null
cmake --build build --target talvoren-fetch -j "$(nproc)" >/dev/null
fetch=${FETCH:-$PWD/build/bin/talvoren-fetch}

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

# Median and best wall time, median CPU time and the largest peak RSS over
# the runs; the two clients take turns so that background load and page-cache
# writeback hit both alike. Single runs swing widely on a shared machine, so
# compare the medians of several runs.
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END{print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
smallest() { tr ' ' '\n' | sed '/^$/d' | sort -g | head -1; }
largest() { tr ' ' '\n' | sed '/^$/d' | sort -g | tail -1; }
printf '%-22s %10s %8s %10s %14s\n' "case" "median s" "best s" "cpu s" "peak RSS KiB"
for size in 100m 1g; do
  declare -A walls=() cpus=() rss=()
  for _ in $(seq "$runs"); do
    for client in talvoren-fetch curl; do
      if [ "$client" = curl ]; then
        read -r t c m < <(measure curl -s -o "$work/out/file" "$base/$size.bin")
      else
        read -r t c m < <(measure "$fetch" "$base/$size.bin" "$work/out/file")
      fi
      check "$size.bin"
      walls[$client]+=" $t" cpus[$client]+=" $c" rss[$client]+=" $m"
    done
  done
  for client in talvoren-fetch curl; do
    printf '%-22s %10s %8s %10s %14s\n' "$client $size" "$(median <<<"${walls[$client]}")" \
      "$(smallest <<<"${walls[$client]}")" "$(median <<<"${cpus[$client]}")" \
      "$(largest <<<"${rss[$client]}")"
  done
  unset walls cpus rss
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
reporting=/sys/module/page_reporting/parameters/page_reporting_order
if [ -r "$reporting" ] && [ "$(cat "$reporting")" -le 10 ]; then
  echo "note: free page reporting is on (page_reporting_order $(cat "$reporting")); see the" \
    "top of this script: the times above scatter more than the clients differ"
fi
