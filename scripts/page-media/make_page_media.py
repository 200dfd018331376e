#!/usr/bin/env python3
"""Makes the pages' media files: the logo and the three ambient tracks.

    make_page_media.py OUT_DIR

writes OUT_DIR/icons/velmoa-logo.png, OUT_DIR/audio/forest.wav,
OUT_DIR/audio/ocean.mp3 and OUT_DIR/audio/serene.mp3. Everything is drawn or
synthesised here (standard library, sox and lame), from fixed random seeds, so
two runs give the same files. When OUT_DIR already holds the files of this
very script version, nothing is redone.

Every track loops: its last seconds are cross-faded into its first ones, so the
sound at the end continues into the sound at the start, and the loop point sits
in a lull with a few milliseconds of fade on either side, so that a player which
leaves a short gap when it wraps around does not click.
"""
import array
import cmath
import concurrent.futures
import hashlib
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import media_checks  # noqa: E402

# Formats of the three tracks.
FOREST_RATE = 44100
FOREST_FRAMES = 6_683_678          # 26,734,712 bytes of 16-bit stereo samples
OCEAN_RATE = 48000
OCEAN_MP3_FRAMES = 2967            # 71.208 s
SERENE_RATE = 44100
SERENE_MP3_FRAMES = 4364           # 113.998 s
SERENE_TAG_TITLE = b"Serene - Velmoa ambience"   # makes a 45-byte ID3v2 tag


def run(cmd):
    subprocess.run(cmd, check=True)


def sox(*args):
    run(["sox", "-R", "-q", "-V1", *[str(a) for a in args]])


# ---------------------------------------------------------------- helpers

def write_raw_f32(path, samples):
    samples.tofile(open(path, "wb"))


def raw_in(rate, channels):
    return ["-t", "raw", "-e", "floating-point", "-b", "32", "-r", str(rate), "-c", str(channels)]


def f32_out(rate, channels):
    return ["-e", "floating-point", "-b", "32", "-r", str(rate), "-c", str(channels)]


def envelope_file(path, seconds, fn, rate=1000, channels=2):
    """Writes an envelope sampled at `rate` Hz; fn(t) gives one value per channel."""
    n = int(seconds * rate) + 2
    data = array.array("f")
    for i in range(n):
        data.extend(fn(i / rate))
    write_raw_f32(path, data)


def env_to_rate(tmp, name, seconds, fn, rate, channels=2):
    raw = os.path.join(tmp, name + ".raw")
    envelope_file(raw, seconds, fn, channels=channels)
    out = os.path.join(tmp, name + ".wav")
    sox(*raw_in(1000, channels), raw, *f32_out(rate, channels), out, "rate", "-q", rate,
        "trim", "0", f"{seconds}")
    return out


def noise_layer(tmp, name, seconds, rate, colour, effects):
    """Independent noise in both channels, shaped by sox effects."""
    chans = []
    for c in range(2):
        p = os.path.join(tmp, f"{name}{c}.wav")
        # A different seed per channel: sox -R repeats one sequence, so the
        # right channel starts further into it.
        skip = 0.0 if c == 0 else 7.3
        sox("-n", *f32_out(rate, 1), p, "synth", f"{seconds + skip}", colour,
            "trim", f"{skip}", *effects)
        chans.append(p)
    out = os.path.join(tmp, name + ".wav")
    sox("-M", *chans, *f32_out(rate, 2), out)
    return out


def multiply(tmp, name, a, b, rate):
    out = os.path.join(tmp, name + ".wav")
    sox("-T", a, b, *f32_out(rate, 2), out)
    return out


def mix(tmp, name, inputs, rate):
    """inputs: (path, gain) pairs, mixed without sox's automatic scaling."""
    out = os.path.join(tmp, name + ".wav")
    args = ["-m"]
    for path, gain in inputs:
        args += ["-v", f"{gain}", path]
    sox(*args, *f32_out(rate, 2), out)
    return out


