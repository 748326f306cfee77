#!/usr/bin/env bash
# Shows kestrova-cli at work: its version and domains, then a real local call: a short clip made
# with ffmpeg is cut by `editing trim-video --local`, and the JSON result is printed.
# Usage: scripts/demo.sh path/to/kestrova-cli
set -euo pipefail
cli=${1:?usage: scripts/demo.sh path/to/kestrova-cli}
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

# A private home and working folder, so the demo neither reads nor writes the user's ~/.kestrova.
home=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-demo-XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME=$home KESTROVA_DISABLE_UPDATE_CHECK=1
unset KESTROVA_API_KEY KESTROVA_OUTPUT_PATH
cd "$home"

show() {
  printf '\n$ kestrova-cli %s\n' "$*"
  "$cli" "$@"
}

show --version
show --domains

printf '\n$ ffmpeg -f lavfi ... clip.mp4   (a 6-second 640x360 test clip with a tone)\n'
ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=6 \
  -f lavfi -i sine=frequency=440:duration=6 -c:v mpeg4 -g 25 -q:v 5 -c:a aac -shortest clip.mp4
show --local editing trim-video --video-url clip.mp4 --start-time 1 --end-time 4
