#!/usr/bin/env python3
"""The long manual of manual.py written without TeX, in the idioms dvips uses.

  dvips_like.py OUT.ps [--pages N]

manual.py makes its document with latex and dvips; on a machine without
them, make_manual writes this one instead, which draws the same kind of
pages with the same PostScript: a prolog dictionary entered on each page,
each page inside save/restore with a 600 dpi CTM flipped to run down the
page, the base fonts (Times, Helvetica, Courier, as resident fonts scaled
by a flipped matrix and selected by a procedure of their own), every word
shown from a position TeX-like layout gives it (lines justified by the
widths of the URW fonts' AFM files, kerned pairs split into pieces), the
gap after each word made by a short show-and-move procedure, and itemize
bullets from a bitmap font (Type 3 under integer codes, its glyphs
imagemasks cached by setcachedevice). Section titles are set in
Helvetica-Bold at 14.4 and 12 points; the body in 10-point Times with bold,
italic, typewriter and sans words.
"""
import argparse, os, random

AFM_DIR = "/usr/share/fonts/type1/urw-base35"
RESOLUTION = 600
DOTS_PER_POINT = RESOLUTION / 72.27

WORDS = ("the of and to in is that for it as with was on be by this are from an which or at not have "
         "interpreter device page font glyph stream object option operator value dictionary string "
         "array matrix path clip colour image pattern shading function resource procedure file "
         "filter encoding width height resolution output input document section manual chapter "
         "example default parameter command user system memory error message warning number "
         "integer real name boolean operand stack graphics state current point transformation "
         "coordinate space unit inch millimetre character code kerning ligature baseline leading "
         "paragraph margin column table figure caption footnote reference index contents appendix").split()

# Font key, PostScript name, AFM file, size in points.
FONTS = [("Fa", "Times-Roman", "NimbusRoman-Regular", 9.96264), ("Fb", "Times-Bold", "NimbusRoman-Bold", 9.96264),
         ("Fc", "Times-Italic", "NimbusRoman-Italic", 9.96264),
         ("Fd", "Courier", "NimbusMonoPS-Regular", 9.96264),
         ("Fe", "Helvetica", "NimbusSans-Regular", 9.96264),
         ("Ff", "Helvetica-Bold", "NimbusSans-Bold", 14.3462), ("Fg", "Helvetica-Bold", "NimbusSans-Bold", 11.9552),
         ("Fh", "Times-BoldItalic", "NimbusRoman-BoldItalic", 9.96264)]
BULLET_FONT = "Fi"

PROLOG = r"""%!PS-Adobe-2.0
%%Creator: dvips_like.py
%%Pages: {pages}
%%PageOrder: Ascend
%%BoundingBox: 0 0 612 792
%%DocumentPaperSizes: Letter
%%EndComments
%%BeginProcSet: texc.pro
/TeXDict 300 dict def TeXDict begin
/N {{def}} def /B {{bind def}} N /S {{exch}} N /X {{S N}} B /A {{dup}} B
/Resolution {res} N /VResolution {res} N
/@rigin {{72 Resolution div 72 VResolution div neg scale
  0 -11 VResolution mul translate
  [matrix currentmatrix {{A A round sub abs 0.00001 lt {{round}} if}} forall round exch round exch] setmatrix}} N
/bop {{userdict /bop-hook known {{bop-hook}} if pop pop /SI save N @rigin 0 0 moveto}} N
/eop {{SI restore userdict /eop-hook known {{eop-hook}} if showpage}} N
/rf {{findfont S /sz X [sz 0 0 sz neg 0 0] makefont [S /setfont load] cvx N}} B
/p {{show}} N /a {{moveto}} B /w {{0 rmoveto}} B
/b {{S p 0 rmoveto}} B /c {{p}} B
end
%%EndProcSet
%%BeginSetup
TeXDict begin
{fonts}
{bullets}end
%%EndSetup
"""


