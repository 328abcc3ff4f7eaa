#!/usr/bin/env python3
"""The pdf device on long documents: wall time, peak memory and bytes per page.

  run.py VORN[,VORN2...] WORK_DIR [--repeat N]

Builds: Release (`cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release`,
target vorn). With several builds (comma-separated) each case runs them in
turn, so that a busy machine treats them alike; each figure is the best of N.

Documents (written into WORK_DIR/docs):
- text-N.ps: N pages of running text in two built-in fonts, DSC style, each
  page inside save/restore with its fonts set up in the page (as groff,
  enscript and dvips pages are);
- images-N.ps: N pages with a 256 x 256 RGB image each (every page its own
  samples) and a caption;
- logo-N.ps: N pages that all show the same 256 x 256 RGB image (a logo
  drawn by the same procedure on every page) and a caption;
- short-N.ps: N short pages (a title and two lines, as slides or forms),
  whose contents are small streams each.

Cases: each document to PDF, and to PNG at 72 dpi for the time per page the
PDF is held against. The goals are printed beside the figures:
- peak memory flat in the page count: text-400 within 1.5 x text-40;
- time per page of PDF within 2 x that of PNG at 72 dpi;
- bytes per page: content compressed, each font written once (the file of
  400 pages not much more than 10 x the file of 40 pages), and a resource
  that every page shows written once (logo-50 holds one image XObject).
"""
import argparse, os, shutil, subprocess, sys, time

WORDS = ("the quick brown fox jumps over a lazy dog while seven wizards quietly judge "
         "boxing matches and jovial vexed nymphs fight for their quartz gems").split()


def text_doc(n):
    out = ["%!PS-Adobe-3.0\n%%Pages: " + str(n) + "\n%%EndComments\n%%BeginProlog\n",
           "/L { moveto show } bind def\n%%EndProlog\n"]
    for p in range(1, n + 1):
        out.append(f"%%Page: {p} {p}\nsave\n")
        out.append("/Times-Roman findfont 10 scalefont setfont\n")
        for line in range(60):
            y = 740 - line * 11
            if line % 15 == 0:
                out.append(f"/Helvetica-Bold findfont 11 scalefont setfont ({p}.{line // 15} Section) 72 {y} L\n"
                           "/Times-Roman findfont 10 scalefont setfont\n")
                continue
            k = (p * 7 + line * 3) % len(WORDS)
            words = " ".join(WORDS[(k + i) % len(WORDS)] for i in range(12))
            out.append(f"({words}) 72 {y} L\n")
        out.append("showpage\nrestore\n")
    out.append("%%Trailer\n%%EOF\n")
    return "".join(out)


def images_doc(n):
    out = ["%!PS\n/Helvetica findfont 12 scalefont setfont\n",
           "/row 768 string def\n"]
    for p in range(1, n + 1):
        out.append(
            "gsave 72 300 translate 400 400 scale\n"
            "256 256 8 [256 0 0 -256 0 256]\n"
            # Every page its own samples, computed row by row.
            f"{{ 0 1 767 {{ dup {p} mul 251 mod row 3 1 roll put }} for row }} false 3 colorimage\n"
            f"grestore 72 260 moveto (Image page {p}) show showpage\n")
    return "".join(out)


def logo_doc(n):
    out = ["%!PS\n/Helvetica findfont 12 scalefont setfont\n",
           "/row 768 string def 0 1 767 { dup 7 mul 251 mod row 3 1 roll put } for\n",
           "/logo { gsave 72 300 translate 400 400 scale\n"
           "  256 256 8 [256 0 0 -256 0 256] { row } false 3 colorimage grestore } def\n"]
    for p in range(1, n + 1):
        out.append(f"logo 72 260 moveto (Logo page {p}) show showpage\n")
    return "".join(out)


