#!/usr/bin/env python3
"""Writes the placeholder firmware image F1.26.bin.

The real image comes enciphered from the device's maker and is not in this repository. The
tool never looks inside the image, so any 106,496 bytes serve for building and testing; these
are the output of a fixed xorshift32 generator, so every run writes the same file. Every byte
value occurs, which lets the tests see any byte the transfer could mangle.

    python3 firmware/make-placeholder.py [output]   (default: firmware/F1.26.bin)

Build with a real image instead: cmake -DVELKOR_FIRMWARE_IMAGE=/path/to/image.bin ...
"""

import pathlib
import sys

IMAGE_SIZE = 0x20000 - 0x6000  # device addresses 0x6000 up to 0x20000
SEED = 0x1726F126


def placeholder(size: int, seed: int) -> bytes:
    state = seed
    out = bytearray()
    while len(out) < size:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out.append(state >> 24)
    return bytes(out)


def main() -> None:
    default = pathlib.Path(__file__).with_name("F1.26.bin")
    target = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    image = placeholder(IMAGE_SIZE, SEED)
    if len(set(image)) != 256:
        sys.exit("the generator missed a byte value; choose another seed")
    target.write_bytes(image)


if __name__ == "__main__":
    main()
