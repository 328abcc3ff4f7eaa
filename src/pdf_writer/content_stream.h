#pragma once
// One page's display list as the text of a PDF content stream, with the
// lists of the resources the text names, and what every writer of content
// text shares: the number, path and matrix writers, the graphics-state
// tracker through which parameters are written only when they change, and
// the colour and line-state emitters.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "geometry/geometry.h"
#include "graphics/element_list.h"
#include "graphics/group_records.h"
#include "graphics/paint_records.h"
#include "pdf_writer/image_ops.h"
#include "pdf_writer/pdf_device_factory.h"
#include "pdf_writer/pattern_fill.h"
#include "pdf_writer/pdf_objects.h"
#include "pdf_writer/shading_ops.h"

namespace vorn_pdf_writer {

class FontTracker;

// One ExtGState dictionary of a page; its index in the page's list is its
// resource name GS{n}.
struct ExtGStateDict {
  PdfDictEntries entries;
};

// A colour as the content stream compares it: components in 1/10000.
struct QuantizedColor {
  static constexpr std::uint16_t kGray = 0, kRgb = 1, kCmyk = 2, kUnset = 0xFFFF;
  std::uint16_t kind = kUnset;
  std::array<std::uint16_t, 4> c{0, 0, 0, 0};
};

// What the content stream has set so far. Start values never occur in
// real paint, so the first use of every parameter is written.
struct GState {
  static constexpr std::uint32_t kUnknown32 = 0xFFFFFFFFu;
  static constexpr std::uint8_t kUnknown8 = 0xFF;

  QuantizedColor fill_color;
  QuantizedColor stroke_color;
  double line_width = -1.0;
  double miter_limit = -1.0;
  std::vector<double> dash;
  double dash_phase = -1.0;
  std::uint32_t line_cap = kUnknown32;
  std::uint32_t line_join = kUnknown32;
  std::optional<std::string> fill_cs;
  std::optional<std::string> stroke_cs;
  Bytes transfer_key;
  Bytes halftone_key;
  Bytes bg_ucr_key;
  std::uint8_t overprint = 0;
  std::uint8_t rendering_intent = 0;
  // The intent the PDF state holds as far as the stream can tell: the last
  // one written, or the one a Q brings back (unknown where nothing tells).
  // Fills compare with `rendering_intent`, which a reset leaves unknown;
  // text compares with this, so that text under the intent in force
  // writes none.
  std::uint8_t rendering_intent_in_force = 0;
  // Constant alpha and blend mode in force (the PDF's start values).
  double fill_alpha = 1.0;
  double stroke_alpha = 1.0;
  std::uint8_t blend_mode = 0;

