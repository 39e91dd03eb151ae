#!/usr/bin/python3
"""The peer side of the despeckle and batch comparisons: the same operations as ours, in
one process a page, over OpenCV and Pillow (Debian: python3-opencv python3-pil).

  opencv_small_blobs.py [--threshold CUT] [--speck S] [--g4] IN OUT

Reads IN (grey or bilevel TIFF). With --threshold, a sample below CUT becomes black and
any other white (as our fixed threshold). Then every 8-connected black component no more
than S pixels wide and S + 1 lines high is whitened (as our despeckle; S 3 by default),
and the page is written as a bilevel TIFF (Group 4 with --g4, else uncompressed).

OpenCV labels the whole page at once, so this side holds the page and a 32-bit label per
pixel in memory (about 5 bytes a pixel); ours streams.
"""
import argparse

import cv2
import numpy as np
from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threshold", type=int)
    ap.add_argument("--speck", type=int, default=3)
    ap.add_argument("--g4", action="store_true")
    ap.add_argument("inp")
    ap.add_argument("out")
    a = ap.parse_args()
    page = Image.open(a.inp)
    if a.threshold is not None:
        black = np.asarray(page.convert("L")) < a.threshold
    else:
        black = np.asarray(page.convert("L")) < 128
    black = black.view(np.uint8)
    count, labels, stats, _ = cv2.connectedComponentsWithStats(black, connectivity=8, ltype=cv2.CV_32S)
    small = (stats[:, cv2.CC_STAT_WIDTH] <= a.speck) & (stats[:, cv2.CC_STAT_HEIGHT] <= a.speck + 1)
    small[0] = False  # label 0 is the white background
    # Whitened through each small component's own box: a lookup of every pixel's label
    # (small[labels]) takes ten times as long, and the peer should not pay for that.
    white = ~black.view(bool)
    for i in np.flatnonzero(small):
        x, y, w, h = stats[i, :4]
        white[y:y + h, x:x + w] |= labels[y:y + h, x:x + w] == i
    del labels
    Image.fromarray(white).save(a.out, compression="group4" if a.g4 else None)


if __name__ == "__main__":
    main()