def make_loop(tmp, name, src, rate, length_samples, xfade_s, edge_ms, peak_db):
    """Folds the tail after `length_samples` back onto the start (equal-power
    cross-fade of `xfade_s` seconds), fades the very edges and normalises."""
    head = os.path.join(tmp, name + "_head.wav")
    tail = os.path.join(tmp, name + "_tail.wav")
    x = int(xfade_s * rate)
    sox(src, head, "trim", "0", f"{length_samples}s", "fade", "q", f"{x}s")
    sox(src, tail, "trim", f"{length_samples}s", f"{x}s", "fade", "q", "0", f"{x}s", f"{x}s",
        "pad", "0", f"{length_samples - x}s")
    folded = mix(tmp, name + "_folded", [(head, 1.0), (tail, 1.0)], rate)
    out = os.path.join(tmp, name + "_loop.wav")
    e = int(edge_ms * rate / 1000)
    sox(folded, *f32_out(rate, 2), out, "trim", "0", f"{length_samples}s",
        "fade", "h", f"{e}s", f"{length_samples}s", f"{e}s", "gain", "-n", f"{peak_db}")
    return out


def smooth(u):
    u = min(max(u, 0.0), 1.0)
    return u * u * (3 - 2 * u)


# ---------------------------------------------------------------- forest

