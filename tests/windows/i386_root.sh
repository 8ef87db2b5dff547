#!/usr/bin/env bash
# Makes, once, what running the 32-bit kestrune.exe needs on a 64-bit machine that
# cannot run 32-bit code itself, and reuses it afterwards:
#
#  - ROOT/root: a Debian i386 root (debootstrap) with 32-bit Wine installed by the
#    root's own apt, and a ready Wine prefix (command-stream thread off) at
#    /var/lib/kestrune/prefix inside it, for each run to copy;
#  - ROOT/qemu: the statically linked qemu-i386 of Debian's next release, only
#    unpacked (dpkg -x), never installed: the current release's qemu spends a minute
#    of its own bookkeeping on every Wine process;
#  - a binfmt_misc entry that hands i386 ELF programs to that qemu, with flag F so it
#    also works inside the chroot.
#
# Nothing of the 32-bit world is installed on the host: never wine32 or the i386
# architecture, which break the host's 64-bit Wine. The host gets debootstrap and
# Xvfb (for making the prefix) at most.
#
# Usage: i386_root.sh [ROOT]   (default /var/cache/kestrune-i386; needs root)
# Prints the disk the root takes and how long making it took; does nothing when all
# is there already.
set -euo pipefail

cache=${1:-${KESTRUNE_I386_ROOT:-/var/cache/kestrune-i386}}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
release=bookworm
next_release=trixie
root=$cache/root
qemu_dir=$cache/qemu
prefix=/var/lib/kestrune/prefix
binfmt=/proc/sys/fs/binfmt_misc
entry_name=kestrune-i386
# What the root's Wine needs beyond its own dependencies: RandR for the mode
# change, GLX on Mesa's software renderer for Direct3D, PulseAudio for the sound.
root_packages=(wine wine32 libpulse0 libgl1 libglx-mesa0 libgl1-mesa-dri libxrandr2
               libxrender1 libxcursor1 libxi6 libxinerama1 libxcomposite1 libxfixes3
               libxxf86vm1 fonts-wine)

if [ "$(id -u)" -ne 0 ]; then
    echo "$0: needs root (debootstrap, chroot, mount, binfmt_misc)" >&2
    exit 2
fi
started=$(date +%s)
step() { echo "[$(($(date +%s) - started)) s] $*"; }
mkdir -p "$cache"

qemu_binary() {
    local found
    found=$(find "$qemu_dir/usr/bin" -maxdepth 1 -name 'qemu-i386*' -type f 2>/dev/null | sort |
        tail -n1)
    [ -n "$found" ] && echo "$found"
}

