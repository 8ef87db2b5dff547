#!/usr/bin/python3
"""Checks for the end-to-end run of kestrune.exe under Wine (see wine_e2e.sh).

  frames DIR COUNT OUT.npz     decode the capture tool's PNGs 000001.png.. into one file
  grab-steady DISPLAY FRAMES.npz OUT.npy [SECONDS]
                               grab the X screen until the show has faded in, keep that grab
  grab-held DISPLAY FRAMES.npz OUT.npy SECONDS
                               grab the X screen until the first page of text faces the
                               viewer, keep that grab
  picture GRAB.npy PNG_DIR FRAMES.npz [held]
                               compare the grab with the software device's frame for the
                               same moment; with "held", the grab must show the page of
                               text facing the viewer, and that page is compared as
                               strictly as the logo
  sound RECORDING.raw REFERENCE.wav [QUIET.txt]
                               align the recorded sink with the reference render and count
                               identical samples; the music goes on through the stretch
                               QUIET.txt names
  grab DISPLAY FRAMES.npz OUT.npy
                               one grab, with its nearest frame and time in OUT.npy.txt
  grab-back DISPLAY FRAMES.npz OUT.npy SECONDS
                               wait until the show's picture is back and moving, keep a grab
  loss TRACE BEFORE.npy BACK.npy OUT.txt
                               from Wine's Direct3D trace: the device was lost and reset once,
                               nothing presented meanwhile, the animation stood still
  silent RECORDING.raw         the recording holds no sound at all
  box DISPLAY X Y WIDTH HEIGHT [OUT.npy]
                               the message box's own pixels are on the screen, not covered

How the picture is compared. The show under Wine is not paced like the capture tool
(Xvfb has no vertical blank), so the grab's frame number is unknown: it is found by
searching the software device's frames for the one nearest to the grab (on a
downscaled copy), then the grab is compared with that frame at full size, region by
region. Direct3D on Mesa rounds blends and the fade's multiply in its own way, so
levels may differ by a step or two; the logo (copied, not drawn) must match almost
exactly, and so must a page of text that faces the viewer (each glyph texel lands on
one pixel, so a texel taken from the wrong row or column shows as a glyph drawn
wrong); the border and the text above and below the logo closely.

How the sound is compared. Wine plays the looping buffer into a PulseAudio null sink
at 44,100 Hz, 16-bit stereo, whose monitor was recorded. The start of the recording is
found in the reference, then the two are
compared sample for sample. Where they part, a run of silence is taken for an underrun
of Wine's stream on a busy machine and skipped, and the music after it is found again
in the reference (exactly, the match nearest to where it left off); every stereo sample
is counted as identical, underrun silence, or different. Any different sample fails.

How a device loss is told. Wine's Direct3D trace, with time stamps and filtered to
TestCooperativeLevel's device state, Present and Reset, gives the stretch from the
first lost state to the Reset: no Present may fall inside it. The frame numbers of a
grab just before and of the first moving grab after it, and the show's rate before
the loss, tell whether the animation stood still meanwhile. In that stretch the music
may pause (an underrun of the sound server) but must go on from where it stopped.
"""
import re
import subprocess
import sys
import time
import zlib

import numpy as np

WIDTH, HEIGHT = 800, 600
SCALE = 8  # the frame search compares 100 x 75 averages


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    width = int.from_bytes(header[0:4], "big")
    height = int.from_bytes(header[4:8], "big")
    depth, colour = header[8], header[9]
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or header[12] != 0:
        fail(path + ": only 8-bit RGB or RGBA without interlace is read here")
    raw = np.frombuffer(zlib.decompress(b"".join(idat)), dtype=np.uint8)
    rows = raw.reshape(height, 1 + width * channels)
    filters, lines = rows[:, 0], rows[:, 1:].reshape(height, width, channels)
    if np.all(filters == 1):  # Sub on every row: running sums along the rows
        return np.cumsum(lines, axis=1, dtype=np.uint32).astype(np.uint8)[:, :, :3]
    out = np.empty((height, width, channels), dtype=np.uint8)
    previous = np.zeros((width, channels), dtype=np.uint8)
    for y in range(height):
        line = lines[y]
        if filters[y] == 0:
            out[y] = line
        elif filters[y] == 1:  # Sub: a running sum along the row
            out[y] = np.cumsum(line, axis=0, dtype=np.uint64).astype(np.uint8)
        elif filters[y] == 2:  # Up
            out[y] = line + previous
        else:
            fail(path + ": PNG filter %d is not read here" % filters[y])
        previous = out[y]
    return out[:, :, :3]


