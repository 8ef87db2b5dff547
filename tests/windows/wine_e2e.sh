#!/usr/bin/env bash
# Runs the 64-bit Windows build of the show under Wine, end to end, on private X
# and PulseAudio servers, and checks what a user would see and hear:
#
#  - on an 800 x 600 x 24 screen the show asks for 800 x 600 at 75 Hz full screen,
#    fades in to the same picture the software device draws for that moment, plays
#    the built-in module sample for sample as kestrune-xm renders it, and after a
#    left click fades out and exits with code 0;
#  - meanwhile a second program (take_foreground.c) takes the foreground for a few
#    seconds: Wine's Direct3D reports the device lost, then not reset; the show
#    presents nothing while it is lost (its animation stands still), the music goes
#    on (nothing skipped or played again; the sound server's underrun pauses aside),
#    and after the Reset the picture is again the software device's for that moment.
#    Wine's Direct3D trace is counted so that the run fails if the device was never
#    lost;
#  - while the first page of text faces the viewer, it is the software device's page
#    as closely as the logo is;
#  - right after that run, in the same prefix and Wine server, on a 1024 x 768 x 24
#    screen, which has no 800 x 600 mode, the display cannot be set up: the message
#    box "Couldn´t set up DirectX." / "What the...?!" appears, on view (no window of
#    the failed set-up over it), nothing plays, and dismissing the box ends the
#    process with code 0.
#
# Xvfb's one mode reports no refresh rate (RandR gives 0 Hz), which Wine takes to
# match any rate asked for, so the 75 Hz request is met by the 800 x 600 mode;
# the script checks in Wine's trace that the show asked for exactly that.
# How pictures and sound are compared is told in wine_e2e_check.py.
#
# Usage: wine_e2e.sh [--i386-root DIR [--cpu MODEL]] WINDOWS_BUILD_DIR LINUX_BUILD_DIR
#   WINDOWS_BUILD_DIR holds kestrune.exe; LINUX_BUILD_DIR holds kestrune-capture and
#   kestrune-xm.
#   Without --i386-root the host's Wine runs the 64-bit exe (the windows-x86_64
#   preset; this machine's Wine runs 64-bit programs only), in a fresh prefix under
#   WINDOWS_BUILD_DIR/wine-e2e.
#   With --i386-root DIR, made once by i386_root.sh, the 32-bit exe (windows-i686)
#   runs in that Debian i386 root's Wine under qemu's user-mode emulation, in a copy
#   of its ready prefix, everything under DIR/root/var/tmp/kestrune-e2e*; the waits
#   are longer.
#   --cpu MODEL: the processor qemu emulates (its -cpu option; qemu32,-sse3 has
#   nothing beyond SSE2); only the sound and the exit code of the success path then.
# A run leaves only its logs behind: the frames, recordings and the prefix it used
# (not the root's ready one) are removed when it ends.
# Exits 0 when all paths pass, 77 when a tool it needs is missing, 1 otherwise.
set -euo pipefail

