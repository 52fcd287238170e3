#!/usr/bin/env python3
"""Draws the interface pictures of the bundle (icons, header, hand cursors, application icon).

    /usr/bin/python3 tools/resources/draw_pictures.py [OUTPUT_FOLDER]   (default: resources/)

Every picture is drawn four times larger and reduced, which smooths its edges. Icons are 48 x 48
pixels (24 points on a screen of double density), light line art on transparency, so they read on
the dark theme's buttons.
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

SCALE = 4
INK = (230, 230, 230, 255)
FONT = "/usr/share/fonts/truetype/quicksand/Quicksand-Regular.ttf"


def canvas(width, height):
    image = Image.new("RGBA", (width * SCALE, height * SCALE), (0, 0, 0, 0))
    return image, ImageDraw.Draw(image)


def s(*values):
    """Design units (pixels of the final picture) to canvas pixels."""
    return [v * SCALE for v in values]


def finish(image, width, height, path):
    image.resize((width, height), Image.LANCZOS).save(path)


def icon_zoom(path):
    image, d = canvas(48, 48)
    d.ellipse(s(7, 7, 31, 31), outline=INK, width=4 * SCALE)
    d.line(s(28, 28, 41, 41), fill=INK, width=6 * SCALE)
    finish(image, 48, 48, path)


def icon_brush(path):
    image, d = canvas(48, 48)
    d.line(s(40, 8, 22, 26), fill=INK, width=4 * SCALE)  # handle
    d.polygon(s(21, 23, 25, 27, 16, 40, 7, 42, 9, 33), fill=INK)  # bristles
    finish(image, 48, 48, path)


def icon_eraser(path):
    image, d = canvas(48, 48)
    d.polygon(s(26, 8, 42, 24, 24, 42, 8, 26), outline=INK, width=3 * SCALE)
    d.polygon(s(8, 26, 17, 17, 33, 33, 24, 42), fill=INK)
    d.line(s(8, 43, 42, 43), fill=INK, width=2 * SCALE)
    finish(image, 48, 48, path)


def icon_swap(path):
    image, d = canvas(48, 48)
    d.ellipse(s(8, 8, 40, 40), outline=INK, width=3 * SCALE)
    d.pieslice(s(8, 8, 40, 40), 90, 270, fill=INK)
    finish(image, 48, 48, path)


def icon_delete(path):
    image, d = canvas(48, 48)
    d.line(s(13, 13, 35, 35), fill=INK, width=5 * SCALE)
    d.line(s(35, 13, 13, 35), fill=INK, width=5 * SCALE)
    finish(image, 48, 48, path)


def icon_dirt(path, radius, count, seed):
    """Specks of one size: few large ones for coarse dirt, many small ones for fine dirt."""
    image, d = canvas(48, 48)
    state = seed
    placed = []
    while len(placed) < count:
        state = (state * 1103515245 + 12345) % (1 << 31)
        x = 6 + radius + (state % 1000) / 1000 * (36 - 2 * radius)
        state = (state * 1103515245 + 12345) % (1 << 31)
        y = 6 + radius + (state % 1000) / 1000 * (36 - 2 * radius)
        if all(math.hypot(x - px, y - py) > 2 * radius + 2 for px, py in placed):
            placed.append((x, y))
    for x, y in placed:
        d.ellipse(s(x - radius, y - radius, x + radius, y + radius), fill=INK)
    finish(image, 48, 48, path)


def header(path):
    width, height = 480, 120
    image, d = canvas(width, height)
    for y in range(height * SCALE):
        t = y / (height * SCALE)
        colour = (int(18 + 20 * t), int(60 + 40 * t), int(120 + 60 * t), 255)
        d.line([(0, y), (width * SCALE, y)], fill=colour)
    # A lens sweeping specks off a photograph.
    d.rounded_rectangle(s(24, 22, 124, 98), radius=6 * SCALE, fill=(200, 205, 210, 255))
    for x, y, r in ((44, 40, 3), (70, 76, 2), (100, 46, 4), (58, 58, 1.5), (110, 84, 2)):
        d.ellipse(s(x - r, y - r, x + r, y + r), fill=(40, 40, 40, 255))
    d.ellipse(s(80, 30, 136, 86), outline=(245, 245, 245, 255), width=5 * SCALE)
    d.line(s(130, 80, 150, 100), fill=(245, 245, 245, 255), width=8 * SCALE)
    font = ImageFont.truetype(FONT, 40 * SCALE)
    d.text(s(170, 36), "Zorvelline Qosh", font=font, fill=(250, 250, 250, 255))
    finish(image, width, height, path)


def hand(path, closed):
    """A 32 x 32 hand cursor: white with a dark outline, fingers spread or curled."""
    size = 32
    image, d = canvas(size, size)
    outline = (20, 20, 20, 255)
    white = (255, 255, 255, 255)
    layers = ((outline, 1.6), (white, 0.0))
    for colour, grow in layers:
        g = grow
        d.rounded_rectangle(s(8 - g, 14 - g, 25 + g, 29 + g), radius=5 * SCALE, fill=colour)
        if closed:
            for x in (9, 13, 17, 21):
                d.rounded_rectangle(s(x - g, 11 - g, x + 4 + g, 17 + g), radius=2 * SCALE,
                                    fill=colour)
        else:
            for x, top in ((8, 6), (12.5, 3), (17, 4), (21.5, 7)):
                d.rounded_rectangle(s(x - g, top - g, x + 3.5 + g, 18 + g), radius=1.75 * SCALE,
                                    fill=colour)
            d.polygon(s(8 - g, 22, 2 - g, 14 - g, 5 + g, 12 - g, 11 + g, 18), fill=colour)  # thumb
    finish(image, size, size, path)


def application_icon(path):
    size = 256
    image, d = canvas(size, size)
    d.rounded_rectangle(s(8, 8, 248, 248), radius=48 * SCALE, fill=(23, 99, 219, 255))
    d.rounded_rectangle(s(40, 56, 200, 184), radius=10 * SCALE, fill=(215, 220, 226, 255))
    for x, y, r in ((70, 90, 6), (110, 150, 4), (170, 80, 7), (90, 120, 3), (180, 160, 4)):
        d.ellipse(s(x - r, y - r, x + r, y + r), fill=(45, 45, 45, 255))
    d.ellipse(s(120, 96, 208, 184), outline=(250, 250, 250, 255), width=12 * SCALE)
    d.line(s(196, 172, 232, 208), fill=(250, 250, 250, 255), width=18 * SCALE)
    finish(image, size, size, path)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources")
    os.makedirs(out, exist_ok=True)
    target = lambda name: os.path.join(out, name + ".png")
    icon_zoom(target("zoom"))
    icon_brush(target("brush"))
    icon_eraser(target("eraser"))
    icon_swap(target("swap"))
    icon_delete(target("delete"))
    icon_dirt(target("dirt1"), 5.0, 3, 7)
    icon_dirt(target("dirt2"), 3.0, 6, 11)
    icon_dirt(target("dirt3"), 1.6, 14, 5)
    header(target("header"))
    hand(target("HandOpen144"), closed=False)
    hand(target("HandClosed144"), closed=True)
    application_icon(target("zorvelline-qosh"))


if __name__ == "__main__":
    main()
