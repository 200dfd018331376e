"""Reads the formats of the pages' media files and checks them."""
import collections
import os
import struct

Mp3Info = collections.namedtuple("Mp3Info", "size tag_size frames rates bitrates modes seconds")
WavInfo = collections.namedtuple("WavInfo", "size header_size format channels rate bits data_size seconds")
PngInfo = collections.namedtuple("PngInfo", "size width height bit_depth colour_type")

_BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
_RATES = [44100, 48000, 32000]
MODE_NAMES = {0: "stereo", 1: "joint stereo", 2: "dual channel", 3: "mono"}


def mp3_info(path):
    """Walks every frame header of an MPEG-1 Layer III file."""
    b = open(path, "rb").read()
    i = tag = 0
    if b[:3] == b"ID3":
        tag = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9])
        i = tag
    frames = 0
    rates, bitrates, modes = set(), set(), set()
    while i + 4 <= len(b):
        h = int.from_bytes(b[i:i + 4], "big")
        if (h >> 21) & 0x7FF != 0x7FF:
            raise ValueError(f"{path}: no frame header at byte {i}")
        version, layer = (h >> 19) & 3, (h >> 17) & 3
        if version != 3 or layer != 1:
            raise ValueError(f"{path}: frame at byte {i} is not MPEG-1 Layer III")
        rate = _RATES[(h >> 10) & 3]
        kbps = _BITRATES[(h >> 12) & 15]
        i += 144 * kbps * 1000 // rate + ((h >> 9) & 1)
        frames += 1
        rates.add(rate)
        bitrates.add(kbps)
        modes.add(MODE_NAMES[(h >> 6) & 3])
    if i != len(b):
        raise ValueError(f"{path}: truncated last frame")
    seconds = frames * 1152 / max(rates) if rates else 0.0
    return Mp3Info(len(b), tag, frames, rates, bitrates, modes, seconds)


def mp3_frames(b, start):
    """The frames of an MPEG-1 Layer III stream from byte `start` on: for each
    its offset, length, padding bit, where its main data area begins (after
    header, checksum and side information), main_data_begin and the length of
    its own main data in bits."""
    frames = []
    i = start
    while i + 4 <= len(b):
        h = int.from_bytes(b[i:i + 4], "big")
        if (h >> 21) & 0x7FF != 0x7FF or (h >> 19) & 3 != 3 or (h >> 17) & 3 != 1:
            raise ValueError(f"no MPEG-1 Layer III frame header at byte {i}")
        rate = _RATES[(h >> 10) & 3]
        kbps = _BITRATES[(h >> 12) & 15]
        pad = (h >> 9) & 1
        length = 144 * kbps * 1000 // rate + pad
        mono = (h >> 6) & 3 == 3
        side = i + 4 + (0 if (h >> 16) & 1 else 2)
        side_len = 17 if mono else 32
        bits = int.from_bytes(b[side:side + side_len], "big")
        total = side_len * 8
        def field(offset, width):
            return (bits >> (total - offset - width)) & ((1 << width) - 1)
        channels = 1 if mono else 2
        # main_data_begin, private bits, scfsi; then per granule and channel
        # 59 bits that start with part2_3_length.
        first = 9 + (5 if mono else 3) + 4 * channels
        used = sum(field(first + 59 * k, 12) for k in range(2 * channels))
        frames.append(dict(offset=i, length=length, pad=pad, data=side + side_len,
                           main_data_begin=field(0, 9), used_bits=used))
        i += length
    if i != len(b):
        raise ValueError("truncated last frame")
    return frames


def wav_info(path):
    b = open(path, "rb").read()
    if b[:4] != b"RIFF" or b[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF WAVE file")
    i = 12
    fmt = None
    while i + 8 <= len(b):
        kind, size = b[i:i + 4], struct.unpack("<I", b[i + 4:i + 8])[0]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", b[i + 8:i + 24])
        if kind == b"data":
            if fmt is None:
                raise ValueError(f"{path}: data before format")
            tag, channels, rate, _, align, bits = fmt
            return WavInfo(len(b), i + 8, tag, channels, rate, bits, size, size / (rate * align))
        i += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def png_info(path):
    b = open(path, "rb").read()
    if b[:8] != b"\x89PNG\r\n\x1a\n" or b[12:16] != b"IHDR":
        raise ValueError(f"{path}: not a PNG file")
    w, h, depth, colour = struct.unpack(">IIBB", b[16:26])
    return PngInfo(len(b), w, h, depth, colour)


def check_all(out):
    problems = []
    def expect(what, got, want):
        if got != want:
            problems.append(f"{what}: {got!r}, expected {want!r}")
    p = png_info(os.path.join(out, "icons/velmoa-logo.png"))
    expect("logo size", (p.width, p.height), (128, 128))
    expect("logo format", (p.bit_depth, p.colour_type), (8, 6))
    w = wav_info(os.path.join(out, "audio/forest.wav"))
    expect("forest format", (w.format, w.channels, w.rate, w.bits), (1, 2, 44100, 16))
    expect("forest sample bytes", w.data_size, 26_734_712)
    expect("forest file size", w.size, 26_734_758)
    o = mp3_info(os.path.join(out, "audio/ocean.mp3"))
    expect("ocean format", (o.rates, o.bitrates, o.modes, o.tag_size), ({48000}, {256}, {"joint stereo"}, 0))
    expect("ocean frames", o.frames, 2967)
    expect("ocean size", o.size, 2_278_656)
    s = mp3_info(os.path.join(out, "audio/serene.mp3"))
    expect("serene format", (s.rates, s.bitrates, s.modes, s.tag_size), ({44100}, {256}, {"stereo"}, 45))
    expect("serene frames", s.frames, 4364)
    expect("serene size", s.size, 3_647_991)
    return problems
