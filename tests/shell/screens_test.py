#!/usr/bin/python3
"""The application's screens in a real window under Xvfb: the mask brush, About, Save As, a batch,
a batch whose dirt size changes during the run.

Started by CTest inside xvfb-run, beside window_test.py whose window driver it uses. Each state is
checked on a screenshot (saved in the work folder to be looked at).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import time

import numpy
from PIL import Image, ImageChops, ImageCms, ImageStat

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test  # noqa: E402
from window_test import (MENU_BAR, Window, check, image_box, mean_difference, press, wait_until,  # noqa: E402
                         xdotool)

# Points of the engine's view (900 x 720 below the menu bar).
ABOUT = (45, 700)
ERASER = (22, 138)
SAVE_AS = (766, 700)
STROKE_ROW = 330
SELECT_IMAGE = (450, 376)      # the start screen's button
START_PROCESSING = (618, 226)  # beside "Choose a photo to adjust the settings or"
PROGRESS_COARSE = (590, 385)   # "Coarse dirt" in the progress window of a batch run
START_OVER = (269, 438)        # " Start over again " in the question after a dirt-size change


def difference_box(a, b, threshold=6):
    diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v > threshold else 0)
    return diff.getbbox()


def click(window, point, pause=0.6):
    window.move(*point)
    press()
    time.sleep(pause)


def about(window, before):
    def message_box():
        box = difference_box(window.shot(), before)
        return box if box is not None and box[3] - box[1] > 40 else None

    click(window, ABOUT, 0.3)
    box = wait_until(message_box)
    window.shot("about")
    check(box is not None, "About shows its message: %s" % (difference_box(window.shot(), before),))
    if box is None:
        return
    # A message closes when clicked.
    click(window, ((box[0] + box[2]) / 2, (box[1] + box[3]) / 2), 0.3)
    # (The message itself stays a minute: what closes it within the wait is the click.)
    closed = wait_until(lambda: difference_box(window.shot(), before) is None, limit=15)
    window.shot("about-closed")
    check(closed, "clicking the About message closes it")


def brush_stroke(window, photo_box):
    """The mask starts full (the whole retouch shows); the eraser takes it back along a stroke."""
    click(window, ERASER, 0.3)
    window.move(photo_box[0] + 10, 600)  # off the stroke: the brush outline stays away from it
    before = window.settle(quiet=0.8)
    window.shot("brush-before")
    left, right = photo_box[0] + 60, photo_box[2] - 60
    window.move(left, STROKE_ROW)
    xdotool("mousedown", 1)
    for step in range(1, 21):
        window.move(left + (right - left) * step / 20, STROKE_ROW)
    xdotool("mouseup", 1)
    window.move(photo_box[0] + 10, 600)
    after = window.settle(quiet=0.8)
    window.shot("brush-after")
    box = difference_box(after, before)
    check(box is not None and box[0] >= left - 60 and box[2] <= right + 60 and
          box[1] >= STROKE_ROW - 60 and box[3] <= STROKE_ROW + 60 and box[2] - box[0] > 200,
          "an eraser stroke changes the result only along the stroke: %s" % (box,))


def quick_stroke(window, photo_box):
    """A stroke whose press, movement and release come between two frames: the eraser takes the
    retouch back from the press point on, not only from where the pointer was at the next frame."""
    window.move(photo_box[0] + 10, 600)
    before = window.settle(quiet=0.8)
    left, right = photo_box[0] + 60, photo_box[2] - 60
    row = STROKE_ROW + 150
    xdotool("mousemove", *window.view(left, row), "mousedown", 1,
            "mousemove", *window.view(right, row), "mouseup", 1)
    window.move(photo_box[0] + 10, 600)
    after = window.settle(quiet=0.8)
    window.shot("brush-quick-stroke")
    box = difference_box(after, before)
    check(box is not None and box[0] <= left + 15 and box[2] >= right - 15 and
          box[1] >= row - 60 and box[3] <= row + 60,
          "a quick stroke is painted from the press point %d to %d: %s" % (left, right, box))


def fill_of_progress_bar(view):
    """The progress bar's fill in a view: (left, top, right, bottom) of the rows holding a long
    run of the fill's light grey, or None."""
    gray = numpy.asarray(view.convert("L")).astype(int)
    light = numpy.abs(gray - 230) <= 8
    rows = [y for y in range(light.shape[0]) if light[y].sum() >= 40]
    best = None
    for y in rows:
        xs = numpy.flatnonzero(light[y])
        # The longest run of consecutive light pixels on the row.
        breaks = numpy.flatnonzero(numpy.diff(xs) != 1)
        starts = numpy.concatenate(([0], breaks + 1))
        ends = numpy.concatenate((breaks, [len(xs) - 1]))
        k = int(numpy.argmax(ends - starts))
        if ends[k] - starts[k] + 1 < 40:
            continue
        left, right = int(xs[starts[k]]), int(xs[ends[k]])
        if best is None:
            best = [left, y, right, y]
        elif abs(left - best[0]) <= 2:
            best = [min(best[0], left), best[1], max(best[2], right), y]
    return tuple(best) if best is not None and best[3] - best[1] >= 10 else None


