#pragma once
// The PNG files' encoder settings, apart from the sink that writes them, for
// code that only passes the settings on.

#include "graphics/icc_output.h"

namespace vorn_render {

// Encoder settings, chosen by measurement on document pages and on a heavy
// vector page: level 1 with the default strategy and the up filter is the
// fastest there, and its files are a third of the run-length strategy's
// (150-dpi text-like page: 19 ms and 182 KB against 24 ms and 550 KB; heavy
// 300-dpi page: 259 ms and 7.7 MB against 277 ms and 12.5 MB). Higher levels
// cost two to five times as long for 10 to 25 % smaller files.
struct PngOptions {
  int compression_level = 1;  // zlib level, 0 .. 9
  // Row filter: 0 none, 1 sub, 2 up, 3 average, 4 Paeth.
  int filter = 2;
  // zlib strategy: 0 default, 1 filtered, 2 Huffman only, 3 run lengths.
  int strategy = 0;
  // The colour space the pixels are written in, named in the file; none:
  // sRGB, as rendered.
  vorn_graphics::OutputProfile output_profile;
};

}  // namespace vorn_render
