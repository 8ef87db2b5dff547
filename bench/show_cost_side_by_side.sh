#!/usr/bin/env bash
# Two or more builds of the show measured at the same time, each on its own
# private virtual X display (800 x 600 x 24, no GPU) with SDL's disk audio
# driver: whatever else the machine does then weighs on all of them alike,
# which one build after the other cannot promise on a shared machine. Each
# round runs them together for SECONDS after a 3 s start and reads every
# thread's time from the scheduler's nanosecond counts; the script prints each
# round and then, per build, the median share of one core of its main thread
# (frames), its mixing thread, SDL's audio thread and the whole process.
#
# Usage: bench/show_cost_side_by_side.sh [-r ROUNDS] [-s SECONDS] BUILD_DIR BUILD_DIR...
#   ROUNDS   default 8;  SECONDS  default 10
# Needs Xvfb.
set -euo pipefail
rounds=8
seconds=10
if [ "${1:-}" = --help ]; then
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
fi
while getopts "r:s:h" option; do
    case $option in
    r) rounds=$OPTARG ;;
    s) seconds=$OPTARG ;;
    h) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "show_cost_side_by_side: unknown option; see --help" >&2; exit 1 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
    echo "show_cost_side_by_side: give at least two build directories" >&2
    exit 1
fi
for build in "$@"; do
    if [ ! -x "$build/kestrune" ]; then
        echo "show_cost_side_by_side: $build/kestrune is missing" >&2
        exit 1
    fi
done
if ! command -v Xvfb >/dev/null; then
    echo "show_cost_side_by_side: needs Xvfb" >&2
    exit 1
fi

dir=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

# One line per thread of each show: process, thread, name, nanoseconds run.
snapshot() {
    local pid task
    for pid in "$@"; do
        for task in /proc/"$pid"/task/*; do
            echo "$pid ${task##*/} $(cat "$task/comm" 2>/dev/null) $(cut -d' ' -f1 "$task/schedstat" 2>/dev/null)"
        done
    done
}

for round in $(seq "$rounds"); do
    shows=()
    servers=()
    index=0
    for build in "$@"; do
        exec {display_fd}>"$dir/display$index"
        Xvfb -displayfd "$display_fd" -screen 0 800x600x24 -br -nolisten tcp >/dev/null 2>&1 &
        servers+=($!)
        pids+=($!)
        for _ in $(seq 100); do [ -s "$dir/display$index" ] && break; sleep 0.1; done
        DISPLAY=:$(cat "$dir/display$index") SDL_AUDIODRIVER=disk \
            SDL_DISKAUDIOFILE="$dir/audio$index.raw" "$build/kestrune" 2>/dev/null &
        shows+=($!)
        pids+=($!)
        index=$((index + 1))
    done
    sleep 3
    snapshot "${shows[@]}" >"$dir/from"
    from=$EPOCHREALTIME
    sleep "$seconds"
    snapshot "${shows[@]}" >"$dir/to"
    to=$EPOCHREALTIME
    index=0
    for build in "$@"; do
        awk -v pid="${shows[$index]}" -v build="$build" -v round="$round" \
            -v span="$(awk -v a="$from" -v b="$to" 'BEGIN {print b - a}')" '
            NR == FNR { start[$2] = $4; next }
            $1 == pid && $4 != "" {
                role = $2 == pid ? "main" : $3 ~ /^SDLAudio/ ? "sdl_audio" : "mixing"
                share = 100 * ($4 - start[$2]) / 1e9 / span
                part[role] += share
                total += share
            }
            END { printf "%s\t%d\t%.2f\t%.2f\t%.2f\t%.2f\n", build, round, part["main"],
                  part["mixing"], part["sdl_audio"], total }' "$dir/from" "$dir/to" |
            tee -a "$dir/rounds"
        index=$((index + 1))
    done
    for pid in "${shows[@]}" "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
done

echo "medians over $rounds rounds of ${seconds} s, % of one core:"
printf "%-32s %8s %8s %10s %8s\n" build main mixing "SDL audio" process
for build in "$@"; do
    line=$(printf "%-32s" "$build")
    for column in 3 4 5 6; do
        median=$(awk -F'\t' -v b="$build" -v c="$column" '$1 == b {print $c}' "$dir/rounds" |
            sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
        line+=$(printf " %8.2f" "$median")
    done
    echo "$line"
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine)"
