#!/usr/bin/env bash
# Resident memory of the show and of `kestrune-xm play` over a long run.
#   bench/resident_memory.sh [--seconds N] [--every N] [--build DIR] [show|play]...
# Starts each program (the show on a private Xvfb display; both with SDL's dummy
# audio driver, which takes the sound at its real rate), samples VmRSS from
# /proc every --every seconds for --seconds (default an hour), prints the
# samples and a verdict: flat when the resident set after the first minute grows
# by no more than 1 MiB (or 1 %, whichever is larger) up to the end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=3600 every=60 build=build/default programs=()
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --every) every=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        show | play) programs+=("$1"); shift ;;
        -h | --help) sed -n '2,8p' "$0" | cut -c3-; exit 0 ;;
        *) echo "resident_memory.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ ${#programs[@]} -eq 0 ] && programs=(show play)
export SDL_AUDIODRIVER=dummy

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }

# Samples pid until the time is up; prints "seconds rss_kib" lines, then the verdict.
sample() {
    local name=$1 pid=$2 start now rss baseline="" last="" verdict=0
    start=$(date +%s)
    echo "# $name (pid $pid): seconds VmRSS_KiB"
    while :; do
        now=$(( $(date +%s) - start ))
        rss=$(rss_kib "$pid")
        if [ -z "$rss" ]; then
            echo "$name: the program ended after $now s" >&2
            return 1
        fi
        echo "$now $rss"
        [ -z "$baseline" ] && [ "$now" -ge 60 ] && baseline=$rss
        last=$rss
        [ "$now" -ge "$seconds" ] && break
        sleep "$every"
    done
    [ -z "$baseline" ] && baseline=$last
    local allowed=$(( baseline / 100 > 1024 ? baseline / 100 : 1024 ))
    local growth=$(( last - baseline ))
    if [ "$growth" -le "$allowed" ]; then
        echo "$name: flat (VmRSS $baseline KiB after the first minute, $last KiB at $now s, growth $growth KiB, allowed $allowed KiB)"
    else
        echo "$name: NOT flat (VmRSS $baseline KiB after the first minute, $last KiB at $now s, growth $growth KiB, allowed $allowed KiB)"
        verdict=1
    fi
    return $verdict
}

status=0
for program in "${programs[@]}"; do
    case $program in
        show)
            command -v Xvfb >/dev/null || { echo "resident_memory.sh: the show needs Xvfb" >&2; exit 2; }
            display_file=$(mktemp)
            exec 4>"$display_file"
            Xvfb -displayfd 4 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
            xvfb=$!
            exec 4>&-
            for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
            DISPLAY=:$(cat "$display_file") "$build/kestrune" &
            pid=$!
            sample show "$pid" || status=1
            kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
            kill "$xvfb"; wait "$xvfb" 2>/dev/null || true
            rm -f "$display_file"
            ;;
        play)
            # A pipe that stays open and silent: play reads its keys from stdin.
            keys=$(mktemp -u)
            mkfifo "$keys"
            exec 5<>"$keys"
            "$build/tools/xm/kestrune-xm" play assets/data/builtin_module.xm <&5 >/dev/null &
            pid=$!
            sample play "$pid" || status=1
            kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
            exec 5>&-
            rm -f "$keys"
            ;;
    esac
done
exit $status