  // Back to the start values, except that the overprint flag and the
  // rendering intent (both fields) become unknown.
  void reset();
};

// What page assembly adds to the ExtGState at gs_index.
struct HalftoneRef {
  std::optional<std::array<vorn_graphics::SharedScreen, 4>> per_colorant;
  vorn_graphics::SharedScreen screen;
  std::size_t gs_index = 0;
};

struct TransferFunctionRef {
  std::vector<vorn_graphics::SharedDoubles> functions;
  std::size_t gs_index = 0;
  bool per_component = false;
};

struct BgUcrRef {
  vorn_graphics::SharedDoubles black_generation;
  vorn_graphics::SharedDoubles undercolor_removal;
  std::size_t gs_index = 0;
};

struct ContentStreamResult;

// A carried shading that strokes a path as a pattern, with its matrix from
// pattern space to the stream's default space (the page's, once a page's
// build ends).
struct ShadingPatternRef {
  std::shared_ptr<const vorn_graphics::CarriedPaint> paint;
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
};

// Soft-masked content: its mask is a form XObject written from its own
// content build, named by the /SMask of the ExtGState at gs_index.
struct SoftMaskRef {
  std::shared_ptr<ContentStreamResult> form;
  std::optional<std::array<double, 3>> backdrop;
  // The mask's own box, in the space of the stream that selects it; when
  // it is empty the page stands in (in a pattern cell, all the cell can
  // reach).
  vorn_graphics::Rect4 bbox{0, 0, 0, 0};
  std::size_t gs_index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool luminosity = true;
  // The mask's values are inverted (a {1 exch sub} transfer).
  bool invert_transfer = false;
};

// A group with an opacity, a blend mode, isolation or knockout of its own
// cannot be written inline: it becomes the form XObject Fm{n}, painted
// with Do under an ExtGState carrying its alpha and blend mode.
struct GroupFormRef {
  std::shared_ptr<ContentStreamResult> form;
  vorn_graphics::GroupParams params;
  // The page in device pixels (0 inside a pattern cell), the box used
  // when the group's own box is empty.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One page's content and the resources it names.
struct ContentStreamResult {
  Bytes content;
  // Of those, the bytes of text objects.
  std::size_t text_bytes = 0;
  // F{n} resource names of the page's fonts, ordered by resource number.
  std::vector<std::string> fonts;
  std::vector<ImageXObject> images;
  std::vector<ShadingRef> shadings;
  std::vector<ExtGStateDict> ext_gstates;
  std::vector<std::pair<std::string, vorn_graphics::SpotColorSpace>> spot_color_spaces;
  std::vector<TransferFunctionRef> transfers;
  std::vector<HalftoneRef> halftones;
  std::vector<BgUcrRef> bg_ucrs;
  std::vector<SoftMaskRef> soft_masks;
  std::vector<GroupFormRef> group_forms;
  // Images and shadings taken over from an input file as it holds them:
  // Ix{i} in the XObjects or Sx{i} in the shadings, by kind.
  std::vector<std::shared_ptr<const vorn_graphics::CarriedPaint>> carried;
  // PSx{i} in the patterns: carried shadings that stroke paths.
  std::vector<ShadingPatternRef> shading_patterns;
  // P{i} tiling patterns and the CSP{i} spaces of the uncoloured ones.
  std::vector<PatternRef> patterns;
  std::vector<std::pair<std::string, PdfObj>> pattern_color_spaces;
};

using SpotNameMap = std::unordered_map<std::string, std::string>;
using ExtGStateKeyMap = std::unordered_map<std::string, std::size_t>;

namespace content_stream {

// How many blend modes ExtGStates name by number (0 is Normal).
inline constexpr std::size_t kBlendModeCount = 16;

// Text into a content stream, and an unsigned number in decimal.
void append(Bytes& out, std::string_view s);
void append_uint(Bytes& out, std::uint64_t v);
// Numbers in content streams: the number rule of the objects with four
// decimals (not-finite values are written as 0).
void fmt_num(Bytes& out, double v);
// One line per segment: "x y m", "x y l", "x1 y1 x2 y2 x3 y3 c", "h"
// (none for a closepath before the first moveto).
void emit_path(Bytes& out, std::span<const vorn_geometry::PathSegment> segments);
// Whether a path has a subpath to paint: one that begins with a moveto.
bool paints(std::span<const vorn_geometry::PathSegment> segments);
// The six numbers separated by blanks, nothing before or after.
void emit_matrix(Bytes& out, const std::array<double, 6>& m);
bool is_identity(const std::array<double, 6>& m);

QuantizedColor color_to_pdf(const vorn_graphics::DeviceColor& color);
void emit_fill_color(Bytes& out, const vorn_graphics::DeviceColor& color, GState& state);
void emit_stroke_color(Bytes& out, const vorn_graphics::DeviceColor& color, GState& state);
// The colour of a stencil image: "r g b rg " unquantised, no state.
void emit_fill_color_rgb(Bytes& out, double r, double g, double b);
void emit_line_state(Bytes& out, const vorn_graphics::StrokeParams& stroke, GState& state);

// The CS{n} name of a spot colour's space, made on first use. DeviceN
// spaces are keyed by their sorted colorant names.
std::string get_or_create_cs_name(const vorn_graphics::SpotColor& spot, SpotNameMap& names,
                                  std::vector<std::pair<std::string, vorn_graphics::SpotColorSpace>>& spaces);
// The tints in the colorant order of the space stored under the spot's
// key (which may list the same colorants in another order).
std::vector<double> tints_in_stored_order(const vorn_graphics::SpotColor& spot,
                                          const vorn_graphics::SpotColorSpace& stored);
void emit_fill_color_spot(Bytes& out, const vorn_graphics::SpotColor& spot, GState& state, SpotNameMap& names,
                          std::vector<std::pair<std::string, vorn_graphics::SpotColorSpace>>& spaces);
void emit_stroke_color_spot(Bytes& out, const vorn_graphics::SpotColor& spot, GState& state, SpotNameMap& names,
                            std::vector<std::pair<std::string, vorn_graphics::SpotColorSpace>>& spaces);

void emit_overprint(Bytes& out, std::uint8_t overprint, GState& state, std::vector<ExtGStateDict>& ext_gstates,
                    ExtGStateKeyMap& keys);
void emit_halftone(Bytes& out, const vorn_graphics::HalftoneState& halftone, GState& state,
                   std::vector<ExtGStateDict>& ext_gstates, ExtGStateKeyMap& keys, std::vector<HalftoneRef>& halftones);
void emit_transfer(Bytes& out, const vorn_graphics::TransferState& transfer, GState& state,
                   std::vector<ExtGStateDict>& ext_gstates, ExtGStateKeyMap& keys,
                   std::vector<TransferFunctionRef>& transfers);
void emit_bg_ucr(Bytes& out, const vorn_graphics::SharedDoubles& black_generation,
                 const vorn_graphics::SharedDoubles& undercolor_removal, GState& state,
                 std::vector<ExtGStateDict>& ext_gstates, ExtGStateKeyMap& keys, std::vector<BgUcrRef>& bg_ucrs);
// Constant alpha (ca for fills, CA for strokes) and the blend mode.
void emit_alpha_blend(Bytes& out, bool stroke, double alpha, std::uint8_t blend_mode, GState& state,
                      std::vector<ExtGStateDict>& ext_gstates, ExtGStateKeyMap& keys);

// Whether a group painted as a form (one with a form matrix) is written
// as a transparency group: it composites otherwise than its painting
// would, or names the space it composites in.
bool form_is_transparency_group(const vorn_graphics::GroupParams& params);

// Of a stream's resources, what tells two streams of one text apart; none
// when they hold resources that are not compared.
std::optional<Bytes> resource_print(const ContentStreamResult& r);

// The matrix that maps an image XObject's unit square onto the image in
// device space, first row at the top.
std::array<double, 6> compute_image_matrix(const vorn_graphics::ImageParams& params);

// The content of one page drawn in device pixels under a page matrix that
// maps them to points. The fonts the text records carry tell which can be
// embedded. Without a tracker the fonts are tracked in a scratch one.
// `height_pt` is the page's height in points, whose top edge the first
// pixel row lies on (a page whose height is no whole number of pixels
// loses the fraction at its bottom); without it, the pixel rows' height.
// `origin` is where the page's lower left corner lies in default user space
// (a PDF page's media box need not start at 0 0).
ContentStreamResult build_content_stream(double dpi, const vorn_graphics::DisplayList& list,
                                         std::uint32_t pixel_width, std::uint32_t pixel_height,
                                         FontTracker* tracker = nullptr,
                                         std::optional<double> height_pt = std::nullopt,
                                         std::array<double, 2> origin = {0, 0},
                                         FillCoordinates fills = FillCoordinates::Page);

// A pattern cell's content, in the cell's own space; `depth` counts the
// cells around it, and pattern fills deeper than the bound are written as
// plain fills. An uncoloured cell's paint carries no colour operators:
// the colour comes from the fill that uses the pattern.
ContentStreamResult build_tile_content_stream(const PatternRef& pattern, FontTracker& tracker,
                                              std::uint32_t depth = 1);
inline constexpr std::uint32_t kMaxPatternDepth = 20;

// The procedures of a Type 3 font's glyphs, from their drawings in glyph
// space: one content each (appended to `contents`), all naming the
// resources of the one result returned. An uncoloured glyph's content
// carries no colour operators: the text's colour paints it.
struct GlyphDrawing {
  const vorn_graphics::DisplayList* drawing = nullptr;
  bool uncoloured = false;
};
ContentStreamResult build_glyph_procedures(std::span<const GlyphDrawing> glyphs, FontTracker& tracker,
                                           std::vector<Bytes>& contents);

}  // namespace content_stream
}  // namespace vorn_pdf_writer
