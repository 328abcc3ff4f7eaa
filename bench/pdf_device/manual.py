#!/usr/bin/env python3
"""The pdf device on a long dvips manual: bytes, CPU and peak memory.

  manual.py VORN[,VORN2...] WORK_DIR [--pages N] [--repeat N]

Builds: Release (`cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release`,
target vorn). Needs latex and dvips (texlive) to make the document.

The document (WORK_DIR/manual.ps) is what dvips writes for a long LaTeX
manual: about N pages (default 400) of running text with sections, lists,
bold, italic and typewriter words, set in base fonts (Times, Helvetica
and Courier: TeX metrics made with afm2tfm from the AFM files of the URW
fonts that vorn has built in, and a font map that makes them resident
PostScript fonts, so that dvips sets them through `rf` with their metrics
and downloads none). The itemize bullets come from a bitmap font (Type 3,
under an integer key) that dvips makes with METAFONT. Its pages carry dvips' idioms: the 600 dpi
flipped CTM of `@rigin`, and every word, or piece of a kerned word, placed
by its own `a`/`b`/`c`... procedure with show and rmoveto.

A second document, manual-clipped.ps, is the same with what some
producers add to dvips' pages: a clip of the page set in the bop-hook and
every word shown inside a gsave that sets the clip again (each run of text
then comes with the clip taken away and put back).

A third, manual-pdftops.ps, is the PostScript that print spoolers send: the
same manual made a PDF by pdflatex, in the base fonts named and not
embedded (as DocBook's FOP writes its manuals), then turned into PostScript
by poppler's pdftops. Its pages find the resident fonts and make a font of
each at every change of font or size (pdftops' Tf: findfont, makefont,
setfont). Its itemize labels are dashes: pdftops draws the bitmap bullet
as a Type 3 font whose glyphs read their image data through a filter over
a procedure, which vorn does not run yet. Needs pdflatex and pdftops
(poppler-utils); without them the document is left out.

Cases, per build and document: the conversion (`--device pdf`) and the interpretation
alone (`--device null`), run in turn --repeat rounds (each round every build and
device once, so that the host's swings of speed fall on all alike). Printed: the
median CPU seconds, peak MB, the PDF's bytes and bytes per page, its fonts as
pdffonts lists them, the words pdftotext finds, and the median of the rounds'
pdf / null ratios. Goals printed beside them:
- CPU of pdf at most 1.6 x CPU of null;
- bytes per page near what a compact distiller writes for such text (the
  reference converter's 2.6 KB per page of the 397-page manual; goal at
  most 1.3 x, about 3.4 KB per page).
"""
import argparse, os, random, shutil, statistics, subprocess, sys

# TeX metrics made from the URW fonts' AFM files (the fonts vorn has built
# in for the base names), and the names dvips sets them in.
BASE_FONTS = [("NimbusRoman-Regular", "ptmr", "Times-Roman"), ("NimbusRoman-Bold", "ptmb", "Times-Bold"),
              ("NimbusRoman-Italic", "ptmri", "Times-Italic"), ("NimbusRoman-BoldItalic", "ptmbi", "Times-BoldItalic"),
              ("NimbusSans-Regular", "phvr", "Helvetica"), ("NimbusSans-Bold", "phvb", "Helvetica-Bold"),
              ("NimbusMonoPS-Regular", "pcrr", "Courier")]
AFM_DIR = "/usr/share/fonts/type1/urw-base35"

FONT_SHAPES = r"""\DeclareFontFamily{OT1}{xtm}{}
\DeclareFontShape{OT1}{xtm}{m}{n}{<-> ptmr}{}
\DeclareFontShape{OT1}{xtm}{b}{n}{<-> ptmb}{}
\DeclareFontShape{OT1}{xtm}{bx}{n}{<->ssub * xtm/b/n}{}
\DeclareFontShape{OT1}{xtm}{m}{it}{<-> ptmri}{}
\DeclareFontShape{OT1}{xtm}{b}{it}{<-> ptmbi}{}
\DeclareFontShape{OT1}{xtm}{bx}{it}{<->ssub * xtm/b/it}{}
\DeclareFontShape{OT1}{xtm}{m}{sl}{<->ssub * xtm/m/it}{}
\DeclareFontFamily{OT1}{xhv}{}
\DeclareFontShape{OT1}{xhv}{m}{n}{<-> phvr}{}
\DeclareFontShape{OT1}{xhv}{b}{n}{<-> phvb}{}
\DeclareFontShape{OT1}{xhv}{bx}{n}{<->ssub * xhv/b/n}{}
\DeclareFontFamily{OT1}{xcr}{}
\DeclareFontShape{OT1}{xcr}{m}{n}{<-> pcrr}{}
\renewcommand{\rmdefault}{xtm}\renewcommand{\sfdefault}{xhv}\renewcommand{\ttdefault}{xcr}
"""

# The words both writers of the manual draw from, so that the two documents read alike.
import dvips_like  # noqa: E402
from dvips_like import WORDS  # noqa: E402


