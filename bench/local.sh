#!/usr/bin/env bash
# Local execution side by side with its references, in one run:
#   - `editing trim-video --local` (stream copy of a 10-second 720p clip) against ffmpeg run with
#     the same arguments, once with the probe memo in place (hit) and once with it removed before
#     every run (miss: the full probe of the dependency check). Target for the hit: at most 2.3x.
#   - `editing concat-video --local` of two like clips (stream copy through the concat demuxer,
#     after one ffprobe of each input, run at once) against ffmpeg with the same arguments.
#     Target: at most 2.3x, as the trim.
#   - `shared fetch-file` of 1 GiB from a loopback server against curl saving the same file.
#     Targets: at least 0.8x curl's throughput, peak resident memory under 32 MiB.
# Usage: bench/local.sh [build-dir]   (RUNS=n timed trims of each, FETCHES=n downloads of each,
#                                      BYTES=n the download size; the best download is kept)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-30}
fetches=${FETCHES:-3}
bytes=${BYTES:-1073741824}
source bench/loopback.sh
cli=$build/kestrova-cli
driver=$build/http_driver
for binary in "$cli" "$driver"; do
  [ -x "$binary" ] || { echo "local.sh: $binary not built" >&2; exit 1; }
done
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")
ffmpeg=$(command -v ffmpeg)

# A private home, no API key, no update check and no proxy: the program and the references do
# the same work on the same files.
export HOME=$work/home KESTROVA_DISABLE_UPDATE_CHECK=1 KESTROVA_OUTPUT_PATH=$work/out
unset KESTROVA_API_KEY KESTROVA_ENDPOINT http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
mkdir -p "$HOME" "$work/out"

# ---- trim-video against ffmpeg ----
clip=$work/clip.mp4
"$ffmpeg" -v error -y -f lavfi -i testsrc=size=1280x720:rate=25:duration=10 -f lavfi -i sine=duration=10 \
  -c:v mpeg4 -q:v 5 -g 25 -c:a aac -shortest "$clip"
"$cli" doctor >/dev/null  # fills the environment cache and the probe memo
trim="$cli --local editing trim-video --video-url $clip --start-time 1 --end-time 9 --output-path $work/out/ours.mp4"
raw="$ffmpeg -y -hide_banner -ss 1 -i $clip -t 8 -map 0:v:0 -map 0:a:0? -c copy -movflags +faststart $work/out/raw.mp4"
hyperfine --shell=none --warmup 3 --runs "$runs" --style basic --export-json "$work/trim.json" \
  --prepare true --command-name ffmpeg "$raw" \
  --prepare true --command-name "trim-video, memo hit" "$trim" \
  --prepare "rm -f $HOME/.kestrova/probe_memo.json" --command-name "trim-video, memo miss" "$trim" \
  >/dev/null

# ---- like-input concat-video against ffmpeg ----
printf "file '%s'\nfile '%s'\n" "$clip" "$clip" >"$work/list.txt"
concat="$cli --local editing concat-video --video-urls $clip,$clip --output-path $work/out/joined.mp4"
rawconcat="$ffmpeg -y -hide_banner -f concat -safe 0 -i $work/list.txt -map 0:v:0 -map 0:a:0? -c copy -movflags +faststart $work/out/rawjoined.mp4"
hyperfine --shell=none --warmup 3 --runs "$runs" --style basic --export-json "$work/concat.json" \
  --command-name "ffmpeg concat" "$rawconcat" --command-name "concat-video, like inputs" "$concat" >/dev/null

# ---- fetch-file against curl ----
start_server "$driver" serve

for _ in $(seq "$fetches"); do
  measure "$work/ours-fetch" "$cli" shared fetch-file --url "$base/download/$bytes"
  rm -f "$work/out/$bytes"*
  measure "$work/curl-fetch" curl -sS -o "$work/out/curl.bin" "$base/download/$bytes"
  rm -f "$work/out/curl.bin"
done

python3 - "$work" "$bytes" <<'PY'
import json, sys
work, size = sys.argv[1], int(sys.argv[2])
print(f"{'command':<26} {'mean':>10} {'ratio':>7}")
for name in ("trim", "concat"):
    results = json.load(open(f"{work}/{name}.json"))["results"]
    baseline = results[0]["mean"]
    for r in results:
        ratio = r["mean"] / baseline
        mark = "  over 2.3x" if ("hit" in r["command"] or "like" in r["command"]) and ratio > 2.3 else ""
        print(f"{r['command']:<26} {r['mean'] * 1e3:>8.1f}ms {ratio:>6.2f}x{mark}")

def best(name):
    rows = [tuple(map(float, line.split())) for line in open(f"{work}/{name}")]
    return min(r[0] for r in rows), max(r[1] for r in rows) / 1024
mib = size / (1 << 20)
(ours, ours_rss), (ref, ref_rss) = best("ours-fetch"), best("curl-fetch")
ratio = ref / ours
marks = ("" if ratio >= 0.8 else "  under 0.8x") + ("" if ours_rss < 32 else "  over 32 MiB")
print()
print(f"{'download':<10} {'ours':>12} {'curl':>12} {'ratio':>6} {'ours RSS':>10} {'curl RSS':>10}")
print(f"{'fetch-file':<10} {mib / ours:>8.0f}MiB/s {mib / ref:>8.0f}MiB/s {ratio:>6.2f} "
      f"{ours_rss:>7.1f}MiB {ref_rss:>7.1f}MiB{marks}")
PY
