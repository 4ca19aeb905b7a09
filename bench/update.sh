#!/usr/bin/env bash
# Benchmarks the update path and the launch path of the launcher.
#
#   bench/update.sh [SIZE_MIB] [RUNS]
#
# 1. A whole update of a release of SIZE_MIB (default 1024) incompressible
#    bytes, served as a tar.gz by nginx on loopback, against the pipeline a
#    user would type (curl -o, sha256sum -c, tar -xzf into a fresh directory):
#    wall time and peak RSS from /usr/bin/time -v, best of 3 runs each.
# 2. The time the launcher spends in its flush of the new tree before the swap
#    (syncfs, measured with strace on one more update), and, for comparison,
#    what `sync -f` costs right after the pipeline's unflushed extraction.
# 3. The already-installed path: mean wall time over RUNS (default 20) runs of
#    the launcher that find the release installed and start the game, against
#    starting the game directly; the difference is the launcher's overhead.
#
# Everything lives in a temporary directory on the file system of ${TMPDIR:-/tmp};
# warm page cache throughout (both sides read the same cached artifact).
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
runs=${2:-20}
launcher=$PWD/build/bin/talvoren-launcher
game=$PWD/build/bin/talvoren-test-game
[ -x "$launcher" ] && [ -x "$game" ] || scripts/build

work=$(mktemp -d "${TMPDIR:-/tmp}/talvoren-bench-XXXXXX")
source scripts/lib/static-server.sh
cleanup() {
  stop_static_server
  rm -rf "$work"
}
trap cleanup EXIT

echo "preparing a ${size_mib} MiB release in $work" >&2
release=$work/release/talvoren-bench
mkdir -p "$release/bin" "$release/assets" "$work/www/artifacts" "$work/www/channels/dev/linux-x86_64"
cp "$game" "$release/bin/talvoren"
chunk_mib=16
for ((i = 0; i * chunk_mib < size_mib; i++)); do
  head -c $((chunk_mib << 20)) /dev/urandom >"$release/assets/data-$i"
done
artifact=$work/www/artifacts/release.tar.gz
tar -C "$work/release" -cf - talvoren-bench | gzip -1 >"$artifact"
digest=$(sha256sum "$artifact" | cut -d' ' -f1)
printf '{"version": "bench-1", "platform": "linux-x86_64", "artifact_url": "../../../artifacts/release.tar.gz", "artifact_sha256": "%s", "server_addr": "127.0.0.1:1", "launch_args": []}' \
  "$digest" >"$work/www/channels/dev/linux-x86_64/manifest.json"

start_static_server "$work/www" "$work/nginx" /channels/dev/linux-x86_64/manifest.json
port=$static_server_port
manifest_url=http://127.0.0.1:$port/channels/dev/linux-x86_64/manifest.json
artifact_url=http://127.0.0.1:$port/artifacts/release.tar.gz
curl -fsS -o /dev/null "$artifact_url"  # warm the page cache for both sides

# "<seconds> <peak KiB>" of a command run under /usr/bin/time -v.
measure() {
  local log=$work/time.log
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/stderr.log" || {
    echo "failed: $*" >&2
    cat "$work/stderr.log" >&2
    return 1
  }
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$log" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  echo "$wall $rss"
}

install_dir=$work/install/client-dev
launcher_update() {
  rm -rf "$work/install"
  measure env -i TALVOREN_INSTALL_DIR="$install_dir" TEST_GAME_REPORT=/dev/null \
    "$launcher" --manifest-url "$manifest_url"
}
pipeline_update() {
  rm -rf "$work/pipeline"
  mkdir -p "$work/pipeline"
  measure bash -c "cd '$work/pipeline' && curl -fsS -o release.tar.gz '$artifact_url' &&
    echo '$digest  release.tar.gz' | sha256sum -c --quiet && mkdir fresh &&
    tar -xzf release.tar.gz -C fresh"
}

echo "timing updates (3 runs each)" >&2
launcher_results=()
pipeline_results=()
for _ in 1 2 3; do
  launcher_results+=("$(launcher_update)")
  pipeline_results+=("$(pipeline_update)")
done
launcher_best=$(printf '%s\n' "${launcher_results[@]}" | sort -n | head -1)
pipeline_best=$(printf '%s\n' "${pipeline_results[@]}" | sort -n | head -1)
launcher_rss=$(printf '%s\n' "${launcher_results[@]}" | awk '{ print $2 }' | sort -n | tail -1)
pipeline_rss=$(printf '%s\n' "${pipeline_results[@]}" | awk '{ print $2 }' | sort -n | tail -1)

echo "timing the flush" >&2
sync
rm -rf "$work/install"
strace -f -T -e trace=syncfs -o "$work/strace.log" env -i TALVOREN_INSTALL_DIR="$install_dir" \
  TEST_GAME_REPORT=/dev/null "$launcher" --manifest-url "$manifest_url" >/dev/null
syncfs_s=$(sed -n 's/.*syncfs(.*<\([0-9.]*\)>$/\1/p' "$work/strace.log" | head -1)
rm -rf "$work/pipeline"
mkdir -p "$work/pipeline/fresh"
sync
tar -xzf "$artifact" -C "$work/pipeline/fresh"
sync_start=$(date +%s%N)
sync -f "$work/pipeline/fresh"
sync_ms=$((($(date +%s%N) - sync_start) / 1000000))

echo "timing the already-installed path ($runs runs each)" >&2
mean_ms() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000000))
}
launch_ms=$(mean_ms env -i TALVOREN_INSTALL_DIR="$install_dir" TEST_GAME_REPORT=/dev/null \
  "$launcher" --manifest-url "$manifest_url")
direct_ms=$(mean_ms env -i TEST_GAME_REPORT=/dev/null "$install_dir/bin/talvoren")

printf '\nupdate of a %d MiB release (best of 3; peak RSS the highest of 3)\n' "$size_mib"
printf '  %-34s %8s s %10s KiB\n' "launcher (download..swap, flush)" ${launcher_best% *} $launcher_rss
printf '  %-34s %8s s %10s KiB\n' "curl + sha256sum -c + tar -xzf" ${pipeline_best% *} $pipeline_rss
printf 'flush of the new tree\n'
printf '  %-34s %8s s\n' "launcher's syncfs (strace -T)" "${syncfs_s:-n/a}"
printf '  %-34s %8s ms\n' "sync -f after the pipeline's tar" "$sync_ms"
printf 'already installed, mean of %d runs\n' "$runs"
printf '  %-34s %8s ms\n' "launcher (manifest fetch + launch)" "$launch_ms"
printf '  %-34s %8s ms\n' "game started directly" "$direct_ms"
printf '  %-34s %8s ms\n' "launcher overhead" "$((launch_ms - direct_ms))"
