#!/usr/bin/env python3
"""Side-by-side comparison of tessvane-cli with a reference encoder.

Runs both on the same corpus files in one run and prints, per file and in
total: seconds per megapixel, output bytes, peak memory (from
/usr/bin/time -v) and the butteraugli distance of each output to its source
(3-norm, from libjxl's butteraugli_main), with the ratios ours / reference.
"""
import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:2] == b"\xff\xd8":
        return jpeg_size(path)
    return struct.unpack(">II", head[16:24])


def jpeg_size(path):
    """Width and height from the first SOF marker (the jpeg/ originals)."""
    with open(path, "rb") as f:
        data = f.read()
    i = 2
    while i + 9 < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    raise RuntimeError(f"no frame header in {path}")


def effort_tier(width, height):
    """The engine's effort tier: 2 up to 2 megapixels, 1 up to 12, then 0."""
    pixels = width * height
    return 2 if pixels <= 2_000_000 else 1 if pixels <= 12_000_000 else 0


def jxl_distance(quality):
    """The engine's quality-to-distance mapping (99 and above give 0.19)."""
    q = min(quality, 99)
    if q < 0:
        return 25.0
    return 0.1 + (100 - q) * 0.09 if q >= 30 else 53 / 3000 * q * q - 1.15 * q + 25


def webp_chunks(path):
    """The chunk names of a RIFF WebP file, in order."""
    with open(path, "rb") as f:
        data = f.read()
    names, i = [], 12
    while i + 8 <= len(data):
        size = struct.unpack("<I", data[i + 4:i + 8])[0]
        names.append(data[i:i + 4].decode("latin-1"))
        i += 8 + size + (size & 1)
    return names


def webp_reference(quality, source, target, ours):
    """cwebp with the settings our encoder chose for this file.

    The coding mode is read back from our output (lossy VP8, or lossless VP8L;
    a VP8L output at quality >= 85 may have been near-lossless, which the file
    does not show, so it is compared with plain lossless). Method and the
    lossless quality follow the effort tier; lossy with alpha uses method 4.
    Lossy outputs get the photo preset, which is what every photo-class file
    (all those that skip the second candidate) uses. Both sides use libwebp's
    second thread (-mt / thread_level 1) on this 2-core machine.
    """
    width, height = png_size(source)
    tier = effort_tier(width, height)
    chunks = webp_chunks(ours)
    if "VP8L" in chunks:
        settings = ["-lossless", "-q", str((50, 70, 80)[tier]), "-m", str(tier + 4)]
    else:
        method = 4 if "ALPH" in chunks else tier + 4
        settings = ["-preset", "photo", "-q", str(quality), "-m", str(method), "-alpha_q", "100"]
    return ["cwebp", "-quiet", "-mt"] + settings + [source, "-o", target]


def jxl_reference(quality, source, target, ours):
    """cjxl with the distance and effort our encoder used for this file.

    Lossless when jxlinfo says our output is; a JPEG source at quality >= 90
    is compared with cjxl's own JPEG repack, below 90 with a pixel encode
    (--lossless_jpeg=0, since cjxl repacks a JPEG silently otherwise).
    """
    width, height = png_size(source)
    effort = str(effort_tier(width, height) + 5)
    is_jpeg = source.lower().endswith((".jpg", ".jpeg"))
    if is_jpeg and quality >= 90:
        return ["cjxl", "--quiet", source, target, "-e", effort, "--lossless_jpeg=1"]
    info = subprocess.run(["jxlinfo", ours], capture_output=True, text=True).stdout
    distance = "0" if "lossless" in info else f"{jxl_distance(quality):.4f}"
    jpeg_option = ["--lossless_jpeg=0"] if is_jpeg else []
    return ["cjxl", "--quiet", source, target, "-d", distance, "-e", effort] + jpeg_option


def timed(command, cwd=None):
    """Runs command under /usr/bin/time -v; returns (wall seconds, peak RSS in MB)."""
    result = subprocess.run(["/usr/bin/time", "-v"] + command, cwd=cwd, capture_output=True, text=True)
    report = result.stderr
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{report[-2000:]}")
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", report)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", report).group(1)) / 1024
    return seconds, rss


def decode_to_png(path, work):
    """An independent decoder's PNG of an output file, for the metric."""
    out = os.path.join(work, os.path.basename(path) + ".decoded.png")
    ext = os.path.splitext(path)[1].lower()
    if ext == ".png":
        return path
    if ext in (".jpg", ".jpeg"):
        subprocess.run(f"djpeg -pnm '{path}' | pnmtopng > '{out}'", shell=True, check=True)
    elif ext == ".webp":
        subprocess.run(["dwebp", "-quiet", path, "-o", out], check=True)
    elif ext == ".jxl":
        subprocess.run(["djxl", path, out], check=True, capture_output=True)
    elif ext == ".avif":
        subprocess.run(["avifdec", path, out], check=True, capture_output=True)
    elif ext == ".heic":
        subprocess.run(["heif-convert", path, out], check=True, capture_output=True)
    return out


def butteraugli(source, output, work):
    decoded = decode_to_png(output, work)
    result = subprocess.run(["butteraugli_main", source, decoded, "--pnorm", "3"], capture_output=True, text=True)
    match = re.search(r"3-norm: ([\d.]+)", result.stdout)
    return float(match.group(1)) if match else float("nan")


