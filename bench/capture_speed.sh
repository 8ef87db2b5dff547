#!/usr/bin/env bash
# How fast kestrune-capture makes a video against real time, on a given set of
# cores (default two), and where the time goes. For each case it times:
#   capture    the whole command: show, conversion, pipe, encoder, sound, mux
#   rendering  the same frames with the sound only (no video): the show's share
#   pipe       the converted frames' bytes through a pipe into nothing
#   encoder    ffmpeg alone on those frames, read from a file, with the settings
#              tools/capture/video_pipe.cpp gives it (keep the two in step)
# Cases: 1600 x 1200 at 60 fps (--scale 2) and 800 x 600 at 75 fps, SECONDS of
# video each. The factor is seconds of video per second of wall time.
#
# Usage: bench/capture_speed.sh [BUILD_DIR [SECONDS [CORES]]]
#   BUILD_DIR  default build/release (cmake --preset release && cmake --build --preset release)
#   SECONDS    default 10
#   CORES      default 0,1 (as taskset -c takes them)
# Needs ffmpeg and taskset. Run it on a quiet machine: other load on those cores
# inflates every figure.
set -euo pipefail
build=${1:-build/release}
seconds=${2:-10}
cores=${3:-0,1}
capture=$build/tools/capture/kestrune-capture
if [ ! -x "$capture" ]; then
    echo "capture_speed: $capture is missing: build $build first" >&2
    exit 1
fi
for program in ffmpeg taskset; do
    if ! command -v "$program" >/dev/null; then
        echo "capture_speed: needs $program" >&2
        exit 1
    fi
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Wall seconds of a command run on the chosen cores.
timed() {
    local start end
    start=$(date +%s.%N)
    taskset -c "$cores" "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

factor() {
    awk -v s="$seconds" -v t="$1" 'BEGIN { printf "%.2f", s / t }'
}

printf '%-22s %9s %9s %9s %9s %8s\n' case capture rendering pipe encoder "x real"
for spec in "60 2" "75 1"; do
    read -r fps scale <<<"$spec"
    frames=$((seconds * fps))
    width=$((800 * scale)) height=$((600 * scale))
    total=$(timed "$capture" --fps "$fps" --scale "$scale" --frames "$frames" \
        --video "$dir/show.mp4")
    rendering=$(timed "$capture" --fps "$fps" --frames "$frames" --wav /dev/null)
    # The frames as the encoder gets them, decoded back from the video.
    ffmpeg -v error -y -i "$dir/show.mp4" -f rawvideo -pix_fmt yuv420p "$dir/frames.yuv"
    pipe=$(timed sh -c "cat '$dir/frames.yuv' | cat >/dev/null")
    encoder=$(timed ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s "${width}x$height" \
        -r "$fps" -i "$dir/frames.yuv" -c:v libx264 -preset veryfast -crf 16 -profile:v high \
        -threads 2 -x264-params sliced-threads=1 -f null -)
    rm -f "$dir/frames.yuv"
    printf '%-22s %8.2fs %8.2fs %8.2fs %8.2fs %7sx\n' "${width}x$height ${fps} fps" \
        "$total" "$rendering" "$pipe" "$encoder" "$(factor "$total")"
done
