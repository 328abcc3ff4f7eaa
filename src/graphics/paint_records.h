#pragma once
// Paint-state and element parameter records of the display list (the paint
// state shared with the graphics state is in graphics/paint_state.h), shading
// records, and the page-sink interface through which raster pages leave a
// device. Every record is the complete paint state of one element; large
// immutable parts (tables, profiles, CIE blocks) are shared by reference
// count, everything else copies deeply with the record.

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/box.h"
#include "graphics/color.h"
#include "graphics/paint_state.h"
#include "graphics/shared_types.h"

namespace vorn_graphics {

struct LabRange {
  double a_min = -100, a_max = 100, b_min = -100, b_max = 100;
};

// Alternative index = kind number (0 DeviceGray .. 11 Rgba).
struct ImageColorSpace {
  struct DeviceGray {};
  struct DeviceRGB {};
  struct DeviceCMYK {};
  struct IccBased {
    SharedBytes profile;
    ProfileKeyBytes key{};
    std::uint32_t n = 0;
  };
  struct Indexed {
    Bytes lookup;
    vorn_common::Box<ImageColorSpace> base;
    std::uint32_t hival = 0;
  };
  struct CieBasedAbc { SharedCieAbc params; };
  struct CieBasedA { SharedCieA params; };
  struct Lab { LabRange range; };
  struct Separation {
    std::string name;
    vorn_common::Box<ImageColorSpace> alternate;
    SharedTint tint;
  };
  struct DeviceN {
    std::vector<std::string> names;
    vorn_common::Box<ImageColorSpace> alternate;
    SharedTint tint;
  };
  struct StencilMask {
    DeviceColor color;
    bool polarity = false;
  };
  struct Rgba {};

  using Variant = std::variant<DeviceGray, DeviceRGB, DeviceCMYK, IccBased, Indexed,
                               CieBasedAbc, CieBasedA, Lab, Separation, DeviceN,
                               StencilMask, Rgba>;
  Variant v;

  // Made once, in paint_records.cpp (from each kind, moved or copied in):
  // the variant's construction, copy, move and destruction for every kind
  // are what each includer would otherwise make, and a space is made once
  // an image or shading.
  ImageColorSpace();
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, ImageColorSpace>)
  ImageColorSpace(T&& alt);  // NOLINT: implicit by design
  ImageColorSpace(const ImageColorSpace& other);
  ImageColorSpace(ImageColorSpace&& other) noexcept;
  ImageColorSpace& operator=(const ImageColorSpace& other);
  ImageColorSpace& operator=(ImageColorSpace&& other) noexcept;
  ~ImageColorSpace();

  std::size_t kind() const { return v.index(); }
};

// Components a pixel of the samples of a colour space (DeviceN: its tint
// table's inputs).
std::uint32_t image_component_count(const ImageColorSpace& space);

// The largest images any producer or device takes: short sample data reads
// as zeros, so a few bytes of a file could otherwise ask for any amount of
// memory.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kMaxImageSampleBytes = std::uint64_t{1} << 30;

struct ImageParams {
  ImageColorSpace color_space;
  std::optional<Bytes> mask_color;
  Matrix6 ctm = kIdentity6;
  Matrix6 image_matrix = kIdentity6;
  double alpha = 1.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t overprint_mode = 0;
  bool interpolate = false;
  bool overprint = false;
  bool overprint_mode_explicit = false;
  bool alpha_is_shape = false;
  std::uint8_t bits_per_component = 8;
  std::uint8_t blend_mode = 0;
  std::uint8_t painted_channels = 0;
  std::uint8_t rendering_intent = 0;
  // An image of a shading's colours painted in a spot colorant through a
  // CMYK alternate, as the ramps' flag of that name says.
  bool cmyk_source = false;
};

