#!/usr/bin/env bash
# A streamed upload and a download of 1 GiB through the program's HTTP client, side by side with
# the same transfers by the curl command, against one loopback server in its own process.
# Prints each throughput, our/curl ratio, and the peak resident memory of each client process
# (target for ours: under 32 MiB).
# Usage: bench/http.sh [build-dir]   (BYTES=n sets the size, RUNS=n the runs of each; best is kept)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bytes=${BYTES:-1073741824}
runs=${RUNS:-3}
bash scripts/install-deps.sh --bench
source bench/loopback.sh
driver=$build/http_driver
[ -x "$driver" ] || { echo "http.sh: $driver not built" >&2; exit 1; }
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")

# No proxy of the caller's may stand between the clients and the loopback server.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

"$driver" make-file "$work/upload.bin" "$bytes"
start_loopback_server "$driver" "$work"

for _ in $(seq "$runs"); do
  measure "$work/ours-up" "$driver" upload "$base/upload" "$work/upload.bin"
  measure "$work/curl-up" curl -sS -o /dev/null -T "$work/upload.bin" \
    -H "Transfer-Encoding: chunked" -H "Expect:" "$base/upload"
  measure "$work/ours-down" "$driver" download "$base/download/$bytes"
  measure "$work/curl-down" curl -sS -o /dev/null "$base/download/$bytes"
done

python3 - "$work" "$bytes" <<'PY'
import sys
work, size = sys.argv[1], int(sys.argv[2])
def best(name):
    rows = [tuple(map(float, line.split())) for line in open(f"{work}/{name}")]
    return min(r[0] for r in rows), max(r[1] for r in rows) / 1024
mib = size / (1 << 20)
print(f"{'transfer':<10} {'ours':>12} {'curl':>12} {'ratio':>6} {'ours RSS':>10} {'curl RSS':>10}")
for label, key in (("upload", "up"), ("download", "down")):
    (ours, ours_rss), (ref, ref_rss) = best(f"ours-{key}"), best(f"curl-{key}")
    mark = "" if ours_rss < 32 else "  over 32 MiB"
    print(f"{label:<10} {mib / ours:>8.0f}MiB/s {mib / ref:>8.0f}MiB/s {ref / ours:>6.2f} "
          f"{ours_rss:>7.1f}MiB {ref_rss:>7.1f}MiB{mark}")
PY
