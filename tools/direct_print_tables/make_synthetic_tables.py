#!/usr/bin/env python3
"""Writes the synthetic Direct Print profile's two error-diffusion table assets at their full sizes
and pins their digests in the profile. Deterministic: the same files every run.

Usage: tools/direct_print_tables/make_synthetic_tables.py tests/data/direct_print_profiles/synthetic_dtf.json
"""

import hashlib
import json
import pathlib
import struct
import sys

INT32_MIN = -2147483648
INT32_MAX = 2147483647


class Lcg:
    def __init__(self, seed):
        self.state = seed

    def next(self, low, high):
        self.state = (self.state * 1103515245 + 12345) % (1 << 31)
        return low + (self.state >> 8) % (high - low + 1)


def family(names, seed_entries, low_entries, seed):
    rng = Lcg(seed)
    tables = []
    tables.append((names[0], [rng.next(-600, 600) for _ in range(seed_entries)]))  # init_a: starting error
    tables.append((names[1], [rng.next(-300, 300) for _ in range(seed_entries)]))  # init_b: threshold term
    tables.append((names[2], [rng.next(200, 2000) for _ in range(256)]))  # short_adjust
    tables.append((names[3], [rng.next(2, 12) for _ in range(256)]))  # short_run
    tables.append((names[4], [rng.next(-400, 400) for _ in range(100)]))  # split_100
    tables.append((names[5], [rng.next(380, 460) for _ in range(256)]))  # first high weight
    tables.append((names[6], [rng.next(260, 330) for _ in range(256)]))  # second high weight
    tables.append((names[7], [rng.next(380, 460) for _ in range(low_entries)]))  # first low weight
    tables.append((names[8], [rng.next(260, 330) for _ in range(low_entries)]))  # second low weight
    # Both 32-bit extremes sit in tables the diffusion reads, so the wrap-around arithmetic is
    # exercised by every run over the profile.
    tables[0][1][200 * (seed_entries // (348 if seed_entries == 44544 else 265)) + 0] = INT32_MIN
    tables[0][1][200 * (seed_entries // (348 if seed_entries == 44544 else 265)) + 1] = INT32_MAX
    tables[4][1][50] = INT32_MAX
    tables[4][1][51] = INT32_MIN
    return tables


def pack(values):
    return struct.pack("<%di" % len(values), *values)


def declaration(old, tables, data):
    return {
        "format": old["format"],
        "relative_path": old["relative_path"],
        "sha256": hashlib.sha256(data).hexdigest(),
        "tables": [
            {"name": name, "int32_count": len(values), "sha256": hashlib.sha256(pack(values)).hexdigest()}
            for name, values in tables
        ],
    }


def replace_object(text, key, value):
    start = text.index('"%s": {' % key)
    line_start = text.rindex("\n", 0, start) + 1
    indent = start - line_start
    depth = 0
    at = text.index("{", start)
    for end in range(at, len(text)):
        if text[end] == "{":
            depth += 1
        elif text[end] == "}":
            depth -= 1
            if depth == 0:
                break
    body = json.dumps(value, indent=2).replace("\n", "\n" + " " * indent)
    return text[:at] + body + text[end + 1:]


def main():
    profile = pathlib.Path(sys.argv[1])
    text = profile.read_text()
    root = json.loads(text)
    c2 = family(["init_a", "init_b", "short_adjust", "short_run", "split_100", "high_side", "high_vertical",
                 "low_vertical", "low_side"], 44544, 151, 1)
    sa = family(["init_a", "init_b", "short_adjust", "short_run", "split_100", "high_a", "high_b", "low_a",
                 "low_b"], 67840, 151, 2)
    for key, section, tables in (("c2bit3stage_tables", "service_strip", c2), ("strong_a_tables", "eclosion_engine", sa)):
        old = root[section][key]
        data = b"".join(pack(values) for _, values in tables)
        (profile.parent / old["relative_path"]).write_bytes(data)
        text = replace_object(text, key, declaration(old, tables, data))
    profile.write_text(text)


if __name__ == "__main__":
    main()