// JPEG data that decodes to exactly an image's samples, as the program
// gave it, for a device that writes images as their data came (the pdf
// device writes it in place of the samples, which every other device
// draws).
struct ImageJpeg {
  SharedBytes data;
  // The samples are painted inverted, each component from 1 to 0 (CMYK
  // that Adobe's writers store inverted, as the program painted it).
  bool inverted = false;
  // The ColorTransform readers are to be told, where the data's own
  // segments leave them to choose otherwise than its decode did.
  std::optional<std::uint8_t> color_transform;
};
using SharedImageJpeg = std::shared_ptr<const ImageJpeg>;

// One glyph of a run in a font whose glyphs are procedures (Type 3), for a
// device that writes such a font as a font of glyph procedures: the
// elements its procedure appended after the run's Text element (after the
// glyph before it), where the pen stood in device space, the width it
// declared in glyph space and its glyph name.
struct ProcedureGlyph {
  std::string name;
  std::array<double, 2> origin{0, 0};
  std::array<double, 2> width{0, 0};
  // The character the glyph stands for, when the document told it (a PDF
  // font's ToUnicode map); 0 otherwise, and the name tells it.
  std::uint32_t unicode = 0;
  std::uint32_t elements = 0;
  // Drawn from or into the interpreter's glyph cache: every glyph of one
  // font, code and size so drawn draws the same elements, moved.
  bool cached = false;
  // False when the procedure left its elements elsewhere than after the
  // Text element (it opened a group it did not close).
  bool complete = true;
};

// The paint states a text record carries when the page has set them.
struct TextPaintStates {
  TransferState transfer;
  HalftoneState halftone;
  BgUcrState bg_ucr;
};

// The parts of a text record that few runs have, held out of line so that
// a page's many records stay small: a glyph shown by a name the font's
// Encoding gives no code (glyphshow), the device-space advances of a font
// whose widths no program tells (Type 3), and the run's Type 3 glyphs for a
// device that writes them as glyph procedures.
struct TextGlyphParts {
  std::string glyph_name;
  std::vector<std::array<double, 2>> advances;
  std::vector<ProcedureGlyph> procedure_glyphs;

  // Kept for the next record as the records' own blocks are
  // (paint_records.cpp).
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;
};

// What a record without them reads.
inline constinit const TextGlyphParts kNoTextGlyphParts{};

struct TextParams {
  // Laid out by use, a cache line at a time: a page's records are read
  // again when the page is written, long after they were made, and each
  // line a reader touches is one more to fetch. The first line holds what
  // every reader of a run reads (the run's font and codes) and all but one
  // of the members that own storage, which freeing a record reads; then
  // what writing the run reads; the font's name, read when a font is first
  // met, comes last.
  std::string codes;
  vorn_common::OptionalBox<TextGlyphParts> glyph_parts;
  vorn_common::OptionalBox<SpotColor> spot;  // out of line: rare
  // Set only where the page sets a transfer, halftone or black generation:
  // out of line, so that a page's many text records stay small. A record
  // without them reads as one holding the default (empty) states.
  vorn_common::OptionalBox<TextPaintStates> paint_states;
  std::uint32_t font_dict = 0;
  std::uint32_t font_type = 1;
  DeviceColor color;
  std::array<double, 2> origin{0, 0};
  double font_size = 0;
  Matrix6 ctm = kIdentity6;
  Matrix6 font_matrix = kIdentity6;
  double stroke_width = 0;
  double fill_alpha = 1.0;
  double stroke_alpha = 1.0;
  std::uint32_t paint_type = 0;
  // Text that paints nothing (a scanned page's recognised text), written
  // in render mode 3.
  bool invisible = false;
  std::uint8_t blend_mode = 0;
  std::uint8_t rendering_intent = 0;
  bool alpha_is_shape = false;
  bool text_knockout = false;
  // The overprint flag at the show, as a fill takes it (the padding
  // before the name holds it).
  bool overprint = false;
  std::string font_name;

