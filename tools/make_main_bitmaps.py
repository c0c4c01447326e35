#!/usr/bin/env python3
"""Draws the main window's bitmaps (24-bit BMP files) into res/bitmaps/.

    python3 tools/make_main_bitmaps.py [output folder]

power_off.bmp (the guide picture before the device is connected), connect.bmp (connect the device while
holding its + button), banner.bmp (the banner bar) and toolbar.bmp (Start, Setting, Import, Export).
Plain shapes and a small block font, so the pictures are made here without any drawing library.
"""
import math
import os
import struct
import sys

BLUE = (18, 184, 255)
DARK_BLUE = (8, 96, 170)
WHITE = (255, 255, 255)
GREY = (70, 76, 84)
LIGHT = (232, 236, 240)
RED = (253, 40, 46)
GREEN = (0, 179, 90)
YELLOW = (244, 244, 19)


class Canvas:
    def __init__(self, width, height, colour):
        self.w, self.h = width, height
        self.px = [[colour] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.px[y][x] = colour

    def round_rect(self, x0, y0, x1, y1, r, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                dx = max(x0 + r - x, 0, x - (x1 - 1 - r))
                dy = max(y0 + r - y, 0, y - (y1 - 1 - r))
                if dx * dx + dy * dy <= r * r:
                    self.put(x, y, colour)

    def disc(self, cx, cy, r, colour):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.put(x, y, colour)

    def ring(self, cx, cy, r_out, r_in, colour, gap_from=None, gap_to=None):
        """A ring; angles (degrees, 0 up, clockwise) between gap_from and gap_to are left out."""
        for y in range(int(cy - r_out) - 1, int(cy + r_out) + 2):
            for x in range(int(cx - r_out) - 1, int(cx + r_out) + 2):
                d2 = (x - cx) ** 2 + (y - cy) ** 2
                if r_in * r_in <= d2 <= r_out * r_out:
                    if gap_from is not None:
                        angle = math.degrees(math.atan2(x - cx, cy - y)) % 360
                        if gap_from <= angle or angle <= gap_to:
                            continue
                    self.put(x, y, colour)

    def line(self, x0, y0, x1, y1, width, colour):
        steps = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
        for i in range(steps + 1):
            t = i / steps
            self.disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, colour)

    def triangle(self, pts, colour):
        (ax, ay), (bx, by), (cx, cy) = pts
        for y in range(int(min(ay, by, cy)), int(max(ay, by, cy)) + 1):
            for x in range(int(min(ax, bx, cx)), int(max(ax, bx, cx)) + 1):
                d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
                d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
                d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
                neg = d1 < 0 or d2 < 0 or d3 < 0
                pos = d1 > 0 or d2 > 0 or d3 > 0
                if not (neg and pos):
                    self.put(x, y, colour)

    def save(self, path):
        row_bytes = (self.w * 3 + 3) & ~3
        data = bytearray()
        for y in range(self.h - 1, -1, -1):
            row = bytearray()
            for r, g, b in self.px[y]:
                row += bytes((b, g, r))
            row += b"\0" * (row_bytes - len(row))
            data += row
        header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        with open(path, "wb") as f:
            f.write(header + info + data)


# A 5 x 7 block font for the few letters the pictures use.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    " ": ["00000"] * 7,
}


def text(canvas, x, y, word, scale, colour):
    for ch in word:
        for row, bits in enumerate(FONT[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    canvas.rect(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, colour)
        x += 6 * scale
    return x


def device(c, x0, y0, x1, y1):
    """The device: a rounded body with a screen and its + button."""
    c.round_rect(x0, y0, x1, y1, 14, GREY)
    c.round_rect(x0 + 10, y0 + 12, x1 - 10, y0 + (y1 - y0) * 55 // 100, 6, LIGHT)
    bx, by = (x0 + x1) // 2, y0 + (y1 - y0) * 77 // 100
    return bx, by


def power_off_picture():
    c = Canvas(160, 160, WHITE)
    bx, by = device(c, 38, 14, 122, 150)
    c.disc(bx, by, 12, LIGHT)
    c.rect(bx - 7, by - 2, bx + 8, by + 2, GREY)
    c.rect(bx - 2, by - 7, bx + 2, by + 8, GREY)
    # The power symbol on the screen, in red: switch the device off first.
    cx, cy = 80, 52
    c.ring(cx, cy, 19, 14, RED, gap_from=325, gap_to=35)
    c.line(cx, cy - 24, cx, cy - 4, 5, RED)
    return c


def connect_picture():
    c = Canvas(160, 160, WHITE)
    bx, by = device(c, 20, 14, 100, 150)
    # The + button, held: green.
    c.disc(bx, by, 13, GREEN)
    c.rect(bx - 8, by - 2, bx + 9, by + 2, WHITE)
    c.rect(bx - 2, by - 8, bx + 2, by + 9, WHITE)
    # The USB cable coming in from the right, with an arrow towards the device.
    c.rect(100, 46, 116, 62, GREY)
    c.rect(116, 42, 138, 66, BLUE)
    c.rect(138, 50, 160, 58, GREY)
    c.triangle([(104, 82), (124, 72), (124, 92)], BLUE)
    c.rect(124, 78, 146, 86, BLUE)
    # A lit screen: the device is ready.
    c.rect(34, 30, 86, 38, YELLOW)
    return c


def banner():
    c = Canvas(400, 40, BLUE)
    for y in range(40):
        t = y / 39
        colour = tuple(int(BLUE[i] * (1 - t) + DARK_BLUE[i] * t) for i in range(3))
        c.rect(0, y, 400, y + 1, colour)
    for i in range(6):
        c.line(300 + i * 16, 40, 330 + i * 16, 0, 3, tuple(min(255, v + 40) for v in BLUE))
    # The bar shows the middle band of the picture (it is drawn 80 pixels high into a lower bar): the
    # name sits in the middle rows.
    text(c, 20, 13, "HALVANE", 2, WHITE)
    return c


def toolbar():
    c = Canvas(128, 36, (192, 192, 192))
    # Start: a green triangle.
    c.triangle([(9, 6), (9, 30), (27, 18)], GREEN)
    # Setting: a toothed wheel.
    cx, cy = 48, 18
    for k in range(8):
        a = math.radians(k * 45)
        c.line(cx + math.sin(a) * 8, cy - math.cos(a) * 8, cx + math.sin(a) * 13, cy - math.cos(a) * 13, 5, GREY)
    c.ring(cx, cy, 10, 4, GREY)
    # Import: an arrow down into a tray.
    c.rect(70, 26, 90, 30, GREY)
    c.rect(70, 20, 74, 30, GREY)
    c.rect(86, 20, 90, 30, GREY)
    c.rect(78, 4, 82, 16, BLUE)
    c.triangle([(73, 14), (87, 14), (80, 23)], BLUE)
    # Export: an arrow up out of a tray.
    c.rect(102, 26, 122, 30, GREY)
    c.rect(102, 20, 106, 30, GREY)
    c.rect(118, 20, 122, 30, GREY)
    c.rect(110, 11, 114, 23, RED)
    c.triangle([(105, 12), (119, 12), (112, 3)], RED)
    return c


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "res", "bitmaps")
    os.makedirs(out, exist_ok=True)
    for name, picture in (("power_off.bmp", power_off_picture), ("connect.bmp", connect_picture),
                          ("banner.bmp", banner), ("toolbar.bmp", toolbar)):
        picture().save(os.path.join(out, name))


if __name__ == "__main__":
    main()
