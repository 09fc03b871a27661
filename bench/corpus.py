"""Frames of png_bench's corpus, from the packages make_corpus.sh unpacked.

Run by make_corpus.sh: corpus.py CACHE_DIR. Writes CACHE_DIR/frames/*.bgra
(raw words 0xAARRGGBB, bytes B, G, R, A, rows packed) and
CACHE_DIR/frames/index.txt, one frame a line: set name width height file.
Frames already made are kept. heldout.py draws on its helpers.
"""
import atexit
import contextlib
import math
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageGrab

# The package tree (CACHE_DIR/x) and the scratch folder, set by main().
root = work = None
# The machine may have no network: without these Chromium keeps trying to
# reach its services.
chromium = shlex.split(os.environ.get("VOSTEL_CHROMIUM", "chromium")) + [
    "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--disable-quic"]
sizes = [(1920, 1080), (3840, 2160)]


def src(path):
    return os.path.join(root, path.lstrip("/"))


def cover(im, w, h):
    """Scaled and cropped to fill w x h, as a wallpaper is shown."""
    s = max(w / im.width, h / im.height)
    im = im.resize((max(w, round(im.width * s)), max(h, round(im.height * s))),
                   Image.LANCZOS)
    x, y = (im.width - w) // 2, (im.height - h) // 2
    return im.crop((x, y, x + w, y + h))


def vignette(im):
    """A soft alpha vignette over a photograph, as a compositing host hands
    a layer: opaque in the middle, fading to 0 at the corners. The colour
    under alpha 0 stays the photograph's."""
    w, h = im.size
    small = Image.new("L", (256, 144))
    px = small.load()
    for y in range(144):
        for x in range(256):
            dx, dy = (x + 0.5) / 128 - 1, (y + 0.5) / 72 - 1
            r = math.sqrt(dx * dx + dy * dy) / math.sqrt(2)
            t = min(max((r - 0.45) / 0.55, 0.0), 1.0)
            px[x, y] = round(255 * (1 - t * t * (3 - 2 * t)))
    im = im.convert("RGB")
    im.putalpha(small.resize((w, h), Image.BICUBIC))
    return im


def photo(path):
    return lambda w, h: vignette(cover(Image.open(src(path)), w, h))


def lineart_wallpaper(path):
    return lambda w, h: cover(Image.open(src(path)).convert("RGB"), w, h)


def noise(seed, alpha):
    def make(w, h):
        data = random.Random(seed).randbytes(4 * w * h)
        im = Image.frombytes("RGBA", (w, h), data)
        if not alpha:
            im.putalpha(255)
        return im
    return make


def headless(url, w, h, transparent=False):
    """A page as Chromium renders it, w x h pixels (2x scale at 3840)."""
    scale = w // 1920
    out = os.path.join(work, "shot.png")
    if os.path.exists(out):
        os.remove(out)
    cmd = chromium + ["--headless=new", "--disable-gpu", "--hide-scrollbars",
                      "--no-first-run", "--user-data-dir=" + work + "/profile",
                      "--force-device-scale-factor=%d" % scale,
                      "--window-size=%d,%d" % (w // scale, h // scale),
                      "--screenshot=" + out]
    if transparent:
        cmd.append("--default-background-color=00000000")
    subprocess.run(cmd + [url], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)
    im = Image.open(out).convert("RGBA")
    if im.size != (w, h):
        im = im.crop((0, 0, w, h))
    return im


@contextlib.contextmanager
def xvfb(w, h):
    """An X server of its own, w x h pixels; yields its DISPLAY."""
    r, wfd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % (w, h),
         "-nolisten", "tcp"], pass_fds=(wfd,), stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    os.close(wfd)
    display = ":" + os.read(r, 64).decode().strip()
    os.close(r)
    try:
        yield display
    finally:
        server.terminate()
        server.wait()


