#!/usr/bin/env python3
"""The PDF viewer through the real shell module under Xvfb: runs quov-viewer-probe
(tests/e2e/viewer_probe.cpp, built beside quov-desktop) under its own X server, and once the
probe has its windows up, takes a picture of the screen: the newest window shows page 3 with the
cited passage painted in the highlight colour.

Usage: viewer.py <quov-desktop> [picture.png]
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import built_beside, x_server  # noqa: E402

# The highlight (yellow at 40 %) over a white page.
HIGHLIGHT = (255, 240, 153)
ENOUGH_PIXELS = 500


def highlight_pixels(picture):
    histogram = subprocess.run(["convert", picture, "-format", "%c", "histogram:info:-"],
                               capture_output=True, text=True, check=True).stdout
    count = 0
    for line in histogram.splitlines():
        match = re.match(r"\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", line)
        if not match:
            continue
        pixels, colour = int(match.group(1)), tuple(int(match.group(i)) for i in (2, 3, 4))
        if all(abs(a - b) <= 6 for a, b in zip(colour, HIGHLIGHT)):
            count += pixels
    return count


def main():
    probe, = built_beside(["quov-viewer-probe"], "viewer.py <quov-desktop> [picture.png]", most_args=2)
    with tempfile.TemporaryDirectory() as folder:
        picture = sys.argv[2] if len(sys.argv) == 3 else os.path.join(folder, "viewer.png")
        script = os.path.join(folder, "run.sh")
        taken = os.path.join(folder, "taken")
        with open(script, "w") as out:
            out.write(f"""#!/bin/sh
"{probe}" "{taken}" | while read -r line; do
  echo "$line"
  if [ "$line" = QUOV-VIEWER-READY ]; then import -window root "{picture}"; touch "{taken}"; fi
done
exit 0
""")
        os.chmod(script, 0o755)
        result = subprocess.run([*x_server((1600, 1200)), script],
                                capture_output=True, text=True)
        print(result.stdout, end="")
        print(result.stderr, end="", file=sys.stderr)
        if "viewer_probe: page 3 shown" not in result.stdout:
            sys.exit(1)
        pixels = highlight_pixels(picture)
        if pixels < ENOUGH_PIXELS:
            print(f"viewer: only {pixels} pixels in the highlight colour", file=sys.stderr)
            sys.exit(1)
        print(f"viewer: {pixels} pixels in the highlight colour")


if __name__ == "__main__":
    main()
