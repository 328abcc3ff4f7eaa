#!/usr/bin/env python3
"""Text pages to PNG and to the null device: CPU seconds of each case.

  text_pages.py VORN[,VORN2...] WORK_DIR [--pages N] [--repeat N]

Builds: Release (`cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release`,
target vorn). Needs latex and dvips (texlive) for the manual, which is the
one bench/pdf_device/manual.py makes: about N pages (default 400) of dvips
body text in seven base fonts, its 600 dpi flipped CTM and every word placed
by a short procedure with show.

Cases, each on one thread (--threads 1):
- manual-72: the manual to PNG at 72 dpi (glyphs drawn from the glyph
  coverage cache);
- manual-300: its first 40 pages at 300 dpi;
- large-72, large-300: 40 pages of large type (36 to 300 points, most glyphs
  too large for the cache, which must cost them nothing);
- manual-null: the manual on the null device.
Goals printed beside them: manual-72 at most about 6 s of CPU, manual-null
about 1.4 s on this machine's core.
"""
import os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pdf_device"))
import manual  # noqa: E402


def large_type(path, pages=40):
    out = ["%!PS-Adobe-3.0\n"]
    fonts = ["Times-Roman", "Helvetica-Bold", "Courier", "Times-Italic"]
    words = "Large type drawn glyph by glyph across the page".split()
    for p in range(pages):
        size = (36, 72, 144, 300)[p % 4]
        out.append(f"/{fonts[p % 4]} {size} selectfont\n")
        y = 792 - size
        i = p
        while y > 0:
            out.append(f"20 {y} moveto ({words[i % len(words)]} {words[(i + 1) % len(words)]}) show\n")
            y -= size * 1.2
            i += 2
        out.append("showpage\n")
    with open(path, "w") as f:
        f.write("".join(out))


def main():
    builds, work, pages, repeat = manual.bench_arguments()
    doc = manual.make_manual(os.path.join(work, "doc"), pages)
    large = os.path.join(work, "doc", "large.ps")
    large_type(large)
    cases = [("manual-72", doc, ["--device", "png", "--dpi", "72"]),
             ("manual-300", doc, ["--device", "png", "--dpi", "300", "--pages", "1-40"]),
             ("large-72", large, ["--device", "png", "--dpi", "72"]),
             ("large-300", large, ["--device", "png", "--dpi", "300"]),
             ("manual-null", doc, ["--device", "null"])]
    print(f"{'case':<12} " + " ".join(f"{'build ' + str(i):>9}" for i in range(len(builds))))
    for name, src, args in cases:
        row = []
        for bi, vorn in enumerate(builds):
            out = os.path.join(work, f"out-{name}-{bi}")
            row.append(manual.best_run([vorn, "--threads", "1"] + args, src, out, repeat)[1])
        print(f"{name:<12} " + " ".join(f"{t:9.2f}" for t in row))


if __name__ == "__main__":
    main()
