"""Frames of png_bench's held-out set, from the packages make_heldout.sh
installed or unpacked; none of them is used by the corpus.

Run by make_heldout.sh: heldout.py CACHE_DIR. Writes CACHE_DIR/frames/*.bgra
and CACHE_DIR/frames/index.txt as corpus.py does, every frame in the set
"heldout". Frames already made are kept. Made again, every frame comes out
the same but the card game's (a new deal) and the widget demo's (its
spinner turns).
"""
import glob
import os
import re
import shlex
import subprocess
import sys
import time

import corpus
from corpus import cover, src, xvfb
from PIL import Image, ImageChops, ImageFilter, ImageGrab

DEVNULL = subprocess.DEVNULL


def program(argv, w, h, env=None, cwd=None, settle=5):
    """A program's windows under Xvfb, moved to the corner and sized to the
    screen, as a maximised window is shown; the screen once it has drawn."""
    with xvfb(w, h) as display:
        env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1",
                   **(env or {}))
        p = subprocess.Popen(argv, env=env, cwd=cwd, stdin=DEVNULL,
                             stdout=DEVNULL, stderr=DEVNULL)
        try:
            found = subprocess.run(
                ["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                 str(p.pid)], env=env, capture_output=True, text=True,
                timeout=90, check=True)
            time.sleep(1)
            for window in found.stdout.split():
                subprocess.run(["xdotool", "windowmove", window, "0", "0",
                                "windowsize", window, str(w), str(h)],
                               env=env, check=True)
            time.sleep(settle)
            return ImageGrab.grab(xdisplay=display).convert("RGBA")
        finally:
            p.terminate()
            p.wait()


def scaled(w):
    """Scale factor of a 3840-wide screen (2) or a 1920-wide one (1)."""
    return w // 1920


def terminal(w, h):
    """xterm, dark, showing a coloured listing and a coloured grep."""
    here = "/usr/lib/python3/dist-packages/matplotlib"
    prompt = r"\033[1;32mdev@vostel\033[0m:\033[1;34m%s\033[0m$ " % here
    commands = ["ls -l --color=always --time-style=long-iso | head -n 40",
                "grep -n --color=always -E '\\<(def|return|raise)\\>' "
                "axes/_base.py | head -n 150"]
    script = "cd %s; sleep 3; " % here
    for c in commands:
        script += "printf '%s'; echo %s; %s; " % (prompt, shlex.quote(c), c)
    script += "printf '%s'; exec sleep 600" % prompt
    return program(["xterm", "-fa", "DejaVu Sans Mono",
                    "-fs", str(11 * scaled(w)), "-bg", "#1d1f21",
                    "-fg", "#c5c8c6", "-geometry", "80x24+0+0",
                    "-e", "bash", "-c", script], w, h, settle=6)


def spreadsheet(w, h):
    """Gnumeric with a sheet of the time zone table (tzdata)."""
    path = os.path.join(corpus.work, "zones.csv")
    with open("/usr/share/zoneinfo/zone1970.tab") as f, open(path, "w") as g:
        g.write("Countries,Latitude,Longitude,Zone,Comment\n")
        for line in f:
            if line.startswith("#"):
                continue
            cols = line.rstrip("\n").split("\t") + [""]
            m = re.match(r"([+-]\d{2})(\d{2})(\d*)([+-]\d{3})(\d{2})(\d*)",
                         cols[1])
            lat = int(m[1]) + (int(m[2]) / 60) * (1 if m[1][0] == "+" else -1)
            lon = int(m[4]) + (int(m[5]) / 60) * (1 if m[4][0] == "+" else -1)
            g.write('"%s",%.4f,%.4f,%s,"%s"\n' %
                    (cols[0].replace(",", " "), lat, lon, cols[2], cols[3]))
    return program(["gnumeric", "--no-splash", path], w, h,
                   env={"GDK_SCALE": str(scaled(w))}, settle=6)


def gtk_widgets(w, h):
    return program(["gtk3-widget-factory"], w, h,
                   env={"GDK_SCALE": str(scaled(w))})


def qt_textedit(w, h):
    """Qt's rich-text editor example showing its own sample document."""
    d = glob.glob("/usr/lib/*/qt5/examples/widgets/richtext/textedit")[0]
    return program(["./textedit"], w, h, cwd=d,
                   env={"QT_SCALE_FACTOR": str(scaled(w)),
                        "QT_QPA_PLATFORM": "xcb"})


def solitaire(w, h):
    return program(["/usr/games/sol"], w, h,
                   env={"GDK_SCALE": str(scaled(w))}, settle=6)


def chart(w, h, transparent=False):
    """A matplotlib figure of four panels: lines, bars, scatter and a
    filled contour with its colour bar, on white, or on nothing as a chart
    laid over video is."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    rng = np.random.default_rng(17)
    fig = plt.figure(figsize=(19.2, 10.8), dpi=100 * scaled(w))
    (a, b), (c, d) = fig.subplots(2, 2)
    if transparent:
        fig.patch.set_alpha(0)
        for ax in (a, b, c, d):
            ax.patch.set_alpha(0.35)
    t = np.arange(365)
    for i, name in enumerate(["north", "east", "south", "west"]):
        a.plot(t, 10 + 8 * np.sin((t - 100 + 9 * i) / 58.0) +
               np.cumsum(rng.normal(0, 0.4, t.size)), label=name, lw=1.4)
    a.set(title="Daily mean temperature", xlabel="day", ylabel="°C")
    a.legend()
    a.grid(alpha=0.3)
    months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep",
              "Oct", "Nov", "Dec"]
    x = np.arange(12)
    for i in range(3):
        b.bar(x + (i - 1) * 0.27, rng.gamma(4, 20, 12), width=0.27,
              label="station %d" % (i + 1))
    b.set(title="Monthly rainfall", ylabel="mm", xticks=x, xticklabels=months)
    b.legend()
    n = 600
    px, py = rng.normal(0, 1, n), rng.normal(0, 1, n)
    s = c.scatter(px, px * 0.6 + py * 0.8, c=np.hypot(px, py),
                  s=rng.uniform(8, 120, n), alpha=0.7, cmap="viridis")
    fig.colorbar(s, ax=c, label="distance")
    c.set(title="Samples", xlabel="x", ylabel="y")
    gx, gy = np.meshgrid(np.linspace(-3, 3, 300), np.linspace(-2, 2, 200))
    z = np.sin(gx * 1.7) * np.cos(gy * 2.1) + 0.4 * np.exp(-gx * gx - gy * gy)
    fig.colorbar(d.contourf(gx, gy, z, levels=18, cmap="RdYlBu_r"), ax=d)
    d.contour(gx, gy, z, levels=18, colors="k", linewidths=0.4)
    d.set(title="Pressure anomaly", xlabel="longitude", ylabel="latitude")
    fig.tight_layout()
    fig.canvas.draw()
    im = Image.frombuffer("RGBA", fig.canvas.get_width_height(),
                          fig.canvas.buffer_rgba()).copy()
    plt.close(fig)
    return im


def gmt_map(w, h):
    """A map drawn by GMT from its coastline, border and river data, with
    cities, cropped from the middle of the sheet."""
    d = os.path.join(corpus.work, "map")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "cities.txt"), "w") as f:
        f.write("2.35 48.86 Paris\n13.40 52.52 Berlin\n-3.70 40.42 Madrid\n"
                "12.50 41.90 Rome\n-0.13 51.51 London\n16.37 48.21 Vienna\n"
                "4.90 52.37 Amsterdam\n14.42 50.09 Prague\n9.19 45.46 Milan\n"
                "-9.14 38.72 Lisbon\n21.01 52.23 Warsaw\n19.04 47.50 "
                "Budapest\n")
    script = """set -e
gmt begin map png E%d
gmt coast -R-12/32/35/60 -JM19.2i -Dl -A200 -G#e8dcc0 -S#a9cfe8 \
  -W0.25p,#4a6f8a -N1/0.6p,#7a5c3a,- -Ir/0.4p,#5b8fc7 -Bafg \
  -B+t"Western Europe"
gmt plot cities.txt -Sc0.12i -Gred -W0.5p
gmt text cities.txt -F+f12p,Helvetica-Bold,black+jBL -D0.08i/0.05i
gmt end
""" % (100 * scaled(w))
    subprocess.run(["bash", "-c", script], cwd=d, check=True,
                   stdout=DEVNULL, stderr=DEVNULL,
                   env=dict(os.environ, GMT_USERDIR=d,
                            GMT_SESSION_NAME="vostel"))
    im = Image.open(os.path.join(d, "map.png")).convert("RGBA")
    x, y = (im.width - w) // 2, (im.height - h) // 2
    return im.crop((x, y, x + w, y + h))


def freeciv_sprites(tileset):
    """Every tagged sprite of a freeciv tileset's spec files, by tag."""
    base = src("/usr/share/games/freeciv")
    sprites = {}
    for spec in glob.glob(os.path.join(base, tileset, "*.spec")):
        text = open(spec, encoding="utf-8", errors="replace").read()
        gfx = re.search(r'gfx\s*=\s*"([^"]+)"', text)
        if not gfx:
            continue
        sheet = Image.open(os.path.join(base, gfx[1] + ".png")).convert("RGBA")
        text = re.sub(r";[^\n]*", "", text)  # comments
        for grid in re.split(r"\n\[grid_", text)[1:]:
            def num(key, default=0):
                m = re.search(r"\n%s\s*=\s*(\d+)" % key, grid)
                return int(m[1]) if m else default
            x0, y0 = num("x_top_left"), num("y_top_left")
            dx, dy, border = num("dx"), num("dy"), num("pixel_border")
            for row, col, tags in re.findall(
                    r'\n\s*(\d+)\s*,\s*(\d+)\s*,'
                    r'\s*("[^"]+"(?:\s*,\s*"[^"]+")*)', grid):
                x = x0 + int(col) * (dx + border) + border
                y = y0 + int(row) * (dy + border) + border
                for tag in re.findall(r'"([^"]+)"', tags):
                    sprites.setdefault(tag, sheet.crop((x, y, x + dx,
                                                        y + dy)))
    return sprites


def freeciv_map(w, h):
    """A freeciv map view drawn from the trident tileset's sprites: terrain
    matched to its neighbours, coast cells, cities and units; pixels
    doubled at 3840, as the game's zoom shows them."""
    import random
    sprites = freeciv_sprites("trident")
    tile = 30
    cols, rows = 1920 // tile + 1, 1080 // tile + 1
    rng = random.Random(5)
    # Land from a few random blobs; each land tile takes the terrain of its
    # nearest terrain seed.
    terrains = ["grassland", "plains", "forest", "hills", "desert",
                "mountains", "jungle", "swamp", "tundra"]
    blobs = [(rng.uniform(0, cols), rng.uniform(0, rows), rng.uniform(5, 12))
             for _ in range(9)]
    seeds = [(rng.uniform(0, cols), rng.uniform(0, rows), rng.choice(terrains))
             for _ in range(40)]

    def kind(c, r):
        if not (0 <= c < cols and 0 <= r < rows):
            return "water"
        if not any((c - x) ** 2 + (r - y) ** 2 < s * s for x, y, s in blobs):
            return "water"
        return min(seeds, key=lambda s: (c - s[0]) ** 2 + (r - s[1]) ** 2)[2]
    grid = [[kind(c, r) for c in range(cols)] for r in range(rows)]

    def at(c, r):
        return grid[min(max(r, 0), rows - 1)][min(max(c, 0), cols - 1)]
    im = Image.new("RGBA", (cols * tile, rows * tile), "black")
    half = tile // 2
    for r in range(rows):
        for c in range(cols):
            t, x, y = grid[r][c], c * tile, r * tile
            if t == "water":
                # Four corner cells, each by whether its three neighbours
                # are water.
                for q, (ox, oy, sx, sy) in zip(
                        "urdl", [(0, 0, -1, -1), (1, 0, 1, -1),
                                 (1, 1, 1, 1), (0, 1, -1, 1)]):
                    bits = "".join(
                        "1" if at(c + a, r + b) != "water" else "0"
                        for a, b in [(sx, 0), (sx, sy), (0, sy)])
                    cell = sprites.get("t.l0.coast_cell_%s%s" % (q, bits))
                    if cell:
                        im.paste(cell, (x + ox * half, y + oy * half), cell)
                continue
            tag = "t.l0.%s_n%de%ds%dw%d" % (
                t, at(c, r - 1) == t, at(c + 1, r) == t, at(c, r + 1) == t,
                at(c - 1, r) == t)
            base = sprites.get(tag) or sprites.get("t.l0.%s1" % t)
            if base:
                im.paste(base, (x, y), base)
    units = sorted(k for k in sprites if k.startswith("u."))
    cities = sorted(k for k in sprites if re.match(r"city\.\w+_city_\d", k))
    land = [(c, r) for r in range(rows) for c in range(cols)
            if grid[r][c] != "water"]
    for c, r in rng.sample(land, min(len(land), 70)):
        s = sprites[rng.choice(cities if rng.random() < 0.3 else units)]
        im.alpha_composite(s, (c * tile, r * tile))
    im = im.crop((0, 0, 1920, 1080))
    if scaled(w) > 1:
        im = im.resize((w, h), Image.NEAREST)
    return im


def sprite_layer(w, h):
    """A game's sprite layer for compositing: the trident tileset's units
    and cities in rows of a formation, each with a soft shadow, on a
    transparent ground; pixels doubled at 3840."""
    import random
    sprites = freeciv_sprites("trident")
    units = sorted(k for k in sprites if k.startswith("u."))
    cities = sorted(k for k in sprites if re.match(r"city\.\w+_city_\d", k))
    rng = random.Random(9)
    im = Image.new("RGBA", (1920, 1080), (0, 0, 0, 0))
    for y in range(40, 1040, 64):
        for x in range(40 + (y // 64 % 2) * 24, 1880, 56):
            if rng.random() < 0.45:
                continue
            s = sprites[rng.choice(cities if rng.random() < 0.2 else units)]
            shadow = Image.new("RGBA", s.size, (0, 0, 0, 0))
            shadow.putalpha(s.getchannel("A").point(lambda v: v // 2))
            im.alpha_composite(shadow.filter(ImageFilter.GaussianBlur(2)),
                               (x + 3, y + 4))
            im.alpha_composite(s, (x, y))
    if scaled(w) > 1:
        im = im.resize((w, h), Image.NEAREST)
    return im


def wallpaper(name):
    """The largest image of a Plasma wallpaper."""
    files = glob.glob(src("/usr/share/wallpapers/%s/contents/images/*" % name))
    return Image.open(max(files, key=lambda f: Image.open(f).width))


def keyed(name, key, soft):
    """A photograph with an alpha matte pulled from its own colours, as a
    keyer makes one: key(r, g, b) gives 0-255 per pixel (255 keeps the
    pixel), softened over soft pixels at 1920. The colour under alpha 0 is
    the photograph's."""
    def make(w, h):
        im = cover(wallpaper(name).convert("RGB"), w, h)
        matte = key(*im.split())
        matte = matte.filter(ImageFilter.GaussianBlur(soft * scaled(w)))
        im.putalpha(matte)
        return im
    return make


def sky_key(r, g, b):
    """Opaque where the photograph is darker than its evening sky."""
    lum = Image.merge("RGB", (r, g, b)).convert("L")
    return lum.point(lambda v: 255 if v < 120 else 0)


def blue_key(r, g, b):
    """Blue sky keyed out, clouds and the kite kept, with a soft ramp."""
    over = ImageChops.subtract(b, ImageChops.lighter(r, g))
    return over.point(lambda v: max(0, min(255, 255 - (v - 20) * 6)))


def opaque_photo(name):
    return lambda w, h: cover(wallpaper(name).convert("RGB"), w, h)


def art(path):
    return lambda w, h: cover(Image.open(src(path)).convert("RGB"), w, h)


def packed_data(alpha):
    """The bytes of the wallpapers' JPEG files as pixels: data that are
    already compressed, which deflate cannot shrink."""
    def make(w, h):
        need, data = 4 * w * h, bytearray()
        for f in sorted(glob.glob(src("/usr/share/wallpapers/*/contents/"
                                      "images/*.jpg"))):
            with open(f, "rb") as j:
                data += j.read()
            if len(data) >= need:
                break
        assert len(data) >= need, "not enough JPEG data"
        im = Image.frombytes("RGBA", (w, h), bytes(data[:need]))
        if not alpha:
            im.putalpha(255)
        return im
    return make


heldout = [
    ("term-xterm", terminal),
    ("sheet-gnumeric", spreadsheet),
    ("ui-gtk-widgets", gtk_widgets),
    ("ui-qt-textedit", qt_textedit),
    ("game-solitaire", solitaire),
    ("game-freeciv-map", freeciv_map),
    ("game-sprite-layer", sprite_layer),
    ("chart-matplotlib", chart),
    ("chart-transparent", lambda w, h: chart(w, h, transparent=True)),
    ("map-gmt", gmt_map),
    ("photo-boats-matte", keyed("EveningGlow", sky_key, 1.5)),
    ("photo-kite-key", keyed("Kite", blue_key, 1.0)),
    ("photo-forest", opaque_photo("Path")),
    ("art-gradient", art("/usr/share/backgrounds/fluent-color.png")),
    ("noise-jpeg-rgba", packed_data(True)),
    ("noise-jpeg-rgb", packed_data(False)),
]

if __name__ == "__main__":
    frames = corpus.start(sys.argv[1], "vostel-heldout-")
    print(corpus.write_frames(frames, [("heldout", name, make)
                                       for name, make in heldout]))
