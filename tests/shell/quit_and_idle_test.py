#!/usr/bin/python3
"""Quitting, idling and messages in the real window under Xvfb: Ctrl+Q while the network runs
(and while the photograph is still read) ends the application within 2 s and the window draws
meanwhile, leaving nothing written; a quick Ctrl+Q (Control let go before Q, as `xdotool key`
sends it) ends ten fresh starts out of ten; an idle window draws nothing until something
happens, and a message still goes away by itself; two photographs that cannot be opened say
which file each message is about; a save says where it was written.

Started by CTest inside xvfb-run; uses window_test.py's window driver. Screenshots are saved in
the work folder to be looked at.
"""
import argparse
import os
import plistlib
import shutil
import subprocess
import sys
import time

import numpy
from PIL import Image, ImageStat
from Xlib import display
from Xlib.ext import damage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test  # noqa: E402
from screens_test import fill_of_progress_bar  # noqa: E402
from window_test import (MENU_BAR, Window, check, mean_difference, press, wait_until,  # noqa: E402
                         xdotool)

SECTION = "Zorvelline Qosh"
SAVE = (688, 700)  # " Save " in the bottom bar of a 900-point view


class DrawCounter:
    """Counts what is drawn into a window's area of the screen (the X server's damage reports):
    every frame the application presents is drawn there, changed or not. The reports are taken
    on the root window, which sees what its children draw whichever way the GL driver draws."""

    def __init__(self, window):
        self.display = display.Display()
        # The extension answers a client only once it has asked for its version.
        self.display.damage_query_version()
        self.damage = self.display.screen().root.damage_create(
            damage.DamageReportRawRectangles)
        self.area = (window.x, window.y, window.x + window.width, window.y + window.height)
        self.display.sync()

    def count(self):
        """Reports inside the window since the last call."""
        self.display.sync()
        n = 0
        left, top, right, bottom = self.area
        while self.display.pending_events():
            event = self.display.next_event()
            area = getattr(event, "area", None)
            if area is None:
                continue
            if area.x < right and area.x + area.width > left and area.y < bottom and \
                    area.y + area.height > top:
                n += 1
        return n

    def close(self):
        self.display.close()


def store_settings(env, values):
    with open(env["ZORVELLINE_SETTINGS_FILE"], "wb") as f:
        plistlib.dump({SECTION + "_" + k: v for k, v in values.items()}, f)


def focus(window):
    """Gives the window the keyboard and lets it settle: without a window manager a window that
    has just mapped may lose and regain the focus once more, and keys sent meanwhile go to the
    root window."""
    xdotool("windowfocus", "--sync", window.id)
    time.sleep(0.3)


def quit_with_control_q(window):
    """Control held, Q tapped: the way that never was lost. Returns when the keys are sent."""
    focus(window)
    xdotool("keydown", "ctrl", "key", "q", "keyup", "ctrl")
    return time.time()


def written_files(folder):
    found = []
    for root, _, files in os.walk(folder):
        found += [os.path.join(root, f) for f in files]
    return sorted(found)


def quit_during_the_run(args, env, work, large):
    """Ctrl+Q while the network cleans the photograph (one processor for the network, at "Fine
    dirt", so the run lasts): the run stops at its next tile, the window draws until the
    application ends, within 2 s of the key, and nothing is written."""
    store_settings(env, {"resolution": "3"})
    run_env = dict(env, POCL_MAX_PTHREAD_COUNT="1")
    before = written_files(os.path.dirname(large))
    window = Window([args.app, large], run_env, work, "quit-run")
    # The run is under way once the progress window shows a percentage above 0 over the bar.
    running = wait_until(lambda: fill_of_progress_bar(window.shot()) is not None,
                         limit=300, step=0.1)
    check(running, "the network runs on the photograph (the progress bar fills)")
    counter = DrawCounter(window)
    counter.count()
    pressed = quit_with_control_q(window)
    time.sleep(0.05)
    window.shot("stopping")
    code = window.wait_exit(20)
    took = time.time() - pressed
    drawn = counter.count()
    counter.close()
    print("     the application ended %.2f s after Ctrl+Q, %d draws meanwhile" % (took, drawn),
          flush=True)
    check(code == 0 and took < 2.0,
          "Ctrl+Q during the run ends the application within 2 s (exit status %s, %.2f s)"
          % (code, took))
    check(drawn > 0, "the window draws while the run stops (%d draws)" % drawn)
    after = written_files(os.path.dirname(large))
    check(after == before, "nothing is written: %s" % sorted(set(after) - set(before)))
    log = open(os.path.join(work, "quit-run.log")).read()
    check("Failed to process" not in log, "a run stopped on the way out reports no failure")


def quit_while_the_photograph_is_read(args, env, work, large):
    """Ctrl+Q as soon as the window shows, while the photograph is still being opened."""
    store_settings(env, {"resolution": "3"})
    window = Window([args.app, large], env, work, "quit-opening")
    window.shot("quit-opening")
    pressed = quit_with_control_q(window)
    code = window.wait_exit(20)
    took = time.time() - pressed
    check(code == 0 and took < 2.0,
          "Ctrl+Q while the photograph opens ends the application within 2 s (exit status %s, "
          "%.2f s)" % (code, took))


def quick_control_q(args, env, work, starts=10):
    """`xdotool key ctrl+q` sends Control down, Q down, Control up, Q up at once: every fresh
    start ends on it."""
    ended = 0
    for start in range(starts):
        window = Window([args.app], env, work, "quick-q-%d" % start)
        window.settle(quiet=0.5)
        focus(window)
        xdotool("key", "ctrl+q")
        code = window.wait_exit(10)
        ended += 1 if code == 0 else 0
    check(ended == starts, "a quick Ctrl+Q ends the application: %d of %d starts" %
          (ended, starts))


