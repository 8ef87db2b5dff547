#!/usr/bin/env python3
"""Renders modules one pass with kestrune-xm under the ft2 rules and with
openmpt123 (or xmp), and compares the two by loudness envelope.

    bench/compare_ft2_loudness.py [--tool PATH] [--rules R] [--peer P] [MODULE...]

Without modules: every behaviour file in ../shared/xm/odd/behaviour and every
*.xm directly in ../shared/xm (or in $KESTRUNE_SHARED_XM_DIR when set). Without --tool: kestrune-xm of the default
preset. Per module it prints:

  frames    the length of each render (Kestrune / the peer), in seconds
  offset    the one gain offset (dB) that lines the two up: the median of the
            10 ms differences where both sides are above -40 dBFS
  max dB    after that offset, the largest difference of 10 ms RMS, per side,
            with levels below -40 dBFS counted as -40 dBFS
  corr      the correlation of the 50 ms RMS envelopes (both sides)
  L=R       for a behaviour file whose instrument names say "Left = Right" (the
            tracker plays its two channels alike): the 10 ms windows of our
            render where the sides differ by more than 3 dB (levels below
            -30 dBFS counted as -30 dBFS), of all windows; a check of the rules
            that needs no peer

and at the end how many modules stay within 6 dB, and how many of the files
with the claim hold it.
"""
import re
import argparse
import array
import math
import os
import subprocess
import sys
import tempfile
import wave

RATE = 44100
FLOOR_DB = -40.0
LIMIT_DB = 6.0


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 2 or w.getsampwidth() != 2:
            raise ValueError(f"{path}: not 16-bit stereo")
        data = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        data.byteswap()
    return data


def rms_envelope(samples, side, window):
    """RMS of one side per window of `window` frames, as a fraction of full scale."""
    values = samples[side::2]
    out = []
    for start in range(0, len(values) - window + 1, window):
        chunk = values[start:start + window]
        total = sum(x * x for x in chunk)
        out.append(math.sqrt(total / window) / 32768.0)
    return out


def to_db(value):
    return 20.0 * math.log10(value) if value > 1e-9 else -180.0


def correlation(a, b):
    n = min(len(a), len(b))
    if n < 2:
        return float("nan")
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = sum((x - ma) ** 2 for x in a)
    vb = sum((y - mb) ** 2 for y in b)
    return cov / math.sqrt(va * vb) if va > 0 and vb > 0 else float("nan")