  // The glyph shown by name alone (empty for a run of codes), the advances
  // (empty when not recorded) and the Type 3 glyphs (empty unless the
  // device writes them as glyph procedures).
  const std::string& glyph_name() const { return parts().glyph_name; }
  const std::vector<std::array<double, 2>>& advances() const { return parts().advances; }
  const std::vector<ProcedureGlyph>& procedure_glyphs() const { return parts().procedure_glyphs; }
  // The out-of-line parts to set, made empty where the record has none.
  TextGlyphParts& glyph_parts_to_set();

  // Out of line and provided: a record made for a text element is not
  // cleared to zeros before its members are set.
  TextParams();
  // A page makes and frees text records by the hundred: the blocks of the
  // ones freed are kept for the next (paint_records.cpp).
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

 private:
  const TextGlyphParts& parts() const { return glyph_parts ? *glyph_parts : kNoTextGlyphParts; }
};

// ---- Shading records ----

// Alternative index = kind number (0 DeviceGray .. 5 CalGray).
struct ShadingColorSpace {
  struct DeviceGray {};
  struct DeviceRGB {};
  struct DeviceCMYK {};
  struct IccBased {
    SharedBytes profile;
    ProfileKeyBytes key{};
    std::uint32_t n = 0;
  };
  struct CalRGB {
    std::optional<std::array<double, 9>> matrix;
    std::optional<std::array<double, 3>> gamma;
    std::array<double, 3> white_point{0.9505, 1.0, 1.089};
  };
  struct CalGray {
    std::optional<double> gamma;
    std::array<double, 3> white_point{0.9505, 1.0, 1.089};
  };
  using Variant = std::variant<DeviceGray, DeviceRGB, DeviceCMYK, IccBased, CalRGB, CalGray>;
  Variant v;

  // Made once, in paint_records.cpp (from each kind, moved or copied in):
  // the variant's construction, copy, move and destruction for every kind
  // are what each includer would otherwise make, and a space is made once
  // an image or shading.
  ShadingColorSpace();
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, ShadingColorSpace>)
  ShadingColorSpace(T&& alt);  // NOLINT: implicit by design
  ShadingColorSpace(const ShadingColorSpace& other);
  ShadingColorSpace(ShadingColorSpace&& other) noexcept;
  ShadingColorSpace& operator=(const ShadingColorSpace& other);
  ShadingColorSpace& operator=(ShadingColorSpace&& other) noexcept;
  ~ShadingColorSpace();

  std::size_t kind() const { return v.index(); }
};

struct ColorStop {
  DeviceColor color;
  std::vector<double> components;
  double position = 0;
};

// The stops of a ramp, read as a vector and shared by every copy: each use
// of one PDF shading, and each copy of its element, holds the stops of a
// thousand colours once instead of a copy of them.
class ColorStops {
 public:
  ColorStops() = default;
  ColorStops(std::vector<ColorStop> stops);  // NOLINT: implicit by design
  ColorStops(std::initializer_list<ColorStop> stops);