def grab_screen(display):
    """The whole X screen as an RGB array, read from xwd's output."""
    data = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                          check=True, capture_output=True).stdout
    fields = [int.from_bytes(data[i:i + 4], "big") for i in range(0, 100, 4)]
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    colours = fields[19]
    # A 24-bit screen comes in pixels of 4 bytes or, from some servers, packed in 3.
    if bits_per_pixel not in (24, 32):
        fail("xwd gave %d bits per pixel; a 24-bit screen was expected" % bits_per_pixel)
    size = bits_per_pixel // 8
    start = header_size + 12 * colours
    pixels = np.frombuffer(data[start:start + bytes_per_line * height], dtype=np.uint8)
    pixels = pixels.reshape(height, bytes_per_line)[:, :width * size].reshape(height, width, size)
    if byte_order == 0:
        return pixels[:, :, 2::-1]
    return pixels[:, :, size - 3:]


def downscale(image):
    grey = image.astype(np.float32).mean(axis=2)
    return grey.reshape(HEIGHT // SCALE, SCALE, WIDTH // SCALE, SCALE).mean(axis=(1, 3))


def nearest_frame(small_frames, grab):
    distances = np.abs(small_frames - downscale(grab)[None]).mean(axis=(1, 2))
    best = int(np.argmin(distances))
    return best + 1, float(distances[best])


def command_frames(directory, count, output):
    small = np.stack([downscale(read_png("%s/%06d.png" % (directory, n)))
                      for n in range(1, int(count) + 1)])
    np.savez(output, small=small)


def command_grab_steady(display, frames_file, output, seconds="120"):
    small = np.load(frames_file)["small"]
    deadline = time.time() + float(seconds)
    while time.time() < deadline:
        grab = grab_screen(display)
        frame, distance = nearest_frame(small, grab)
        print("grab: nearest frame %d (mean distance %.2f)" % (frame, distance))
        if distance > 3.0 and grab.any():
            fail("the screen matches none of the %d captured frames: the show is past "
                 "them, or draws something else" % len(small))
        # Level 0x88 is first shown in frame 135; a few frames on, the fade-in is over.
        if frame >= 140:
            save_grab(output, grab, frame, distance, time.monotonic())
            return
        time.sleep(0.2)
    fail("the show did not fade in within %s s" % seconds)


# Frames in which the first page faces the viewer (it holds from frame 316 to 665),
# a few frames clear of either end.
HELD_FIRST, HELD_LAST = 320, 660


def command_grab_held(display, frames_file, output, seconds):
    small = np.load(frames_file)["small"]
    if len(small) < HELD_LAST:
        fail("the captured frames end before the first page turns away")
    deadline = time.time() + float(seconds)
    while time.time() < deadline:
        moment = time.monotonic()
        grab = grab_screen(display)
        frame, distance = nearest_frame(small, grab)
        if HELD_FIRST <= frame <= HELD_LAST:
            save_grab(output, grab, frame, distance, moment)
            print("grab: the page faces the viewer, nearest frame %d (mean distance %.2f)" %
                  (frame, distance))
            return
        if frame > HELD_LAST:
            fail("the show went past the held page (frame %d) between two grabs" % frame)
        time.sleep(0.2)
    fail("the first page did not face the viewer within %s s" % seconds)


def save_grab(output, grab, frame, distance, moment):
    """The grab, and beside it its frame number, distance and monotonic time."""
    np.save(output, grab)
    with open(output + ".txt", "w") as f:
        f.write("%d %.3f %.3f\n" % (frame, distance, moment))


def load_grab_facts(output):
    frame, distance, moment = open(output + ".txt").read().split()
    return int(frame), float(distance), float(moment)


def command_grab(display, frames_file, output):
    small = np.load(frames_file)["small"]
    moment = time.monotonic()
    grab = grab_screen(display)
    frame, distance = nearest_frame(small, grab)
    save_grab(output, grab, frame, distance, moment)
    print("grab: nearest frame %d (mean distance %.2f)" % (frame, distance))


def command_grab_back(display, frames_file, output, seconds):
    """After the device came back: the first grab that is one of the captured frames
    again, taken once two grabs in a row show the picture moving."""
    small = np.load(frames_file)["small"]
    deadline = time.monotonic() + float(seconds)
    previous = None
    while time.monotonic() < deadline:
        moment = time.monotonic()
        grab = grab_screen(display)
        frame, distance = nearest_frame(small, grab)
        if distance < 3.0 and grab.any():
            if previous is not None and frame != previous:
                save_grab(output, grab, frame, distance, moment)
                print("grab: the show is back, nearest frame %d (mean distance %.2f)" %
                      (frame, distance))
                return
            previous = frame
        time.sleep(0.1)
    fail("the show's picture did not come back within %s s" % seconds)


def read_trace(path):
    """(seconds, event) for the show's Direct3D calls that tell about device loss:
    'state 0', 'state 1' (lost), 'state 2' (not reset), 'present', 'reset'."""
    events = []
    pattern = re.compile(r"^\s*(\d+)\.(\d+):[0-9a-f]+:trace:d3d9:(d3d9_device_\w+)\s*(.*)$")
    for line in open(path, encoding="utf-8", errors="replace"):
        match = pattern.match(line)
        if not match:
            continue
        moment = int(match.group(1)) + int(match.group(2)) / 1000.0
        call, rest = match.group(3), match.group(4)
        if call == "d3d9_device_TestCooperativeLevel" and rest.startswith("device state:"):
            events.append((moment, "state %d" % int(rest.split(":")[1].strip(" ."), 0)))
        elif call == "d3d9_device_Present":
            events.append((moment, "present"))
        elif call == "d3d9_device_Reset":
            events.append((moment, "reset"))
    return events


def command_loss(trace_file, before_file, back_file, output):
    """The device was lost and reset while another program had the foreground, no frame
    was presented meanwhile, and the animation stood still. Writes the loss's start
    and end in seconds after the first presented frame, for the sound check."""
    events = read_trace(trace_file)
    counts = {}
    for _, event in events:
        counts[event] = counts.get(event, 0) + 1
    print("trace: TestCooperativeLevel said OK %d times, lost %d times, not reset %d times; "
          "%d Present calls, %d Reset calls" %
          (counts.get("state 0", 0), counts.get("state 1", 0), counts.get("state 2", 0),
           counts.get("present", 0), counts.get("reset", 0)))
    presents = [t for t, e in events if e == "present"]
    lost = [t for t, e in events if e in ("state 1", "state 2")]
    resets = [t for t, e in events if e == "reset"]
    if not presents or not lost or counts.get("state 1", 0) == 0:
        fail("the device was never lost")
    if counts.get("state 2", 0) == 0 or len(resets) != 1:
        fail("the device was not reset exactly once after it could be")
    start, reset = lost[0], resets[0]
    while_lost = sum(1 for t in presents if start <= t < reset)
    after = sum(1 for t in presents if t > reset)
    print("trace: lost for %.2f s; %d frames presented while lost, %d after the Reset" %
          (reset - start, while_lost, after))
    if while_lost:
        fail("frames were presented while the device was lost")
    if after == 0:
        fail("no frame was presented after the Reset")
    # The rate the show ran at just before the loss, and how far the animation got
    # across it: had it run on while lost, it would be that rate times the loss ahead.
    rate = sum(1 for t in presents if start - 2.0 <= t < start) / 2.0
    frame_before, _, moment_before = load_grab_facts(before_file)
    frame_back, _, moment_back = load_grab_facts(back_file)
    advanced = frame_back - frame_before
    running = rate * (moment_back - moment_before)
    standing = rate * max(moment_back - moment_before - (reset - start), 0.0)
    print("stand-still: from frame %d to %d in %.2f s at %.1f frames per second: %d frames "
          "on; running on through the loss would have made %.0f, standing still %.0f" %
          (frame_before, frame_back, moment_back - moment_before, rate, advanced, running,
           standing))
    if advanced < 0 or advanced > (running + standing) / 2:
        fail("the animation did not stand still while the device was lost")
    with open(output, "w") as f:
        f.write("%.3f %.3f\n" % (start - presents[0], reset - presents[0]))
    print("loss: OK")


def region_report(name, grab, frame, box):
    x0, y0, x1, y1 = box
    a = grab[y0:y1, x0:x1].astype(np.int32)
    b = frame[y0:y1, x0:x1].astype(np.int32)
    difference = np.abs(a - b)
    mean = float(difference.mean())
    close = float((difference.max(axis=2) <= 4).mean())
    print("  %-28s mean |difference| %6.3f levels, pixels within 4 levels %6.2f %%, "
          "brightness %6.2f vs %6.2f" % (name, mean, 100 * close, a.mean(), b.mean()))
    return mean, close


LOGO_MEAN, LOGO_CLOSE = 2.0, 0.98


def command_picture(grab_file, png_dir, frames_file, held=None):
    if held not in (None, "held"):
        fail("picture: the fourth argument can only be 'held'")
    grab = np.load(grab_file)
    small = np.load(frames_file)["small"]
    frame_number, distance = nearest_frame(small, grab)
    if frame_number >= len(small):
        fail("the grab lies past the last captured frame; capture more frames")
    frame = read_png("%s/%06d.png" % (png_dir, frame_number))
    print("picture: the grab is nearest to software frame %d (mean distance %.3f on the "
          "100 x 75 copy)" % (frame_number, distance))
    # A frame either side tells how distinct the match is.
    for other in (frame_number - 5, frame_number + 5):
        if 1 <= other <= len(small):
            d = float(np.abs(small[other - 1] - downscale(grab)).mean())
            print("  frame %d is at mean distance %.3f" % (other, d))
    whole = region_report("whole screen", grab, frame, (0, 0, WIDTH, HEIGHT))
    # Inside the logo's rest position, clear of the shake's reach.
    logo = region_report("logo (76..724, 123..457)", grab, frame, (76, 123, 724, 457))
    top = region_report("border and text above logo", grab, frame, (0, 0, WIDTH, 117))
    bottom = region_report("border and text below logo", grab, frame, (0, 463, WIDTH, HEIGHT))
    if whole[0] > 3.0 or whole[1] < 0.97:
        fail("the screen differs from the software device's frame")
    if logo[0] > LOGO_MEAN or logo[1] < LOGO_CLOSE:
        fail("the logo differs from the software device's frame")
    if held is not None:
        if not HELD_FIRST <= frame_number <= HELD_LAST:
            fail("the grab is not one of the frames in which the page faces the viewer")
        # Where the held page's glyph quads lie: columns 176 to 638, rows 160 to 399.
        text = region_report("text facing the viewer", grab, frame, (176, 160, 639, 400))
        box = grab[160:400, 176:639].astype(np.int32) - frame[160:400, 176:639].astype(np.int32)
        print("  %d pixels of the page are more than 32 levels off" %
              int((np.abs(box).max(axis=2) > 32).sum()))
        if text[0] > LOGO_MEAN or text[1] < LOGO_CLOSE:
            fail("the page of text differs from the software device's frame")
    for region in (top, bottom):
        if region[0] > 4.0 or region[1] < 0.95:
            fail("the border or text differ from the software device's frame")
    print("picture: OK")


def read_samples(path, skip=0):
    data = np.frombuffer(open(path, "rb").read()[skip:], dtype="<i2")
    return data[:len(data) // 2 * 2].reshape(-1, 2).astype(np.int32)


def realign(music, reference, position, expected, reach=44100 * 3):
    """The offset from music to reference at which music[position:] goes on exactly,
    the nearest to expected first, within reach samples; None when there is none.
    Tracker music repeats itself, so the nearest exact match is the one that counts."""
    probe = music[position:position + 64]
    # A probe stops at the next underrun's silence: what follows that is placed anew.
    silent = np.nonzero(~np.any(probe != 0, axis=1))[0]
    if len(silent):
        probe = probe[:silent[0]]
    if len(probe) == 0:
        return None
    centre = position + expected
    low = max(0, centre - reach)
    high = min(len(reference) - len(probe), centre + reach)
    if high <= low:
        return None
    starts = np.nonzero(np.all(reference[low:high] == probe[0], axis=1))[0] + low
    for start in starts[np.argsort(np.abs(starts - centre), kind="stable")][:5000]:
        if np.array_equal(reference[start:start + len(probe)], probe):
            return int(start) - position
    return None


def decibels(samples):
    rms = float(np.sqrt(np.mean(samples.astype(np.float64) ** 2)))
    return 20 * np.log10(max(rms, 1e-9) / 32768.0)


def matching_run(music, reference, position, offset):
    """How many samples from music[position] on equal the reference at position + offset."""
    run = 0
    while position + run < len(music):
        start = position + run + offset
        size = min(8192, len(music) - position - run, len(reference) - start)
        if start < 0 or size <= 0:
            break
        same = np.all(music[position + run:position + run + size] ==
                      reference[start:start + size], axis=1)
        if not same.all():
            return run + int(np.argmin(same))
        run += size
    return run


def command_sound(recording_file, reference_file, quiet_file=None):
    """quiet_file, when given, holds a stretch in seconds after the music's start
    (as the loss check writes it) in which the music must go on: no sample skipped or
    played again."""
    recording = read_samples(recording_file)
    reference = read_samples(reference_file, skip=44)
    sounding = np.nonzero(np.any(recording != 0, axis=1))[0]
    if len(sounding) == 0:
        fail("the recording is silent")
    music = recording[sounding[0]:sounding[-1] + 1]
    print("sound: %d stereo samples (%.1f s) from the first sounding one to the last, peak %d, "
          "level %.1f dBFS" % (len(music), len(music) / 44100, int(np.abs(music).max()),
                               decibels(music)))
    window = 2205  # 50 ms
    first = realign(music, reference, 0, 0)
    if first is None:
        fail("the recording's start cannot be found in the reference")
    offset = first
    position = identical = silence = different = moves = 0
    unbroken = None
    # (seconds after the music's start, seconds of silence put in or skipped, samples
    # of the reference the music jumped by)
    gaps = []
    while position < len(music) and position + offset < len(reference):
        run = matching_run(music, reference, position, offset)
        identical += run
        position += run
        if position >= len(music) or position + offset >= len(reference):
            break
        if unbroken is None:
            unbroken = position
        # An underrun puts silence into the sink: skip it, then find where the
        # music goes on (after a dropout that need not be where it stopped).
        ahead = np.any(music[position:position + 44100 * 5] != 0, axis=1)
        zeros = int(np.argmax(ahead)) if ahead.any() else len(ahead)
        silence += zeros
        position += zeros
        # Silence put in delays the music by its length; a dropout moves it on.
        found = realign(music, reference, position, offset - zeros)
        if found is not None:
            if found != offset:
                moves += 1
            if zeros or found != offset:
                # Music that goes on where it stopped was paused; else it skipped or
                # went back (by this many samples of the reference).
                jump = found - (offset - zeros)
                gaps.append(((position - zeros) / 44100, max(zeros, abs(found - offset)) / 44100,
                             jump))
            offset = found
        else:
            # Not the reference's music: count the window as different.
            unplaced = min(window, len(music) - position)
            print("sound: %d samples from %.3f s on are not found in the reference" %
                  (unplaced, position / 44100))
            different += unplaced
            position += window
        if different > 0.01 * len(music):
            break
    if unbroken is None:
        unbroken = position
    if position < len(music):
        print("sound: the reference ends; the last %.1f s of the recording are not compared" %
              ((len(music) - position) / 44100))
    compared = identical + silence + different
    print("sound: aligned with the reference at its sample %d; of %d stereo samples %d are "
          "identical (%.3f %%), %d are silence put in by underruns, %d differ; the first %d "
          "(%.2f s) are identical without a break; %d realignments" %
          (first, compared, identical, 100.0 * identical / max(compared, 1), silence, different,
           unbroken, unbroken / 44100, moves))
    # Levels of what sounds, over the part compared: underrun silence left out.
    heard = music[:position][np.any(music[:position] != 0, axis=1)]
    span = reference[first:first + compared - silence]
    played = span[np.any(span != 0, axis=1)]
    print("sound: level %.2f dBFS recorded, %.2f dBFS in the reference over the same music" %
          (decibels(heard), decibels(played)))
    if gaps:
        print("sound: %d underrun gaps, from %.0f ms to %.0f ms, %.2f %% of the time; at %s s" %
              (len(gaps), 1000 * min(g[1] for g in gaps), 1000 * max(g[1] for g in gaps),
               100.0 * silence / max(compared, 1),
               ", ".join("%.2f" % g[0] for g in gaps[:12]) + (" ..." if len(gaps) > 12 else "")))
    else:
        print("sound: no underrun gaps")
    if quiet_file:
        start, end = (float(v) for v in open(quiet_file).read().split())
        # The recording's start and the first frame lie a few hundredths apart.
        inside = [g for g in gaps if start - 0.3 <= g[0] <= end + 0.3]
        jumps = [g for g in inside if g[2]]
        print("sound: while the device was lost (%.2f s to %.2f s) the music skipped or went "
              "back %d times; %d underrun pauses, after which it went on where it stopped" %
              (start, end, len(jumps), len(inside) - len(jumps)))
        if end * 44100 > compared:
            fail("the recording ends before the device was reset")
        # A show that stopped mixing would leave the device looping stale blocks:
        # music from before, not silence. Pauses are the sound server's underruns.
        if jumps:
            fail("the music did not go on while the device was lost")
    if identical < 44100 * 5:
        fail("less than five seconds of the reference's music were recorded")
    if abs(decibels(heard) - decibels(played)) > 0.5:
        fail("the recorded level differs from the reference's by more than 0.5 dB")
    if different > 0:
        fail("recorded samples differ from the reference (other than underrun silence)")
    print("sound: OK")


def command_silent(recording_file):
    recording = read_samples(recording_file)
    sounding = int(np.any(recording != 0, axis=1).sum())
    print("silence: %d of %d recorded samples sound" % (sounding, len(recording)))
    if sounding:
        fail("sound was played although the show did not start")


def command_box(display, x, y, width, height, output=None):
    """The message box's rectangle on the screen shows the box, not a window over it:
    almost all of it is the box's face colour or its text and frame, hardly any is
    the black of a full-screen window left on top of it."""
    x, y, width, height = int(x), int(y), int(width), int(height)
    grab = grab_screen(display)
    if output:
        np.save(output, grab)
    area = grab[max(y, 0):y + height, max(x, 0):x + width].reshape(-1, 3)
    if len(area) == 0:
        fail("the message box lies off the screen")
    colours, counts = np.unique(area, axis=0, return_counts=True)
    face = colours[int(np.argmax(counts))]
    face_share = float(counts.max()) / len(area)
    black_share = float(np.all(area == 0, axis=1).mean())
    print("box: %d x %d at (%d, %d); %.1f %% of its pixels are its face colour %s, "
          "%.1f %% black" % (width, height, x, y, 100 * face_share,
                             "#%02x%02x%02x" % tuple(int(c) for c in face), 100 * black_share))
    if not face.any() or face_share < 0.6 or black_share > 0.2:
        fail("the message box is not on view: something covers it")
    print("box: on view")


def main():
    commands = {
        "frames": command_frames,
        "grab-steady": command_grab_steady,
        "grab-held": command_grab_held,
        "picture": command_picture,
        "sound": command_sound,
        "silent": command_silent,
        "box": command_box,
        "grab": command_grab,
        "grab-back": command_grab_back,
        "loss": command_loss,
    }
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        print(__doc__)
        sys.exit(2)
    commands[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main()
