#!/usr/bin/env bash
# Renders the keeper image (shell/src/kelo.svg) into the connection screen's
# image and the application icons. Run after changing the SVG; the outputs are
# committed so that a build needs no renderer.
#   shell/kelo.png        512x512 RGBA
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256x256)
#   icons/icon.icns       PNG entries from 16 to 1024 pixels
#   icons/icon.ico        PNG entries at 16, 24, 32, 48, 64 and 256 pixels
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
svg="$root/shell/src/kelo.svg"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for size in 16 24 32 48 64 128 256 512 1024; do
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio \
    --format png --output "$work/$size.png" "$svg"
done

mkdir -p "$root/icons"
cp "$work/512.png" "$root/shell/kelo.png"
cp "$work/32.png" "$root/icons/32x32.png"
cp "$work/128.png" "$root/icons/128x128.png"
cp "$work/256.png" "$root/icons/128x128@2x.png"

python3 - "$work" "$root/icons" <<'PY'
import struct
import sys
from pathlib import Path

work, out = Path(sys.argv[1]), Path(sys.argv[2])

def png(size):
    return (work / f"{size}.png").read_bytes()

# icns: "icns" + total length, then (type, length incl. 8-byte header, PNG).
icns_types = [("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128),
              ("ic08", 256), ("ic09", 512), ("ic10", 1024), ("ic11", 32),
              ("ic12", 64), ("ic13", 256), ("ic14", 512)]
body = b"".join(t.encode("ascii") + struct.pack(">I", 8 + len(png(s))) + png(s)
                for t, s in icns_types)
(out / "icon.icns").write_bytes(b"icns" + struct.pack(">I", 8 + len(body)) + body)

# ico: ICONDIR, one ICONDIRENTRY per image (0 stands for 256), then the PNGs.
ico_sizes = [16, 24, 32, 48, 64, 256]
offset = 6 + 16 * len(ico_sizes)
entries, images = b"", b""
for s in ico_sizes:
    data = png(s)
    dim = 0 if s == 256 else s
    entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    images += data
    offset += len(data)
(out / "icon.ico").write_bytes(struct.pack("<HHH", 0, 1, len(ico_sizes)) + entries + images)
PY
echo "icons written"
