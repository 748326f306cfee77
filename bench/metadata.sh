#!/usr/bin/env bash
# `probe-video-metadata --local` of a 1 GiB video side by side with `md5sum` of the same file, in
# one hyperfine run with the file in the page cache for both. Prints both mean times, the ratio
# (target: at most 1.1), the peak resident memory of kestrova-cli (target: under 32 MiB), and
# checks that the document's md5 is md5sum's.
# Usage: bench/metadata.sh [path-to-kestrova-cli]   (BYTES=n sets the size, RUNS=n the timed runs)
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/kestrova-cli}
bytes=${BYTES:-1073741824}
runs=${RUNS:-5}
bash scripts/install-deps.sh --bench
[ -x "$cli" ] || { echo "metadata.sh: $cli not built" >&2; exit 1; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# A private home with the update check off, so the call touches neither ~/.kestrova nor the network.
export HOME=$work/home KESTROVA_DISABLE_UPDATE_CHECK=1 KESTROVA_OUTPUT_PATH=$work/out
unset KESTROVA_API_KEY KESTROVA_ENDPOINT
mkdir -p "$HOME"

# Uncompressed 720p pictures and sound fill the file quickly; -fs stops it at the size asked for.
video=$work/large.mkv
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440 \
  -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le -fs "$bytes" "$video"

probe=("$cli" video probe-video-metadata --video-url "$video" --local)
"${probe[@]}" >"$work/document.json"  # also writes the environment cache once
reference=$(md5sum "$video" | cut -d' ' -f1)

hyperfine --shell=none --warmup 1 --runs "$runs" --style basic --export-json "$work/times.json" \
  --command-name probe-video-metadata "${probe[*]}" \
  --command-name md5sum "md5sum $video" >/dev/null
# The process's own high-water mark, read until it exits: the peak that GNU time reports is that
# of the largest process in the tree, which is ffprobe's.
python3 - "$work/rss" "${probe[@]}" <<'PY'
import subprocess, sys, time
child = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL)
peak = 0
while child.poll() is None:
    try:
        with open(f"/proc/{child.pid}/status") as status:
            peak = max([peak] + [int(line.split()[1]) for line in status if line.startswith("VmHWM:")])
    except (FileNotFoundError, ProcessLookupError):
        pass
    time.sleep(0.005)
open(sys.argv[1], "w").write(str(peak))
PY

python3 - "$work" "$reference" "$(stat -c %s "$video")" <<'PY'
import json, sys
work, reference, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
ours, md5sum = json.load(open(f"{work}/times.json"))["results"]
digest = json.load(open(f"{work}/document.json")).get("format_meta", {}).get("md5")
rss = int(open(f"{work}/rss").read().split()[-1]) / 1024
ratio = ours["mean"] / md5sum["mean"]
print(f"file {size / (1 << 20):.0f} MiB")
print(f"probe-video-metadata {ours['mean']:.3f} s, md5sum {md5sum['mean']:.3f} s, "
      f"ratio {ratio:.2f}{'' if ratio <= 1.1 else '  over 1.1'}")
print(f"kestrova-cli peak RSS {rss:.1f} MiB{'' if rss < 32 else '  over 32 MiB'}")
print(f"md5 {'equals' if digest == reference else 'DIFFERS from'} md5sum's ({digest} / {reference})")
PY