def progress_text_over_fill(window, limit=120):
    """While a photograph is processed: the percentage stays readable where the fill has passed
    under it (its glyphs dark on the light fill)."""
    deadline = time.time() + limit
    while time.time() < deadline:
        view = window.shot()
        fill = fill_of_progress_bar(view)
        # The bar is 400 points wide and its text centred; past 57 % the fill covers the text.
        if fill is not None and fill[2] - fill[0] >= 230:
            view.save(os.path.join(window.work, "%s-progress-over-fill.png" % window.name))
            middle = fill[0] + 200
            text = view.convert("L").crop((middle - 30, fill[1], middle + 30, fill[3] + 1))
            dark = sum(1 for v in text.getdata() if v < 90)
            check(dark >= 15, "the percentage is readable over the progress bar's fill: %d dark "
                  "pixels of its text over the fill %s" % (dark, fill))
            return
        time.sleep(0.03)
    check(False, "the progress bar's fill is seen past its middle while a large photograph is "
          "processed")


def no_stale_message(window, large, broken):
    """A photograph that cannot be opened says why; once another one opens, the message about
    the first one is gone. The other one is large: its progress bar is looked at on the way."""
    time.sleep(6)  # the message of the last save ("Saved ...") has gone
    window.move(10, 10)
    before = window.settle(quiet=0.8)
    window.drop_files([broken])
    window.wait_processed(limit=60)  # the progress window that named it has closed
    failed = window.settle(quiet=0.8)
    box = difference_box(failed, before)
    window.shot("failed-open")
    check(box is not None and box[1] > 400,
          "a photograph that cannot be opened says why above the bottom: %s" % (box,))
    window.drop_files([large])
    progress_text_over_fill(window)
    check(window.wait_processed(photograph=True), "the next photograph opens and is processed")
    after = window.settle(quiet=0.8)
    window.shot("next-photograph")
    if box is not None:
        # Where the message stood, the view changed as much as when it came: it has gone (the
        # photograph under it is the same picture, larger).
        came = mean_difference(failed.crop(box), before.crop(box))
        went = mean_difference(after.crop(box), failed.crop(box))
        check(went > 0.5 * came, "no message about the photograph that failed stands over the "
              "next one: its place changed by %.1f when it came and by %.1f after" % (came, went))


def save_as(window, work, name):
    target = os.path.join(work, name)
    click(window, SAVE_AS, 0.2)
    xdotool("search", "--sync", "--onlyvisible", "--name", "Save File", "windowfocus", "--sync")
    time.sleep(0.5)
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "20", target)
    time.sleep(0.3)
    xdotool("key", "Return")
    deadline = time.time() + 120
    while time.time() < deadline and not os.path.exists(target):
        time.sleep(0.25)
    window.wait_processed(limit=120)
    window.shot("saved-" + name.replace(".", "-"))
    return target


