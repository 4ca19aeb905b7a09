#!/usr/bin/env bash
# Times the URL parser on inputs from 64 KiB to 4 MiB in several shapes (long
# paths, ".." runs, queries, credentials, hosts, opaque paths). Parsing is
# linear when the ns/byte column stays flat as the size grows.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVOREN_WERROR=ON >/dev/null
fi
cmake --build build -j 2 --target url-bench >/dev/null
build/bin/url-bench
