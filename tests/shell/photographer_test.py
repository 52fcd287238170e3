#!/usr/bin/python3
"""The window as a photographer finds it, under Xvfb: a stored OpenCL device that is missing at
the next start (a message names the one used), the window drawn at once with empty caches and the
progress window naming the photograph and, with no programs compiled into the bundle, saying
that the network is being prepared, the strength slider's double-click, the window at
420 x 320, a quick Ctrl+Q, the About message over the start screen, and the close box over
unsaved brush work (a question first).

Started by CTest inside xvfb-run with POCL_DEVICES naming two devices; uses window_test.py's
window driver. Screenshots are saved in the work folder to be looked at.
"""
import argparse
import os
import plistlib
import shutil
import subprocess
import sys
import time

from PIL import ImageStat

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test  # noqa: E402
from window_test import (MENU_BAR, Window, check, image_box, mean_difference, wait_until,  # noqa: E402
                         press, xdotool)

SECTION = "Zorvelline Qosh"


def settings(env):
    path = env["ZORVELLINE_SETTINGS_FILE"]
    if not os.path.exists(path):
        return {}
    with open(path, "rb") as f:
        return plistlib.load(f)


def store_device(env, index):
    values = settings(env)
    values[SECTION + "_varneticFlags"] = str(index)
    with open(env["ZORVELLINE_SETTINGS_FILE"], "wb") as f:
        plistlib.dump(values, f)


def fresh_caches(env, work):
    """Every cache empty: ours, the OpenCL compiler's and the GL driver's shader cache."""
    for name in ("tmp", "pocl", "cache"):
        shutil.rmtree(os.path.join(work, name), ignore_errors=True)
        os.makedirs(os.path.join(work, name))
    env["POCL_CACHE_DIR"] = os.path.join(work, "pocl")
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")


def bundle_without_programs(app, work):
    """A copy of the application's bundle without the programs the build compiled into it, as
    a bundle made with -DZV_INSTALL_PROGRAMS=OFF: its first photograph compiles them. Returns the
    copy's executable."""
    contents = os.path.dirname(os.path.dirname(os.path.abspath(app)))
    bundle = os.path.join(work, "without-programs", os.path.basename(os.path.dirname(contents)))
    shutil.rmtree(os.path.dirname(bundle), ignore_errors=True)
    shutil.copytree(os.path.dirname(contents), bundle, symlinks=True,
                    ignore=lambda folder, names: ["programs"] if folder.endswith("Resources")
                    else [])
    return os.path.join(bundle, "Contents", "MacOS", os.path.basename(app))


