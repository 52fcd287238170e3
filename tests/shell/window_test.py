#!/usr/bin/python3
"""The real application and the plug-in's interactive window under Xvfb.

Started by CTest inside xvfb-run. Input goes in with xdotool, the close box is the window
manager's WM_DELETE_WINDOW message (python3-xlib), and each state is checked on a screenshot
(saved in the work folder to be looked at).
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

from PIL import Image, ImageChops, ImageStat
from Xlib import X, display, protocol

MENU_BAR = 28          # the shell's menu bar above the engine's view
BACKGROUND = 26        # the clear colour, 0.1 of 255, where nothing is drawn
failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message, flush=True)
    if not condition:
        failures.append(message)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True,
                          text=True).stdout


def press(hold=0.25):
    """A left click held across frames: a press and a release that fall into one slow frame (a
    loaded machine, a sanitizer build) are not seen as a click by the GUI library."""
    xdotool("mousedown", 1)
    time.sleep(hold)
    xdotool("mouseup", 1)


_screen = None


def grab_screen(area):
    """The screen's pixels in area (x, y, width, height), read through one connection that stays
    open (the image library's own screen grab leaves a connection open per picture, and the X
    server refuses new clients, the application among them, after a few hundred)."""
    global _screen
    if _screen is None:
        _screen = display.Display()
    x, y, width, height = area
    reply = _screen.screen().root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
    return Image.frombytes("RGB", (width, height), reply.data, "raw", "BGRX")


class Window:
    def __init__(self, command, env, work, name):
        self.name = name
        self.log = open(os.path.join(work, name + ".log"), "w")
        self.process = subprocess.Popen(command, env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.id = None
        deadline = time.time() + 400  # a cold program cache, a sanitizer build, a busy machine
        while time.time() < deadline and self.process.poll() is None:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                    "Zorvelline Qosh"], capture_output=True, text=True)
            if found.stdout.split():
                self.id = int(found.stdout.split()[0])
                break
            time.sleep(0.2)
        if self.id is None:
            raise RuntimeError(name + ": no window appeared")
        geometry = dict(line.split("=") for line in
                        xdotool("getwindowgeometry", "--shell", self.id).split())
        self.x, self.y = int(geometry["X"]), int(geometry["Y"])
        self.width, self.height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        self.work = work

    def view(self, vx, vy):
        """Screen position of a point of the engine's view."""
        return self.x + int(vx), self.y + MENU_BAR + int(vy)

    def shot(self, label=None):
        image = grab_screen((self.x, self.y + MENU_BAR, self.width, self.height - MENU_BAR))
        if label:
            image.save(os.path.join(self.work, "%s-%s.png" % (self.name, label)))
        return image

    def settle(self, quiet=1.0, limit=20):
        """Waits until the view has not changed for `quiet` seconds."""
        last, since, deadline = self.shot(), time.time(), time.time() + limit
        while time.time() < deadline:
            time.sleep(0.5)
            now = self.shot()
            if ImageChops.difference(now, last).getbbox() is not None:
                last, since = now, time.time()
            elif time.time() - since >= quiet:
                return now
        return last

    def wait_processed(self, limit=400, photograph=False):
        """Waits until no modal dims the view (the progress window has closed) for a second;
        with `photograph`, until a photograph is shown as well (a window started with one shows
        the start screen, undimmed, until its models are loaded and the photograph opens)."""
        deadline, clear_since = time.time() + limit, None
        while time.time() < deadline:
            view = self.shot()
            corner = view.getpixel((2, self.height - MENU_BAR - 3))
            box = image_box(view) if photograph else None
            shown = not photograph or (box is not None and box[2] - box[0] > 300 and
                                       box[3] - box[1] > 200)
            if abs(corner[0] - BACKGROUND) <= 3 and shown:
                clear_since = clear_since or time.time()
                if time.time() - clear_since >= 1.0:
                    return True
            else:
                clear_since = None
            time.sleep(0.25)
        return False

    def move(self, vx, vy):
        xdotool("mousemove", *self.view(vx, vy))
        time.sleep(0.15)

    def close_box(self):
        """What the window manager sends when the user clicks the close box."""
        d = display.Display()
        window = d.create_resource_object("window", self.id)
        protocols = d.intern_atom("WM_PROTOCOLS")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [d.intern_atom("WM_DELETE_WINDOW"),
                                                        X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        # A round trip, not a flush: a connection closed right after a flush may lose the
        # request before the server has read it, and the application then never hears of it.
        d.sync()
        d.close()

    def drop_files(self, paths):
        """Drags files from a window of our own and drops them on the view, as a file manager
        does (the drag-and-drop protocol of X: enter, position, drop, then the file list handed
        over as the selection the target asks for)."""
        d = display.Display()
        atom = d.intern_atom
        source = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        target = d.create_resource_object("window", self.id)
        uri_list = atom("text/uri-list")
        selection = atom("XdndSelection")
        source.set_selection_owner(selection, X.CurrentTime)

        def send(kind, data):
            target.send_event(protocol.event.ClientMessage(
                window=target, client_type=atom(kind), data=(32, data)))
            d.sync()

        x, y = self.view(self.width // 2, (self.height - MENU_BAR) // 2)
        send("XdndEnter", [source.id, 5 << 24, uri_list, 0, 0])
        send("XdndPosition", [source.id, 0, (x << 16) | y, X.CurrentTime,
                              atom("XdndActionCopy")])
        send("XdndDrop", [source.id, 0, X.CurrentTime, 0, 0])
        text = "".join("file://%s\r\n" % os.path.abspath(p) for p in paths).encode()
        deadline = time.time() + 20
        while time.time() < deadline:
            if not d.pending_events():
                time.sleep(0.05)
                continue
            event = d.next_event()
            if event.type == X.SelectionRequest and event.target == uri_list:
                event.requestor.change_property(event.property, uri_list, 8, text)
                event.requestor.send_event(protocol.event.SelectionNotify(
                    time=event.time, requestor=event.requestor, selection=event.selection,
                    target=event.target, property=event.property))
                d.sync()
            elif event.type == X.ClientMessage and event.client_type == atom("XdndFinished"):
                break
        d.close()

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            if shutil.which("gdb"):  # where it hangs, for whoever reads the log
                with open(os.path.join(self.work, self.name + "-hang.txt"), "w") as out:
                    subprocess.run(["gdb", "-p", str(self.process.pid), "-batch", "-ex",
                                    "thread apply all bt 30"], stdout=out,
                                   stderr=subprocess.STDOUT, timeout=120)
            self.process.kill()
            self.process.wait()
            return None


TOOL_COLUMN = 42  # 3 x ScrollbarSize at the left, kept for the tool buttons


def wait_until(condition, limit=30, step=0.2):
    """Polls `condition` until it gives a true value or `limit` seconds have passed; returns its
    last value. Screen states are waited for this way, never with a fixed sleep: under a
    sanitizer on a loaded machine a frame can take a second."""
    deadline = time.time() + limit
    value = condition()
    while not value and time.time() < deadline:
        time.sleep(step)
        value = condition()
    return value


def changed_view(window, before, limit=10, quiet=0.5):
    """Waits until the view differs from `before`, then until it has settled; returns it."""
    wait_until(lambda: ImageChops.difference(window.shot(), before).getbbox() is not None, limit)
    return window.settle(quiet=quiet)


def image_box(view):
    """Bounding box of the photograph in the view: rows and columns well off the background,
    between the header row and the bottom bar, right of the tool column."""
    grey = view.convert("L")
    mask = grey.point(lambda v: 255 if abs(v - BACKGROUND) > 6 else 0)
    band = mask.crop((TOOL_COLUMN, 60, view.width, view.height - 60))
    box = band.getbbox()
    return None if box is None else (box[0] + TOOL_COLUMN, box[1] + 60, box[2] + TOOL_COLUMN,
                                     box[3] + 60)


def mean_difference(a, b, mask=None):
    diff = ImageChops.difference(a, b).convert("L")
    return ImageStat.Stat(diff, mask).mean[0]


def application_environment(work):
    """The environment of the application run in the work folder: a settings file of its own
    (none yet), its temporary folder, and the OpenCL compiler cache there unless one is given."""
    env = dict(os.environ)
    env["ZORVELLINE_SETTINGS_FILE"] = os.path.join(work, "Zorvelline.plist")
    env["ZORVELLINE_TMP_DIR"] = os.path.join(work, "tmp")
    env.setdefault("POCL_CACHE_DIR", os.path.join(work, "pocl"))
    if "ASAN_OPTIONS" in env:
        # The GL driver is loaded and unloaded with dlopen; the loader's bookkeeping for it and
        # the driver's own allocations cannot be named once it is gone. Leaks of our code are
        # covered by the headless tests; here AddressSanitizer still checks every access.
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    for name in ("tmp", "pocl"):
        os.makedirs(os.path.join(work, name), exist_ok=True)
    if os.path.exists(env["ZORVELLINE_SETTINGS_FILE"]):
        os.remove(env["ZORVELLINE_SETTINGS_FILE"])
    return env


def application_with_photo(args, env, dusty, clean):
    window = Window([args.app, dusty], env, args.work, "app-photo")
    check(window.wait_processed(photograph=True), "processing ends and its progress window closes")
    result = window.shot("result")
    box = image_box(result)
    check(box is not None and box[2] - box[0] > 400, "the photograph fills the view: %s" % (box,))
    # "Original" held: the unprocessed photograph.
    window.move(40, 26)
    hovered = window.settle(quiet=0.5)
    xdotool("mousedown", 1)
    original = changed_view(window, hovered)
    window.shot("original-held")
    xdotool("mouseup", 1)
    check(wait_until(lambda: mean_difference(window.shot(), result) < 1.0, limit=10),
          "releasing Original shows the result again")

    # Where the dust was, the result differs from the original; elsewhere it does not.
    size = (box[2] - box[0], box[3] - box[1])
    dust = ImageChops.difference(Image.open(dusty).convert("L"), clean.convert("L"))
    dust = dust.resize(size).point(lambda v: 255 if v > 40 else 0)
    calm = dust.point(lambda v: 0 if v else 255)
    shown, unprocessed = result.crop(box), original.crop(box)
    on_dust = mean_difference(shown, unprocessed, dust)
    off_dust = mean_difference(shown, unprocessed, calm)
    check(on_dust > 8.0 and on_dust > 5 * off_dust,
          "cleaned where the dust was: %.1f levels on dust, %.2f elsewhere" % (on_dust, off_dust))

    # The strength slider dragged to its left end shows the original.
    window.move(window.width / 2 + 100, 26)
    xdotool("mousedown", 1)
    for step in range(1, 9):
        window.move(window.width / 2 + 100 - 60 * step, 26)
    xdotool("mouseup", 1)
    wait_until(lambda: mean_difference(window.shot().crop(box), unprocessed) < 1.5, limit=10)
    check(mean_difference(window.shot("blend-0").crop(box), unprocessed) < 1.5,
          "Blend 0 shows the original")

    # Wheel over the photograph zooms in, anchored at the pointer.
    centre = ((box[0] + box[2]) / 2, (box[1] + box[3]) / 2)
    window.move(*centre)
    before = window.shot()
    for _ in range(6):
        xdotool("click", 4)
        time.sleep(0.05)
    zoomed = changed_view(window, before)
    window.shot("zoomed")
    zoomed_box = image_box(zoomed)
    check(mean_difference(zoomed, before) > 3.0 and zoomed_box[2] - zoomed_box[0] >= size[0],
          "the wheel zooms in: %s" % (zoomed_box,))

    # Dragging pans: the picture follows the pointer.
    xdotool("mousedown", 1)
    for step in range(1, 6):
        window.move(centre[0] + 20 * step, centre[1])
    xdotool("mouseup", 1)
    panned = changed_view(window, zoomed)
    window.shot("panned")
    strip = (zoomed_box[0] + 150, centre[1] - 100, zoomed_box[2] - 150, centre[1] + 100)
    shifted = tuple(v + (100 if i % 2 == 0 else 0) for i, v in enumerate(strip))
    followed = mean_difference(panned.crop(shifted), zoomed.crop(strip))
    stayed = mean_difference(panned.crop(strip), zoomed.crop(strip))
    check(followed < stayed / 2, "dragging pans the view: %.2f moved, %.2f in place" %
          (followed, stayed))

    window.close_box()
    code = window.wait_exit()
    check(code == 0, "the close box ends the application (exit status %s)" % code)


def application_without_or_with_a_broken_photo(args, env, dusty, broken):
    window = Window([args.app], env, args.work, "app-empty")
    view = window.settle()
    window.shot("empty")
    centre = view.crop((window.width // 2 - 40, 372, window.width // 2 + 40, 380)).convert("L")
    check(image_box(view) is not None and ImageStat.Stat(centre).mean[0] > BACKGROUND + 10,
          "without a photograph the Select Image button stands at the centre")
    # A photograph dropped on the window opens and is cleaned.
    window.drop_files([dusty])
    processed = window.wait_processed(photograph=True)
    dropped = window.shot("dropped")
    box = image_box(dropped)
    title = xdotool("getwindowname", window.id).strip()
    check(processed and box is not None and box[2] - box[0] > 400 and title.endswith(dusty),
          "a dropped photograph opens: %s, title %r" % (box, title))
    window.close_box()
    check(window.wait_exit() == 0, "the close box ends the application without a photograph")

    window = Window([args.app, broken], env, args.work, "app-broken")
    view = window.settle()
    window.shot("broken")
    toast = view.crop((window.width // 2 - 200, window.height - MENU_BAR - 160,
                       window.width // 2 + 240, window.height - MENU_BAR - 49)).convert("L")
    check(ImageStat.Stat(toast).extrema[0][1] > 150,
          "an unreadable file opens the window without a photograph and a message")
    window.close_box()
    check(window.wait_exit() == 0, "the close box ends the application after a failed open")


def apply_or_close(window, action):
    """Once the run has finished: Enter applies ("enter"), the close box closes ("close").
    Returns the exit status."""
    window.wait_processed()
    window.shot(action)
    if action == "enter":
        xdotool("windowfocus", window.id)
        xdotool("key", "Return")
    else:
        window.close_box()
    return window.wait_exit()


def plugin_window(args, env):
    for action, expected in (("enter", "result 1"), ("close", "result 24")):
        window = Window([args.show_host, args.plugin], env, args.work, "plugin-" + action)
        code = apply_or_close(window, action)
        window.log.close()
        output = open(os.path.join(args.work, "plugin-%s.log" % action)).read()
        check(code == 0 and expected in output,
              "plug-in window, %s: %s" % (action, output.strip().replace("\n", " | ")))


def filter_window(args, env, dusty):
    """The filter entry opened by an image editor with its window: Enter applies the retouch to
    the layer, the close box leaves the layer as it was and tells the host the user cancelled."""
    before = Image.open(dusty).convert("RGB")
    for action, expected in (("enter", "result 0 (ok)"), ("close", "result -128 (cancelled)")):
        saved = os.path.join(args.work, "filter-%s.png" % action)
        description = os.path.join(args.work, "filter-%s.txt" % action)
        with open(description, "w") as f:
            f.write("plugin %s\nlayer %s\nmode rgb8\nrun dialog\nsave %s\n" %
                    (args.plugin, dusty, saved))
        if os.path.exists(saved):
            os.remove(saved)
        window = Window([args.filter_host, description], env, args.work, "filter-" + action)
        apply_or_close(window, action)
        window.log.close()
        output = open(os.path.join(args.work, "filter-%s.log" % action)).read()
        changed = None
        if os.path.exists(saved):
            changed = mean_difference(Image.open(saved).convert("RGB"), before)
        layer_ok = changed is not None and (changed > 0.05 if action == "enter" else changed == 0)
        check(expected in output and layer_ok,
              "filter window, %s: layer changed by %s | %s" %
              (action, changed, output.strip().replace("\n", " | ")))


def main():
    parser = argparse.ArgumentParser()
    for name in ("app", "show-host", "filter-host", "plugin", "photo", "dust-tool", "work"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    env = application_environment(args.work)

    dusty = os.path.join(args.work, "dusty.png")
    subprocess.run(["/usr/bin/python3", args.dust_tool, args.photo, dusty], check=True)
    source = Image.open(args.photo).convert("RGB")
    clean = source.resize((source.width * 3, source.height * 3), Image.BICUBIC)
    broken = os.path.join(args.work, "broken.jpg")
    with open(broken, "wb") as f:
        f.write(b"\xff\xd8\xff\xe0 this is not a photograph " * 8)

    application_with_photo(args, env, dusty, clean)
    application_without_or_with_a_broken_photo(args, env, dusty, broken)
    plugin_window(args, env)
    filter_window(args, env, dusty)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
