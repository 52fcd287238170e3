#!/usr/bin/python3
"""Processor time the application's window takes while nothing happens, in CPU-seconds per 10 s.

Starts the application under a virtual display (xvfb-run, when DISPLAY is not set), waits until
the state to measure has settled and reads the process's own CPU time (/proc: user + system, all
threads) over the interval, with the window's own share (its main thread and the software GL
renderer's threads, "llvmpipe-N") and the threads that took most of it. Wall time says little on
a shared machine; the CPU time the process itself spent does not depend on what else runs.

States: "start" (the start screen, no photograph), "photo" (a cleaned photograph shown, its
progress window closed, the pointer outside the window) and "run" (the photograph being cleaned at
"Fine dirt" with two OpenCL threads, as on a two-core laptop: the window's share is what it takes
from the network). The photograph is made here, MEGAPIXELS large. Each state is measured ROUNDS
times, each round in a fresh process.

usage: bench/idle_cpu.py --app BUILD/ZorvellineQosh.app/Contents/MacOS/ZorvellineQosh
                         [--before OTHER_APP] [--megapixels 6] [--rounds 3] [--seconds 10]
                         [--states start,photo,run] [--out results.md]
--before names another build's application (a copy of its bundle) measured the same way, round
by round beside this one, for a before/after table.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def stat_times(path):
    """User + system ticks and the name of the task whose stat file is path."""
    with open(path) as f:
        text = f.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12]), name


def thread_times(pid):
    """CPU ticks per thread (by thread id), with the threads' names."""
    times = {}
    folder = "/proc/%d/task" % pid
    for tid in os.listdir(folder):
        try:
            times[int(tid)] = stat_times(os.path.join(folder, tid, "stat"))
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass  # a thread that ended meanwhile
    return times


def measure(pid, seconds):
    """CPU seconds the process spent over `seconds`: all of it, the window's threads' (main and
    GL renderer), and the three busiest kinds of thread."""
    process_before, _ = stat_times("/proc/%d/stat" % pid)
    threads_before = thread_times(pid)
    time.sleep(seconds)
    process_after, _ = stat_times("/proc/%d/stat" % pid)
    threads_after = thread_times(pid)
    used = (process_after - process_before) / CLOCK_TICKS
    # Threads of one kind (the GL driver's "llvmpipe-0", "llvmpipe-1", ...) are summed.
    per_kind = {}
    for tid, (ticks, name) in threads_after.items():
        spent = (ticks - threads_before.get(tid, (0, name))[0]) / CLOCK_TICKS
        if spent > 0:
            kind = "main" if tid == pid else re.sub(r"[-_ ]?[0-9]+$", "", name)
            per_kind.setdefault(kind, []).append(spent)
    window = sum(sum(per_kind.get(kind, [])) for kind in ("main", "llvmpipe"))
    busiest = sorted(((sum(v), name, len(v)) for name, v in per_kind.items()), reverse=True)
    return used, window, busiest[:3]


def make_photograph(work, megapixels):
    from PIL import Image
    dusty = os.path.join(work, "dusty.png")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "tools", "demo",
                                                     "make_dusty_photo.py"),
                    os.path.join(HERE, "..", "tests", "network", "fixtures", "heldout_dog.png"),
                    dusty, "--scale", "4"], check=True)
    width = int((megapixels * 1e6 * 1.5) ** 0.5)
    height = int(width / 1.5)
    photo = os.path.join(work, "idle-%dmp.jpg" % megapixels)
    Image.open(dusty).convert("RGB").resize((width, height), Image.BICUBIC).save(photo,
                                                                                 quality=92)
    return photo


def store_dirt_size(env, size):
    import plistlib
    with open(env["ZORVELLINE_SETTINGS_FILE"], "wb") as f:
        plistlib.dump({"Zorvelline Qosh_resolution": str(size)}, f)


def one_round(app, state, photo, work, seconds, label):
    import window_test
    from screens_test import fill_of_progress_bar
    from window_test import Window
    env = window_test.application_environment(work)
    if state == "run":
        store_dirt_size(env, 3)
        env["POCL_MAX_PTHREAD_COUNT"] = "2"
    command = [app] + ([photo] if state in ("photo", "run") else [])
    window = Window(command, env, work, "%s-%s" % (label, state))
    try:
        if state == "photo":
            if not window.wait_processed(limit=600, photograph=True):
                raise RuntimeError("the photograph was not processed")
        elif state == "run":
            # Under way once the progress bar fills; measured while it goes on.
            window_test.wait_until(lambda: fill_of_progress_bar(window.shot()) is not None,
                                   limit=600, step=0.1)
        else:
            window.settle(quiet=2.0)
        # The pointer rests outside the window, as when the user has gone away.
        window_test.xdotool("mousemove", window.x + window.width + 50, window.y + 10)
        if state != "run":
            time.sleep(2.0)
        used, window_share, busiest = measure(window.process.pid, seconds)
        if state == "run" and fill_of_progress_bar(window.shot()) is None:
            print("(%s: the run ended within the interval; make the photograph larger)" % label,
                  file=sys.stderr)
        return used, window_share, busiest
    finally:
        window.close_box()
        if window.wait_exit(60) is None:
            print("(%s did not end after the close box; killed)" % label, file=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--before")
    parser.add_argument("--megapixels", type=int, default=6)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--states", default="start,photo")
    parser.add_argument("--out")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                               "/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:])

    work = tempfile.mkdtemp(prefix="zv-idle-")
    try:
        photo = make_photograph(work, args.megapixels)
        builds = [("after", os.path.abspath(args.app))]
        if args.before:
            builds.insert(0, ("before", os.path.abspath(args.before)))
        rows = []
        names = {"start": "start screen",
                 "photo": "%d MP photograph shown" % args.megapixels,
                 "run": "%d MP photograph cleaned (Fine dirt, 2 OpenCL threads)" %
                        args.megapixels}
        for state in args.states.split(","):
            for round_number in range(1, args.rounds + 1):
                for label, app in builds:
                    used, window_share, busiest = one_round(app, state, photo, work,
                                                            args.seconds, label)
                    scale = 10.0 / args.seconds
                    threads = ", ".join("%s%s %.2f" % (name, " x%d" % n if n > 1 else "",
                                                       spent * scale)
                                        for spent, name, n in busiest)
                    rows.append((names[state], label, round_number, used * scale,
                                 window_share * scale, threads))
                    print("%-5s %-6s round %d: %.2f CPU-s per 10 s, window %.2f (%s)" %
                          (state, label, round_number, used * scale, window_share * scale,
                           threads), flush=True)
        lines = ["| state | build | round | CPU-s per 10 s | the window's (main + GL) | busiest "
                 "threads (xN: N threads of that kind) |", "|---|---|---|---|---|---|"]
        for name, label, round_number, per10, window_share, threads in rows:
            lines.append("| %s | %s | %d | %.2f | %.2f | %s |" % (name, label, round_number,
                                                                 per10, window_share, threads))
        table = "\n".join(lines)
        print()
        print(table)
        if args.out:
            with open(args.out, "a") as f:
                f.write("\n" + table + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
