#!/usr/bin/env bash
# Installs libkestrune-xm into a scratch prefix and builds the C examples against
# the installed files alone, the way an outside project would:
#
#  - the installed tree holds the header, libkestrune-xm.so with its versioned
#    soname, only the C interface exported and at most 128 KiB stripped, libkestrune-xm.a, kestrune-xm.pc
#    pointing into the prefix and the CMake package;
#  - examples/ builds with pkg-config against the shared library and against the
#    static one, and `cc prog.c $(pkg-config --cflags --libs kestrune-xm)` works;
#  - examples/find_package builds with find_package, shared and static;
#  - every render_wav writes the same bytes as `kestrune-xm render` (the built-in
#    module; a few modules of ../shared/xm when it is there; two passes), and a
#    module the library refuses gives its reason and no file;
#  - play_sdl starts on SDL's dummy audio driver and stops cleanly on Ctrl-C;
#  - layers_game takes keys on standard input and prints the rows it hears.
#
# Usage: installed_examples.sh [BUILD_DIR]
#   BUILD_DIR is a configured and built build of the project (its libraries and
#   tools/xm/kestrune-xm); without it a fresh one is configured and built in a
#   scratch folder (CMAKE_BUILD_PARALLEL_LEVEL jobs, default 2). Nothing is
#   written outside scratch folders.
# Exits 0 when all passes, 77 when pkg-config or SDL2's development files are
# missing, 1 otherwise.
set -euo pipefail

started=$SECONDS
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
shared_xm=${KESTRUNE_SHARED_XM_DIR:-$source_dir/../shared/xm}

