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
    return struct.unpack(">II", head[16:24])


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


def reference_command(fmt, mode, quality, source, out, work):
    """The reference tool's command for one file, and the file it writes."""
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
        return ["cjpeg", "-quality", str(round(quality)), "-optimize", "-outfile", target, ppm], target
    if fmt == "webp":
        target = os.path.join(out, "ref.webp")
        return ["cwebp", "-quiet", "-q", str(quality), "-m", "6", source, "-o", target], target
    if fmt == "jxl":
        target = os.path.join(out, "ref.jxl")
        return ["cjxl", "--quiet", source, target, "-q", str(quality), "-e", "7"], target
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
            ref_cmd, ref_out = reference_command(args.format, args.mode, args.quality, source, ref_dir, work)
            ours_runs, ref_runs = [], []
            for _ in range(args.runs):  # interleaved, so drift hits both alike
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
              f"{row['ref_s'] / megapixels:7.3f} {row['ours_s'] / row['ref_s']:5.2f} | {row['ours_bytes']:10d} "
              f"{row['ref_bytes']:10d} {row['ours_bytes'] / row['ref_bytes']:5.2f} | {row['ours_mb']:7.1f} "
              f"{row['ref_mb']:7.1f} | {row['ours_dist']:9.3f} {row['ref_dist']:6.3f}", flush=True)
    total_mp = sum(r["mp"] for r in rows)
    ours_s, ref_s = sum(r["ours_s"] for r in rows), sum(r["ref_s"] for r in rows)
    ours_b, ref_b = sum(r["ours_bytes"] for r in rows), sum(r["ref_bytes"] for r in rows)
    print("-" * len(header))
    print(f"{'total (' + str(len(rows)) + ' files)':34} {total_mp:5.1f} | {ours_s / total_mp:9.3f} "
          f"{ref_s / total_mp:7.3f} {ours_s / ref_s:5.2f} | {ours_b:10d} {ref_b:10d} {ours_b / ref_b:5.2f} | "
          f"{max(r['ours_mb'] for r in rows):7.1f} {max(r['ref_mb'] for r in rows):7.1f} | "
          f"{statistics.median(r['ours_dist'] for r in rows):9.3f} "
          f"{statistics.median(r['ref_dist'] for r in rows):6.3f}  (median distance)")


if __name__ == "__main__":
    sys.exit(main())