def read_afm(name):
    widths, kerns = {}, {}
    names = {}
    with open(os.path.join(AFM_DIR, name + ".afm"), encoding="latin-1") as f:
        for line in f:
            if line.startswith("C "):
                fields = [x.strip() for x in line.split(";")]
                code = int(fields[0].split()[1])
                wx = float(fields[1].split()[1])
                glyph = fields[2].split()[1]
                names[glyph] = code
                if 0 <= code < 256:
                    widths[code] = wx
            elif line.startswith("KPX "):
                _, left, right, amount = line.split()
                kerns[(left, right)] = float(amount)
    by_code = {}
    for (left, right), amount in kerns.items():
        if left in names and right in names:
            by_code[(names[left], names[right])] = amount
    return widths, by_code


def bullet_font():
    """A Type 3 font of one bitmap glyph, a round bullet 25 dots across, under code 15."""
    size = 25
    rows = []
    for y in range(size):
        bits = 0
        for x in range(32):
            dx, dy = x - (size - 1) / 2, y - (size - 1) / 2
            bits = bits << 1 | (1 if x < size and dx * dx + dy * dy <= (size / 2) ** 2 else 0)
        rows.append(f"{bits:08X}")
    data = "".join(rows)
    return (f"/{BULLET_FONT}font 9 dict dup begin /FontType 3 def /FontMatrix [1 0 0 -1 0 0] def\n"
            f"  /FontBBox [0 5 {size} {size + 5}] def /Encoding 256 array def 0 1 255 {{Encoding exch /.notdef put}} for\n"
            f"  Encoding 15 /bullet put /Glyphs 1 dict def Glyphs /bullet <{data}> put\n"
            f"  /BuildChar {{exch begin Encoding exch get Glyphs exch get /bits exch def\n"
            f"    41 0 0 5 {size} {size + 5} setcachedevice {size} {size} true [1 0 0 -1 0 {size + 5}] {{bits}} imagemask end}} def\n"
            f"end definefont pop\n"
            f"/{BULLET_FONT} /{BULLET_FONT}font findfont [1 0 0 1 0 0] makefont [exch /setfont load] cvx def\n")


class Layout:
    def __init__(self):
        self.metrics = {key: read_afm(afm) for key, _, afm, _ in FONTS}
        self.sizes = {key: size for key, _, _, size in FONTS}

    def pieces(self, key, word):
        """The word as (text, dots to the next piece) pairs split at its kerned pairs, and its width in dots."""
        widths, kerns = self.metrics[key]
        scale = self.sizes[key] * DOTS_PER_POINT / 1000.0
        out, start, width = [], 0, 0.0
        codes = [ord(ch) for ch in word]
        for i, code in enumerate(codes):
            width += widths.get(code, 500) * scale
            # Only the kerns a text font's metrics keep (the AFM lists thousands
            # of pairs of a few units).
            amount = kerns.get((code, codes[i + 1]), 0) if i + 1 < len(codes) else 0
            if abs(amount) >= 30:
                kern = amount * scale
                out.append((word[start:i + 1], round(kern)))
                width += kern
                start = i + 1
        out.append((word[start:], 0))
        return out, width


def escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def sentence(rng):
    """(font key, word) pairs of one sentence, in the mix manual.py's LaTeX source gives."""
    n = rng.randint(6, 18)
    out = []
    for i in range(n):
        w = rng.choice(WORDS)
        r = rng.random()
        key = "Fa"
        if r < 0.03:
            key = "Fb"
        elif r < 0.06:
            key = "Fc"
        elif r < 0.08:
            key = "Fd"
        elif r < 0.09:
            key = "Fe"
        elif r < 0.12:
            w = w.capitalize()
        if i == 0:
            w = w[0].upper() + w[1:]
        out.append((key, w))
    key, last = out[-1]
    out[-1] = (key, last + rng.choice([".", ".", ".", ",", ";", ":"]))
    return out