def sentence(rng):
    n = rng.randint(6, 18)
    out = []
    for i in range(n):
        w = rng.choice(WORDS)
        r = rng.random()
        if r < 0.03:
            w = "\\textbf{" + w + "}"
        elif r < 0.06:
            w = "\\textit{" + w + "}"
        elif r < 0.08:
            w = "\\texttt{" + w + "}"
        elif r < 0.09:
            w = "\\textsf{" + w + "}"
        elif r < 0.12:
            w = w.capitalize()
        out.append(w)
    s = " ".join(out)
    return s[0].upper() + s[1:] + rng.choice([".", ".", ".", ",", ";", ":"]) if s[0] != "\\" else s + "."


def manual_tex(pages, seed=88):
    rng = random.Random(seed)
    out = ["\\documentclass{article}\n" + FONT_SHAPES + "\\begin{document}\n"]
    # A section of three subsections fills about 2.3 pages.
    for sec in range(int(pages * 0.44) + 1):
        out.append(f"\\section{{\\sffamily Section {sec + 1}: {rng.choice(WORDS)} {rng.choice(WORDS)}}}\n")
        for sub in range(3):
            out.append(f"\\subsection{{The {rng.choice(WORDS)} {rng.choice(WORDS)}}}\n")
            for para in range(4):
                out.append(" ".join(sentence(rng) for _ in range(6)) + "\n\n")
            if sub == 1:
                out.append("\\begin{itemize}\n")
                for _ in range(4):
                    out.append("\\item " + sentence(rng) + "\n")
                out.append("\\end{itemize}\n")
    out.append("\\end{document}\n")
    return "".join(out)


