/*
 * Builds the command-line help as one constant piece of text, with the version number set into its
 * first line when the program is compiled. Nothing is formatted or allocated at run time, and the
 * only function hands out a view of the finished text. Option names, defaults and limits are
 * written out by hand here, so a change to the option handling has to be repeated in this text.
 */
#include "cli/help.h"

namespace vorn_cli {

// The view refers to a string literal, which lives as long as the program, so a caller may keep it
// and has nothing to release. The text already ends with a line break.
std::string_view help_text() {
  // The pieces are joined by the compiler, which works only while VORN_VERSION_TEXT is a macro
  // that gives a string literal. In the raw part, quotes, backslashes and line breaks are kept as
  // typed, so a note added inside would be printed, and a closing parenthesis directly followed by
  // a double quote would end the text. The dpi figures follow from the pixel limit: US Letter at
  // 1694 dpi is 14399 by 18634, about 268.3 million pixels, while 1695 dpi gives about 268.6
  // million and passes 268435456.
  return "vorn " VORN_VERSION_TEXT R"( — PostScript Level 3 interpreter and PDF renderer.

Usage:
  vorn [OPTIONS] <FILE>...
  vorn inspect <FILE.pdf> [--password <PW>]
  vorn --help
  vorn --version

Options that take a value take it as the next argument or joined with "="
(--dpi=150). The exit status is 0 when every job and page succeeded, 1 on a
usage error, an unreadable input, a failed job or a page that could not be
rendered or written, or the code a job asked for with .quitwithcode.

Output devices:
  --device png            render each page to a PNG file
  --device pdf            render to PDF (vector output)
  --device viewer         launch the interactive desktop viewer
  --device viewport-png   render through the viewport pipeline (audit mode)
  --device null           produce no rendering output (test and scripting use)

Common options:
  --dpi <DPI>             DPI for raster output (default 300; more than 0,
                          at most 16384). A raster page has at most
                          268435456 pixels and 65536 a side: US Letter up
                          to 1694 dpi, A4 up to 1666 dpi; a larger page is
                          not written. --device pdf has no such limit.
  --pages <SPEC>          page selection, such as "3", "1-5", "1-3,7,10-12"
  --width <PX>            override the page width in pixels (PDF input only;
                          not combinable with --dpi)
  --height <PX>           override the page height in pixels (PDF input only;
                          not combinable with --dpi)
  --threads <N>           thread count of the worker pool for band rendering
  --no-aa                 disable anti-aliasing
  --password <PW>         password for encrypted PDF input
  --allow-file-writes     let documents create, change, rename and delete
                          files (off by default: such requests fail with
                          invalidfileaccess)
  --allow-file-reads      let documents read any file (off by default: they
                          read only the files beside and below the input
                          files, the built-in resources and the font and
                          resource folders; others fail with
                          invalidfileaccess)

Colour management:
  --no-icc                skip CMYK profile loading and use the formula
                          conversions from CMYK to sRGB (not combinable with
                          --cmyk-profile or --bpc)
  --cmyk-profile <PATH>   override the system CMYK source profile
  --output-profile <PATH> RGB ICC profile the PNG pixels are written in and
                          the files name (default sRGB)
  --use-output-intent     honour a PDF's OutputIntent profile as the source
                          CMYK profile (default on)
  --no-output-intent      ignore the OutputIntent and fall back to the system
                          CMYK profile
  --bpc <on|off|auto>     black-point compensation mode (default auto)

Subcommands:
  inspect <FILE.pdf>      print a structural summary of a PDF (metadata,
                          outline, annotations, form fields, embedded files,
                          layers, warnings); see `vorn inspect --help`

Examples:
  vorn doc.ps                          show a PostScript file
  vorn --device png --pages 1 doc.pdf  render page 1 of a PDF to PNG
  vorn --device pdf in.ps              convert PostScript to PDF
  vorn inspect doc.pdf                 print the structure of a PDF
)";
}

}  // namespace vorn_cli