def forest(tmp, out_path):
    rate, n = FOREST_RATE, FOREST_FRAMES
    length = n / rate
    xfade = 3.0
    total = length + xfade
    rng = random.Random(1511)

    # Gusts: a few slow cycles that all fit the loop a whole number of times and
    # all sit at their low point at the loop's start, so the seam is a lull.
    cycles = [(4, 0.35), (7, 0.3), (11, 0.2), (17, 0.15)]
    def gust(t):
        g = sum(w * 0.5 * (1 - math.cos(2 * math.pi * k * t / length)) for k, w in cycles)
        return g  # 0 .. 1
    def leaves_env(t):
        g = gust(t)
        v = 0.08 + 0.92 * g ** 1.8
        return (v * (0.92 + 0.08 * math.sin(0.37 * t)), v * (0.92 + 0.08 * math.cos(0.29 * t)))
    def wind_env(t):
        v = 0.3 + 0.7 * gust(t - 1.5)
        return (v, v)

    leaves = noise_layer(tmp, "leaves", total, rate, "pinknoise",
                         ["highpass", "500", "lowpass", "4500", "tremolo", "5.3", "18"])
    leaves = multiply(tmp, "leaves_env", leaves, env_to_rate(tmp, "e_leaves", total, leaves_env, rate), rate)
    wind = noise_layer(tmp, "wind", total, rate, "brownnoise", ["lowpass", "500", "highpass", "50"])
    wind = multiply(tmp, "wind_env", wind, env_to_rate(tmp, "e_wind", total, wind_env, rate), rate)
    air = noise_layer(tmp, "air", total, rate, "pinknoise", ["highpass", "2500", "lowpass", "8000"])

    # Birds, synthesised note by note into a sparse buffer.
    buf = array.array("f", bytes(4 * 2 * int(total * rate + rate)))
    def note(t0, dur, f0, f1, amp, pan, vib=0.0, vib_rate=0.0, harm=0.0, attack=0.012, release=0.03):
        start = int(t0 * rate)
        cnt = int(dur * rate)
        ph = 0.0
        gl, gr = math.cos((pan + 1) * math.pi / 4), math.sin((pan + 1) * math.pi / 4)
        for i in range(cnt):
            u = i / cnt
            f = f0 + (f1 - f0) * (u * u * (3 - 2 * u))
            if vib:
                f *= 1 + vib * math.sin(2 * math.pi * vib_rate * i / rate)
            ph += 2 * math.pi * f / rate
            s = math.sin(ph) + harm * math.sin(2 * ph)
            ta = i / rate
            env = min(1.0, ta / attack) * min(1.0, (dur - ta) / release)
            v = amp * env * s
            k = 2 * (start + i)
            buf[k] += v * gl
            buf[k + 1] += v * gr

    def tit(t, amp, pan):          # "tee-too tee-too"
        for r in range(rng.randint(2, 4)):
            base = t + r * 0.42
            note(base, 0.13, 5300, 5100, amp, pan, harm=0.08)
            note(base + 0.18, 0.16, 4000, 3850, amp * 0.9, pan, harm=0.08)
        return t + 1.8
    def trill(t, amp, pan):        # a fast run of rising chirps
        k = rng.randint(9, 15)
        f = rng.uniform(3000, 3600)
        for r in range(k):
            note(t + r * 0.068, 0.042, f, f + 2200, amp * (0.7 + 0.3 * r / k), pan, attack=0.004, release=0.012)
        return t + k * 0.068 + 0.3
    def thrush(t, amp, pan):       # short fluting phrase
        f = rng.uniform(1900, 2500)
        for r in range(rng.randint(2, 3)):
            a = f * rng.choice([1.0, 1.12, 1.26, 0.89])
            note(t, 0.28, a, a * rng.uniform(1.05, 1.2), amp, pan, vib=0.012, vib_rate=28, harm=0.15,
                 attack=0.03, release=0.08)
            t += 0.36
        return t + 0.3
    def cuckoo(t, amp, pan):       # a far-away two-note call
        for r in range(2):
            note(t + r * 0.9, 0.22, 680, 660, amp, pan, harm=0.05, attack=0.03, release=0.09)
            note(t + r * 0.9 + 0.34, 0.3, 560, 540, amp, pan, harm=0.05, attack=0.03, release=0.12)
        return t + 2.4

    species = [(tit, 0.09), (trill, 0.06), (thrush, 0.08)]
    t = xfade + 1.5
    while t < length - 4.0:
        fn, amp = rng.choice(species)
        end = fn(t, amp * rng.uniform(0.6, 1.0), rng.uniform(-0.8, 0.8))
        t = end + rng.expovariate(1 / 2.2)
    for tc in (22.0, 71.0, 118.0):
        cuckoo(tc + rng.uniform(-2, 2), 0.05, rng.uniform(-0.5, 0.5))
    birds_raw = os.path.join(tmp, "birds.raw")
    write_raw_f32(birds_raw, buf)
    birds = os.path.join(tmp, "birds.wav")
    sox(*raw_in(rate, 2), birds_raw, *f32_out(rate, 2), birds, "trim", "0", f"{total}",
        "reverb", "45", "60", "90", "100", "25")

    full = mix(tmp, "forest_mix", [(leaves, 0.45), (wind, 0.4), (air, 0.04), (birds, 2.2)], rate)
    loop = make_loop(tmp, "forest", full, rate, n, xfade, 15, -4)
    # The stored file: 16-bit stereo PCM in a RIFF file whose format chunk
    # carries the 18-byte extended form (46-byte header).
    pcm = os.path.join(tmp, "forest.s16")
    sox(loop, "-t", "raw", "-e", "signed-integer", "-b", "16", "-r", str(rate), "-c", "2", pcm)
    data = open(pcm, "rb").read()
    assert len(data) == 4 * n, len(data)
    fmt = struct.pack("<HHIIHHH", 1, 2, rate, rate * 4, 4, 16, 0)
    with open(out_path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)))
        f.write(data)


# ---------------------------------------------------------------- mp3 helpers

def samples_for_frames(frames):
    """The longest input (samples per channel) for which lame, without its
    info frame, writes exactly `frames` frames: its encoder delay and the
    flush of its last granules take one frame's worth of samples."""
    return frames * 1152 - 1152