class Writer:
    LEFT = round(72 * DOTS_PER_POINT * 72.27 / 72 + 62 * DOTS_PER_POINT)
    WIDTH = round(345 * DOTS_PER_POINT)
    TOP = round(72 * DOTS_PER_POINT * 72.27 / 72 + 37 * DOTS_PER_POINT)
    LINES = 50
    SKIP = round(12 * DOTS_PER_POINT)

    def __init__(self, pages):
        self.layout = Layout()
        self.pages = []
        self.lines = []
        self.wanted = pages

    def full(self):
        return len(self.pages) >= self.wanted

    def flush_page(self):
        if self.lines:
            self.pages.append(self.lines)
        self.lines = []

    def line(self, words, indent=0, justify=True, bullet=False):
        """One line of (font, word) pairs: each word shown, the gap after it moved by `b`."""
        if len(self.lines) >= self.LINES:
            self.flush_page()
        y = self.TOP + self.SKIP * len(self.lines)
        indent = round(indent)
        prefix = f"{BULLET_FONT} {self.LEFT + round(14 * DOTS_PER_POINT)} {y} a <0f>c" if bullet else ""
        laid = [(key, self.layout.pieces(key, w)) for key, w in words]
        natural = sum(width for _, (_, width) in laid)
        space = 3.33 * DOTS_PER_POINT
        gaps = len(laid) - 1
        if justify and gaps > 0:
            space = max(space * 0.6, (self.WIDTH - indent - natural) / gaps)
        out = [prefix, f"{self.LEFT + indent} {y} a"]
        current = None
        x = 0.0
        for k, (key, (pieces, width)) in enumerate(laid):
            if key != current:
                out.append(key)
                current = key
            for i, (text, kern) in enumerate(pieces):
                last_piece = i + 1 == len(pieces)
                if last_piece and k + 1 < len(laid):
                    # The width TeX gives the gap, taken to whole dots as dvips keeps them.
                    move = round(x + width + space) - round(x + width)
                    out.append(f"({escape(text)}){move} b")
                elif kern:
                    out.append(f"({escape(text)}){kern} b")
                else:
                    out.append(f"({escape(text)})c")
            x += width + space
        self.lines.append(" ".join(s for s in out if s))

    def paragraph(self, words, indent=0, first_indent=None, bullet=False):
        budget = self.WIDTH - indent
        first = first_indent if first_indent is not None else 15 * DOTS_PER_POINT
        line, used = [], first
        space = 3.33 * DOTS_PER_POINT
        for key, w in words:
            width = self.layout.pieces(key, w)[1]
            if line and used + width > budget:
                self.line(line, indent + (first if first is not None else 0), True, bullet)
                bullet = False
                first = 0
                line, used = [], 0
            line.append((key, w))
            used += width + space
        if line:
            self.line(line, indent + (first or 0), False, bullet)

    def heading(self, key, text):
        if len(self.lines) > self.LINES - 4:
            self.flush_page()
        if self.lines:
            self.lines.append("")
        self.line([(key, w) for w in text.split()], 0, False)

    def document(self, seed=88):
        rng = random.Random(seed)
        sec = 0
        while not self.full():
            sec += 1
            self.heading("Ff", f"{sec} Section {sec}: {rng.choice(WORDS)} {rng.choice(WORDS)}")
            for sub in range(3):
                self.heading("Fg", f"{sec}.{sub + 1} The {rng.choice(WORDS)} {rng.choice(WORDS)}")
                for _ in range(4):
                    words = [w for _ in range(6) for w in sentence(rng)]
                    self.paragraph(words)
                if sub == 1:
                    for _ in range(4):
                        self.paragraph(sentence(rng), indent=round(25 * DOTS_PER_POINT), first_indent=0,
                                       bullet=True)
                if self.full():
                    break
        self.flush_page()
        return self.pages[:self.wanted]


def write(path, pages):
    writer = Writer(pages)
    body = writer.document()
    fonts = []
    for key, name, _, size in FONTS:
        fonts.append(f"/{key} {size * DOTS_PER_POINT:.4f} /{name} rf")
    out = [PROLOG.format(pages=len(body), res=RESOLUTION, fonts="\n".join(fonts), bullets=bullet_font())]
    for n, lines in enumerate(body, 1):
        out.append(f"%%Page: {n} {n}\nTeXDict begin {n} 0 bop\n")
        out.extend(line + "\n" for line in lines if line)
        out.append(f"{Writer.LEFT + Writer.WIDTH // 2} {Writer.TOP + Writer.SKIP * (Writer.LINES + 2)} a Fa ({n})c\n")
        out.append("eop end\n")
    out.append("%%Trailer\nuserdict /end-hook known{end-hook}if\n%%EOF\n")
    with open(path, "w") as f:
        f.write("".join(out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--pages", type=int, default=400)
    a = ap.parse_args()
    write(a.out, a.pages)


if __name__ == "__main__":
    main()