def short_doc(n):
    out = ["%!PS\n/Helvetica-Bold findfont 24 scalefont setfont\n"]
    for p in range(1, n + 1):
        out.append(f"72 700 moveto (Slide {p}) show gsave /Times-Roman findfont 12 scalefont setfont\n"
                   f"72 660 moveto ({' '.join(WORDS[p % 9:p % 9 + 8])}) show\n"
                   f"72 645 moveto ({' '.join(WORDS[p % 7:p % 7 + 6])}) show grestore showpage\n")
    return "".join(out)


def run(cmd, cwd):
    t0 = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-f", "%M %U %S"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    dt = time.monotonic() - t0
    lines = p.stderr.strip().splitlines()
    fields = lines[-1].split() if lines else []
    if p.returncode != 0 or len(fields) != 3:
        sys.stderr.write(p.stderr[-2000:])
        raise SystemExit(f"failed: {' '.join(cmd)}")
    return dt, int(fields[0]), float(fields[1]) + float(fields[2])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vorn")
    ap.add_argument("work")
    ap.add_argument("--repeat", type=int, default=1)
    a = ap.parse_args()
    docs = os.path.join(a.work, "docs")
    os.makedirs(docs, exist_ok=True)
    sizes = {"text-40": 40, "text-400": 400, "images-50": 50, "logo-50": 50, "short-1000": 1000}
    makers = {"text": text_doc, "images": images_doc, "logo": logo_doc, "short": short_doc}
    for name, n in sizes.items():
        with open(os.path.join(docs, name + ".ps"), "w") as f:
            f.write(makers[name.split("-")[0]](n))

    builds = [os.path.abspath(v) for v in a.vorn.split(",")]
    results = {}
    print(f"{'case':<22} {'build':<6} {'s':>8} {'s/page':>8} {'peak MB':>8} {'cpu s':>8} {'bytes/page':>11}")
    for name, n in sizes.items():
        for device in ("pdf", "png"):
            for bi, vorn in enumerate(builds):
                best = None
                for _ in range(a.repeat):
                    out = os.path.join(a.work, f"out-{bi}-{device}")
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    shutil.copy(os.path.join(docs, name + ".ps"), out)
                    args = [vorn, "--device", device, "--dpi", "72", name + ".ps"]
                    dt, kb, cpu = run(args, out)
                    size = sum(os.path.getsize(os.path.join(out, f)) for f in os.listdir(out)
                               if f.endswith(".pdf") or f.endswith(".png"))
                    images = 0
                    if device == "pdf":
                        # Image dictionaries are never compressed: each XObject shows.
                        with open(os.path.join(out, name + ".pdf"), "rb") as f:
                            images = f.read().count(b"/Subtype /Image")
                    if best is None or dt < best[0]:
                        best = (dt, kb, cpu, size, images)
                dt, kb, cpu, size, images = best
                results[(name, device, bi)] = best
                print(f"{name + ' ' + device:<22} {bi:<6} {dt:8.2f} {dt / n:8.4f} {kb / 1024:8.1f} {cpu:8.2f} "
                      f"{size / n:11.0f}")
    for bi in range(len(builds)):
        print(f"\nbuild {bi}: goals")
        m40, m400 = results[("text-40", "pdf", bi)][1], results[("text-400", "pdf", bi)][1]
        print(f"  peak text-400 / text-40 = {m400 / m40:.2f} (goal <= 1.5)")
        for name, n in sizes.items():
            pdf, png = results[(name, "pdf", bi)][0] / n, results[(name, "png", bi)][0] / n
            print(f"  {name}: pdf s/page / png s/page = {pdf / png:.2f} (goal <= 2)")
        b40, b400 = results[("text-40", "pdf", bi)][3], results[("text-400", "pdf", bi)][3]
        print(f"  bytes text-400 / text-40 = {b400 / b40:.2f} (fonts once: about 10 or less)")
        print(f"  logo-50: image XObjects in the file = {results[('logo-50', 'pdf', bi)][4]} (goal 1)")


if __name__ == "__main__":
    main()
