#!/usr/bin/env bash
# Extraction benchmark: builds a release tree of about SIZE_MIB (default 1024)
# mixing incompressible and compressible files of many sizes, packs it as
# tar.gz and zip, then times talvoren-extract against `tar -xzf` and
# `unzip -q` (median of RUNS runs, default 3) and reports peak RSS. A second,
# quarter-size release shows whether peak RSS stays flat in the archive size.
# Everything it creates is removed at the end.
#   bench/extract.sh [SIZE_MIB] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
runs=${2:-3}
tool=build/bin/talvoren-extract
[ -x "$tool" ] || scripts/build >/dev/null
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/talvoren-bench.XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT

# Half random bytes in large and medium files, half text-like data (log
# lines and base64) in many small and medium files.
make_tree() {
  local dir=$1 mib=$2
  mkdir -p "$dir/bin" "$dir/assets/packs" "$dir/assets/text" "$dir/assets/small"
  head -c 8M /dev/urandom >"$dir/bin/talvoren"
  chmod 755 "$dir/bin/talvoren"
  local random_mib=$((mib / 2 - 8)) i=0
  while [ "$random_mib" -gt 0 ]; do
    local n=$((random_mib < 24 ? random_mib : 24))
    head -c "${n}M" /dev/urandom >"$dir/assets/packs/pack$i.bin"
    random_mib=$((random_mib - n)); i=$((i + 1))
  done
  local text_kib=$((mib * 1024 / 2)) j=0
  while [ "$text_kib" -gt 0 ]; do
    if [ $((j % 8)) -eq 0 ]; then
      local kib=2048
      head -c $((kib * 768)) /dev/urandom | base64 >"$dir/assets/text/blob$j.txt"
    else
      local kib=$((16 + (j * 37) % 240))
      seq -f "entity %g position 12.5 34.25 state=idle flags=0x00ff" 1 $((kib * 1024 / 52)) |
        head -c $((kib * 1024)) >"$dir/assets/small/data$j.cfg" || true  # seq ends on SIGPIPE
    fi
    text_kib=$((text_kib - kib)); j=$((j + 1))
  done
}

# Prints "<seconds> <peak RSS KiB>" of the median run (by time).
measure() {
  local out=$1; shift
  local results=()
  for _ in $(seq "$runs"); do
    rm -rf "$out"; mkdir -p "$out"
    sync
    if ! /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null 2>"$work/err"; then
      echo "failed: $* ($(cat "$work/err"))" >&2
      exit 1
    fi
    results+=("$(tail -1 "$work/time")")
  done
  printf '%s\n' "${results[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

report() {
  local label=$1 mib=$2
  local tree="$work/tree-$mib" out="$work/out"
  make_tree "$tree" "$mib"
  # Top-level names, not ".": a release never stores "./" paths.
  (cd "$tree" && tar -czf "$work/release.tar.gz" bin assets && zip -qr "$work/release.zip" bin assets)
  local bytes
  bytes=$(du -sb "$tree" | cut -f1)
  rm -rf "$tree"
  echo "== $label: tree $((bytes / 1048576)) MiB; tar.gz $(($(stat -c %s "$work/release.tar.gz") / 1048576)) MiB; zip $(($(stat -c %s "$work/release.zip") / 1048576)) MiB; median of $runs"
  printf '%-28s %8s %12s\n' "command" "seconds" "peak RSS KiB"
  printf '%-28s %8s %12s\n' "tar -xzf" $(measure "$out" tar -xzf "$work/release.tar.gz" -C "$out")
  printf '%-28s %8s %12s\n' "talvoren-extract (tar.gz)" \
    $(measure "$out" "$tool" "$work/release.tar.gz" "$out" release.tar.gz)
  printf '%-28s %8s %12s\n' "unzip -q" $(measure "$out" unzip -q "$work/release.zip" -d "$out")
  printf '%-28s %8s %12s\n' "talvoren-extract (zip)" \
    $(measure "$out" "$tool" "$work/release.zip" "$out" release.zip)
  rm -rf "$out" "$work/release.tar.gz" "$work/release.zip"
}

report "release" "$size_mib"
report "quarter-size release (RSS flatness)" $((size_mib / 4))