def batch(args, env, work):
    """Three photographs, one unreadable, chosen together in the open dialog and run as a batch."""
    folder = os.path.join(work, "batch")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    source = Image.open(args.photo).convert("RGB")
    source.crop((0, 0, 128, 96)).save(os.path.join(folder, "a.png"))
    source.crop((128, 96, 256, 192)).save(os.path.join(folder, "c.png"))
    with open(os.path.join(folder, "b.jpg"), "wb") as f:
        f.write(b"\xff\xd8\xff\xe0 this is not a photograph " * 8)

    # This start finds its settings file damaged: it says so once, naming the file, and leaves
    # the file as it is.
    settings = env["ZORVELLINE_SETTINGS_FILE"]
    kept = open(settings, "rb").read() if os.path.exists(settings) else None
    damaged = random.Random(44).randbytes(3000)
    with open(settings, "wb") as f:
        f.write(damaged)
    window = Window([args.app], env, work, "batch")
    window.settle()
    area = (window.width // 2 - 250, window.height - MENU_BAR - 200,
            window.width // 2 + 250, window.height - MENU_BAR - 40)
    said = wait_until(lambda: ImageStat.Stat(window.shot().crop(area).convert("L")).extrema[0][1]
                      > 150, limit=20)
    window.shot("damaged-settings")
    check(said, "a damaged settings file is said at the start")
    click(window, SELECT_IMAGE, 0.2)
    xdotool("search", "--sync", "--onlyvisible", "--name", "Open Files", "windowfocus", "--sync")
    time.sleep(0.8)
    # The location bar goes to the folder; the file list then has the focus: select all, open.
    xdotool("key", "ctrl+l")
    xdotool("type", "--delay", "20", folder + "/")
    time.sleep(0.3)
    xdotool("key", "Return")
    time.sleep(1.0)
    xdotool("key", "ctrl+a")
    time.sleep(0.3)
    xdotool("key", "Return")
    listed = window.settle()
    window.shot("batch-listed")
    click(window, START_PROCESSING, 1.0)
    check(window.wait_processed(limit=300), "the batch run ends and its progress window closes")
    done = window.settle()
    window.shot("batch-done")
    retouched = os.path.join(folder, "Retouched")
    written = sorted(os.listdir(retouched)) if os.path.isdir(retouched) else []
    check(written == ["a_retouched.png", "c_retouched.png"],
          "the batch writes the two readable photographs to Retouched: %s" % written)
    check(difference_box(done, listed) is not None, "the list shows the run's outcome")
    window.close_box()
    check(window.wait_exit() == 0, "the close box ends the application after a batch")
    check(open(settings, "rb").read() == damaged, "the damaged settings file is left as it was")
    if kept is None:
        os.remove(settings)
    else:
        with open(settings, "wb") as f:
            f.write(kept)


def batch_dirt_size_change(args, env, work, dusty):
    """A dirt-size change during a batch run stops it without a failure and asks; " Start over
    again " then cleans every photograph of the list at the new size, replacing the result the
    list wrote at the old one."""
    folder = os.path.join(work, "batch-size")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    names = ["p%d.png" % i for i in range(12)]  # enough left to run when the change lands
    for name in names:
        shutil.copy(dusty, os.path.join(folder, name))
    outputs = [os.path.join(folder, "Retouched", n.replace(".png", "_retouched.png"))
               for n in names]

    window = Window([args.app], env, work, "batch-size")
    window.settle()
    window.drop_files([os.path.join(folder, n) for n in names])
    window.settle()
    click(window, START_PROCESSING, 0.0)
    deadline = time.time() + 300
    while not os.path.exists(outputs[0]) and time.time() < deadline:
        time.sleep(0.05)
    time.sleep(0.2)  # the written result reaches its name
    at_fine = open(outputs[0], "rb").read() if os.path.exists(outputs[0]) else b""
    changed_at = time.time()
    # While the second or third photograph is under way (each takes about a third of a second
    # here): the click is short and given a few times, so that one lands while the run still
    # goes; once the question asks, the spot lies below it and a click there does nothing.
    window.move(*PROGRESS_COARSE)
    for _ in range(5):
        press(hold=0.08)
        time.sleep(0.3)
    window.settle()
    window.shot("batch-question")  # the question, and no message of a failure (look at it)
    written = [os.path.exists(o) for o in outputs]
    check(at_fine and not all(written),
          "the dirt size changes during the run: written before the change %s" % written)
    click(window, START_OVER, 0.5)
    check(window.wait_processed(limit=300), "the run started over ends")
    window.shot("batch-started-over")
    again = [os.path.getmtime(o) if os.path.exists(o) else 0 for o in outputs]
    check(all(t > changed_at for t in again),
          "starting over cleans every photograph again: %s" % [round(t - changed_at, 1)
                                                              for t in again])
    at_coarse = open(outputs[0], "rb").read() if os.path.exists(outputs[0]) else b""
    check(at_coarse and at_coarse != at_fine,
          "the result written at the old dirt size is replaced by one at the new size")
    window.close_box()
    check(window.wait_exit() == 0, "the close box ends the application after the batch")


def stamp(what, since=[time.time()]):
    print("     %5.1f s  %s" % (time.time() - since[0], what), flush=True)


def main():
    parser = argparse.ArgumentParser()
    for name in ("app", "photo", "dust-tool", "work"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    work = args.work
    os.makedirs(work, exist_ok=True)
    env = window_test.application_environment(work)
    env["HOME"] = work  # GTK's recent files and settings stay in the work folder
    env["XDG_DATA_HOME"] = os.path.join(work, "data")
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    for name in ("data", "config"):
        os.makedirs(os.path.join(work, name), exist_ok=True)
    for name in ("out.png", "out.tif"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))

    # A small dusty TIFF with an ICC profile of its own.
    dusty = os.path.join(work, "dusty.png")
    subprocess.run(["/usr/bin/python3", args.dust_tool, args.photo, dusty, "--scale", "1"],
                   check=True)
    # Photographs of the batch whose run the dirt-size change interrupts: large enough that a
    # run takes a while.
    subprocess.run(["/usr/bin/python3", args.dust_tool, args.photo,
                    os.path.join(work, "dusty-large.png")], check=True)
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    photo = os.path.join(work, "photo.tif")
    Image.open(dusty).save(photo, icc_profile=profile)

    window = Window([args.app, photo], env, work, "screens")
    check(window.wait_processed(photograph=True), "processing ends and its progress window closes")
    result = window.settle()
    window.shot("result")
    box = image_box(result)
    check(box is not None, "the photograph is shown: %s" % (box,))
    stamp("processed")
    about(window, result)
    stamp("about")
    if box is not None:
        brush_stroke(window, box)
        quick_stroke(window, box)

    stamp("stroke")
    png = save_as(window, work, "out.png")
    stamp("png")
    tif = save_as(window, work, "out.tif")
    stamp("tif")
    source = Image.open(photo)
    for path, format in ((png, "PNG"), (tif, "TIFF")):
        written = Image.open(path) if os.path.exists(path) else None
        check(written is not None and written.format == format and written.size == source.size,
              "Save As writes %s: %s" % (os.path.basename(path),
                                         written and (written.format, written.size)))
    written_profile = Image.open(tif).info.get("icc_profile") if os.path.exists(tif) else None
    check(written_profile == profile, "the TIFF keeps the source's ICC profile")
    broken = os.path.join(work, "broken.jpg")
    with open(broken, "wb") as f:
        f.write(b"\xff\xd8\xff\xe0 this is not a photograph " * 8)
    # The same picture, large enough that its progress shows for a while on two processors.
    large = os.path.join(work, "large.png")
    Image.open(dusty).resize((2048, 1536), Image.BICUBIC).save(large)
    no_stale_message(window, large, broken)
    stamp("a failed open, then the next photograph")

    window.close_box()
    code = window.wait_exit()
    check(code == 0, "the close box ends the application (exit status %s)" % code)
    stamp("closed")
    batch(args, env, work)
    stamp("batch")
    batch_dirt_size_change(args, env, work, os.path.join(work, "dusty-large.png"))
    stamp("batch with a dirt-size change")
    print("%d failed" % len(window_test.failures))
    return 1 if window_test.failures else 0


if __name__ == "__main__":
    sys.exit(main())
