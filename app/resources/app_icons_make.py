#!/usr/bin/env python3
# Draws Lumivane's icon set (simple pictures of our own, 16 x 16 unless said)
# and the about box's title picture as PNG files beside this script, and
# writes app_icons.qrc; and the desktop's icon at every size in
# packaging/icons. Run again after changing a picture; the output is
# committed, so building needs neither this script nor Python.
import math, os, struct, zlib

HERE = os.path.dirname(os.path.abspath(__file__))

def png(path, w, h, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.p = [0] * (w * h * 4)
    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 4
            self.p[i:i + 4] = list(c)
    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)
    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.put(x, y0, c); self.put(x, y1, c)
        for y in range(y0, y1 + 1):
            self.put(x0, y, c); self.put(x1, y, c)
    def disc(self, cx, cy, r, c, ring=False):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if d <= r and (not ring or d >= r - 1.3):
                    self.put(x, y, c)
    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.put(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

INK = (40, 44, 52, 255)
WHITE = (250, 250, 250, 255)
RED = (214, 48, 49, 255)
GREEN = (46, 160, 67, 255)
AMBER = (230, 160, 20, 255)
BLUE = (52, 120, 220, 255)
GREY = (150, 150, 150, 255)

# The program's logo, rings about the centre of a 16 x 16 square: its icon in
# the window and, at every size, on the desktop (write_desktop_icons).
LOGO = [(7.5, (30, 34, 60, 255)), (4.5, AMBER), (2, WHITE)]

def colour_of(name):
    h = zlib.crc32(name.encode()) & 0xffffff
    return ((h >> 16) % 160 + 60, (h >> 8 & 255) % 160 + 60, (h & 255) % 160 + 60, 255)

def badge(c, name):
    if "exclamation" in name:
        c.disc(12, 12, 4, AMBER); c.rect(11, 9, 11, 12, INK); c.put(11, 14, INK)
    elif "arrow" in name and not name.startswith("arrow"):
        c.line(9, 12, 15, 12, BLUE); c.line(13, 10, 15, 12, BLUE); c.line(13, 14, 15, 12, BLUE)
    elif "pencil" in name:
        c.line(9, 15, 15, 9, AMBER); c.line(10, 15, 15, 10, INK)
    elif "minus" in name or "prohibition" in name:
        c.disc(12, 12, 4, RED); c.rect(10, 12, 14, 12, WHITE)
    elif "plus" in name:
        c.disc(12, 12, 4, GREEN); c.rect(10, 12, 14, 12, WHITE); c.rect(12, 10, 12, 14, WHITE)

FOCUS_ARROWS = ["arrow-180-small", "arrow-000-small", "arrow-180-medium", "arrow-000-medium", "arrow-180", "arrow"]

# The display toolbar's buttons.
DISPLAY_TOOLBAR = ["image-resize", "image-resize-actual", "arrow-resize", "arrow-circle-225-left", "color--exclamation",
                   "grid", "price-tag-label", "chart", "monitor-image", "layer-transparent", "brightness"]
# Also on the toolbar, drawn as the cursors of the same names.
DISPLAY_MOUSE = ["magnifier-zoom", "arrow-move"]

def draw_toolbar(c, base):
    if base in ("image-resize", "image-resize-actual"):
        c.rect(1, 2, 14, 13, (120, 170, 220, 255)); c.frame(1, 2, 14, 13, INK)
        if base == "image-resize":
            # Fit: four corners pointing out.
            for (x, y, dx, dy) in ((3, 4, 1, 1), (12, 4, -1, 1), (3, 11, 1, -1), (12, 11, -1, -1)):
                c.line(x, y, x + 2 * dx, y, WHITE); c.line(x, y, x, y + 2 * dy, WHITE)
        else:
            # 1:1 written on the picture.
            c.rect(4, 5, 4, 10, WHITE); c.rect(11, 5, 11, 10, WHITE); c.put(7, 6, WHITE); c.put(7, 9, WHITE)
            c.put(8, 6, WHITE); c.put(8, 9, WHITE)
    elif base == "arrow-resize":
        # Flip: a mirror line between two arrows pointing apart.
        c.line(8, 1, 8, 14, GREY)
        for (tip, back) in ((1, 1), (14, -1)):
            c.line(tip, 8, 8 - back * 2, 8, BLUE); c.line(tip, 8, tip + back * 3, 5, BLUE); c.line(tip, 8, tip + back * 3, 11, BLUE)
    elif base == "arrow-circle-225-left":
        c.disc(8, 8, 6.5, BLUE, ring=True); c.rect(2, 1, 5, 4, (0, 0, 0, 0)); c.line(4, 1, 1, 4, BLUE)
    elif base == "color--exclamation":
        c.rect(1, 1, 6, 6, RED); c.rect(7, 1, 12, 6, GREEN); c.rect(1, 7, 6, 12, BLUE)
    elif base == "grid":
        for v in (1, 5, 10, 14):
            c.line(v, 1, v, 14, INK); c.line(1, v, 14, v, INK)
    elif base == "price-tag-label":
        c.rect(4, 4, 14, 11, AMBER); c.line(1, 8, 4, 4, AMBER); c.line(1, 8, 4, 11, AMBER)
        c.line(2, 8, 4, 6, AMBER); c.line(2, 8, 4, 10, AMBER); c.disc(5, 7.5, 1, WHITE); c.line(7, 7, 12, 7, INK)
    elif base == "chart":
        c.line(1, 14, 14, 14, INK); c.line(1, 1, 1, 14, INK)
        for (x, top, col) in ((3, 9, BLUE), (6, 4, GREEN), (9, 7, AMBER), (12, 11, RED)):
            c.rect(x, top, x + 1, 13, col)
    elif base == "monitor-image":
        c.rect(1, 2, 14, 11, INK); c.rect(2, 3, 13, 10, (120, 170, 220, 255)); c.rect(6, 12, 9, 14, INK)
        c.line(2, 10, 6, 6, GREEN); c.line(6, 6, 13, 10, GREEN); c.disc(11, 5, 1.2, AMBER)
    elif base == "layer-transparent":
        c.rect(1, 1, 10, 10, BLUE)
        for y in range(5, 15):
            for x in range(5, 15):
                if (x + y) % 2 == 0:
                    c.put(x, y, GREY)
        c.frame(5, 5, 14, 14, INK)
    elif base == "brightness":
        c.disc(8, 8, 3.5, AMBER)
        for (dx, dy) in ((0, -1), (0, 1), (-1, 0), (1, 0), (-1, -1), (1, 1), (-1, 1), (1, -1)):
            c.line(8 + dx * 5, 8 + dy * 5, 8 + dx * 6, 8 + dy * 6, AMBER)

def draw(name, size=16):
    c = Canvas(size, size)
    base = name.split(".")[0]
    col = colour_of(base)
    if base in DISPLAY_TOOLBAR:
        draw_toolbar(c, base)
    elif base == "tick-button":
        # The style sheet's checked box: a tick that reads on its grey square.
        for d in (0, 1):
            c.line(2, 7 + d, 6, 11 + d, WHITE); c.line(6, 11 + d, 13, 3 + d, WHITE)
    elif base == "tick-circle":
        c.disc(8, 8, 4.5, WHITE)
    elif base == "cross-small-white-shadowless-11":
        for d in (0, 1):
            c.line(2 + d, 2, 8 + d, 8, WHITE); c.line(2 + d, 8, 8 + d, 2, WHITE)
    elif base == "chevron-small-shadowless-11":
        for d in (0, 1):
            c.line(2, 3 + d, 5, 6 + d, WHITE); c.line(5, 6 + d, 8, 3 + d, WHITE)
    elif base.startswith("battery"):
        c.frame(1, 4, 13, 11, INK); c.rect(14, 6, 14, 9, INK)
        level = {"battery-empty": 0, "battery-low": 3, "battery": 7, "battery-full": 11}.get(base, 6)
        if level:
            c.rect(2, 5, 1 + level, 10, RED if level <= 3 else GREEN)
        if "plug" in base:
            c.rect(5, 6, 9, 9, AMBER)
    elif base.startswith("camera"):
        c.rect(1, 4, 14, 13, INK); c.rect(4, 2, 8, 4, INK); c.disc(7.5, 8.5, 3.5, col); c.disc(7.5, 8.5, 1.5, INK)
    elif base.startswith("status"):
        shade = {"status": GREEN, "status-offline": GREY, "status-busy": RED, "status-away": AMBER}[base]
        c.disc(8, 8, 6, shade); c.disc(8, 8, 6, INK, ring=True)
    elif base.startswith("network") or base.startswith("computer") or base.startswith("drive-network"):
        c.disc(8, 3.5, 2.5, col); c.disc(3.5, 12.5, 2.5, col); c.disc(12.5, 12.5, 2.5, col)
        c.line(8, 4, 4, 12, INK); c.line(8, 4, 12, 12, INK); c.line(4, 12, 12, 12, INK)
    elif base.startswith("drive"):
        c.rect(1, 9, 14, 14, INK); c.put(12, 12, GREEN)
        down = "download" in base
        c.line(7, 1, 7, 7, BLUE)
        tip = 7 if down else 1
        c.line(4, tip - 3 if down else tip + 3, 7, tip, BLUE); c.line(10, tip - 3 if down else tip + 3, 7, tip, BLUE)
    elif base.startswith("clock"):
        c.disc(7, 7, 6.5, WHITE); c.disc(7, 7, 6.5, INK, ring=True); c.line(7, 7, 7, 3, INK); c.line(7, 7, 10, 7, INK)
    elif base.startswith("image") or base == "images" or base.startswith("folder") or base.startswith("edit-image"):
        c.rect(1, 2, 14, 13, col); c.frame(1, 2, 14, 13, INK); c.line(2, 12, 6, 7, GREEN); c.line(6, 7, 13, 12, GREEN)
        c.disc(11, 5, 1.5, AMBER)
    elif base in FOCUS_ARROWS:
        # The live-view focus steps: a horizontal arrow, left for farther,
        # right for nearer, its length the size of the step.
        half = {"small": 3, "medium": 5}.get(base.split("-")[-1], 7)
        left = base.startswith("arrow-180")
        tip = 8 - half if left else 7 + half
        tail = 7 + half if left else 8 - half
        back = 1 if left else -1
        for y in (7, 8):
            c.line(tail, y, tip, y, BLUE)
        for d in range(1, 4):
            c.line(tip + back * d, 7 - d, tip + back * d, 8 + d, BLUE)
    elif base.startswith("arrow"):
        if "circle" in base:
            c.disc(8, 8, 6.5, BLUE, ring=True); c.rect(10, 1, 13, 4, (0, 0, 0, 0)); c.line(11, 1, 14, 4, BLUE)
        else:
            c.line(8, 1, 8, 14, INK); c.line(1, 8, 14, 8, INK)
            for (x, y, dx, dy) in ((8, 1, 1, 1), (8, 14, 1, -1), (1, 8, 1, 1), (14, 8, -1, 1)):
                c.line(x, y, x + 2 * dx if y in (1, 14) else x + 2 * dx, y + 2 * dy if y in (1, 14) else y - 2 * dy, INK)
    elif base.startswith("cross"):
        r = 4 if "small" in base else 6
        for d in (0, 1):
            c.line(8 - r + d, 8 - r, 8 + r + d - 1, 8 + r, RED); c.line(8 - r + d, 8 + r, 8 + r + d - 1, 8 - r, RED)
    elif base == "tick":
        c.line(2, 8, 6, 12, GREEN); c.line(6, 12, 14, 3, GREEN); c.line(2, 9, 6, 13, GREEN)
    elif base.startswith("ghost"):
        r = 4 if "small" in base else 6
        c.disc(8, 7, r, WHITE); c.rect(8 - r, 7, 8 + r - 1, 7 + r, WHITE); c.put(6, 6, INK); c.put(10, 6, INK)
    elif base.startswith("magnifier"):
        c.disc(6, 6, 5, BLUE, ring=True); c.line(9, 9, 14, 14, INK); c.line(10, 9, 15, 14, INK)
    elif base.startswith("layer-resize"):
        c.frame(1, 1, 14, 14, INK); c.line(3, 3, 12, 12, BLUE); c.line(3, 12, 12, 3, BLUE)
    elif base.startswith("plug"):
        c.rect(5, 5, 10, 11, INK); c.rect(6, 1, 6, 4, INK); c.rect(9, 1, 9, 4, INK); c.rect(7, 12, 8, 15, INK)
    elif base.startswith("monitor"):
        c.rect(1, 2, 14, 11, INK); c.rect(2, 3, 13, 10, BLUE); c.rect(6, 12, 9, 14, INK)
    elif base.startswith("script"):
        # A scroll: a sheet with rolled ends and lines of text.
        c.rect(3, 2, 12, 13, (240, 225, 180, 255)); c.rect(2, 1, 13, 2, (190, 140, 80, 255))
        c.rect(2, 13, 13, 14, (190, 140, 80, 255))
        for y in (5, 8, 11):
            c.line(5, y, 10, y, GREY)
    elif base == "document-list":
        # The log: a sheet of lines, each with its bullet.
        c.rect(3, 1, 12, 14, WHITE); c.frame(3, 1, 12, 14, INK)
        for y in (4, 7, 10):
            c.put(5, y, BLUE); c.line(7, y, 10, y, GREY)
    elif base in ("information", "information-balloon", "question-white"):
        c.disc(8, 8, 7, BLUE if base != "question-white" else WHITE); c.disc(8, 8, 7, INK, ring=True)
        glyph = INK if base == "question-white" else WHITE
        c.rect(7, 7, 8, 12, glyph); c.rect(7, 4, 8, 5, glyph)
    elif base == "exclamation":
        c.line(size // 2, 1, 1, size - 2, INK); c.line(size // 2, 1, size - 2, size - 2, INK)
        c.line(1, size - 2, size - 2, size - 2, INK)
        c.disc(size / 2, size * 0.62, size * 0.28, AMBER)
        c.rect(size // 2 - 1, size // 3, size // 2, size * 2 // 3, INK); c.rect(size // 2 - 1, size - 5, size // 2, size - 4, INK)
    elif base == "map-pin":
        c.disc(8, 6, 5, RED); c.line(8, 10, 8, 15, INK); c.disc(8, 6, 1.5, WHITE)
    elif base == "present":
        c.rect(2, 6, 13, 14, RED); c.rect(7, 4, 8, 14, AMBER); c.rect(1, 5, 14, 7, RED)
    elif base == "document-task":
        c.rect(3, 1, 12, 14, WHITE); c.frame(3, 1, 12, 14, INK)
        for y in (4, 7, 10):
            c.line(5, y, 10, y, GREY)
    elif base == "clipboard-task":
        # The options dialog's window: a clipboard with a ticked list.
        c.rect(2, 2, 13, 15, (190, 140, 80, 255)); c.rect(4, 4, 11, 14, WHITE); c.rect(6, 1, 9, 3, INK)
        for y in (7, 11):
            c.line(5, y, 6, y + 1, GREEN); c.line(6, y + 1, 8, y - 1, GREEN); c.line(9, y, 10, y, GREY)
    elif base == "edit-signiture":
        c.line(1, 12, 4, 8, INK); c.line(4, 8, 7, 12, INK); c.line(7, 12, 10, 8, INK); c.line(10, 8, 14, 12, INK)
        c.line(1, 14, 14, 14, GREY)
    elif base.startswith("burn"):
        c.disc(7, 8, 6, (240, 110, 30, 255)); c.disc(7, 10, 3, AMBER)
    elif base == "paper-plane-return":
        c.line(1, 8, 14, 2, BLUE); c.line(14, 2, 10, 14, BLUE); c.line(10, 14, 7, 9, BLUE); c.line(1, 8, 7, 9, BLUE)
    elif base == "barcode-2d":
        for y in range(1, 15):
            for x in range(1, 15):
                if (x * 7 + y * 13 + x * y) % 5 < 2 or (x < 5 and y < 5):
                    c.put(x, y, INK)
        c.frame(1, 1, 4, 4, INK)
    elif base == "lumivane":
        for radius, colour in LOGO:
            c.disc(8, 8, radius, colour)
    else:
        c.disc(8, 8, 7, col)
    badge(c, base)
    return c

NORMAL = ["paper-plane-return", "camera-lens", "barcode-2d", "battery-empty", "battery-full", "battery", "battery-low",
          "battery-plug", "battery--exclamation", "folder-open-image", "clock--exclamation", "camera", "cross-small",
          "clock--arrow", "clock--pencil", "plug--arrow", "cross", "drive-download", "plug-disconnect-prohibition",
          "monitor", "image--pencil", "exclamation", "ghost", "ghost-small", "camera--arrow", "image--arrow",
          "drive-network", "question-white", "images", "information", "map-pin", "computer-network", "network",
          "network-ip-local", "network-status", "network-status-offline", "network-status-busy", "network-wireless",
          "network-status-away", "arrow-circle-315", "present", "document-task", "clipboard-task", "edit-image-center",
          "edit-signiture", "burn--minus", "status", "status-offline", "status-busy", "status-away", "lumivane",
          "tick", "drive-upload", "information-balloon", "monitor--plus", "script--pencil", "script--plus",
          "document-list"] + FOCUS_ARROWS + DISPLAY_TOOLBAR + DISPLAY_MOUSE
SHADOWLESS = ["layer-resize", "arrow-move", "magnifier-zoom", "tick-button", "tick-circle"]
# The dark style sheet's dock title buttons, 11 x 11.
STYLE_11 = ["cross-small-white-shadowless-11", "chevron-small-shadowless-11"]

files = []
for name in NORMAL:
    path = "icons/normal/%s.png" % name
    png(os.path.join(HERE, path), 16, 16, draw(name).p); files.append(path)
for name in SHADOWLESS:
    path = "icons/shadowless/%s.png" % name
    png(os.path.join(HERE, path), 16, 16, draw(name).p); files.append(path)
for name in STYLE_11:
    path = "icons/%s.png" % name
    png(os.path.join(HERE, path), 11, 11, draw(name, 11).p); files.append(path)
big = draw("exclamation", 24)
png(os.path.join(HERE, "icons/24/exclamation.png"), 24, 24, big.p); files.append("icons/24/exclamation.png")

# The about box's title: the logo's rings and a band of the product colours.
title = Canvas(400, 80)
title.rect(0, 0, 399, 79, (30, 34, 60, 255))
title.disc(40, 40, 28, AMBER); title.disc(40, 40, 17, (30, 34, 60, 255)); title.disc(40, 40, 7, WHITE)
for i, colour in enumerate((AMBER, BLUE, GREEN, RED)):
    title.rect(90 + i * 75, 34, 150 + i * 75, 46, colour)
png(os.path.join(HERE, "images/title.png"), 400, 80, title.p); files.append("images/title.png")

# The desktop's icon (the hicolor theme, installed with the program): the
# logo as a scalable SVG and at the theme's usual sizes, its edges smoothed
# by each pixel's share of a ring (the distance from the ring's edge, within
# half a pixel).
def smooth_logo(size):
    scale = size / 16.0
    centre = size / 2.0
    premultiplied = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]
    for radius, colour in LOGO:
        r = radius * scale
        for y in range(size):
            for x in range(size):
                cover = min(1.0, max(0.0, r - math.hypot(x + 0.5 - centre, y + 0.5 - centre) + 0.5))
                if cover == 0.0:
                    continue
                alpha = cover * colour[3] / 255.0
                pixel = premultiplied[y * size + x]
                for i in range(3):
                    pixel[i] = colour[i] * alpha + pixel[i] * (1.0 - alpha)
                pixel[3] = alpha + pixel[3] * (1.0 - alpha)
    pixels = []
    for red, green, blue, alpha in premultiplied:
        if alpha == 0.0:
            pixels += [0, 0, 0, 0]
        else:
            pixels += [round(red / alpha), round(green / alpha), round(blue / alpha), round(alpha * 255)]
    return pixels

def write_desktop_icons(folder):
    for size in (48, 64, 128, 256):
        png(os.path.join(folder, "%dx%d" % (size, size), "apps", "lumivane.png"), size, size, smooth_logo(size))
    svg = os.path.join(folder, "scalable", "apps", "lumivane.svg")
    os.makedirs(os.path.dirname(svg), exist_ok=True)
    with open(svg, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 16 16">\n')
        for radius, colour in LOGO:
            f.write('  <circle cx="8" cy="8" r="%g" fill="#%02x%02x%02x"/>\n' % ((radius,) + colour[:3]))
        f.write("</svg>\n")

write_desktop_icons(os.path.join(HERE, "..", "..", "packaging", "icons", "hicolor"))

with open(os.path.join(HERE, "app_icons.qrc"), "w") as f:
    f.write("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
    for path in files:
        f.write("  <file>%s</file>\n" % path)
    f.write("</qresource>\n</RCC>\n")