def reference_command(fmt, mode, quality, source, out, work, ours=None, variant=None):
    """The reference tool's command for one file, and the file it writes.

    ours is our output for the same file, for formats whose settings depend on
    what the engine decided (WebP, JPEG XL)."""
    if fmt == "png" and mode == "palette":
        target = os.path.join(out, "ref.png")
        return ["pngquant", "--force", "--speed", "3", "--quality", f"0-{round(quality)}", "--output", target,
                source], target
    if fmt == "png" and mode == "lossless":
        target = os.path.join(out, "ref.png")
        return ["optipng", "-quiet", "-o2", "-clobber", "-out", target, source], target
    if fmt == "jpeg":
        ppm = os.path.join(work, "source.ppm")
        if not os.path.exists(ppm):
            subprocess.run(f"pngtopnm -mix -background white '{source}' > '{ppm}'", shell=True, check=True)
        target = os.path.join(out, "ref.jpg")
        scans = ["-progressive"] if variant == "progressive" else []
        return ["cjpeg", "-quality", str(round(quality)), "-optimize"] + scans + ["-outfile", target, ppm], target
    if fmt == "webp":
        target = os.path.join(out, "ref.webp")
        return webp_reference(quality, source, target, ours), target
    if fmt == "jxl":
        target = os.path.join(out, "ref.jxl")
        return jxl_reference(quality, source, target, ours), target
    if fmt == "avif":
        target = os.path.join(out, "ref.avif")
        return ["avifenc", "-j", "all", "--min", "16", "--max", "16", source, target], target
    if fmt == "heic":
        target = os.path.join(out, "ref.heic")
        return ["heif-enc", "-q", str(round(quality)), source, "-o", target], target
    raise SystemExit(f"no reference for {fmt}/{mode}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--format", required=True, choices=["png", "jpeg", "heic", "avif", "webp", "jxl"])
    parser.add_argument("--mode", default="lossy", help="png: palette or lossless")
    parser.add_argument("--quality", type=float, default=75)
    parser.add_argument("--runs", type=int, default=3, help="timed runs per command; the median counts")
    parser.add_argument("--variant", choices=["progressive"], help="jpeg: the reference writes progressive scans")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    ours_quality = 100 if (args.format == "png" and args.mode == "lossless") else args.quality
    rows = []
    header = (f"{'file':34} {'MP':>5} | {'s/MP ours':>9} {'ref':>7} {'x':>5} | {'bytes ours':>10} {'ref':>10} "
              f"{'x':>5} | {'MB ours':>7} {'ref':>7} | {'dist ours':>9} {'ref':>6}")
    print(f"# {args.format} ({args.mode}) at quality {args.quality:g}, median of {args.runs} runs")
    print(header)
    print("-" * len(header))
    for source in args.files:
        width, height = png_size(source)
        megapixels = width * height / 1e6
        with tempfile.TemporaryDirectory() as work:
            ours_dir = os.path.join(work, "ours")
            ref_dir = os.path.join(work, "ref")
            os.makedirs(ours_dir)
            os.makedirs(ref_dir)
            ours_cmd = [args.cli, source, "--output", ours_dir, "--format", args.format,
                        "--quality", str(ours_quality), "--jobs", "1"]
            ours_runs, ref_runs = [], []
            ours_out = None
            if args.format in ("webp", "jxl"):
                # The reference settings follow what our encoder chose, so
                # one run comes first; it also counts as a timed run.
                ours_runs.append(timed(ours_cmd))
                ours_out = os.path.join(ours_dir, os.listdir(ours_dir)[0])
            ref_cmd, ref_out = reference_command(args.format, args.mode, args.quality, source, ref_dir, work,
                                                 ours_out, args.variant)
            for i in range(args.runs):  # interleaved, so drift hits both alike
                if i > 0 or not ours_runs:
                    ours_runs.append(timed(ours_cmd))
                ref_runs.append(timed(ref_cmd))
            ours_out = os.path.join(ours_dir, os.listdir(ours_dir)[0])
            row = {
                "name": os.path.basename(source), "mp": megapixels,
                "ours_s": statistics.median(r[0] for r in ours_runs),
                "ref_s": statistics.median(r[0] for r in ref_runs),
                "ours_mb": max(r[1] for r in ours_runs), "ref_mb": max(r[1] for r in ref_runs),
                "ours_bytes": os.path.getsize(ours_out), "ref_bytes": os.path.getsize(ref_out),
                "ours_dist": butteraugli(source, ours_out, work), "ref_dist": butteraugli(source, ref_out, work),
            }
        rows.append(row)
        print(f"{row['name'][:34]:34} {megapixels:5.2f} | {row['ours_s'] / megapixels:9.3f} "
              f"{row['ref_s'] / megapixels:7.3f} {row['ours_s'] / max(row['ref_s'], 0.01):5.2f} | {row['ours_bytes']:10d} "
              f"{row['ref_bytes']:10d} {row['ours_bytes'] / row['ref_bytes']:5.2f} | {row['ours_mb']:7.1f} "
              f"{row['ref_mb']:7.1f} | {row['ours_dist']:9.3f} {row['ref_dist']:6.3f}", flush=True)
    total_mp = sum(r["mp"] for r in rows)
    ours_s, ref_s = sum(r["ours_s"] for r in rows), sum(r["ref_s"] for r in rows)
    ours_b, ref_b = sum(r["ours_bytes"] for r in rows), sum(r["ref_bytes"] for r in rows)
    print("-" * len(header))
    print(f"{'total (' + str(len(rows)) + ' files)':34} {total_mp:5.1f} | {ours_s / total_mp:9.3f} "
          f"{ref_s / total_mp:7.3f} {ours_s / max(ref_s, 0.01):5.2f} | {ours_b:10d} {ref_b:10d} {ours_b / ref_b:5.2f} | "
          f"{max(r['ours_mb'] for r in rows):7.1f} {max(r['ref_mb'] for r in rows):7.1f} | "
          f"{statistics.median(r['ours_dist'] for r in rows):9.3f} "
          f"{statistics.median(r['ref_dist'] for r in rows):6.3f}  (median distance)")


if __name__ == "__main__":
    sys.exit(main())