if ! command -v pkg-config >/dev/null || ! pkg-config --exists sdl2; then
    echo "SKIP: needs pkg-config and libsdl2-dev (scripts/install_deps.sh installs them)"
    exit 77
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if [ $# -ge 1 ]; then
    build_dir=$(cd "$1" && pwd)
else
    build_dir=$scratch/project
    cmake -S "$source_dir" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF -DKESTRUNE_BUILD_SDL=OFF \
        >/dev/null
    cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target kestrune_xm_shared kestrune_xm_static kestrune-xm \
        >/dev/null
fi
xm_tool=$build_dir/tools/xm/kestrune-xm
[ -x "$xm_tool" ] || fail "$xm_tool is not built"

# --- The installed tree.
prefix=$scratch/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
pc_file=$(find "$prefix" -name kestrune-xm.pc)
[ -n "$pc_file" ] || fail "no kestrune-xm.pc installed"
libdir=$(dirname "$(dirname "$pc_file")")
header=$prefix/include/kestrune_xm.h
[ -f "$header" ] || fail "no $header"
[ -f "$libdir/libkestrune-xm.a" ] || fail "no libkestrune-xm.a in $libdir"
for file in KestruneXmConfig.cmake KestruneXmConfigVersion.cmake KestruneXmTargets.cmake; do
    [ -f "$libdir/cmake/KestruneXm/$file" ] || fail "no $libdir/cmake/KestruneXm/$file"
done

version=$(sed -n 's/^#define KESTRUNE_XM_VERSION_STRING "\(.*\)"$/\1/p' "$header")
major=${version%%.*}
so=$libdir/libkestrune-xm.so
[ "$(readlink "$so")" = "libkestrune-xm.so.$major" ] || fail "$so does not link to .so.$major"
[ "$(readlink "$so.$major")" = "libkestrune-xm.so.$version" ] ||
    fail "$so.$major does not link to .so.$version"
soname=$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libkestrune-xm.so.$major" ] || fail "soname is '$soname'"
# The library's size as a program ships it, stripped. Held to 128 KiB where this
# script made the Release build itself; a given build dir is only reported,
# since its build type is the caller's.
strip -o "$scratch/stripped.so" "$so"
so_bytes=$(stat -c %s "$scratch/stripped.so")
echo "libkestrune-xm.so: $so_bytes bytes stripped"
if [ $# -eq 0 ] && [ "$so_bytes" -gt 131072 ]; then
    fail "libkestrune-xm.so is $so_bytes bytes stripped, above 128 KiB"
fi
stray=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^kestrune_xm_' || true)
[ -z "$stray" ] || fail "the shared library exports more than the C interface: $stray"

export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion kestrune-xm)" = "$version" ] ||
    fail "pkg-config says version $(pkg-config --modversion kestrune-xm), the header $version"
[ "$(pkg-config --cflags kestrune-xm | xargs)" = "-I$prefix/include" ] ||
    fail "pkg-config --cflags gives '$(pkg-config --cflags kestrune-xm)', not the prefix's"

# --- The examples, copied away from the source tree so nothing but the installed
# files can be found.
examples=$scratch/examples
cp -r "$source_dir/examples" "$examples"
build_examples() {  # NAME SOURCE_DIR CMAKE_ARGS...
    local name=$1 source=$2
    shift 2
    cmake -S "$source" -B "$scratch/$name" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS=-Werror "$@" >"$scratch/$name.log" 2>&1 &&
        cmake --build "$scratch/$name" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" >>"$scratch/$name.log" 2>&1 ||
        { cat "$scratch/$name.log" >&2; fail "the $name build of the examples"; }
}
build_examples pkg_shared "$examples"
build_examples pkg_static "$examples" -DKESTRUNE_XM_STATIC=ON
build_examples find_package "$examples/find_package" -DCMAKE_PREFIX_PATH="$prefix"
# The one-line build a reader of the README tries first.
cc -std=c99 -Wall -Wextra -Werror "$examples/render_wav.c" \
    $(pkg-config --cflags --libs kestrune-xm) -o "$scratch/render_wav_cc"

needs_shared() {  # PROGRAM: 0 when it loads libkestrune-xm.so
    readelf -d "$1" | grep -q "NEEDED.*\[libkestrune-xm\.so\.$major\]"
}
needs_shared "$scratch/pkg_shared/render_wav" || fail "pkg_shared/render_wav is not linked shared"
needs_shared "$scratch/pkg_shared/play_sdl" || fail "pkg_shared/play_sdl is not linked shared"
needs_shared "$scratch/pkg_shared/layers_game" || fail "pkg_shared/layers_game is not shared"
needs_shared "$scratch/find_package/render_wav" || fail "find_package/render_wav is not shared"
! needs_shared "$scratch/pkg_static/render_wav" || fail "pkg_static/render_wav is linked shared"
! needs_shared "$scratch/pkg_static/play_sdl" || fail "pkg_static/play_sdl is linked shared"
! needs_shared "$scratch/find_package/render_wav_static" ||
    fail "find_package/render_wav_static is linked shared"

# --- The same bytes as kestrune-xm render.
same_wav() {  # PROGRAM MODULE [PASSES]
    local program=$1 module=$2 passes=${3:-1}
    local ours=$scratch/ours.wav theirs=$scratch/theirs.wav
    "$xm_tool" render "$module" -o "$theirs" --loops "$passes"
    LD_LIBRARY_PATH=$libdir "$program" "$module" "$ours" "$passes" ||
        fail "$program $module $passes exited with $?"
    cmp "$ours" "$theirs" || fail "$program $module $passes: not the WAV kestrune-xm writes"
    echo "same WAV: ${program#"$scratch"/} $(basename "$module") x$passes ($(stat -c %s "$ours") bytes)"
    rm -f "$ours" "$theirs"
}
builtin=$source_dir/assets/data/builtin_module.xm
for program in pkg_shared/render_wav pkg_static/render_wav find_package/render_wav \
    find_package/render_wav_static render_wav_cc; do
    same_wav "$scratch/$program" "$builtin"
done
same_wav "$scratch/pkg_shared/render_wav" "$builtin" 2
if [ -d "$shared_xm" ]; then
    # Short ones, 4 to 16 channels, linear and Amiga tables.
    for module in mini1111.xm BEYONDRE.xm roadblas.xm sv_ttt.xm; do
        [ -f "$shared_xm/$module" ] && same_wav "$scratch/pkg_shared/render_wav" "$shared_xm/$module"
    done
    refused=$shared_xm/odd/invalid.xm
    if [ -f "$refused" ]; then
        reason=$("$xm_tool" info "$refused" 2>&1 >/dev/null | sed 's/^kestrune-xm: //') || true
        status=0
        message=$("$scratch/pkg_shared/render_wav" "$refused" "$scratch/refused.wav" 2>&1) ||
            status=$?
        [ "$status" -ne 0 ] || fail "render_wav took $refused"
        [ "$message" = "render_wav: $reason" ] || fail "render_wav said '$message', not '$reason'"
        [ ! -e "$scratch/refused.wav" ] || fail "render_wav left a file for a refused module"
    fi
else
    echo "note: $shared_xm is absent; only the built-in module is compared"
fi

# --- play_sdl starts, plays and stops on Ctrl-C.
status=0
SDL_AUDIODRIVER=dummy LD_LIBRARY_PATH=$libdir timeout --preserve-status -s INT 1.5 \
    "$scratch/pkg_shared/play_sdl" "$builtin" >"$scratch/play.txt" 2>&1 || status=$?
cat "$scratch/play.txt"
[ "$status" -eq 0 ] || fail "play_sdl exited with $status"
grep -q '^playing "kestrune" at 44100 Hz' "$scratch/play.txt" || fail "play_sdl did not start"
grep -q '^"kestrune"  order   0/' "$scratch/play.txt" || fail "play_sdl showed no position"

# --- layers_game brings its layer in, plays a sound effect and prints rows as heard.
status=0
{ sleep 0.5; echo l; sleep 0.3; echo s; sleep 0.5; echo q; } |
    SDL_AUDIODRIVER=dummy LD_LIBRARY_PATH=$libdir timeout 10 \
    "$scratch/pkg_shared/layers_game" "$builtin" >"$scratch/game.txt" 2>&1 || status=$?
cat "$scratch/game.txt"
[ "$status" -eq 0 ] || fail "layers_game exited with $status"
grep -q '^layer in$' "$scratch/game.txt" || fail "layers_game did not bring the layer in"
grep -q '^sound [1-9]' "$scratch/game.txt" || fail "layers_game played no sound"
grep -q '^row 00:0[1-9] at ' "$scratch/game.txt" || fail "layers_game printed no rows"

echo "installed examples: all passed in $((SECONDS - started)) s"
