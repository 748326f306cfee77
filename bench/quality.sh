#!/usr/bin/env bash
# The picture quality and size of the plans that re-encode video, measured on two sources made
# here: a detailed 1080p clip (a moving pattern with fine text and a fixed grain, nearly lossless) and a low-rate
# 360p clip (0.8 Mb/s, as a phone or a web page gives it). For each plan, SSIM of the output
# against the source and the output's size against the source's are printed.
# Targets: SSIM at least 0.985 on the detailed clip; output at most 1.1x the low-rate source.
# Usage: bench/quality.sh [build-dir]   (SECONDS_LONG=n the length of the clips, default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
length=${SECONDS_LONG:-4}
cli=$build/kestrova-cli
[ -x "$cli" ] || { echo "quality.sh: $cli not built" >&2; exit 1; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export HOME=$work/home KESTROVA_DISABLE_UPDATE_CHECK=1 KESTROVA_OUTPUT_PATH=$work/out
unset KESTROVA_API_KEY KESTROVA_ENDPOINT
mkdir -p "$HOME" "$work/out"

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$length,noise=alls=6" \
  -f lavfi -i "sine=duration=$length" -c:v libx264 -preset veryfast -crf 10 -pix_fmt yuv420p -c:a aac -shortest \
  "$work/detailed-1080p.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25:duration=$length" \
  -f lavfi -i "sine=duration=$length" -c:v libx264 -b:v 800k -maxrate 800k -bufsize 1600k -pix_fmt yuv420p \
  -c:a aac -b:a 64k -shortest "$work/lowrate-360p.mp4"

ssim() {  # the mean SSIM of the first file's picture against the second's, over the second's frames
  # Frames of the first file past the source's are left out: ssim would compare them with the
  # source's last frame repeated.
  frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$2")
  ffmpeg -hide_banner -nostats -i "$1" -i "$2" -lavfi "[0:v]trim=end_frame=$frames[first];[first][1:v]ssim" \
    -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1
}
video_bytes() {  # the size of the video stream alone (so that the sound does not blur the ratio), up to $length s
  ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,size -of csv=p=0 "$1" |
    awk -F, -v end="$length" '$1 < end {s+=$2} END {print s}'
}

printf '%-22s %-16s %8s %8s %11s\n' plan source ssim size target
# The reference: the fixed rate of the encoders that have no quality mode, on the same sources.
for source in detailed-1080p lowrate-360p; do
  in=$work/$source.mp4
  ffmpeg -v error -y -i "$in" -c:v libx264 -b:v 1200k -pix_fmt yuv420p -an "$work/$source-1200k.mp4"
  printf '%-22s %-16s %8.4f %7sx\n' "libx264 -b:v 1200k" "$source" "$(ssim "$work/$source-1200k.mp4" "$in")" \
    "$(python3 -c "print(f'{$(video_bytes "$work/$source-1200k.mp4")/$(video_bytes "$in"):.2f}')")"
done
for source in detailed-1080p lowrate-360p; do
  in=$work/$source.mp4
  for plan in flip-video adjust-video-speed concat-video; do
    out=$work/out/$source-$plan.mp4
    case $plan in
      flip-video) "$cli" --local editing flip-video --video-url "$in" --output-path "$out" >/dev/null ;;
      adjust-video-speed) "$cli" --local editing adjust-video-speed --video-url "$in" --speed 1 --output-path "$out" >/dev/null ;;
      # The second input differs in size, so the join re-encodes; only the first part is measured,
      # by frame count and time stamps: a stream-copy cut of the join ("-t ... -c copy") keeps the
      # packets up to the cut's decoding time, two frames of the second part among them.
      concat-video)
        [ -f "$work/small.mp4" ] || ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25:duration=1" \
          -c:v libx264 -pix_fmt yuv420p "$work/small.mp4"
        "$cli" --local editing concat-video --video-urls "$in,$work/small.mp4" --output-path "$out" >/dev/null ;;
    esac
    score=$(ssim "$out" "$in")
    ratio=$(python3 -c "print(f'{$(video_bytes "$out")/$(video_bytes "$in"):.2f}')")
    if [ "$source" = detailed-1080p ]; then
      target=$(python3 -c "print('ok' if $score >= 0.985 else 'under 0.985')")
    else
      target=$(python3 -c "print('ok' if $ratio <= 1.1 else 'over 1.1x')")
    fi
    printf '%-22s %-16s %8.4f %7sx %11s\n' "$plan" "$source" "$score" "$ratio" "$target"
  done
done