def compare(ours, theirs):
    short = RATE // 100
    lengths = (len(ours) // 2 / RATE, len(theirs) // 2 / RATE)
    pairs = []
    for side in (0, 1):
        a = rms_envelope(ours, side, short)
        b = rms_envelope(theirs, side, short)
        n = min(len(a), len(b))
        pairs.append([(to_db(a[i]), to_db(b[i])) for i in range(n)])
    both = sorted(x - y for side in pairs for x, y in side if x > FLOOR_DB and y > FLOOR_DB)
    offset = both[len(both) // 2] if both else 0.0
    worst = 0.0
    where = (0.0, 0, 0.0, 0.0)
    for number, side in enumerate(pairs):
        for i, (x, y) in enumerate(side):
            x -= offset
            if x > FLOOR_DB or y > FLOOR_DB:
                # Below the floor is silence to this measure: a tail fading out
                # a few milliseconds later than the other's is not 90 dB apart.
                difference = abs(max(x, FLOOR_DB) - max(y, FLOOR_DB))
                if difference > worst:
                    worst, where = difference, (i * short / RATE, number, x, y)
    long = RATE // 20
    env_a = rms_envelope(ours, 0, long) + rms_envelope(ours, 1, long)
    env_b = rms_envelope(theirs, 0, long) + rms_envelope(theirs, 1, long)
    # The sides are laid end to end only up to the shorter render's length.
    half = min(len(env_a), len(env_b)) // 2
    env_a = env_a[:half] + env_a[len(env_a) // 2:len(env_a) // 2 + half]
    env_b = env_b[:half] + env_b[len(env_b) // 2:len(env_b) // 2 + half]
    return lengths, offset, worst, correlation(env_a, env_b), where


SIDES_DB = 3.0
SIDES_FLOOR_DB = -30.0


def sides_apart(samples):
    """10 ms windows whose sides differ by more than SIDES_DB, and all windows."""
    short = RATE // 100
    left, right = rms_envelope(samples, 0, short), rms_envelope(samples, 1, short)
    apart = sum(1 for a, b in zip(left, right)
                if abs(max(to_db(a), SIDES_FLOOR_DB) - max(to_db(b), SIDES_FLOOR_DB)) > SIDES_DB)
    return apart, len(left)


def claims_left_equals_right(module):
    with open(module, "rb") as f:
        return re.search(rb"left\s*=\s*right", f.read(), re.IGNORECASE) is not None


def shared_dir(root):
    return os.environ.get("KESTRUNE_SHARED_XM_DIR") or os.path.join(root, "..", "shared", "xm")


def default_modules(root):
    shared = shared_dir(root)
    modules = []
    behaviour = os.path.join(shared, "odd", "behaviour")
    for folder, _, files in sorted(os.walk(behaviour)):
        modules += [os.path.join(folder, f) for f in sorted(files) if f.lower().endswith(".xm")]
    if os.path.isdir(shared):
        modules += [os.path.join(shared, f) for f in sorted(os.listdir(shared))
                    if f.lower().endswith(".xm")]
    return modules


def main():
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(root, "build/default/tools/xm/kestrune-xm"))
    parser.add_argument("--rules", default="ft2")
    parser.add_argument("--peer", choices=("openmpt123", "xmp"), default="openmpt123",
                        help="the player to compare with (a second opinion where the first differs)")
    parser.add_argument("modules", nargs="*")
    args = parser.parse_args()
    modules = args.modules or default_modules(root)
    if not modules:
        sys.exit("no modules: pass some, or put the corpus in ../shared/xm")
    print(f"{'module':44} {'seconds':>15} {'offset':>7} {'max dB':>7} {'corr':>6} {'L=R':>9}")
    within = compared = claims = kept = 0
    with tempfile.TemporaryDirectory() as scratch:
        ours_path = os.path.join(scratch, "ours.wav")
        theirs_path = os.path.join(scratch, "theirs.wav")
        for module in modules:
            name = os.path.relpath(module, shared_dir(root))
            ours = subprocess.run([args.tool, "render", "--rules", args.rules, module,
                                   "-o", ours_path], capture_output=True)
            if args.peer == "xmp":
                # One pass, 16-bit stereo at 44,100 Hz (xmp's defaults), to a file.
                peer = ["xmp", "--quiet", "--frequency", str(RATE), "-o", theirs_path, module]
            else:
                peer = ["openmpt123", "--batch", "--quiet", "--samplerate", str(RATE),
                        "--channels", "2", "--no-float", "--filter", "2", "--dither", "0",
                        "--repeat", "0", "--force", "-o", theirs_path, module]
            theirs = subprocess.run(peer, capture_output=True)
            if ours.returncode != 0 or theirs.returncode != 0:
                print(f"{name[:44]:44} refused (kestrune-xm {ours.returncode}, "
                      f"{args.peer} {theirs.returncode})")
                continue
            samples = read_wav(ours_path)
            lengths, offset, worst, corr, where = compare(samples, read_wav(theirs_path))
            sides = ""
            if claims_left_equals_right(module):
                apart, windows = sides_apart(samples)
                sides = f"{apart}/{windows}"
                claims += 1
                kept += apart == 0
            compared += 1
            within += worst <= LIMIT_DB
            mark = "" if worst <= LIMIT_DB else (
                f"  * at {where[0]:.2f} s {'LR'[where[1]]}: {where[2]:.1f} / {where[3]:.1f} dB")
            print(f"{name[:44]:44} {lengths[0]:7.2f}/{lengths[1]:<7.2f} {offset:7.2f} "
                  f"{worst:7.2f} {corr:6.3f} {sides:>9}{mark}", flush=True)
    print(f"{within} of {compared} within {LIMIT_DB:g} dB (* marks the others); "
          f"{kept} of {claims} files claiming Left = Right keep it")


if __name__ == "__main__":
    main()
