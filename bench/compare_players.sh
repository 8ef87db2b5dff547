#!/usr/bin/env bash
# Renders the same modules with kestrune-xm, xmp and openmpt123 (44,100 Hz, 16-bit
# stereo WAV, linear interpolation for the peers, looping for the whole length)
# and prints each one's CPU time (user + system) and Kestrune's ratio to the
# faster of the two peers, per module and in total.
#
#   bench/compare_players.sh [--seconds S] [--tool PATH] [--rules show|ft2] [MODULE...]
#
# Without modules: the built-in module and every *.xm directly in ../shared/xm.
# Without --tool: kestrune-xm from the release preset, built when missing.
# --rules: the playback rules kestrune-xm renders by (show, the default, or ft2).
# All three run one after the other under the same conditions; on a machine
# shared with other work CPU time is still the fairer measure than wall time.
# KESTRUNE_MIX_KERNEL=plain|sse2|avx2|avx512 in the environment measures one
# mixer loop instead of the fastest this processor runs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
tool=""
rules=show
modules=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --tool) tool="$2"; shift 2 ;;
        --rules) rules="$2"; shift 2 ;;
        -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) modules+=("$1"); shift ;;
    esac
done

# xmp takes whole seconds, and 0 would mean no end.
case "$seconds" in
    ''|*[!0-9]*|0) echo "--seconds must be a whole number above 0" >&2; exit 1 ;;
esac

missing=()
command -v xmp >/dev/null || missing+=(xmp)
command -v openmpt123 >/dev/null || missing+=(openmpt123)
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    echo "Installing: ${missing[*]}" >&2
    "${sudo[@]}" flock /tmp/apt.lock apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -z "$tool" ]; then
    tool=build/release/tools/xm/kestrune-xm
    if [ ! -x "$tool" ]; then
        cmake --preset release >/dev/null
        cmake --build --preset release --target kestrune-xm
    fi
fi

if [ ${#modules[@]} -eq 0 ]; then
    modules=(assets/data/builtin_module.xm)
    if [ -d ../shared/xm ]; then
        for module in ../shared/xm/*.xm; do modules+=("$module"); done
    fi
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# CPU seconds (user + system) of one command; its output file is removed first
# and afterwards, so no run pays for another's pages.
cpu_seconds() {
    local out="$scratch/out.wav" report="$scratch/time"
    rm -f "$out"
    local TIMEFORMAT='%3U %3S'
    if ! { time "$@" >/dev/null 2>&1; } 2>"$report"; then
        echo "failed: $*" >&2
        exit 1
    fi
    rm -f "$out"
    awk '{ printf "%.3f", $1 + $2 }' "$report"
}

printf '%-34s %10s %10s %12s %8s\n' module "Kestrune" "xmp" "openmpt123" ratio
total_k=0 total_x=0 total_o=0 total_faster=0
for module in "${modules[@]}"; do
    out="$scratch/out.wav"
    k=$(cpu_seconds "$tool" render --rules "$rules" "$module" -o "$out" --seconds "$seconds")
    x=$(cpu_seconds xmp --norc --nocmd -q -f 44100 -b 16 -i linear -l -t "$seconds" -o "$out" "$module")
    o=$(cpu_seconds openmpt123 --batch --quiet --samplerate 44100 --channels 2 --no-float \
        --filter 2 --dither 0 --end-time "$seconds" --repeat -1 --force -o "$out" "$module")
    ratio=$(awk -v k="$k" -v x="$x" -v o="$o" \
        'BEGIN { f = (x < o) ? x : o; printf "%.3f", (f > 0) ? k / f : 0 }')
    name=$(basename "$module")
    [ "$module" = assets/data/builtin_module.xm ] && name="(built-in module)"
    printf '%-34s %10s %10s %12s %8s\n' "$name" "$k" "$x" "$o" "$ratio"
    total_k=$(awk -v a="$total_k" -v b="$k" 'BEGIN { printf "%.3f", a + b }')
    total_x=$(awk -v a="$total_x" -v b="$x" 'BEGIN { printf "%.3f", a + b }')
    total_o=$(awk -v a="$total_o" -v b="$o" 'BEGIN { printf "%.3f", a + b }')
    total_faster=$(awk -v a="$total_faster" -v x="$x" -v o="$o" \
        'BEGIN { printf "%.3f", a + ((x < o) ? x : o) }')
done
# The total ratio weighs Kestrune against the faster peer of each module.
ratio=$(awk -v k="$total_k" -v f="$total_faster" 'BEGIN { printf "%.3f", (f > 0) ? k / f : 0 }')
printf '%-34s %10s %10s %12s %8s\n' total "$total_k" "$total_x" "$total_o" "$ratio"
echo "CPU seconds (user + system) for ${seconds} s of each module; ratio = Kestrune / faster peer" \
     "(total: Kestrune / sum of each module's faster peer)." >&2