# --- qemu from the next release, unpacked into a folder of its own.
if ! qemu=$(qemu_binary) || ! file -L "$qemu" 2>/dev/null | grep -Eq 'statically linked|static-pie linked'; then
    step "qemu-i386 from $next_release (apt-get download, dpkg -x)"
    command -v file >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq file
    download=$(mktemp -d)
    # A private sources list and package lists: the entry for the next release
    # never reaches the host's apt configuration, and is gone with the folder.
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $next_release main" \
        >"$download/sources.list"
    apt_private=(-o "Dir::Etc::SourceList=$download/sources.list" -o "Dir::Etc::SourceParts=$download/parts"
                 -o "Dir::State::Lists=$download/lists" -o "Dir::Cache=$download/cache")
    mkdir -p "$download/parts" "$download/lists/partial" "$download/cache/archives/partial"
    apt-get "${apt_private[@]}" update -qq
    (cd "$download" && apt-get "${apt_private[@]}" download qemu-user-static)
    # In that release the package only points to qemu-user, now linked statically.
    wanted=$(dpkg-deb -f "$download"/qemu-user-static_*.deb Depends | tr ',' '\n' |
        sed -n 's/^ *\(qemu-user\)\( .*\)\?$/\1/p')
    [ -z "$wanted" ] || (cd "$download" && apt-get "${apt_private[@]}" download "$wanted")
    rm -f "$download/sources.list"
    rm -rf "$qemu_dir"
    for deb in "$download"/*.deb; do
        dpkg -x "$deb" "$download/unpacked"
    done
    # Of the emulators for every processor only the one for i386 is kept.
    mkdir -p "$qemu_dir/usr/bin"
    cp "$download/unpacked/usr/bin/qemu-i386" "$qemu_dir/usr/bin/"
    rm -rf "$download"
    qemu=$(qemu_binary) || { echo "FAIL: no qemu-i386 in the package" >&2; exit 1; }
    file -L "$qemu" | grep -Eq 'statically linked|static-pie linked' ||
        { echo "FAIL: $qemu is not statically linked" >&2; exit 1; }
fi
echo "qemu: $qemu ($("$qemu" --version | head -n1))"

# --- binfmt_misc: i386 ELF executables and shared objects to that qemu.
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
if [ -e "$binfmt/$entry_name" ] && ! grep -qx "interpreter $qemu" "$binfmt/$entry_name"; then
    echo -1 >"$binfmt/$entry_name"  # an entry of ours for an older qemu
fi
if [ ! -e "$binfmt/$entry_name" ]; then
    step "binfmt_misc entry $entry_name (flag F)"
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":$entry_name:M::$magic:$mask:$qemu:F" >"$binfmt/register"
fi
grep -q '^enabled' "$binfmt/$entry_name" || echo 1 >"$binfmt/$entry_name"

# Mounts the root needs while anything runs in it; a run leaves them in place.
mount_root() {
    mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
    mountpoint -q "$root/dev" || mount --rbind /dev "$root/dev"
    mkdir -p "$root/tmp/.X11-unix"
    mountpoint -q "$root/tmp/.X11-unix" || mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
}

# --- the i386 root with Wine.
if [ ! -x "$root/usr/bin/wine" ]; then
    if [ ! -x "$root/usr/bin/apt-get" ]; then
        step "debootstrap --arch=i386 $release into $root"
        command -v debootstrap >/dev/null ||
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
        rm -rf "$root"
        nice -n 10 debootstrap --arch=i386 --variant=minbase "$release" "$root" "$mirror" \
            >"$cache/debootstrap.log" 2>&1 ||
            { tail -n 20 "$cache/debootstrap.log" >&2; echo "FAIL: debootstrap" >&2; exit 1; }
    fi
    step "32-bit Wine inside the root (its own apt)"
    mount_root
    echo "deb $mirror $release main" >"$root/etc/apt/sources.list"
    chroot "$root" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive nice -n 10 chroot "$root" apt-get install -y -qq \
        --no-install-recommends "${root_packages[@]}" >"$cache/apt.log" 2>&1 ||
        { tail -n 20 "$cache/apt.log" >&2; echo "FAIL: apt-get in the root" >&2; exit 1; }
    chroot "$root" apt-get clean
fi

# --- the ready prefix.
if [ ! -f "$root$prefix/system.reg" ] || [ ! -f "$root$prefix/.kestrune-ready" ]; then
    step "Wine prefix $prefix inside the root"
    mount_root
    command -v Xvfb >/dev/null ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb
    rm -rf "${root:?}$prefix"
    mkdir -p "$root$prefix"
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    x_server=$!
    trap 'kill $x_server 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    display=:$(head -n1 "$display_file")
    rm -f "$display_file"
    in_root=(chroot "$root" env HOME=/root DISPLAY="$display" WINEPREFIX="$prefix"
             WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=")
    nice -n 10 "${in_root[@]}" wine wineboot -i >"$cache/wineboot.log" 2>&1
    # Wine's Direct3D command-stream thread makes every buffer lock wait for the GL
    # thread; on Mesa's software renderer that costs most of the frame rate.
    nice -n 10 "${in_root[@]}" wine reg add 'HKCU\Software\Wine\Direct3D' /v csmt \
        /t REG_DWORD /d 0 /f >/dev/null 2>&1
    "${in_root[@]}" wineserver -w
    kill "$x_server" 2>/dev/null || true
    trap - EXIT
    grep -q '"csmt"=dword:00000000' "$root$prefix/user.reg" ||
        { echo "FAIL: the prefix has no csmt setting" >&2; exit 1; }
    touch "$root$prefix/.kestrune-ready"
fi
mount_root

elapsed=$(($(date +%s) - started))
if [ "$elapsed" -gt 2 ]; then
    echo "made in $elapsed s"
else
    echo "all present, nothing to do"
fi
echo "disk: $(du -sh --one-file-system "$cache" | cut -f1) in $cache" \
    "(root $(du -sh --one-file-system "$root" | cut -f1), prefix $(du -sh "$root$prefix" | cut -f1))"
