#!/usr/bin/env python3
"""The pdf device on a long text PDF: CPU, peak memory and the size of what it writes.

  pdf_input.py VORN[,VORN2...] WORK_DIR [--pages N] [--repeat N]

Builds: Release (`cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release`,
target vorn). With several builds (comma-separated) each case runs them in
turn, so that a busy machine treats them alike; each figure is the median of N
runs (CPU seconds move with the load; the sizes do not).

The input (WORK_DIR/docs/manual-N.pdf) is made once, by the first build, from
a PostScript manual of N pages (default 400) of running text in two built-in
fonts, with what a manual's PDF holds beside its text: document information,
an outline entry and a named destination for every section, links from each
page to the next section and to a web page, page labels (roman numbers for
the first pages), and every tenth page turned. Each build then converts that
PDF with --device pdf, and also renders nothing of it (--device null), which
is the reading and interpretation alone.

Printed per build: CPU seconds and peak MB of the conversion and of the null
run, the input's and the output's bytes, the output's size over the input's,
and whether `vorn inspect` counts the same outline entries, named
destinations, annotations and pages in both. Goals printed beside them:
- output at most 1.3 x the input's size plus 20 KB;
- structure counted alike in input and output;
- CPU of the conversion at most 2 x that of the null run.
"""
import argparse, os, shutil, statistics, subprocess, sys

WORDS = ("the quick brown fox jumps over a lazy dog while seven wizards quietly judge "
         "boxing matches and jovial vexed nymphs fight for their quartz gems").split()
SECTION_PAGES = 4


def manual_ps(n):
    out = ["%!PS-Adobe-3.0\n%%Pages: " + str(n) + "\n%%EndComments\n%%BeginProlog\n",
           "/L { moveto show } bind def\n%%EndProlog\n%%BeginSetup\n",
           "[ /Title (A long manual) /Author (The bench) /Subject (Running text) /DOCINFO pdfmark\n",
           "[ {Catalog} << /PageLabels << /Nums [ 0 << /S /r >> 4 << /S /D >> ] >> >> /PUT pdfmark\n",
           "%%EndSetup\n"]
    for p in range(1, n + 1):
        out.append(f"%%Page: {p} {p}\nsave\n")
        if p % 10 == 0:
            out.append("[ /Rotate 90 /PAGE pdfmark\n")
        if (p - 1) % SECTION_PAGES == 0:
            s = (p - 1) // SECTION_PAGES + 1
            out.append(f"[ /Dest /section.{s} /Page {p} /View [/XYZ 72 760 null] /DEST pdfmark\n"
                       f"[ /Title (Section {s}) /Dest /section.{s} /OUT pdfmark\n")
        nxt = (p - 1) // SECTION_PAGES + 2
        if (nxt - 1) * SECTION_PAGES < n:
            out.append(f"[ /Rect [72 40 200 52] /Border [0 0 0] /Dest /section.{nxt} /Subtype /Link /ANN pdfmark\n")
        out.append("[ /Rect [400 40 540 52] /Border [0 0 1] /Action << /Subtype /URI /URI (https://example.org/) >> "
                   "/Subtype /Link /ANN pdfmark\n")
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
        out.append("(next section) 72 42 L (web page) 400 42 L\n")
        out.append("showpage\nrestore\n")
    out.append("%%Trailer\n%%EOF\n")
    return "".join(out)


def run(cmd, cwd):
    p = subprocess.run(["/usr/bin/time", "-f", "%M %U %S"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    lines = p.stderr.strip().splitlines()
    fields = lines[-1].split() if lines else []
    if p.returncode != 0 or len(fields) != 3:
        sys.stderr.write(p.stderr[-2000:])
        raise SystemExit(f"failed: {' '.join(cmd)}")
    return int(fields[0]), float(fields[1]) + float(fields[2])


def structure(vorn, pdf):
    p = subprocess.run([vorn, "inspect", pdf], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    keep = ("Outline", "Named destinations", "Annotations", "Pages")
    return [line for line in p.stdout.splitlines() if line.startswith(keep)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vorn")
    ap.add_argument("work")
    ap.add_argument("--pages", type=int, default=400)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    builds = [os.path.abspath(v) for v in a.vorn.split(",")]
    docs = os.path.join(a.work, "docs")
    os.makedirs(docs, exist_ok=True)
    name = f"manual-{a.pages}"
    with open(os.path.join(docs, name + ".ps"), "w") as f:
        f.write(manual_ps(a.pages))
    run([builds[0], "--device", "pdf", "--dpi", "72", name + ".ps"], docs)
    source = os.path.join(docs, name + ".pdf")
    in_size = os.path.getsize(source)
    in_structure = structure(builds[0], source)

    figures = {}
    for bi in range(len(builds)):
        figures[bi] = {"pdf": [], "null": []}
    for _ in range(a.repeat):
        for bi, vorn in enumerate(builds):
            for device in ("pdf", "null"):
                out = os.path.join(a.work, f"out-{bi}-{device}")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                shutil.copy(source, out)
                kb, cpu = run([vorn, "--device", device, name + ".pdf"], out)
                size = 0
                same = None
                if device == "pdf":
                    written = os.path.join(out, name + ".pdf.pdf")
                    size = os.path.getsize(written)
                    same = structure(builds[0], written) == in_structure
                figures[bi][device].append((kb, cpu, size, same))

    print(f"input: {name}.pdf, {a.pages} pages, {in_size} bytes; {' '.join(in_structure)}")
    print(f"{'build':<6} {'device':<6} {'cpu s':>8} {'peak MB':>8} {'bytes':>10} {'x input':>8} {'structure':>10}")
    for bi in range(len(builds)):
        for device in ("pdf", "null"):
            runs = figures[bi][device]
            cpu = statistics.median(r[1] for r in runs)
            kb = statistics.median(r[0] for r in runs)
            size = runs[-1][2]
            ratio = f"{size / in_size:8.2f}" if size else f"{'':8}"
            same = "" if runs[-1][3] is None else ("same" if runs[-1][3] else "differs")
            print(f"{bi:<6} {device:<6} {cpu:8.2f} {kb / 1024:8.1f} {size or '':>10} {ratio} {same:>10}")
    for bi in range(len(builds)):
        pdf = figures[bi]["pdf"]
        cpu_pdf = statistics.median(r[1] for r in pdf)
        cpu_null = statistics.median(r[1] for r in figures[bi]["null"])
        size = pdf[-1][2]
        print(f"\nbuild {bi}: goals")
        print(f"  bytes {size} <= 1.3 x {in_size} + 20000 = {int(1.3 * in_size + 20000)}: "
              f"{'yes' if size <= 1.3 * in_size + 20000 else 'no'}")
        print(f"  structure kept: {'yes' if pdf[-1][3] else 'no'}")
        print(f"  cpu pdf / cpu null = {cpu_pdf / cpu_null:.2f} (goal <= 2)")


if __name__ == "__main__":
    main()
