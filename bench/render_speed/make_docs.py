#!/usr/bin/env python3
"""Writes the documents of the page-speed benchmark into a folder.

light-loop-N.ps  N light pages from one PostScript loop
light-dsc-N.ps   N light pages, DSC-style, each inside save/restore
heavy.ps         one heavy vector page (curves, fills, thin strokes, text)
heavy-unshown.ps the same page never shown (interpretation alone)
"""
import sys, os

LIGHT_PAGE_PROC = r"""
% Text is drawn as small glyph-like shapes, so that the page needs no font.
/glyph {  % x y -> -
  moveto 0 0 rmoveto 1 3 3 3 4 0 rcurveto -1 -3 -3 4 -4 1 rcurveto closepath fill
} bind def
/word {  % x y n -> x'
  { 2 copy glyph exch 4.6 add exch } repeat pop 3 add
} bind def
/lightpage {  % n -> -
  /pn exch def
  0 setgray
  72 724 pn 5 mod 4 add word pop
  0.5 setlinewidth 72 712 moveto 540 712 lineto stroke
  0 1 54 {
    /li exch def
    /y 700 li 12 mul sub def
    72 0 1 9 { li add pn add 5 mod 3 add y exch word } for pop
  } for
  0.9 setgray 400 40 140 20 rectfill
  0 0 0.6 0.2 setcmykcolor 72 40 pn 7 mod 2 add word pop
  0.2 setlinewidth 0 setgray 400 40 140 20 rectstroke
} bind def
"""

def light_loop(n):
    return "%!PS\n" + LIGHT_PAGE_PROC + f"1 1 {n} {{ lightpage showpage }} for\n"

def light_dsc(n):
    out = ["%!PS-Adobe-3.0\n%%Pages: " + str(n) + "\n%%EndComments\n%%BeginProlog\n",
           LIGHT_PAGE_PROC, "%%EndProlog\n"]
    for i in range(1, n + 1):
        out.append(f"%%Page: {i} {i}\nsave\n{i} lightpage\nshowpage\nrestore\n")
    out.append("%%Trailer\n%%EOF\n")
    return "".join(out)

# The heavy page is a file of its own, which the band-scaling benchmark reads too.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "heavy.ps")) as heavy_file:
    HEAVY = heavy_file.read()

def main_into(out):
    os.makedirs(out, exist_ok=True)
    # The heavy page without its showpage: what a run spends before the page
    # is handed to the raster device (interpretation, the display list,
    # colour conversion), the part that more threads do not shorten.
    docs = {"heavy.ps": HEAVY, "heavy-unshown.ps": HEAVY.replace("\nshowpage\n", "\n"),
            "empty.ps": "%!PS\nshowpage\n"}
    for n in (50, 200, 400):
        docs[f"light-loop-{n}.ps"] = light_loop(n)
        docs[f"light-dsc-{n}.ps"] = light_dsc(n)
    for name, text in docs.items():
        with open(os.path.join(out, name), "w") as f:
            f.write(text)

if __name__ == "__main__":
    main_into(sys.argv[1])