def encode_mp3(src_wav, out_path, rate, mode, frames):
    tmp_mp3 = out_path + ".part"
    run(["lame", "--quiet", "-t", "--cbr", "-b", "256", "-q", "2", "-m", mode,
         "--resample", str(rate // 1000), src_wav, tmp_mp3])
    info = media_checks.mp3_info(tmp_mp3)
    assert info.frames == frames, (out_path, info.frames, frames)
    return tmp_mp3


def drop_one_padding(mp3, start=0):
    """Returns the MPEG stream `mp3` one byte shorter, with one padded frame
    fewer, and decoding to the very same samples.

    The encoder pads as many frames as keep the bitrate exact; the stored
    serene track has one padded frame fewer. The byte to drop is the padding
    byte of the latest padded frame where that byte holds no audio data of
    any frame and no later frame's data starts at or before it, so that every
    main_data_begin still points where it did."""
    frames = media_checks.mp3_frames(mp3, start)
    pos = 0   # position in the main data areas laid end to end
    spans = []
    for f in frames:
        first = pos - f["main_data_begin"]
        spans.append((first, first + (f["used_bits"] + 7) // 8))
        f["stream_end"] = pos + f["offset"] + f["length"] - f["data"]
        pos = f["stream_end"]
    for k in range(len(frames) - 1, -1, -1):
        f = frames[k]
        if not f["pad"]:
            continue
        byte = f["stream_end"] - 1
        if spans[k][1] <= byte and all(s[0] > byte for s in spans[k + 1:]):
            out = bytearray(mp3)
            out[f["offset"] + 2] &= ~0x02            # the padding bit
            del out[f["offset"] + f["length"] - 1]
            return bytes(out)
    raise ValueError("no padded frame whose padding byte is free")


# ---------------------------------------------------------------- ocean

def ocean(tmp, out_path):
    rate = OCEAN_RATE
    n = samples_for_frames(OCEAN_MP3_FRAMES)
    length = n / rate
    xfade = 4.0
    total = length + xfade
    rng = random.Random(7120)

    # Seven waves around the loop; each rises for about 2.5 s, breaks, and
    # runs out over several seconds. Times wrap around the loop, so the
    # envelope is periodic and the loop starts in a trough.
    waves = []
    count = 7
    for i in range(count):
        rise = rng.uniform(2.0, 3.0)
        peak = i * length / count + rise + 0.8 + rng.uniform(0.0, 1.0)
        waves.append((peak, rise, rng.uniform(2.6, 3.6), rng.uniform(0.7, 1.0),
                      rng.uniform(-0.35, 0.35)))
    def wave_shape(dt, rise, fall):
        if -rise <= dt < 0:
            return smooth(1 + dt / rise) ** 2
        if 0 <= dt < 3 * fall:
            return math.exp(-dt / fall)
        return 0.0
    def around(t, lag, fall_mul):
        l = r = 0.0
        for peak, rise, fall, amp, pan in waves:
            for k in (-1, 0, 1):
                v = amp * wave_shape(t - (peak + lag + k * length), rise, fall * fall_mul)
                l += v * (1 - pan)
                r += v * (1 + pan)
        return l, r
    def body_env(t):
        l, r = around(t, 0.0, 1.0)
        return (0.06 + 0.9 * min(l, 1.4) ** 1.3, 0.06 + 0.9 * min(r, 1.4) ** 1.3)
    def foam_env(t):
        l, r = around(t, 0.9, 1.3)
        return (0.03 + 0.6 * min(l, 1.4) ** 1.6, 0.03 + 0.6 * min(r, 1.4) ** 1.6)
    def swell_env(t):
        l, r = around(t, -0.6, 1.6)
        return (0.35 + 0.5 * min(l, 1.4), 0.35 + 0.5 * min(r, 1.4))

    body = noise_layer(tmp, "body", total, rate, "pinknoise", ["highpass", "120", "lowpass", "2200"])
    body = multiply(tmp, "body_env", body, env_to_rate(tmp, "e_body", total, body_env, rate), rate)
    foam = noise_layer(tmp, "foam", total, rate, "whitenoise", ["highpass", "1500", "lowpass", "7500",
                                                                   "tremolo", "11", "35"])
    foam = multiply(tmp, "foam_env", foam, env_to_rate(tmp, "e_foam", total, foam_env, rate), rate)
    swell = noise_layer(tmp, "swell", total, rate, "brownnoise", ["lowpass", "320", "highpass", "35"])
    swell = multiply(tmp, "swell_env", swell, env_to_rate(tmp, "e_swell", total, swell_env, rate), rate)

    full = mix(tmp, "ocean_mix", [(body, 0.5), (foam, 0.18), (swell, 0.6)], rate)
    loop = make_loop(tmp, "ocean", full, rate, n, xfade, 25, -3)
    wav = os.path.join(tmp, "ocean16.wav")
    sox(loop, "-e", "signed-integer", "-b", "16", wav)
    part = encode_mp3(wav, out_path, rate, "j", OCEAN_MP3_FRAMES)
    os.replace(part, out_path)


# ---------------------------------------------------------------- serene

def midi(m):
    return 440.0 * 2 ** ((m - 69) / 12)


def serene(tmp, out_path):
    rate = SERENE_RATE
    n = samples_for_frames(SERENE_MP3_FRAMES)
    length = n / rate
    xfade = 6.0
    total = length + xfade
    rng = random.Random(11399)

    # Eight slow chords (D major), each rising over 5 s and ringing out over
    # 7 s, so neighbours overlap and the last one rings over the loop point
    # into the first.
    chords = [
        [50, 57, 62, 66, 69, 73],      # Dmaj7
        [47, 54, 62, 66, 69, 73],      # Bm9
        [43, 50, 59, 62, 66, 69],      # Gmaj7
        [40, 52, 59, 62, 66, 71],      # Em9
        [42, 54, 57, 62, 66, 73],      # Dmaj7/F#
        [47, 54, 59, 62, 66, 69],      # Bm7
        [43, 55, 62, 66, 69, 74],      # Gmaj9
        [45, 52, 57, 62, 64, 71],      # A6sus
    ]
    step = length / len(chords)
    layers = []
    for i, notes in enumerate(chords):
        start = i * step
        dur = step + 6.5
        p = os.path.join(tmp, f"chord{i}.wav")
        tones = []
        for m in notes:
            f = midi(m)
            tones += ["sine", f"{f * (1 + rng.uniform(-0.0015, 0.0015)):.3f}"]
        # One channel per tone, mixed down; gentle movement from a slow
        # tremolo and a soft triangle octave for warmth.
        sox("-n", *f32_out(rate, len(notes)), p + ".multi.wav", "synth", f"{dur}", *tones)
        sox(p + ".multi.wav", *f32_out(rate, 1), p + ".mono.wav", "remix", "-",
            "lowpass", "2400", "tremolo", f"{rng.uniform(0.12, 0.2):.3f}", "22")
        pan = rng.uniform(-0.25, 0.25)
        sox(p + ".mono.wav", *f32_out(rate, 2), p, "remix", f"1v{0.5 - pan / 2:.3f}", f"1v{0.5 + pan / 2:.3f}",
            "fade", "q", "5", f"{dur}", "7", "pad", f"{start}")
        layers.append((p, 0.16))

    # Sparse soft bells on a pentatonic scale (D E F# A B), quiet and far:
    # a few inharmonic partials, each dying away on its own time.
    scale = [74, 76, 78, 81, 83, 86, 88]
    buf = array.array("f", bytes(4 * 2 * int(total * rate + rate)))
    partials = [(1.0, 1.0, 1.8), (2.0, 0.25, 1.0), (2.76, 0.18, 0.6), (5.4, 0.05, 0.3)]
    ring = 9.0
    cnt = int(ring * rate)
    shapes = {}
    def bell(f):
        """One bell's sound at unit loudness. Each partial is a decaying
        sine, stepped from sample to sample as a complex rotation."""
        if f not in shapes:
            steps = [cmath.exp(complex(-1 / (tau * rate), 2 * math.pi * f * mul / rate)) for mul, _, tau in partials]
            z = [complex(a, 0.0) for _, a, _ in partials]
            out = array.array("f", bytes(4 * cnt))
            z0, z1, z2, z3 = z
            s0, s1, s2, s3 = steps
            for i in range(cnt):
                out[i] = z0.imag + z1.imag + z2.imag + z3.imag
                z0 *= s0
                z1 *= s1
                z2 *= s2
                z3 *= s3
            # a soft start and a smooth end well below hearing
            attack = int(0.004 * rate)
            for i in range(attack):
                out[i] *= i / attack
            tail = int(1.5 * rate)
            for i in range(cnt - tail, cnt):
                out[i] *= smooth((cnt - i) / rate / 1.5)
            shapes[f] = out
        return shapes[f]
    t = 3.0
    while t < length - ring - 1:
        f = midi(rng.choice(scale))
        pan = rng.uniform(-0.6, 0.6)
        gl, gr = math.cos((pan + 1) * math.pi / 4), math.sin((pan + 1) * math.pi / 4)
        amp = rng.uniform(0.6, 1.0)
        start = int(t * rate)
        shape = bell(f)
        al, ar = amp * gl, amp * gr
        k = 2 * start
        for v in shape:
            buf[k] += v * al
            buf[k + 1] += v * ar
            k += 2
        t += rng.uniform(6.0, 12.0)
    bells_raw = os.path.join(tmp, "bells.raw")
    write_raw_f32(bells_raw, buf)
    bells = os.path.join(tmp, "bells.wav")
    sox(*raw_in(rate, 2), bells_raw, *f32_out(rate, 2), bells, "trim", "0", f"{total}")
    layers.append((bells, 0.05))

    # A breath of air on top.
    air = noise_layer(tmp, "serene_air", total, rate, "pinknoise", ["sinc", "400-3000", "tremolo", "0.09", "60"])
    layers.append((air, 0.006))

    dry = mix(tmp, "serene_dry", layers, rate)
    wet = os.path.join(tmp, "serene_wet.wav")
    sox(dry, *f32_out(rate, 2), wet, "pad", "0", "8", "reverb", "70", "50", "100", "100", "30", "2",
        "trim", "0", f"{total}")
    loop = make_loop(tmp, "serene", wet, rate, n, xfade, 25, -3)
    wav = os.path.join(tmp, "serene16.wav")
    sox(loop, "-e", "signed-integer", "-b", "16", wav)
    part = encode_mp3(wav, out_path, rate, "s", SERENE_MP3_FRAMES)
    # A small ID3v2.3 tag in front: one title frame.
    body = b"\x00" + SERENE_TAG_TITLE
    frame = b"TIT2" + struct.pack(">I", len(body)) + b"\x00\x00" + body
    size = len(frame)
    syncsafe = bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])
    tag = b"ID3\x03\x00\x00" + syncsafe + frame
    assert len(tag) == 45, len(tag)
    with open(out_path, "wb") as f:
        f.write(tag)
        f.write(drop_one_padding(open(part, "rb").read()))
    os.remove(part)


# ---------------------------------------------------------------- logo

def png(path, width, height, rgba_rows):
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    # Each row is stored with the Paeth filter, which suits smooth gradients.
    def paeth(a, b, c):
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        return a if pa <= pb and pa <= pc else (b if pb <= pc else c)
    out = bytearray()
    prev = [0] * (width * 4)
    for row in rgba_rows:
        out.append(4)
        for i, v in enumerate(row):
            left = row[i - 4] if i >= 4 else 0
            upleft = prev[i - 4] if i >= 4 else 0
            out.append((v - paeth(left, prev[i], upleft)) & 0xFF)
        prev = row
    raw = bytes(out)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def hsl(h, s, l):
    h = (h % 360) / 360.0
    def f(n):
        k = (n + h * 12) % 12
        a = s * min(l, 1 - l)
        return l - a * max(-1, min(k - 3, 9 - k, 1))
    return f(0), f(8), f(4)


def logo(out_path):
    """A breathing orb: a violet sphere lit from the upper left, three soft
    ripples around it, on a transparent ground."""
    size, ss = 128, 4
    c = size / 2
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    px = x + (sx + 0.5) / ss
                    py = y + (sy + 0.5) / ss
                    d = math.hypot(px - c, py - c)
                    col, a = (0.0, 0.0, 0.0), 0.0
                    # ripples
                    for radius, width, alpha in ((60.0, 2.2, 0.35), (53.0, 2.4, 0.5), (46.5, 2.6, 0.7)):
                        k = max(0.0, 1 - abs(d - radius) / width)
                        if k > 0:
                            rc = hsl(270 - (60 - radius), 0.65, 0.72)
                            ak = alpha * smooth(k)
                            col = tuple(ci * (1 - ak) + ri * ak for ci, ri in zip(col, rc)) if a else rc
                            a = a + ak * (1 - a)
                    # sphere
                    r0 = 38.0
                    if d < r0 + 1:
                        cover = min(1.0, max(0.0, r0 + 0.5 - d))
                        lx, ly = (px - (c - 13)) / r0, (py - (c - 15)) / r0
                        lit = max(0.0, 1 - math.hypot(lx, ly) / 1.6)
                        edge = d / r0
                        hue = 262 + 22 * edge
                        sc = hsl(hue, 0.6, 0.34 + 0.5 * lit ** 1.6)
                        glow = max(0.0, 1 - abs(edge - 0.93) / 0.07) * 0.25
                        sc = tuple(min(1.0, v + glow) for v in sc)
                        col = tuple(ci * (1 - cover) + si * cover for ci, si in zip(col, sc))
                        a = a + cover * (1 - a)
                    acc[0] += col[0] * a
                    acc[1] += col[1] * a
                    acc[2] += col[2] * a
                    acc[3] += a
            n = ss * ss
            alpha = acc[3] / n
            if alpha > 0:
                r, g, b = (acc[i] / acc[3] for i in range(3))
            else:
                r = g = b = 0.0
            row += [round(r * 255), round(g * 255), round(b * 255), round(alpha * 255)]
        rows.append(row)
    png(out_path, size, size, rows)


def make_logo(tmp, out_path):
    logo(out_path)


# ---------------------------------------------------------------- main

def version_stamp():
    h = hashlib.sha256()
    for name in sorted(os.listdir(HERE)):
        if name.endswith(".py"):
            h.update(name.encode())
            h.update(open(os.path.join(HERE, name), "rb").read())
    for tool in (["sox", "--version"], ["lame", "--version"]):
        h.update(subprocess.run(tool, capture_output=True, check=True).stdout.splitlines()[0])
    return h.hexdigest()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_page_media.py OUT_DIR")
    out = os.path.abspath(sys.argv[1])
    stamp_path = out.rstrip("/") + ".stamp"
    stamp = version_stamp()
    wanted = ["icons/velmoa-logo.png", "audio/forest.wav", "audio/ocean.mp3", "audio/serene.mp3"]
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp and \
            all(os.path.exists(os.path.join(out, w)) for w in wanted):
        return
    os.makedirs(os.path.join(out, "icons"), exist_ok=True)
    os.makedirs(os.path.join(out, "audio"), exist_ok=True)
    if os.path.exists(stamp_path):
        os.remove(stamp_path)
    # The four files side by side, each in a folder of its own.
    tmp = tempfile.mkdtemp(prefix="velmoa-media-")
    jobs = [(forest, "audio/forest.wav"), (serene, "audio/serene.mp3"), (ocean, "audio/ocean.mp3"),
            (make_logo, "icons/velmoa-logo.png")]
    try:
        with concurrent.futures.ProcessPoolExecutor(max_workers=len(jobs)) as pool:
            running = []
            for fn, name in jobs:
                work = os.path.join(tmp, fn.__name__)
                os.makedirs(work)
                running.append(pool.submit(fn, work, os.path.join(out, name)))
            for job in running:
                job.result()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    problems = media_checks.check_all(out)
    if problems:
        sys.exit("media check failed:\n  " + "\n  ".join(problems))
    with open(stamp_path, "w") as f:
        f.write(stamp)


if __name__ == "__main__":
    main()
