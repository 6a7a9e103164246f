"""The active image window on a screenshot, for roundtrip.sh.

roundtrip_active.py SHOT          prints the centre of the active window's image (the
                                  reticle's move handle after a reset) and the nearest point
                                  of the set's boundary in the middle half of the image
roundtrip_active.py --count SHOT  checks that the active window's image shows the boundary:
                                  neither all black nor without black
The window is found by the frame of its title bar, drawn only for the active window.
"""
import subprocess
import sys

OUTLINE = (27, 78, 110)
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


def load(shot):
    w, h = map(int, subprocess.check_output(["identify", "-format", "%w %h", shot]).split())
    data = subprocess.check_output(["convert", shot, "-depth", "8", "rgb:-"])
    return w, h, lambda x, y: tuple(data[3 * (y * w + x): 3 * (y * w + x) + 3])


def image_rect(w, h, px):
    # The title bar's frame: its top and bottom lines are the long runs of its colour.
    runs = []
    for y in range(h):
        run = 0
        for x in range(w):
            run = run + 1 if px(x, y) == OUTLINE else 0
            if run == 100:
                start = x - 99
                end = start
                while end + 1 < w and px(end + 1, y) == OUTLINE:
                    end += 1
                runs.append((y, start, end))
                break
    if not runs:
        sys.exit("no active image window on the screen")
    y, x0, x1 = runs[-1]
    top = y + 1
    # The window's left edge below the title bar is light; the image ends where it does.
    edge = next((x for x in range(x0, x0 + 4) if px(x, top + 1) == WHITE), None)
    if edge is None:
        sys.exit("no frame below the active title bar")
    bottom = top
    while bottom + 1 < h and px(edge, bottom + 1) == WHITE:
        bottom += 1
    return x0 + 4, top, x1 - 4, bottom - 2


def main():
    count = sys.argv[1] == "--count"
    w, h, px = load(sys.argv[-1])
    left, top, right, bottom = image_rect(w, h, px)
    if count:
        pixels = [px(x, y) for y in range(top, bottom + 1, 2) for x in range(left, right + 1, 2)]
        black = sum(p == BLACK for p in pixels) / len(pixels)
        print(f"active image ({left}, {top}) .. ({right}, {bottom}): {black:.0%} black")
        if not 0.02 < black < 0.98:
            sys.exit("the last zoom does not show the boundary of the set")
        return
    cx, cy = (left + right) // 2, (top + bottom) // 2
    black = lambda x, y: px(x, y) == BLACK
    best = None
    qx, qy = (right - left) // 4, (bottom - top) // 4
    for y in range(cy - qy, cy + qy + 1, 2):
        for x in range(cx - qx, cx + qx + 1, 2):
            if black(x, y):
                continue
            if any(black(x + dx, y + dy) for dx in (-3, 0, 3) for dy in (-3, 0, 3)):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if best is None or d < best[0]:
                    best = (d, x, y)
    tx, ty = (best[1], best[2]) if best else (cx, cy)
    print(cx, cy, tx, ty)


main()
