#!/usr/bin/env bash
# What the running show costs: started on a private virtual X display (800 x 600
# x 24, no GPU) with SDL's disk audio driver, it runs for SECONDS and the script
# reports its share of one core, its resident memory, and when its first picture
# appeared. The show waits one second before its window shows, so the first
# frame is also given relative to that second. Where xdotool is installed, the
# window is then hidden for 10 s and the show's CPU while hidden is reported too.
# The steady share is also given per thread (the main thread renders and presents,
# the show's second thread mixes, SDL's audio thread feeds the device), read from
# the scheduler's own nanosecond counts, which other work on the machine inflates
# less than the whole-process share in clock ticks. SHOW_COST_NO_HIDE=1 skips the
# hidden phase (for paired runs).
#
# Usage: bench/show_cost.sh [BUILD_DIR [SECONDS [SHOW_OPTION...]]]
#   BUILD_DIR  default build/release (cmake --preset release && cmake --build --preset release)
#   SECONDS    default 20
# Needs Xvfb. Run it on a quiet machine: other load inflates the figures.
set -euo pipefail
build=${1:-build/release}
seconds=${2:-20}
shift $(($# < 2 ? $# : 2))
show=$build/kestrune
probe=$build/bench/first_frame_probe
for program in "$show" "$probe"; do
    if [ ! -x "$program" ]; then
        echo "show_cost: $program is missing: build $build first" >&2
        exit 1
    fi
done
if ! command -v Xvfb >/dev/null; then
    echo "show_cost: needs Xvfb" >&2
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

exec 4>"$dir/display"
Xvfb -displayfd 4 -screen 0 800x600x24 -br -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$dir/display") SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$dir/audio.raw

"$probe" 10 >"$dir/first_frame" &
pids+=($!)
sleep 0.2
(echo "$EPOCHREALTIME" >"$dir/start"; exec "$show" "$@" 2>"$dir/show.stderr") &
show_pid=$!
pids+=("$show_pid")

ticks_per_second=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks (the name field holds no spaces here).
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now() { echo "$EPOCHREALTIME"; }
# One line per thread: id, name, nanoseconds run (the name field holds no spaces here).
thread_times() {
    local task
    for task in /proc/"$1"/task/*; do
        echo "${task##*/} $(cat "$task/comm" 2>/dev/null) $(cut -d' ' -f1 "$task/schedstat" 2>/dev/null)"
    done
}

sleep 2
steady_from=$(now)
show_steady_ticks=$(cpu_ticks "$show_pid")
xvfb_steady_ticks=$(cpu_ticks "$xvfb")
thread_times "$show_pid" >"$dir/threads_from"
sleep $((seconds - 2))
end=$(now)
thread_times "$show_pid" >"$dir/threads_to"
show_ticks=$(cpu_ticks "$show_pid")
xvfb_ticks=$(cpu_ticks "$xvfb")
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$show_pid/status")
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$show_pid/status")
hidden=
if [ -z "${SHOW_COST_NO_HIDE:-}" ] && command -v xdotool >/dev/null &&
    window=$(xdotool search --onlyvisible --name '^Kestrune$' 2>/dev/null | head -n 1) &&
    [ -n "$window" ]; then
    # Unmapped: without a window manager nothing can minimise it.
    xdotool windowunmap --sync "$window"
    sleep 1
    hidden_from=$(now)
    hidden_ticks=$(cpu_ticks "$show_pid")
    hidden_main_ticks=$(cpu_ticks "$show_pid/task/$show_pid")
    sleep 10
    hidden=$(awk -v from="$hidden_from" -v to="$(now)" -v hz="$ticks_per_second" \
        -v ticks="$(($(cpu_ticks "$show_pid") - hidden_ticks))" \
        -v main="$(($(cpu_ticks "$show_pid/task/$show_pid") - hidden_main_ticks))" \
        'BEGIN { printf "%.2f %% of one core, main thread %.2f %%", 100 * ticks / hz / (to - from),
                 100 * main / hz / (to - from) }')
fi
kill "$show_pid"
start=$(cat "$dir/start")
first=$(awk '$1 == "first" {print $2}' "$dir/first_frame" 2>/dev/null || true)
mapped=$(awk '$1 == "mapped" {print $2}' "$dir/first_frame" 2>/dev/null || true)

awk -v start="$start" -v end="$end" -v steady="$steady_from" -v hz="$ticks_per_second" \
    -v ticks="$show_ticks" -v steady_ticks="$show_steady_ticks" \
    -v xticks="$xvfb_ticks" -v xsteady="$xvfb_steady_ticks" \
    -v rss="$rss" -v hwm="$hwm" -v first="$first" -v mapped="$mapped" -v loadavg="$(cut -d' ' -f1-3 /proc/loadavg)" \
    -v options="$*" -v hidden="$hidden" 'BEGIN {
    printf "show            %s %s\n", "kestrune", options
    printf "run             %.1f s under Xvfb 800x600x24, SDL disk audio\n", end - start
    printf "cpu             %.1f %% of one core over the whole run\n", 100 * ticks / hz / (end - start)
    printf "cpu, steady     %.1f %% of one core from 2 s on (Xvfb: %.1f %%)\n",
        100 * (ticks - steady_ticks) / hz / (end - steady),
        100 * (xticks - xsteady) / hz / (end - steady)
    printf "resident        %.1f MB now, %.1f MB at most\n", rss / 1024, hwm / 1024
    if (hidden != "")
        printf "cpu, hidden     %s over 10 s with the window unmapped\n", hidden
    if (first == "")
        printf "first frame     not seen\n"
    else {
        printf "first frame     %.1f ms after start: %.1f ms more than the one-second pause\n",
            (first / 1e6 - start) * 1000, (first / 1e6 - start) * 1000 - 1000
        if (mapped > 0)
            printf "window shown    %.1f ms after start, %.1f ms before the first frame\n",
                (mapped / 1e6 - start) * 1000, (first - mapped) / 1000
    }
    printf "load average    %s (other work on the machine)\n", loadavg
}'
# Per thread over the steady part; the main thread is the one whose id is the process's.
awk -v pid="$show_pid" -v seconds="$(awk -v a="$steady_from" -v b="$end" 'BEGIN {print b - a}')" '
    NR == FNR { from[$1] = $3; next }
    $3 != "" {
        role = $1 == pid ? "main" : $2 ~ /^SDLAudio/ ? "SDL audio" : $2 == "kestrune" ? "mixing" : $2
        share = 100 * ($3 - from[$1]) / 1e9 / seconds
        total += share
        printf "thread          %-9s %5.2f %% of one core from 2 s on (%s %s)\n", role, share, $2, $1
    }
    END { printf "threads, sum    %.2f %% of one core from 2 s on\n", total }' \
    "$dir/threads_from" "$dir/threads_to"