  std::size_t size() const noexcept { return held_ ? held_->stops.size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const ColorStop& operator[](std::size_t i) const noexcept { return held_->stops[i]; }
  const ColorStop& front() const noexcept { return held_->stops.front(); }
  const ColorStop& back() const noexcept { return held_->stops.back(); }
  const ColorStop* begin() const noexcept { return held_ ? held_->stops.data() : nullptr; }
  const ColorStop* end() const noexcept { return begin() + size(); }
  operator std::span<const ColorStop>() const noexcept { return {begin(), size()}; }  // NOLINT
  // The positions never decrease and none is NaN, so that the stops around
  // a position may be found by bisection.
  bool ordered() const noexcept { return held_ && held_->ordered; }
  // The heap the stops take, as held_by counts it (graphics/list_holding.h).
  std::uint64_t held_bytes() const noexcept { return held_ ? held_->bytes : 0; }

 private:
  struct Held {
    std::vector<ColorStop> stops;
    bool ordered = false;
    std::uint64_t bytes = 0;
  };
  std::shared_ptr<const Held> held_;
};

struct ShadingVertex {
  DeviceColor color;
  std::vector<double> components;
  std::array<double, 2> point{0, 0};
};

struct ShadingTriangle {
  std::array<ShadingVertex, 3> vertices;
};

struct ShadingPatch {
  std::vector<std::array<double, 2>> points;  // 12 Coons, 16 tensor
  std::array<DeviceColor, 4> colors;
  std::array<std::vector<double>, 4> components;
};

struct AxialShadingParams {
  std::optional<Rect4> bbox;
  ShadingColorSpace color_space;
  ColorStops stops;
  std::array<double, 4> coords{0, 0, 0, 0};
  Matrix6 ctm = kIdentity6;
  double alpha = 1.0;
  bool extend_start = false;
  bool extend_end = false;
  bool overprint = false;
  bool alpha_is_shape = false;
  bool cmyk_source = false;
  std::uint8_t painted_channels = 0;
  std::uint8_t blend_mode = 0;
  std::uint8_t rendering_intent = 0;  // as a fill takes it
};

struct RadialShadingParams {
  std::optional<Rect4> bbox;
  ShadingColorSpace color_space;
  ColorStops stops;
  std::array<double, 6> coords{0, 0, 0, 0, 0, 0};
  Matrix6 ctm = kIdentity6;
  double alpha = 1.0;
  bool extend_start = false;
  bool extend_end = false;
  bool overprint = false;
  bool alpha_is_shape = false;
  bool cmyk_source = false;
  std::uint8_t painted_channels = 0;
  std::uint8_t blend_mode = 0;
  std::uint8_t rendering_intent = 0;  // as a fill takes it
};

using SharedColorTable = std::shared_ptr<const std::vector<DeviceColor>>;

struct MeshShadingParams {
  std::optional<Rect4> bbox;
  ShadingColorSpace color_space;
  std::vector<ShadingTriangle> triangles;
  Matrix6 ctm = kIdentity6;
  SharedColorTable color_table;  // 256 entries when the shading has a Function
  double alpha = 1.0;
  bool overprint = false;
  bool alpha_is_shape = false;
  bool cmyk_source = false;  // a spot colorant through a CMYK alternate, as for ramps
  std::uint8_t painted_channels = 0;
  std::uint8_t blend_mode = 0;
  std::uint8_t rendering_intent = 0;  // as a fill takes it
};

struct PatchShadingParams {
  std::optional<Rect4> bbox;
  ShadingColorSpace color_space;
  std::vector<ShadingPatch> patches;
  Matrix6 ctm = kIdentity6;
  SharedColorTable color_table;
  double alpha = 1.0;
  bool overprint = false;
  bool alpha_is_shape = false;
  bool cmyk_source = false;
  std::uint8_t painted_channels = 0;
  std::uint8_t blend_mode = 0;
  std::uint8_t rendering_intent = 0;  // as a fill takes it
};

// ---- Page sinks ----

using SinkResult = std::expected<void, std::string>;

// Consumer of one raster page: begin_page, any number of write_rows (whole
// RGBA rows, 4 bytes a pixel, top to bottom, continuing), end_page.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual SinkResult begin_page(std::uint32_t width, std::uint32_t height) = 0;
  virtual SinkResult write_rows(std::span<const std::uint8_t> rows) = 0;
  virtual SinkResult end_page() = 0;
  // The page's resolution in dots per inch, given before begin_page to a
  // sink that records it (a PNG file's pixel size); others ignore it.
  virtual void set_resolution(double /*dots_per_inch*/) {}
};

class PageSinkFactory {
 public:
  virtual ~PageSinkFactory() = default;
  virtual std::expected<std::unique_ptr<PageSink>, std::string> create_sink(
      const std::string& output_name) = 0;
};

}  // namespace vorn_graphics