def make_manual(work, pages):
    ps = os.path.join(work, "manual.ps")
    if os.path.exists(os.path.join(work, "manual-clipped.ps")):
        return ps
    os.makedirs(work, exist_ok=True)
    if not (shutil.which("latex") and shutil.which("dvips") and shutil.which("afm2tfm")):
        # The same kind of pages in dvips' idioms, written without TeX.
        sys.stderr.write("manual.py: no latex/dvips here; the manual is written by dvips_like.py\n")
        dvips_like.write(ps, pages)
        write_clipped(work, ps)
        return ps
    with open(os.path.join(work, "manual.tex"), "w") as f:
        f.write(manual_tex(pages))
    with open(os.path.join(work, "base.map"), "w") as f:
        for afm, tfm, base in BASE_FONTS:
            subprocess.run(["afm2tfm", os.path.join(AFM_DIR, afm + ".afm"), tfm + ".tfm"], cwd=work, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            f.write(f"{tfm} {base}\n")
    subprocess.run(["latex", "-interaction=batchmode", "manual.tex"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["dvips", "-q", "-u", "./base.map", "manual.dvi", "-o", "manual.ps"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    write_clipped(work, ps)
    return ps


# The raw fonts that LaTeX's times package sets its text in, named as the
# resident fonts they stand for: pdflatex then names them without embedding.
PDFTOPS_FONTS = {"ptmr8r": "Times-Roman", "ptmb8r": "Times-Bold", "ptmri8r": "Times-Italic",
                 "ptmbi8r": "Times-BoldItalic", "phvr8r": "Helvetica", "phvb8r": "Helvetica-Bold",
                 "pcrr8r": "Courier", "pcrb8r": "Courier-Bold"}


def make_pdftops(work, pages):
    """WORK_DIR/manual-pdftops.ps, made once; None where pdflatex or pdftops is missing."""
    ps = os.path.join(work, "manual-pdftops.ps")
    if os.path.exists(ps):
        return ps
    if not (shutil.which("pdflatex") and shutil.which("pdftops")):
        sys.stderr.write("manual.py: no pdflatex/pdftops here; manual-pdftops.ps is left out\n")
        return None
    folder = os.path.join(work, "pdftops")
    os.makedirs(folder, exist_ok=True)
    maps = "".join(f'\\pdfmapline{{={raw} {base} "TeXBase1Encoding ReEncodeFont" <8r.enc}}\n'
                   for raw, base in PDFTOPS_FONTS.items())
    tex = manual_tex(pages).replace(FONT_SHAPES, "\\usepackage{times}\n" + maps + "\\renewcommand{\\labelitemi}{--}\n")
    with open(os.path.join(folder, "manual.tex"), "w") as f:
        f.write(tex)
    subprocess.run(["pdflatex", "-interaction=batchmode", "manual.tex"], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["pdftops", os.path.join(folder, "manual.pdf"), ps], check=True)
    return ps


def write_clipped(work, ps):
    clipped = os.path.join(work, "manual-clipped.ps")
    with open(ps) as f:
        text = f.read()
    hook = ("userdict /bop-hook {newpath clippath clip newpath} put\n"
            "TeXDict begin /p {gsave clippath clip grestore show} def end\n")
    at = text.index("%%EndSetup")
    with open(clipped, "w") as f:
        f.write(text[:at] + hook + text[at:])


def run(cmd, cwd):
    """(peak KB, CPU s) of one run: user and system time to the microsecond, as the host
    accounts them (time(1) prints hundredths, a tenth of a ratio's margin). The peak is
    not the run's own where this script's process is the larger (a forked child keeps its
    parent's until exec): peak_kb measures it."""
    with open(os.devnull, "wb") as quiet, subprocess.Popen(cmd, cwd=cwd, stdout=quiet,
                                                           stderr=subprocess.PIPE) as p:
        err = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.stderr.write(err[-2000:].decode(errors="replace"))
        raise SystemExit(f"failed: {' '.join(cmd)}")
    return usage.ru_maxrss, usage.ru_utime + usage.ru_stime


def peak_kb(cmd, cwd):
    """The peak memory of one run, in KB, as time(1) sees it from a small process of its own."""
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    lines = p.stderr.strip().splitlines()
    if p.returncode != 0 or not lines or not lines[-1].isdigit():
        sys.stderr.write(p.stderr[-2000:])
        raise SystemExit(f"failed: {' '.join(cmd)}")
    return int(lines[-1])


def page_count(pdf):
    out = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def bench_arguments():
    """The arguments of the manual's benchmarks: VORN[,VORN2...] WORK_DIR [--pages N] [--repeat N].

    Returns (builds, work, pages, repeat), the builds and WORK_DIR as absolute paths."""
    ap = argparse.ArgumentParser()
    ap.add_argument("vorn")
    ap.add_argument("work")
    ap.add_argument("--pages", type=int, default=400)
    ap.add_argument("--repeat", type=int, default=1)
    a = ap.parse_args()
    return [os.path.abspath(v) for v in a.vorn.split(",")], os.path.abspath(a.work), a.pages, a.repeat


def main():
    builds, work, pages, repeat = bench_arguments()
    ps = make_manual(os.path.join(work, "doc"), pages)
    docs = ["manual", "manual-clipped"]
    if make_pdftops(os.path.join(work, "doc"), pages):
        docs.append("manual-pdftops")
    for doc in docs:
        print(f"\n{doc}.ps")
        print(f"{'build':<6} {'device':<6} {'cpu s':>7} {'peak MB':>8} {'bytes':>10} {'pages':>6} {'bytes/page':>10}")
        measure(os.path.join(os.path.dirname(ps), doc + ".ps"), work, builds, repeat)


def best_run(cmd, document, out, repeat):
    """(peak KB, CPU s) of the least CPU of `repeat` runs of cmd + [the document's name], each in a fresh
    folder `out` holding a copy of the document."""
    best = None
    for _ in range(repeat):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        shutil.copy(document, out)
        kb, cpu = run(cmd + [os.path.basename(document)], out)
        if best is None or cpu < best[1]:
            best = (kb, cpu)
    return best


def measure(ps, work, builds, repeat):
    """Each build's null and pdf runs, `repeat` rounds of every build and device in turn, so
    that the host's swings of speed fall on all alike; the medians, and the median of each
    round's pdf / null ratio."""
    stem = os.path.basename(ps)[:-3]
    runs = {}
    for _ in range(repeat):
        for bi, vorn in enumerate(builds):
            for device in ("null", "pdf"):
                out = os.path.join(work, f"out-{stem}-{bi}-{device}")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                shutil.copy(ps, out)
                runs.setdefault((bi, device), []).append(run([vorn, "--device", device, os.path.basename(ps)], out))
    for bi, vorn in enumerate(builds):
        cpu = {}
        for device in ("null", "pdf"):
            kb = peak_kb([vorn, "--device", device, os.path.basename(ps)], os.path.join(work, f"out-{stem}-{bi}-{device}"))
            cpu[device] = statistics.median(r[1] for r in runs[(bi, device)])
            size, pages = 0, 0
            if device == "pdf":
                pdf = os.path.join(work, f"out-{stem}-{bi}-pdf", stem + ".pdf")
                size, pages = os.path.getsize(pdf), page_count(pdf)
            print(f"{bi:<6} {device:<6} {cpu[device]:7.3f} {kb / 1024:8.1f} {size:10d} {pages:6d} "
                  f"{(size / pages if pages else 0):10.0f}")
        pdf = os.path.join(work, f"out-{stem}-{bi}-pdf", stem + ".pdf")
        fonts = subprocess.run(["pdffonts", pdf], capture_output=True, text=True).stdout.splitlines()[2:]
        words = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True).stdout.split()
        print(f"  fonts: {len(fonts)}; embedded subsets: {sum(1 for f in fonts if '+' in f.split()[0])}")
        for f in fonts:
            print("   ", f)
        print(f"  pdftotext words: {len(words)}")
        rounds = [p[1] / n[1] for p, n in zip(runs[(bi, "pdf")], runs[(bi, "null")])]
        print(f"  cpu pdf / null = {statistics.median(rounds):.3f} (median of {repeat} rounds; "
              f"of the medians {cpu['pdf'] / cpu['null']:.3f}; goal <= 1.6)")
        print(f"  bytes/page = {size / max(pages, 1):.0f} (goal <= 3400)")

if __name__ == "__main__":
    main()
