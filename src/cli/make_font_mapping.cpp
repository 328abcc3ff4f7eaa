// Build tool: writes the start-up file that defines FontSubstitutions from
// its template, with one entry for each standard and earlier URW name of
// the built-in fonts' table of names, so that the Font resources and the
// native findfont and PDF substitutes answer to the same names:
//
//   make_font_mapping <fontmapping.ps.in> <fontmapping.ps>
//
// The template's line "@FONT_SUBSTITUTIONS@" becomes the entries, in table
// order; every other line is copied as it is.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fonts/builtin_fonts.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_font_mapping <fontmapping.ps.in> <fontmapping.ps>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_font_mapping: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string template_text = text.str();
  constexpr std::string_view kMarker = "@FONT_SUBSTITUTIONS@\n";
  const std::size_t at = template_text.find(kMarker);
  if (at == std::string::npos || (at > 0 && template_text[at - 1] != '\n')) {
    std::fprintf(stderr, "make_font_mapping: %s has no line @FONT_SUBSTITUTIONS@\n", argv[1]);
    return 1;
  }
  std::string entries;
  for (const vorn_fonts::BuiltinFontAlias& alias : vorn_fonts::builtin_fonts::aliases()) {
    if (alias.kind == vorn_fonts::FontAliasKind::TrueType) continue;
    entries += "  /";
    entries += alias.requested;
    entries += " /";
    entries += alias.file;
    entries += '\n';
  }
  const std::string out = template_text.substr(0, at) + entries + template_text.substr(at + kMarker.size());
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_font_mapping: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
