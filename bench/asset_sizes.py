#!/usr/bin/env python3
"""The asset table's entries: size as served and as stored, beside the sizes
the table was planned with.

    python3 bench/asset_sizes.py [BUILD_DIR]

Reads BUILD_DIR/asset-report.tsv, which the packer writes on every build.
Files whose names carry a content hash are matched by their pattern.
"""
import os
import re
import sys

# key pattern -> (planned size, planned stored size)
PLANNED = {
    r"/index\.html": (690, 315),
    r"/assets/index-[\w-]{8}\.js": (213_668, 63_642),
    r"/assets/index-[\w-]{8}\.css": (41_217, 7_047),
    r"/icons/velmoa-logo\.png": (9_328, 9_082),
    r"/audio/forest\.wav": (26_734_758, 18_699_272),
    r"/audio/ocean\.mp3": (2_278_656, 2_264_000),
    r"/audio/serene\.mp3": (3_647_991, 3_112_180),
}
FONTS = {
    ("latin", 300): (7_840, 7_844, 10_496, 10_440), ("latin", 400): (7_884, 7_888, 10_532, 10_475),
    ("latin", 500): (7_748, 7_752, 10_372, 10_321), ("latin", 600): (8_000, 8_004, 10_600, 10_536),
    ("latin-ext", 300): (5_524, 5_528, 7_396, 7_337), ("latin-ext", 400): (5_644, 5_648, 7_460, 7_403),
    ("latin-ext", 500): (5_484, 5_488, 7_372, 7_315), ("latin-ext", 600): (5_524, 5_528, 7_432, 7_363),
    ("devanagari", 300): (39_412, 39_416, 52_908, 52_912), ("devanagari", 400): (39_660, 39_664, 52_980, 52_984),
    ("devanagari", 500): (39_084, 39_088, 52_424, 52_428), ("devanagari", 600): (39_292, 39_296, 52_560, 52_564),
}
for (subset, weight), (w2, w2s, w1, w1s) in FONTS.items():
    PLANNED[rf"/assets/poppins-{subset}-{weight}-normal-[\w-]{{8}}\.woff2"] = (w2, w2s)
    PLANNED[rf"/assets/poppins-{subset}-{weight}-normal-[\w-]{{8}}\.woff"] = (w1, w1s)
PLANNED_STORED_TOTAL = 24_648_760


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rows = []
    with open(os.path.join(build, "asset-report.tsv")) as f:
        next(f)
        for line in f:
            key, size, stored = line.rstrip("\n").split("\t")
            rows.append((key, int(size), int(stored)))
    print(f"{'key':56} {'size':>10} {'stored':>10} {'ratio':>6}   {'planned':>10} {'stored':>10}")
    total = 0
    for key, size, stored in rows:
        total += stored
        plan = next((v for k, v in PLANNED.items() if re.fullmatch(k, key)), None)
        p = f"{plan[0]:>10,} {plan[1]:>10,}" if plan else f"{'-':>10} {'-':>10}"
        print(f"{key:56} {size:>10,} {stored:>10,} {stored / size:>6.1%}   {p}")
    print(f"{len(rows)} entries (planned 31), {total:,} bytes stored (planned {PLANNED_STORED_TOTAL:,})")


if __name__ == "__main__":
    main()
