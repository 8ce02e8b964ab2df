#!/usr/bin/python3
"""Counts the pictures an X display shows: one for each time some drawing lands on the screen.

usage: count_paints.py SECONDS   (DISPLAY names the display)

Prints "paints N" after SECONDS, then "area N": the pixels changed, summed over the bounding boxes
a second watch at the bounding-box level reports. Uses the DAMAGE extension on the root window at the
non-empty level: the server reports once when the screen has changed, and again only after this
counter has taken that report, so drawing that lands together counts once.
"""
import select
import sys
import time

from Xlib import X, display
from Xlib.ext import damage


def main():
    seconds = float(sys.argv[1])
    d = display.Display()
    if not d.has_extension("DAMAGE"):
        print("paints -1", flush=True)
        return
    d.damage_query_version()
    root = d.screen().root
    watch = root.damage_create(damage.DamageReportNonEmpty)
    boxes = root.damage_create(damage.DamageReportBoundingBox)
    d.sync()
    # Whatever was damaged before the count begins is not counted.
    d.damage_subtract(watch)
    d.damage_subtract(boxes)
    d.sync()
    while d.pending_events():
        d.next_event()
    end = time.monotonic() + seconds
    paints = 0
    area = 0
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        select.select([d.fileno()], [], [], left)
        while d.pending_events():
            event = d.next_event()
            if type(event).__name__ != "DamageNotify":
                continue
            if event.damage == boxes:
                area += event.area.width * event.area.height
                d.damage_subtract(boxes)
            else:
                paints += 1
                d.damage_subtract(watch)
        d.flush()
    print("paints %d" % paints, flush=True)
    print("area %d" % area, flush=True)


main()
