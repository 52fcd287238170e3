#!/usr/bin/python3
"""Writes a dusty copy of a photograph: soft dark and bright specks and a few short fibres.

Used by scripts/run.sh to give the main job a photograph to clean. Seeded, so every run writes
the same file.

usage: make_dusty_photo.py SOURCE DESTINATION [--scale N]
"""
import argparse
import math
import random

from PIL import Image, ImageDraw, ImageFilter


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("destination")
    parser.add_argument("--scale", type=int, default=3, help="enlarge the photograph N times first")
    args = parser.parse_args()

    photo = Image.open(args.source).convert("RGB")
    if args.scale > 1:
        photo = photo.resize((photo.width * args.scale, photo.height * args.scale), Image.BICUBIC)

    rng = random.Random(7)
    dirt = Image.new("L", photo.size, 0)  # how strongly each pixel is covered
    colour = Image.new("L", photo.size, 0)  # 0: dark speck, 255: bright speck
    draw_dirt, draw_colour = ImageDraw.Draw(dirt), ImageDraw.Draw(colour)
    for _ in range(photo.width * photo.height // 4000):
        x, y = rng.uniform(0, photo.width), rng.uniform(0, photo.height)
        radius = rng.uniform(0.8, 3.0)
        opacity = rng.randint(150, 255)
        box = (x - radius, y - radius, x + radius, y + radius)
        draw_dirt.ellipse(box, fill=opacity)
        draw_colour.ellipse(box, fill=255 if rng.random() < 0.25 else 0)
    for _ in range(max(1, photo.width * photo.height // 60000)):
        x, y = rng.uniform(0, photo.width), rng.uniform(0, photo.height)
        angle, length = rng.uniform(0, math.pi), rng.uniform(8, 25)
        end = (x + length * math.cos(angle), y + length * math.sin(angle))
        draw_dirt.line([(x, y), end], fill=200, width=1)
    dirt = dirt.filter(ImageFilter.GaussianBlur(0.6))

    dark = Image.new("RGB", photo.size, (20, 18, 16))
    bright = Image.new("RGB", photo.size, (240, 240, 235))
    specks = Image.composite(bright, dark, colour)
    Image.composite(specks, photo, dirt).save(args.destination)


if __name__ == "__main__":
    main()
