#!/usr/bin/python3
"""Runs a program on the X display and closes its window the way a close box does.

usage: close-window.py WM_CLASS PROGRAM [ARG...]

Waits for a window of class WM_CLASS, lets it settle, then asks it to close with
WM_DELETE_WINDOW. A message box that is up (a start-up error, a settings file that cannot be
written) is answered the same way first, as an operator would dismiss it. Bounded in time: a
program that does not close is killed and the run fails. Exits with the program's status.
"""
import subprocess
import sys
import time

from Xlib import X, display, error
from Xlib.protocol import event

APPEAR_S = 30  # for the window to come up
SETTLE_S = 2  # for the port to open and a reading to arrive
CLOSE_S = 30  # for the program to end once asked
POLL_S = 0.5
ASK_AGAIN_S = 5  # a close that met a box on its way is asked for again


def say(text):
    print(f"[close-window] {text}", file=sys.stderr, flush=True)


def shown_windows(root, wm_class):
    found = []
    for window in root.query_tree().children:
        try:
            if window.get_attributes().map_state != X.IsViewable:
                continue
            names = window.get_wm_class() or ()
            if wm_class in (name.lower() for name in names):
                found.append(window)
        except error.XError:
            pass  # gone meanwhile
    return found


def is_dialog(dpy, window):
    kind = window.get_full_property(dpy.intern_atom("_NET_WM_WINDOW_TYPE"), X.AnyPropertyType)
    return kind is not None and dpy.intern_atom("_NET_WM_WINDOW_TYPE_DIALOG") in kind.value


def title(dpy, window):
    name = window.get_full_property(dpy.intern_atom("_NET_WM_NAME"), X.AnyPropertyType)
    return name.value.decode("utf-8", "replace") if name else ""


def ask_to_close(dpy, window):
    protocols = dpy.intern_atom("WM_PROTOCOLS")
    delete = dpy.intern_atom("WM_DELETE_WINDOW")
    message = event.ClientMessage(
        window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])
    )
    window.send_event(message, event_mask=X.NoEventMask)
    dpy.flush()


def wait_until(deadline_s, condition):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(POLL_S)
    return False


def main():
    if len(sys.argv) < 3:
        say(__doc__.strip().splitlines()[2])
        return 2
    wm_class = sys.argv[1].lower()
    program = subprocess.Popen(sys.argv[2:])
    dpy = display.Display()
    root = dpy.screen().root
    try:
        if not wait_until(APPEAR_S, lambda: program.poll() is not None or shown_windows(root, wm_class)):
            say(f"no window of class {wm_class} came up within {APPEAR_S}s")
            return 1
        if program.poll() is not None:
            say(f"the program ended before its window came up (status {program.returncode})")
            return 1
        time.sleep(SETTLE_S)

        asked_at = None

        def closed():
            nonlocal asked_at
            if program.poll() is not None:
                return True
            windows = shown_windows(root, wm_class)
            # A box blocks the window under it and swallows its close: answer the boxes first.
            boxes = [w for w in windows if is_dialog(dpy, w)]
            for box in boxes:
                say(f"answering a message box: {title(dpy, box)}")
                ask_to_close(dpy, box)
            if not boxes and (asked_at is None or time.monotonic() - asked_at > ASK_AGAIN_S):
                for window in windows:
                    ask_to_close(dpy, window)
                asked_at = time.monotonic()
            return False

        if not wait_until(CLOSE_S, closed):
            say(f"the program did not close within {CLOSE_S}s; killed")
            return 1
        return program.returncode
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


if __name__ == "__main__":
    sys.exit(main())
