#!/usr/bin/env bash
# Produces the seed corpora of the fuzz harnesses: small images in every format we read, made
# with ImageMagick, OpenImageIO's and FFmpeg's tools where present, plus every fixture
# committed under tests/data, laid out per harness by fuzz_seeds.
#
#   fuzz/make_seeds.sh FUZZ_SEEDS_TOOL OUTDIR
set -euo pipefail

tool=$1
out=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

have() { command -v "$1" >/dev/null 2>&1; }
# Best effort: a format this machine's tools cannot write is simply left out.
im() { convert "$@" 2>/dev/null || true; }

if have convert; then
    im -size 7x5 gradient:red-blue "$work/rgb.ppm"
    im -size 7x5 gradient:white-black -colorspace Gray "$work/grey.pgm"
    im -size 9x4 pattern:checkerboard -monochrome "$work/bw.pbm"
    im -size 6x6 xc:none -fill '#ff000080' -draw 'rectangle 1,1 4,4' "$work/alpha.png"
    im "$work/rgb.ppm" "$work/rgb.png"
    im "$work/rgb.ppm" -colors 5 "PNG8:$work/pal.png"
    im "$work/grey.pgm" "$work/grey.png"
    im "$work/bw.pbm" "$work/bw.png"
    im "$work/rgb.ppm" -quality 80 "$work/rgb.jpg"
    im "$work/grey.pgm" "$work/grey.jpg"
    im "$work/rgb.ppm" -interlace Plane "$work/progressive.jpg"
    im "$work/rgb.ppm" -sampling-factor 1x1 -define jpeg:restart-interval=1 "$work/restart.jpg"
    im "$work/rgb.ppm" -colorspace CMYK "$work/cmyk.jpg"
    im "$work/rgb.ppm" -interlace PNG "$work/interlaced.png"
    im "$work/alpha.png" -interlace PNG "$work/alpha-interlaced.png"
    im "$work/rgb.ppm" -depth 16 "$work/rgb16.png"
    im "$work/alpha.png" -colorspace Gray "$work/grey-alpha.png"
    im "$work/alpha.png" -colors 4 "PNG8:$work/pal-trns.png"
    im "$work/rgb.ppm" "$work/rgb.gif"
    im "$work/alpha.png" "$work/alpha.gif"
    im "$work/rgb.ppm" "$work/rgb.bmp"
    im "$work/rgb.ppm" -colors 4 "BMP3:$work/pal.bmp"
    im "$work/bw.pbm" "BMP3:$work/bw.bmp"
    im "$work/alpha.png" "$work/alpha.bmp"
    im "$work/rgb.ppm" -compress RLE "$work/rle.bmp"
    im "$work/rgb.ppm" -colors 12 -compress RLE "BMP3:$work/rle-pal.bmp"
    im "$work/rgb.ppm" "BMP2:$work/os2.bmp"
    im "$work/rgb.ppm" -define bmp:subtype=RGB565 "$work/rgb565.bmp"
    im "$work/rgb.ppm" -define bmp:subtype=RGB555 "$work/rgb555.bmp"
    im "$work/alpha.png" -define bmp:subtype=ARGB4444 "$work/argb4444.bmp"
    im "$work/alpha.png" -define bmp:format=bmp4 "$work/alpha-v4.bmp"
    im "$work/grey.pgm" "BMP3:$work/grey.bmp"
    im "$work/rgb.ppm" "$work/rgb.tif"
    im "$work/rgb.ppm" -compress LZW "$work/lzw.tif"
    im "$work/bw.pbm" -compress Group4 "$work/g4.tif"
    im "$work/grey.pgm" -depth 16 "$work/grey16.tif"
    im "$work/alpha.png" -compress Zip "$work/alpha.tif"
    im "$work/rgb.ppm" -endian MSB "$work/be.tiff"
    im "$work/rgb.ppm" "$work/rgb.tga"
    im "$work/rgb.ppm" -compress RLE "$work/rle.tga"
    im "$work/alpha.png" "$work/alpha.tga"
    im "$work/rgb.ppm" "$work/rgb.pcx"
    im "$work/grey.pgm" -colors 16 "$work/pal16.pcx"
    im "$work/bw.pbm" "$work/bw.pcx"
    im "$work/alpha.png" "$work/alpha.pcx"
    im "$work/rgb.ppm" -colors 4 "$work/pal4.pcx"
    im "$work/rgb.ppm" -colors 200 -type Palette "$work/pal256.pcx"
    im -size 33x7 gradient:black-white -colorspace Gray "$work/grey-wide.pcx"
    im -size 1x1 xc:red "$work/one.pcx"
    im -size 300x2 plasma:fractal "$work/wide.pcx"
    im "$work/rgb.ppm" "$work/grey.pgm" "$work/rgb.dcx"
    im "$work/bw.pbm" "$work/bw.dcx"
    im "$work/rgb.ppm" -compress none "$work/ascii.ppm"
    im "$work/grey.pgm" -compress none "$work/ascii.pgm"
    im "$work/bw.pbm" -compress none "$work/ascii.pbm"
    im "$work/rgb.ppm" -resize 16x16! "$work/icon.ico"
    im "$work/alpha.png" -resize 16x16! "$work/cursor.cur"
    im "$work/bw.pbm" "$work/bw.wbmp"
    im "$work/rgb.ppm" "$work/rgb.psd"
    im "$work/alpha.png" "$work/alpha.psd"
    im "$work/rgb.ppm" "$work/rgb.psb"
    im "$work/rgb.ppm" -compress None "$work/raw.psd"
    im "$work/grey.pgm" "$work/grey.psd"
    im "$work/rgb.ppm" -depth 16 "$work/rgb16.psd"
    im "$work/rgb.ppm" -colorspace CMYK "$work/cmyk.psd"
    im "$work/bw.pbm" "$work/bw.psd"
    im "$work/rgb.ppm" -colors 6 -type Palette "$work/pal.psd"
    im "$work/rgb.ppm" "$work/rgb.webp"
    im "$work/alpha.png" -define webp:lossless=true "$work/alpha.webp"
    im "$work/rgb.ppm" "$work/rgb.jp2"
    im "$work/rgb.ppm" "$work/rgb.j2k"
    im -size 8x8 gradient:red-blue "$work/rgb.dds"
    im -size 8x8 gradient:red-blue -define dds:compression=none "$work/plain.dds"
    im "$work/rgb.ppm" "$work/rgb.heic"
fi
if have oiiotool; then
    oiiotool --pattern checker:width=2:height=2 8x6 3 -d uint16 -o "$work/checker16.png" 2>/dev/null || true
    oiiotool --pattern fill:color=0.2,0.4,0.6 5x3 3 -d half -o "$work/half.exr" 2>/dev/null || true
fi
if have ffmpeg; then
    for f in avi mpg wmv; do
        ffmpeg -loglevel error -y -f lavfi -i testsrc=size=16x12:rate=2 -frames:v 2 \
            "$work/clip.$f" 2>/dev/null || true
    done
fi

mapfile -t files < <(find "$work" "$root/tests/data" -type f -size -256k 2>/dev/null | sort)
"$tool" "$out" "${files[@]}"