def windowed(url, w, h):
    """Chromium's whole window (tab strip, toolbar, page) under Xvfb."""
    scale = w // 1920
    with xvfb(w, h) as display:
        env = dict(os.environ, DISPLAY=display)
        browser = subprocess.Popen(
            chromium + ["--disable-gpu", "--no-first-run",
                        "--user-data-dir=" + work + "/window-profile",
                        "--force-device-scale-factor=%d" % scale,
                        "--window-position=0,0",
                        "--window-size=%d,%d" % (w // scale, h // scale), url],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(8)
            return ImageGrab.grab(xdisplay=display).convert("RGBA")
        finally:
            browser.terminate()
            browser.wait()


def page(name, body, style):
    path = os.path.join(work, name + ".html")
    with open(path, "w") as f:
        f.write("<!doctype html><meta charset=utf-8><style>" + style +
                "</style><body>" + body)
    return "file://" + path


def as_text(path):
    """A source file under a .txt name, which the browser shows as text."""
    out = os.path.join(work, os.path.basename(path) + ".txt")
    with open(src(path), "rb") as f, open(out, "wb") as g:
        g.write(f.read())
    return "file://" + out


def icon_sheet():
    """Adwaita's symbolic icons, line drawings, in a labelled grid."""
    base = src("/usr/share/icons/Adwaita/scalable")
    icons = []
    for d in sorted(os.listdir(base)):
        for f in sorted(os.listdir(os.path.join(base, d))):
            if f.endswith(".svg"):
                icons.append(os.path.join(base, d, f))
    cells = "".join('<div><img src="file://%s"><span>%s</span></div>' %
                    (p, os.path.basename(p)[:-13]) for p in icons[:160])
    return page("icons", cells,
                "body{margin:16px;background:#fafafa;font:11px sans-serif;"
                "display:grid;grid-template-columns:repeat(16,1fr);gap:10px}"
                "div{display:flex;flex-direction:column;align-items:center}"
                "img{width:48px;height:48px}span{color:#555;overflow:hidden;"
                "white-space:nowrap;max-width:110px}")


def overlay(kind):
    """Broadcast-style graphics on a transparent ground: antialiased text,
    soft shadows, translucent panels."""
    shadow = "text-shadow:0 2px 6px rgba(0,0,0,.8),0 0 2px #000;"
    if kind == "lower-third":
        body = ("<div class=bar><h1>Evening report</h1><p>Heavy rain moves "
                "east overnight; roads in the valley stay closed until "
                "morning.</p></div><div class=logo>24</div>"
                "<div class=clock>21:37</div>")
        style = ("body{margin:0;width:100vw;height:100vh;font-family:"
                 "'DejaVu Sans',sans-serif;color:#fff}"
                 ".bar{position:absolute;left:6%;bottom:9%;width:58%;padding:"
                 "18px 28px;border-radius:14px;background:linear-gradient(90deg,"
                 "rgba(10,30,80,.85),rgba(10,30,80,.35));box-shadow:0 10px 40px "
                 "rgba(0,0,0,.55)}h1{margin:0;font-size:46px;" + shadow + "}"
                 "p{margin:8px 0 0;font-size:24px;color:#ffd680;" + shadow + "}"
                 ".logo{position:absolute;right:5%;top:6%;width:120px;height:"
                 "120px;border-radius:50%;background:radial-gradient(#e33,#911);"
                 "font:bold 64px sans-serif;display:flex;align-items:center;"
                 "justify-content:center;box-shadow:0 0 30px rgba(0,0,0,.6)}"
                 ".clock{position:absolute;left:6%;top:6%;font-size:40px;" +
                 shadow + "}")
    else:
        rows = "".join("<li><b>%d</b> %s <i>%s</i></li>" % (i + 1, n, t)
                       for i, (n, t) in enumerate(
                           [("Halvorsen", "1:02.338"), ("Okafor", "+0.412"),
                            ("Lindqvist", "+1.007"), ("Marchetti", "+2.950"),
                            ("Nakamura", "+3.118"), ("Duarte", "+4.604")]))
        body = ("<ol>" + rows + "</ol><div class=sub>— We kept the pace "
                "steady and waited for the last lap.</div>"
                "<svg viewBox='0 0 400 120'><polyline fill=none stroke='#7fd' "
                "stroke-width=3 points='0,100 40,80 80,90 120,50 160,60 200,30 "
                "240,45 280,20 320,35 360,10 400,25'/></svg>")
        style = ("body{margin:0;width:100vw;height:100vh;font-family:"
                 "'DejaVu Sans',sans-serif;color:#fff}"
                 "ol{position:absolute;left:3%;top:12%;list-style:none;padding:"
                 "0;margin:0;width:330px}li{margin:6px 0;padding:8px 14px;"
                 "border-radius:6px;background:rgba(20,20,20,.6);box-shadow:0 4px"
                 " 18px rgba(0,0,0,.5);font-size:22px}b{color:#fc4;margin-right:"
                 "10px}i{float:right;font-style:normal;color:#ccc}"
                 ".sub{position:absolute;bottom:8%;width:100%;text-align:center;"
                 "font-size:38px;" + shadow + "}svg{position:absolute;right:4%;"
                 "top:8%;width:420px;filter:drop-shadow(0 3px 8px #000)}")
    return page("overlay-" + kind, body, style)


# (set, name, maker): "tune" pictures set the encoder's choices, "check"
# pictures only test them.
corpus = [
    ("tune", "photo-nuthatch",
     photo("/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg")),
    ("check", "photo-ladybird",
     photo("/usr/share/backgrounds/mate/nature/LadyBird.jpg")),
    ("check", "photo-sea",
     photo("/usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg")),
    ("tune", "ui-browser",
     lambda w, h: windowed(
         "file://" + src("/usr/share/doc/libxslt1-dev/html/APIchunk0.html"),
         w, h)),
    ("check", "ui-listing",
     lambda w, h: windowed(
         "file://" + src("/usr/share/icons/Adwaita/scalable/") + "/", w, h)),
    ("tune", "text-html",
     lambda w, h: headless(
         "file://" + src("/usr/share/doc/zlib1g-dev/examples/zlib_how.html"),
         w, h)),
    ("check", "text-plain",
     lambda w, h: headless(as_text("/usr/share/doc/libpng-dev/examples/"
                                   "example.c"), w, h)),
    ("tune", "lineart-pattern",
     lineart_wallpaper("/usr/share/backgrounds/gnome/symbolic-l.webp")),
    ("check", "lineart-icons",
     lambda w, h: headless(icon_sheet(), w, h)),
    ("tune", "overlay-lower-third",
     lambda w, h: headless(overlay("lower-third"), w, h, transparent=True)),
    ("check", "overlay-scores",
     lambda w, h: headless(overlay("scores"), w, h, transparent=True)),
    ("tune", "noise-rgba", noise(1, True)),
    ("check", "noise-rgb", noise(2, False)),
]

def write_frames(frames, pictures):
    """Each picture at each size into frames/, and frames/index.txt; returns
    the index's path."""
    lines = []
    for kind, name, make in pictures:
        for w, h in sizes:
            out = os.path.join(frames, "%s-%dx%d.bgra" % (name, w, h))
            if not os.path.exists(out):
                im = make(w, h).convert("RGBA")
                assert im.size == (w, h), (name, im.size)
                r, g, b, a = im.split()
                tmp = out + ".tmp"
                with open(tmp, "wb") as f:
                    f.write(Image.merge("RGBA", (b, g, r, a)).tobytes())
                os.replace(tmp, out)
                # A look at each, for whoever checks the frames by eye.
                im.save(out[:-5] + ".png", compress_level=1)
            lines.append("%s %s %d %d %s" % (kind, name, w, h, out))
    index = os.path.join(frames, "index.txt")
    with open(index, "w") as f:
        f.write("\n".join(lines) + "\n")
    return index


def start(cache, prefix):
    """Points src() at CACHE_DIR/x and makes the scratch folder, removed at
    exit; returns the frames folder."""
    global root, work
    root = os.path.join(cache, "x")
    work = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, work, True)
    return os.path.join(cache, "frames")


if __name__ == "__main__":
    print(write_frames(start(sys.argv[1], "vostel-corpus-"), corpus))