usage() {
    echo "usage: $0 [--i386-root DIR [--cpu MODEL]] WINDOWS_BUILD_DIR LINUX_BUILD_DIR" >&2
    exit 2
}
i386_cache=
cpu=
while [ $# -gt 0 ]; do
    case $1 in
    --i386-root) [ $# -ge 2 ] || usage; i386_cache=$2; shift 2 ;;
    --cpu) [ $# -ge 2 ] || usage; cpu=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
    esac
done
[ $# -eq 2 ] || usage
[ -z "$cpu" ] || [ -n "$i386_cache" ] || usage
windows_build=$(cd "$1" && pwd)
linux_build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
exe=$windows_build/kestrune.exe
capture=$linux_build/tools/capture/kestrune-capture
xm_tool=$linux_build/tools/xm/kestrune-xm
python=${PYTHON:-/usr/bin/python3}
check=("$python" "$here/wine_e2e_check.py")

host_tools=(Xvfb xdotool xwd pulseaudio parec pactl "$python")
[ -n "$i386_cache" ] || host_tools+=(wine wineserver)
for tool in "${host_tools[@]}"; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed" >&2
        exit 77
    fi
done
if ! "$python" -c 'import numpy' 2>/dev/null; then
    echo "SKIP: $python has no numpy" >&2
    exit 77
fi
for file in "$exe" "$capture" "$xm_tool"; do
    [ -x "$file" ] || { echo "FAIL: $file is missing; build it first" >&2; exit 1; }
done

# Where the run's files are, and where the programs that run in the i386 root see them.
root=
if [ -n "$i386_cache" ]; then
    root=$(cd "$i386_cache" && pwd)/root
    if [ ! -x "$root/usr/bin/wine" ] || [ ! -f "$root/var/lib/kestrune/prefix/.kestrune-ready" ]; then
        echo "SKIP: no i386 root with Wine in $i386_cache; make it once (as root, about" \
            "4 minutes and 1.7 GB) with: $here/i386_root.sh $i386_cache" >&2
        exit 77
    fi
    # The binfmt entry and the root's mounts do not outlive a reboot.
    "$here/i386_root.sh" "$i386_cache" >"$windows_build/i386_root.log" 2>&1 ||
        { cat "$windows_build/i386_root.log" >&2; exit 1; }
    guest_work=/var/tmp/kestrune-e2e${cpu:+-cpu}
    work=$root$guest_work
else
    work=$windows_build/wine-e2e
    guest_work=$work
fi
rm -rf "$work"
mkdir -p "$work/pulse" "$work/frames"
started=$(date +%s)
step() { echo "[$(($(date +%s) - started)) s] $*"; }

# Wine's programs, in the run's prefix: the host's, or the i386 root's under qemu
# (niced, since emulation keeps every core it can get busy).
in_wine() {
    if [ -n "$root" ]; then
        nice -n 10 chroot "$root" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root \
            DISPLAY="${DISPLAY:-}" PULSE_SERVER="unix:$guest_work/pulse/native" \
            WINEPREFIX="$guest_work/prefix" WINEDEBUG="${WINEDEBUG:--all}" \
            WINEDLLOVERRIDES="mscoree,mshtml=" ${cpu:+QEMU_CPU=$cpu} "$@"
    else
        WINEPREFIX=$work/prefix "$@"
    fi
}
if [ -n "$cpu" ]; then
    # What the emulated processor reports, as the root's C library reads it: leaf 1
    # (SSE2 in edx; SSE3 to SSE4.2 and AVX in ecx) and leaf 7 (AVX2, AVX-512F in ebx).
    diagnostics=$(chroot "$root" env QEMU_CPU="$cpu" /lib/ld-linux.so.2 --list-diagnostics)
    register() { echo "$diagnostics" | sed -n "s/^x86.cpu_features.features\[$1\].cpuid\[$2\]=//p"; }
    leaf1_ecx=$(register 0x0 0x2) leaf1_edx=$(register 0x0 0x3) leaf7_ebx=$(register 0x1 0x1)
    echo "processor '$cpu': cpuid leaf 1 ecx $leaf1_ecx edx $leaf1_edx, leaf 7 ebx $leaf7_ebx"
    if (( !(leaf1_edx & 1 << 26) || (leaf1_ecx & (1 | 1 << 9 | 1 << 19 | 1 << 20 | 1 << 28)) ||
          (leaf7_ebx & (1 << 5 | 1 << 16)) )); then
        echo "FAIL: processor '$cpu' is not one with SSE2 and nothing newer" >&2
        exit 1
    fi
fi
if [ -n "$root" ]; then
    cp "$exe" "$work/kestrune.exe"
    exe=$guest_work/kestrune.exe
    # Emulated, the show runs at a few frames a second, and the music plays on for
    # minutes before it ends.
    window_wait=240 steady_wait=400 exit_wait=400 reference_seconds=600 held_wait=400
    back_wait=240
else
    window_wait=120 steady_wait=120 exit_wait=60 reference_seconds=60 held_wait=120
    back_wait=60
fi

background=()
cleanup() {
    in_wine wineserver -k 2>/dev/null || true
    for pid in "${background[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    # Close to a gigabyte of frames and a prefix copy per run: only the logs stay.
    rm -rf "$work/frames" "$work/prefix" "$work/pulse"
    rm -f "$work"/*.npy "$work"/*.npz "$work"/*.raw "$work"/*.wav "$work"/*.exe
}
trap cleanup EXIT

start_x() {  # width height
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "$1x$2x24" -nolisten tcp 3>"$work/display" \
        >"$work/xvfb-$1x$2.log" 2>&1 &
    x_server=$!
    background+=("$x_server")
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$(head -n1 "$work/display")
}

wait_for_window() {  # name seconds
    for _ in $(seq $(($2 * 5))); do
        if window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) &&
            [ -n "$window" ]; then
            echo "$window"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

wait_for_exit() {  # pid seconds; sets code to the exit code, or "timeout"
    code=timeout
    for _ in $(seq $(($2 * 10))); do
        if ! kill -0 "$1" 2>/dev/null; then
            code=0
            wait "$1" || code=$?
            return
        fi
        sleep 0.1
    done
}

# The second program that takes the foreground from the show, so that its device
# is lost and then reset; of the exe's own width, for the Wine that runs it.
foreground=
foreground_ms=0
compiler=x86_64-w64-mingw32-gcc
[ -z "$root" ] || compiler=i686-w64-mingw32-gcc
if [ -n "$cpu" ]; then
    :
elif command -v "$compiler" >/dev/null; then
    foreground=$guest_work/take_foreground.exe
    foreground_ms=4000
    "$compiler" -O2 -Wall -Wextra -mwindows -o "$work/take_foreground.exe" \
        "$here/take_foreground.c"
else
    echo "SKIP: device loss, $compiler is not installed" >&2
fi

# What the show must look and sound like, from the Linux build of the same source;
# made while Wine sets up its prefix. The frames reach past the device loss.
step "software device frames and reference sound, in the background"
# The frames reach past the first page's hold (to frame 665) and the device loss.
capture_frames=900
(
    "$xm_tool" render --seconds "$reference_seconds" -o "$work/reference.wav" \
        "$source_dir/assets/data/builtin_module.xm" >/dev/null
    if [ -z "$cpu" ]; then
        "$capture" --png-dir "$work/frames" --frames "$capture_frames" >/dev/null
        "${check[@]}" frames "$work/frames" "$capture_frames" "$work/frames.npz"
    fi
) >"$work/references.log" 2>&1 &
references=$!
background+=("$references")

# PulseAudio with a null sink of the show's own format as the default output.
# Without rewinds: a rewinding sink renders some of a stream twice or drops it
# when a new stream joins, and its monitor then records that.
step "PulseAudio with a null sink"
export PULSE_SERVER=unix:$work/pulse/native
HOME=$work/pulse XDG_RUNTIME_DIR=$work/pulse pulseaudio --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --disable-shm=yes -n \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
    -L "module-null-sink sink_name=show rate=44100 format=s16le channels=2 norewinds=1" \
    >"$work/pulseaudio.log" 2>&1 &
background+=($!)
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl set-default-sink show

# A fresh Wine prefix. Wine's Direct3D runs on OpenGL (Mesa's llvmpipe under
# Xvfb's GLX); its command-stream thread makes every vertex buffer lock wait for
# the GL thread, which on llvmpipe slows the show to a frame a second, so it is
# turned off.
start_x 800 600
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -n "$root" ]; then
    step "copy of the i386 root's ready Wine prefix"
    cp -a "$root/var/lib/kestrune/prefix" "$work/prefix"
else
    step "fresh Wine prefix"
    in_wine wine wineboot -i >"$work/wineboot.log" 2>&1
    in_wine wine reg add 'HKCU\Software\Wine\Direct3D' /v csmt /t REG_DWORD /d 0 /f \
        >/dev/null 2>&1
    in_wine wineserver -w
fi
wait "$references" || { cat "$work/references.log" >&2; echo "FAIL: no references" >&2; exit 1; }

step "success path on 800 x 600 x 24"
parec -d show.monitor --format=s16le --rate=44100 --channels=2 --raw >"$work/show.raw" &
recorder=$!
background+=("$recorder")
# Of Wine's trace only what the checks read: the mode asked for, and the device's
# state on each TestCooperativeLevel, Present and Reset (the whole Direct3D trace
# runs to hundreds of megabytes).
trace=-all,trace+system
[ -z "$foreground" ] || trace=-all,+timestamp,trace+system,trace+d3d9
WINEDEBUG=$trace in_wine wine "$exe" >/dev/null 2> >(
    grep -a --line-buffered -E 'dmPelsWidth|device state|d3d9_device_(Present|Reset) ' \
        >"$work/show.log") &
show=$!
background+=("$show")
wait_for_window '^Kestrune$' "$window_wait" >/dev/null ||
    { echo "FAIL: no show window" >&2; exit 1; }
# The window may be mapped before the trace of the mode change has come through.
for _ in $(seq 300); do
    grep -q 'dmPelsWidth=800 dmPelsHeight=600 dmDisplayFrequency=75' "$work/show.log" && break
    sleep 0.1
done
grep -q 'dmPelsWidth=800 dmPelsHeight=600 dmDisplayFrequency=75' "$work/show.log" ||
    { echo "FAIL: the show did not ask for 800 x 600 at 75 Hz" >&2; exit 1; }
if [ -n "$cpu" ]; then
    # Only the sound counts here: half a minute of it, and a click during the
    # fade-in, from whose level the fade-out is short.
    sleep 30
else
    "${check[@]}" grab-steady "$DISPLAY" "$work/frames.npz" "$work/grab.npy" "$steady_wait"
    "${check[@]}" grab-held "$DISPLAY" "$work/frames.npz" "$work/held.npy" "$held_wait"
fi
if [ -n "$root" ] && [ -z "$cpu" ]; then
    # How fast the emulated show runs: frames shown and its process's CPU over a while.
    cpu_seconds() {  # of the processes that run the exe (qemu's, under emulation)
        local pids
        pids=$(pgrep -f -- "$exe" | sed 's|.*|/proc/&/stat|')
        # shellcheck disable=SC2086
        cat $pids 2>/dev/null | sed 's/^.*) //' |
            awk -v tick="$(getconf CLK_TCK)" '{sum += $12 + $13} END {print sum / tick}'
    }
    "${check[@]}" grab "$DISPLAY" "$work/frames.npz" "$work/speed-from.npy" >/dev/null
    cpu_from=$(cpu_seconds)
    sleep 15
    "${check[@]}" grab "$DISPLAY" "$work/frames.npz" "$work/speed-to.npy" >/dev/null
    cpu_to=$(cpu_seconds)
    read -r frame_from _ moment_from <"$work/speed-from.npy.txt"
    read -r frame_to _ moment_to <"$work/speed-to.npy.txt"
    awk -v f="$((frame_to - frame_from))" -v t="$moment_to" -v t0="$moment_from" \
        -v c="$cpu_to" -v c0="$cpu_from" 'BEGIN {
            printf "speed: %.1f frames per second, the show'"'"'s process using %.0f %% of a core\n",
                f / (t - t0), 100 * (c - c0) / (t - t0) }'
fi
quiet=()
if [ -n "$foreground" ]; then
    step "device loss: another program in the foreground for $((foreground_ms / 1000)) s"
    "${check[@]}" grab "$DISPLAY" "$work/frames.npz" "$work/before-loss.npy"
    WINEDEBUG=-all in_wine wine "$foreground" "$foreground_ms" >"$work/foreground.log" 2>&1 &
    other=$!
    background+=("$other")
    wait_for_exit "$other" "$back_wait"
    [ "$code" = 0 ] || { echo "FAIL: the foreground program ended with $code" >&2; exit 1; }
    "${check[@]}" grab-back "$DISPLAY" "$work/frames.npz" "$work/back.npy" "$back_wait"
    step "device back"
    "${check[@]}" loss "$work/show.log" "$work/before-loss.npy" "$work/back.npy" "$work/loss.txt"
    quiet=("$work/loss.txt")
fi
# Let the music play on for a while before the click (emulated, it already has).
if [ -n "$root" ]; then
    [ -n "$cpu" ] || sleep 2
else
    sleep $((foreground_ms ? 5 : 10))
fi
xdotool mousemove 400 300 click 1
wait_for_exit "$show" "$exit_wait"
kill "$recorder" 2>/dev/null || true
wait "$recorder" 2>/dev/null || true
step "show exited with code $code"
[ "$code" = 0 ] || { echo "FAIL: exit code $code after the click" >&2; exit 1; }
if [ -z "$cpu" ]; then
    "${check[@]}" picture "$work/grab.npy" "$work/frames" "$work/frames.npz"
    echo "the page facing the viewer:"
    "${check[@]}" picture "$work/held.npy" "$work/frames" "$work/frames.npz" held
fi
if [ -n "$foreground" ]; then
    echo "after the Reset:"
    "${check[@]}" picture "$work/back.npy" "$work/frames" "$work/frames.npz"
fi
"${check[@]}" sound "$work/show.raw" "$work/reference.wav" "${quiet[@]}"
if [ -n "$cpu" ]; then
    step "PASS on a processor '$cpu'"
    exit 0
fi

# As a user meets it: the same prefix and Wine server, whose desktop was made a
# moment ago on the other screen size.
step "failure path on 1024 x 768 x 24, right after the run on 800 x 600"
kill "$x_server" 2>/dev/null || true
start_x 1024 768
parec -d show.monitor --format=s16le --rate=44100 --channels=2 --raw >"$work/failure.raw" &
recorder=$!
background+=("$recorder")
WINEDEBUG=-all,trace+msgbox in_wine wine "$exe" >"$work/failure.log" 2>&1 &
show=$!
background+=("$show")
caption="Couldn´t set up DirectX."
box=$(wait_for_window 'set up DirectX' "$window_wait") ||
    { echo "FAIL: no message box" >&2; exit 1; }
title=$(xdotool getwindowname "$box")
[ "$title" = "$caption" ] || { echo "FAIL: message box caption is '$title'" >&2; exit 1; }
grep -q 'MSGBOX_OnInit L"What the...?!"' "$work/failure.log" ||
    { echo "FAIL: the message box does not say \"What the...?!\"" >&2; exit 1; }
echo "message box: caption '$title', text 'What the...?!'"
sleep 2
# Seen, not only there: no window of the show's failed set-up may cover it.
eval "$(xdotool getwindowgeometry --shell "$box")"
"${check[@]}" box "$DISPLAY" "$X" "$Y" "$WIDTH" "$HEIGHT" "$work/box.npy"
xdotool key --window "$box" Return
wait_for_exit "$show" "$exit_wait"
kill "$recorder" 2>/dev/null || true
wait "$recorder" 2>/dev/null || true
step "show exited with code $code after the box was dismissed"
[ "$code" = 0 ] || { echo "FAIL: exit code $code after the message box" >&2; exit 1; }
"${check[@]}" silent "$work/failure.raw"
step "PASS"