def says_it_prepares_the_network(view):
    """Whether the progress bar shows a long text ("Preparing the network for this computer
    (n of m)") rather than its percentage: light glyphs spread over most of the bar, sparse
    (text, not the bar's fill). The bar is the lowest row of the progress window, the dark box
    over the dimmed view, at its left."""
    grey = view.convert("L")
    dimmed = abs(grey.getpixel((2, view.height - 3)) - window_test.BACKGROUND) > 3
    modal = grey.point(lambda v: 255 if v < 40 else 0).getbbox()
    if not dimmed or modal is None or modal[2] - modal[0] > view.width * 0.8:
        return False
    left, top, right, bottom = modal
    bar = grey.crop((left, (top + bottom) // 2, min(right, left + 420), bottom))
    light = bar.point(lambda v: 255 if v > 150 else 0)
    box = light.getbbox()
    if box is None:
        return False
    return box[2] - box[0] > 250 and ImageStat.Stat(light.crop(box)).mean[0] / 255 < 0.5


def start_mapped_at_once_with_a_missing_device(args, env, work, dusty):
    """Empty caches, no programs compiled into the bundle and a stored device beyond the two there
    are: the window maps at once, the progress window says that the network is prepared while the
    programs compile, the photograph is cleaned on a device that works, a message names it, the
    choice is repaired."""
    fresh_caches(env, work)
    store_device(env, 7)
    app = bundle_without_programs(args.app, work)
    started = time.time()
    window = Window([app, dusty], env, work, "missing-device")
    mapped = time.time() - started
    # A figure to read, not a timed check (speed targets live in the benchmarks).
    print("     the window is mapped %.2f s after the start (empty caches)" % mapped, flush=True)
    # The window may map a moment before its first frame is presented: the first frame shown is
    # the one looked at.
    early = window.shot()
    while ImageStat.Stat(early.convert("L")).extrema[0][1] == 0 and time.time() < started + 120:
        time.sleep(0.05)
        early = window.shot()
    early.save(os.path.join(work, "missing-device-opening.png"))
    print("     the first frame is shown %.2f s after the start" % (time.time() - started),
          flush=True)
    check(ImageStat.Stat(early.convert("L")).mean[0] > window_test.BACKGROUND,
          "something is drawn before the photograph is processed (the start screen or the "
          "progress window)")
    # The message naming the device used, above the bottom centre while the photograph opens.
    toast = None
    deadline = time.time() + 20
    while toast is None and time.time() < deadline:
        view = window.shot()
        area = view.crop((window.width // 2 - 250, window.height - MENU_BAR - 200,
                          window.width // 2 + 250, window.height - MENU_BAR - 40)).convert("L")
        if ImageStat.Stat(area).extrema[0][1] > 150:
            toast = view
        time.sleep(0.1)
    if toast is not None:
        toast.save(os.path.join(work, "missing-device-toast.png"))
    check(toast is not None, "a message names the device used")
    preparing = wait_until(lambda: (lambda view: view if says_it_prepares_the_network(view)
                                    else None)(window.shot()), limit=60, step=0.1)
    if preparing is not None:
        preparing.save(os.path.join(work, "missing-device-preparing.png"))
    check(preparing is not None,
          "the progress window says that the network is prepared for this computer")
    check(window.wait_processed(limit=600), "the photograph is processed")
    view = window.shot("missing-device")
    box = image_box(view)
    check(box is not None and box[2] - box[0] > 300, "the cleaned photograph is shown: %s" % (box,))
    check(mean_difference(early, view) > 5,
          "the first frame shown is not yet the cleaned photograph: %.1f apart"
          % mean_difference(early, view))
    stored = settings(env).get(SECTION + "_varneticFlags")
    check(stored == "0", "the stored device becomes the one used: %r" % stored)
    log = open(os.path.join(work, "missing-device.log")).read()
    check("All devices failed" not in log, "no device failure on the way")
    # The OpenCL menu lists the two devices there are (the screenshot shows them).
    xdotool("mousemove", window.x + 150, window.y + 12)
    closed_menu = window_test.grab_screen((window.x, window.y, window.width, 200))
    press()
    wait_until(lambda: mean_difference(window_test.grab_screen(
        (window.x, window.y, window.width, 200)), closed_menu) > 1, limit=10)
    time.sleep(0.3)
    menu = window_test.grab_screen((window.x, window.y, window.width, 200))
    menu.save(os.path.join(work, "missing-device-menu.png"))
    xdotool("key", "Escape")
    time.sleep(0.3)
    return window, view


def slider_double_click(window, before):
    """Drag the strength to the left, then a double-click on the slider restores 100 (the slider
    row looks as it did at 100 before the drag)."""
    y = 26
    right = window.width / 2 + 150
    window.move(right, y)
    xdotool("mousedown", 1)
    for step in range(1, 8):
        window.move(right - 40 * step, y)
    xdotool("mouseup", 1)
    window.move(window.width / 2 - 300, y)  # off the slider: no hover colour in the shots
    row = (int(window.width / 2 - 200), 14, int(window.width / 2 + 200), 44)
    wait_until(lambda: mean_difference(window.shot().crop(row), before.crop(row)) > 2.0, limit=10)
    dragged = window.settle(quiet=0.5)
    window.shot("blend-dragged")
    moved = mean_difference(dragged.crop(row), before.crop(row))
    # The GUI sees two presses as a double-click only when a frame falls between them and the
    # second comes within its double-click time: on a slow machine (a sanitizer build on two busy
    # processors) a frame can outlast the gap, so the double-click is given up to three times.
    for attempt in range(1, 4):
        window.move(right - 40 * 7, y)
        xdotool("click", "--repeat", "2", "--delay", "150", 1)
        time.sleep(1.0)
        window.move(window.width / 2 - 300, y)
        restored = window.shot("blend-restored")
        back = mean_difference(restored.crop(row), before.crop(row))
        if back < 0.5:
            break
    check(moved > 2.0 and back < 0.5,
          "a double-click on the slider restores 100: the slider row differs by %.2f after the "
          "drag and by %.2f after the double-click (attempt %d)" % (moved, back, attempt))


def narrow_window(window):
    xdotool("windowsize", window.id, 420, 320 + MENU_BAR)
    time.sleep(1.5)
    window.width, window.height = 420, 320 + MENU_BAR
    window.shot("narrow-420x320")


def commonest(image):
    """The colour most pixels of the image have (a background under some text)."""
    return max(image.getcolors(image.width * image.height))[1]


def about_over_the_start_screen(args, env, work):
    """Without a photograph: the About message over the start screen hides what lies under it
    (the Select Image button does not show through)."""
    window = Window([args.app], env, work, "start-screen")
    start = window.settle()
    window.shot("start-screen")
    window.move(45, 26)
    press()
    wait_until(lambda: mean_difference(window.shot(), start) > 3, limit=10)
    window.move(window.width - 20, 200)  # off the message
    about = window.settle()
    window.shot("about")
    # Where the message covers the button, its background is what it is beside the button (an
    # opaque message), not the button's colour nor a mix of the two.
    button, beside = (383, 362, 517, 390), (250, 362, 380, 390)
    covered, plain, message = (commonest(about.crop(button)), commonest(start.crop(button)),
                               commonest(about.crop(beside)))
    check(covered == message and covered != plain,
          "the About message hides the Select Image button: %s over it, %s beside it, %s "
          "without the message" % (covered, message, plain))
    window.close_box()
    check(window.wait_exit() == 0, "the close box ends the application on the start screen")


def quick_control_q(window):
    """Control and Q pressed and released within one frame end the application."""
    xdotool("windowfocus", window.id)
    xdotool("keydown", "ctrl", "keydown", "q", "keyup", "q", "keyup", "ctrl")
    code = window.wait_exit(20)
    check(code == 0, "a quick Ctrl+Q ends the application (exit status %s)" % code)


def close_over_brush_work(args, env, work, dusty):
    """An eraser stroke that no save holds: the close box asks first (the window stays, the
    question shows), Escape keeps editing, and " Close Without Saving " ends the application."""
    window = Window([args.app, dusty], env, work, "close-question")
    eraser = lambda: window.shot().crop((8, 124, 37, 153))  # the eraser's button
    stroke_band = (290, 285, 510, 315)  # around the stroke drawn below
    unchosen, stroke_shown, before = None, False, None
    # A stroke drawn while a modal is up (a run starting under a sanitizer on a loaded machine)
    # is not brush work: the stroke is drawn again until the view shows it.
    for attempt in range(3):
        check(window.wait_processed(photograph=True), "the photograph is processed")
        if unchosen is None:
            unchosen = eraser()
        if mean_difference(eraser(), unchosen) <= 3:
            window.move(22, 138)
            press()
            wait_until(lambda: mean_difference(eraser(), unchosen) > 3)
        window.move(600, 690)
        unstroked = window.settle(quiet=0.8).crop(stroke_band)
        window.move(300, 300)
        xdotool("mousedown", 1)
        for step in range(1, 11):
            window.move(300 + 20 * step, 300)
        xdotool("mouseup", 1)
        window.move(600, 690)
        before = window.settle(quiet=0.8)
        stroke_shown = mean_difference(before.crop(stroke_band), unstroked) > 8
        if stroke_shown:
            break
    check(mean_difference(eraser(), unchosen) > 3, "the eraser is chosen")
    check(stroke_shown, "the eraser stroke shows in the view")

    def asking():
        """The question over the view: the application still runs, the view dimmed (a window
        being closed shows black)."""
        view = window.shot()
        alive = window.process.poll() is None
        drawn = ImageStat.Stat(view.convert("L")).mean[0] > window_test.BACKGROUND
        return view if alive and drawn and mean_difference(view, before) > 3 else None

    window.close_box()
    asked = wait_until(asking)
    if asked:
        asked.save(os.path.join(work, "close-question-asked.png"))
    check(asked is not None, "the close box over unsaved brush work asks first (the window stays)")
    if asked is None:
        return
    xdotool("windowfocus", window.id)
    xdotool("key", "Escape")
    kept = wait_until(lambda: window.process.poll() is None and
                      mean_difference(window.shot(), before) < 1)
    check(kept, "Escape keeps editing")
    window.close_box()
    check(wait_until(asking) is not None, "the close box asks again")
    window.move(330, 392)  # " Close Without Saving ", the question's first button
    press()
    code = window.wait_exit()
    check(code == 0, "\" Close Without Saving \" ends the application (exit status %s)" % code)


def main():
    parser = argparse.ArgumentParser()
    for name in ("app", "photo", "dust-tool", "work"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    work = args.work
    os.makedirs(work, exist_ok=True)
    env = window_test.application_environment(work)
    dusty = os.path.join(work, "dusty.png")
    subprocess.run(["/usr/bin/python3", args.dust_tool, args.photo, dusty], check=True)

    window, view = start_mapped_at_once_with_a_missing_device(args, env, work, dusty)
    slider_double_click(window, view)
    narrow_window(window)
    quick_control_q(window)
    about_over_the_start_screen(args, env, work)
    close_over_brush_work(args, env, work, dusty)
    failed = len(window_test.failures)
    print("%d passed, %d failed" % (0 if failed else 1, 1 if failed else 0))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
