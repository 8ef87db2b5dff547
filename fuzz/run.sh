#!/usr/bin/env bash
# Runs one fuzz target of the fuzz preset on its corpus for SECONDS seconds.
#   fuzz/run.sh module|info|stream|api|mixer_paths SECONDS [more libFuzzer options]
# The corpus grows in build/fuzz/corpus/TARGET (kept out of git), crashing
# inputs land in build/fuzz/findings/, and the seeds are made fresh each run.
# A unit that takes over a second or 256 MB is a finding too: no file may cost
# that much. Keep each finding as a named input in fuzz/regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
    echo "usage: fuzz/run.sh module|info|stream|api|mixer_paths SECONDS [libFuzzer options]" >&2
    exit 2
fi
target=$1 seconds=$2
shift 2
build=build/fuzz
binary=$build/fuzz/fuzz_$target
if [ ! -x "$binary" ]; then
    echo "fuzz/run.sh: $binary is missing; build it with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
    exit 2
fi
# The info command reports each refused file on stderr; only libFuzzer's own
# output and crash reports are wanted from a run.
quiet=-close_fd_mask=1
# The named findings are where every target but module starts: module plays
# three seconds through the ring, and a header tempo of thousands (ticks of a
# few samples) takes it close to the second by itself in this build.
regressions=fuzz/regressions
case $target in
    module) seeds=$build/seeds/module regressions= ;;
    info) seeds=$build/seeds/module quiet=-close_fd_mask=3 ;;
    stream) seeds=$build/seeds/stream ;;
    api | mixer_paths) seeds=$build/seeds/module ;;
    *) echo "fuzz/run.sh: unknown target $target" >&2; exit 2 ;;
esac
"$build/fuzz/fuzz_make_seeds" "$build/seeds" ../shared/xm
mkdir -p "$build/corpus/$target" "$build/findings"
# The address checker's quarantine would count against the memory limit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
exec nice -n 19 "$binary" "$build/corpus/$target" "$seeds" $regressions \
    -dict=fuzz/xm.dict -max_len=65536 -timeout=1 -rss_limit_mb=256 -malloc_limit_mb=256 \
    -max_total_time="$seconds" -print_final_stats=1 "$quiet" \
    -artifact_prefix="$build/findings/$target-" "$@"