def idle_and_messages(args, env, work, dusty, broken_files):
    store_settings(env, {"resolution": "2"})
    folder = os.path.dirname(dusty)
    shutil.rmtree(os.path.join(folder, "Retouched"), ignore_errors=True)
    window = Window([args.app, dusty], env, work, "idle")
    check(window.wait_processed(photograph=True), "the photograph is processed")
    # The pointer rests over the photograph; nothing moves, animates or runs.
    window.move(450, 300)
    shown = window.settle(quiet=1.0)
    counter = DrawCounter(window)
    time.sleep(0.5)
    counter.count()
    time.sleep(2.0)
    idle = counter.count()
    check(idle == 0, "an idle window draws nothing (%d draws in 2 s)" % idle)
    # Something to show: the pointer over a button lights it up.
    window.move(*SAVE)
    lit = wait_until(lambda: counter.count() > 0, limit=5)
    check(lit, "the pointer over a button draws it lit")
    window.move(450, 300)
    window.settle(quiet=1.0)

    # A save: the progress window, then a message that says where the file went.
    output = os.path.join(folder, "Retouched", "dusty_retouched.png")
    window.move(*SAVE)
    press()
    window.move(450, 300)
    wait_until(lambda: os.path.exists(output), limit=120)
    check(os.path.exists(output), "Save writes %s" % output)
    check(window.wait_processed(limit=120), "the save's progress window closes")
    area = (window.width // 2 - 300, window.height - MENU_BAR - 140,
            window.width // 2 + 340, window.height - MENU_BAR - 40)
    said = window.shot("saved")
    bright = ImageStat.Stat(said.crop(area).convert("L")).extrema[0][1]
    check(bright > 150, "a message says where the photograph was saved")
    # Nothing happens meanwhile, yet the message goes after its 5 s.
    gone = wait_until(lambda: mean_difference(window.shot().crop(area), shown.crop(area)) < 1.0,
                      limit=12, step=0.5)
    window.shot("saved-message-gone")
    check(gone, "the message of the save goes by itself while the window is idle")
    counter.count()
    time.sleep(1.5)
    check(counter.count() == 0, "idle again once the message has gone")
    counter.close()

    # Two photographs that cannot be opened: each message names its file, so they differ.
    for path in broken_files:
        window.drop_files([path])
        window.wait_processed(limit=60)
    failed = window.settle(quiet=1.0)
    failed.save(os.path.join(work, "two-failed-opens.png"))
    toasts = toast_boxes(failed, shown, window)
    check(len(toasts) == 2, "two messages over the photograph: %s" % toasts)
    if len(toasts) == 2:
        first, second = (failed.crop(box).convert("L") for box in toasts)
        width = min(first.width, second.width)
        height = min(first.height, second.height)
        apart = mean_difference(first.crop((0, 0, width, height)),
                                second.crop((0, 0, width, height)))
        check(apart > 3, "the two messages read differently (%.1f apart)" % apart)
    window.close_box()
    check(window.wait_exit() == 0, "the close box ends the application")


def toast_boxes(view, before, window):
    """The messages stacked above the bottom centre: (left, top, right, bottom) of each band of
    rows that changed there since `before`."""
    left, right = window.width // 2 - 380, window.width // 2 + 420
    top, bottom = 100, window.height - MENU_BAR - 40
    now = numpy.asarray(view.convert("L").crop((left, top, right, bottom))).astype(int)
    was = numpy.asarray(before.convert("L").crop((left, top, right, bottom))).astype(int)
    changed = numpy.abs(now - was) > 4
    rows = list(changed.sum(axis=1) >= 8) + [False]
    boxes, start = [], None
    for y, on in enumerate(rows):
        if on and start is None:
            start = y
        elif not on and start is not None:
            if y - start >= 12:
                columns = numpy.flatnonzero(changed[start:y].any(axis=0))
                boxes.append((left + int(columns[0]), top + start, left + int(columns[-1]) + 1,
                              top + y))
            start = None
    return boxes


def main():
    parser = argparse.ArgumentParser()
    for name in ("app", "photo", "dust-tool", "work"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = window_test.application_environment(work)
    photos = os.path.join(work, "photos")
    os.makedirs(photos)
    dusty = os.path.join(photos, "dusty.png")
    subprocess.run(["/usr/bin/python3", args.dust_tool, args.photo, dusty], check=True)
    # A 6-megapixel photograph, for a run that lasts.
    large = os.path.join(photos, "large.jpg")
    Image.open(dusty).convert("RGB").resize((3000, 2000), Image.BICUBIC).save(large, quality=90)
    # Two files that cannot be opened: a JPEG cut short, and text named as a picture.
    data = open(large, "rb").read()
    cut = os.path.join(photos, "cut-short.jpg")
    with open(cut, "wb") as f:
        f.write(data[:len(data) // 3])
    notes = os.path.join(photos, "notes.png")
    with open(notes, "wb") as f:
        f.write(b"a shopping list, not a photograph\n" * 20)

    quit_during_the_run(args, env, work, large)
    quit_while_the_photograph_is_read(args, env, work, large)
    quick_control_q(args, env, work)
    idle_and_messages(args, env, work, dusty, [cut, notes])
    failed = len(window_test.failures)
    print("%d passed, %d failed" % (0 if failed else 1, 1 if failed else 0))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
