/*
 * Implements the three sampled-image painting operators, taking their parameters either from the
 * operand stack or, for image and imagemask, from a dictionary on top of it. Data flows one way:
 * parameters are checked, sizes are held against a cap, the source is read, samples are unpacked,
 * and one draw call in image_samples turns them into an element. The moment the operands are
 * popped matters, because a data source may itself run PostScript that uses the operand stack.
 * Colour images keep their colour space where it can be captured and otherwise fall back to RGB or
 * RGBA. Very large stencil masks are first cut to the part that can reach the page. Each operator
 * body runs inside a wrapper that turns allocation failures into a PostScript error.
 */
#include "ops/image/image_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/numeric.h"
#include "core/context_page.h"
#include "core/graphics_state.h"
#include "ops/color/capture_scope.h"
#include "ops/color/color_spaces.h"
#include "ops/graphics/paint_ops.h"
#include "ops/image/image_samples.h"
#include "ops/image/image_sources.h"
#include "ops/image/jpeg_passthrough.h"
#include "ops/op_helpers.h"

namespace vorn_ops::image_ops {

using image_samples::Bytes;
using image_samples::image_size;
using image_samples::ImageColorSpace;
using vorn_core::ColorSpace;

namespace {
namespace image_operand_reading {

// The answer for a required dictionary entry that is absent or, where a reader gives nothing for
// both, malformed.
inline constexpr Status kUndefined = fail(PsError::Undefined);

// Sample depths accepted for image data; the callers answer rangecheck for any other, 16 included.
bool valid_bits(std::int64_t b) { return b == 1 || b == 2 || b == 4 || b == 8 || b == 12; }

Status status_of(PsError e) { return fail(e); }

// Packed data, and the unpacked samples, of an image fit the cap.
std::expected<std::size_t, PsError> checked_bytes(std::int64_t h, std::int64_t w, std::int64_t n, std::int64_t bits) {
  auto packed = image_size(h, w, n, bits);
  if (!packed) return packed;
  // The second size counts a byte per sample, since low depths grow when unpacked: 1000 by 1000
  // one-bit samples are 125,000 bytes packed but 1,000,000 at eight bits. Only the packed size is
  // returned, as that is how much to read.
  if (auto unpacked = image_size(h, w, n, 8); !unpacked) return unpacked;
  return packed;
}

// Reads one source the way the operand forms do: a source that runs
// PostScript (a procedure, a filter over one) is read after the operands
// are popped, anything else before they are.
std::expected<Bytes, PsError> read_then_pop(Context& ctx, PsObject source, std::size_t count, std::size_t operands) {
  // A procedure must find the program's own stack on top, not the image operands. The source is
  // held by value here, so it outlives the pop.
  if (image_sources::reading_runs_postscript(ctx, source)) {
    ctx.op_stack.pop_n(operands);
    return image_sources::read_image_data(ctx, source, count);
  }
  auto data = image_sources::read_image_data(ctx, source, count);
  // A failed read leaves the operands in place, as operators do on error; the branch above has
  // already given them up.
  if (data) ctx.op_stack.pop_n(operands);
  return data;
}

bool is_indexed(const Context& ctx) { return std::holds_alternative<ColorSpace::Indexed>(ctx.gstate.color_space.v); }

// A number entry truncated toward zero: Integer or Real.
std::optional<std::int32_t> dict_number(const Context& ctx, EntityId dict, std::string_view key) {
  return dict_get_int(ctx, dict, key);
}

// n and Decode of an image dictionary (ImageType 1, 4, and the data of 3).
struct ImageDecode {
  std::uint32_t n = 1;
  std::vector<double> decode;
};

// A Decode of two or more numbers decides the component count by itself, ahead of the current
// colour space: six numbers give n = 3, and [0 1] gives n = 1 even under an RGB space. With fewer,
// the space decides; a lone number is passed on as it is, while an empty or absent array becomes
// one 0 1 pair per component.
ImageDecode components_and_decode(const Context& ctx, EntityId dict) {
  ImageDecode out;
  const auto d = dict_get_decode(ctx, dict);
  if (d && d->size() >= 2) {
    out.n = static_cast<std::uint32_t>(d->size() / 2);
    out.decode = *d;
    return out;
  }
  out.n = color_spaces::component_count(ctx.gstate.color_space);
  if (d && d->size() == 1) {
    out.decode = *d;
    return out;
  }
  out.decode.clear();
  for (std::uint32_t k = 0; k < out.n; ++k) out.decode.insert(out.decode.end(), {0.0, 1.0});
  return out;
}

// An entry that is absent or not a boolean counts as false, with no error.
bool multiple_sources(const Context& ctx, EntityId dict) {
  const auto v = ctx.dicts.get(dict, ctx.names, "MultipleDataSources");
  return v && v->is(ObjType::Boolean) && v->as_bool();
}

// The space an operand-form image is drawn in: by its component count.
ImageColorSpace device_space(std::uint32_t n) {
  // Callers pass 1, 3 or 4, so the gray at the end stands for a single component.
  if (n == 3) return ImageColorSpace::DeviceRGB{};
  if (n == 4) return ImageColorSpace::DeviceCMYK{};
  return ImageColorSpace::DeviceGray{};
}

// RGBA of the samples, after its size is checked.
std::expected<Bytes, PsError> decoded_rgba(Context& ctx, std::span<const std::uint8_t> samples, std::uint32_t w,
                                           std::uint32_t h, std::uint32_t n, std::span<const double> decode) {
  // Four bytes per pixel can exceed the cap although the source samples fitted it, so the size is
  // tested before the conversion allocates.
  if (auto size = image_size(h, w, 4, 8); !size) return std::unexpected(size.error());
  return image_samples::samples_to_rgba(ctx, samples, w, h, n, decode);
}

// The width, height, bits per component and matrix of the operand forms,
// checked in their order: types, then sizes, then the matrix.
struct OperandImage {
  std::uint32_t w = 0, h = 0, bits = 0;
  Matrix6 matrix{};
};

std::expected<OperandImage, Status> size_operands(const Context& ctx, const PsObject& wo, const PsObject& ho,
                                                  const PsObject& bo, const PsObject& mo) {
  // All three types are tested before any range, so a real height beside a zero width is a
  // typecheck. Both sizes are at least 1 on success, which makes the unsigned casts below exact.
  if (!wo.is(ObjType::Integer) || !ho.is(ObjType::Integer) || !bo.is(ObjType::Integer))
    return std::unexpected(kTypeCheck);
  if (wo.as_int() < 1 || ho.as_int() < 1) return std::unexpected(kRangeCheck);
  if (!valid_bits(bo.as_int())) return std::unexpected(kRangeCheck);
  auto matrix = extract_matrix(ctx, mo);
  if (!matrix) return std::unexpected(status_of(matrix.error()));
  return OperandImage{static_cast<std::uint32_t>(wo.as_int()), static_cast<std::uint32_t>(ho.as_int()),
                      static_cast<std::uint32_t>(bo.as_int()), *matrix};
}

// ---- image with operands ----

Status image_operands(Context& ctx) {
  const Stack& st = ctx.op_stack;
  if (st.size() < 5) return kStackUnderflow;
  // From the bottom the operands are width, height, bits, matrix and source, so width is at depth
  // 4.
  const PsObject source = st.peek(0);
  const auto op = size_operands(ctx, st.peek(4), st.peek(3), st.peek(2), st.peek(1));
  if (!op) return op.error();
  const std::uint32_t w = op->w, h = op->h, bits = op->bits;
  const Matrix6& matrix = op->matrix;
  // This form is gray whatever the current colour space is, hence one component here and
  // DeviceGray below.
  auto count = checked_bytes(h, w, 1, bits);
  if (!count) return status_of(count.error());
  // Started before the source is read and finished after the samples are unpacked, so the watch
  // spans the whole read. The flag admits only eight-bit data.
  const auto jpeg = jpeg_passthrough::Watch::start(ctx, source, bits == 8);
  auto data = read_then_pop(ctx, source, *count, 5);
  if (!data) return status_of(data.error());
  Bytes samples = image_samples::unpack_samples(std::move(*data), w, h, bits, 1, false);
  image_samples::draw_device_image_to_device(ctx, std::move(samples), w, h, ImageColorSpace::DeviceGray{}, matrix,
                                             jpeg.finish(ctx, w, h, 1, false));
  return kStatusOk;
}

// ---- image with a dictionary ----

Status image_type1_or_4(Context& ctx, EntityId dict, std::int32_t type) {
  // Everything the image needs is fetched and checked before the dictionary is popped, so a
  // failure up to that point leaves it on the stack. Width and Height must be Integers, while
  // BitsPerComponent may also be a Real, which is truncated.
  const auto wo = ctx.dicts.get(dict, ctx.names, "Width"), ho = ctx.dicts.get(dict, ctx.names, "Height");
  if (!wo || !ho || !wo->is(ObjType::Integer) || !ho->is(ObjType::Integer)) return kTypeCheck;
  if (wo->as_int() < 1 || ho->as_int() < 1) return kRangeCheck;
  const auto bits = dict_get_int(ctx, dict, "BitsPerComponent");
  if (!bits) return kUndefined;
  const auto matrix = dict_get_matrix(ctx, dict);
  if (!matrix) return kUndefined;
  if (!valid_bits(*bits)) return kRangeCheck;
  const auto source = ctx.dicts.get(dict, ctx.names, "DataSource");
  if (!source) return kUndefined;
  const auto w = static_cast<std::uint32_t>(wo->as_int()), h = static_cast<std::uint32_t>(ho->as_int());
  const auto b = static_cast<std::uint32_t>(*bits);
  const ImageDecode dec = components_and_decode(ctx, dict);
  const std::uint32_t n = dec.n;
  const bool multiple = multiple_sources(ctx, dict);
  // Read now: a data-source procedure may change the dictionary.
  const auto mask_values = type == 4 ? dict_get_mask_color(ctx, dict) : std::nullopt;
  auto count = checked_bytes(h, w, n, b);
  if (!count) return status_of(count.error());

  // Popped ahead of the read for every kind of source, unlike read_then_pop, so a read error here
  // comes with the dictionary already gone.
  ctx.op_stack.pop_n(1);
  const auto& space_now = ctx.gstate.color_space.v;
  // The count is compared as well because n may come from Decode: a DeviceRGB space with Decode [0
  // 1] gives n = 1, and such samples are not RGB triples.
  const bool in_device_space = (std::holds_alternative<ColorSpace::DeviceGray>(space_now) ||
                                std::holds_alternative<ColorSpace::DeviceRGB>(space_now) ||
                                std::holds_alternative<ColorSpace::DeviceCMYK>(space_now)) &&
                               color_spaces::component_count(ctx.gstate.color_space) == n;
  // An inverting Decode on four components is the one non-identity Decode that does not rule out
  // the passthrough; the flag is handed to finish so that the inversion is known there.
  const bool inverted = n == 4 && jpeg_passthrough::decode_inverts(dec.decode, n);
  // The passthrough is considered only where the samples would reach the element unchanged or
  // merely inverted: one source, eight bits, no colour-key mask and a device space of matching
  // component count.
  const auto jpeg = jpeg_passthrough::Watch::start(
      ctx, *source,
      !multiple && b == 8 && !mask_values && in_device_space &&
          (inverted || image_samples::decode_is_identity(dec.decode, n)));
  std::expected<Bytes, PsError> data = multiple ? image_sources::read_multi_source_data(ctx, *source, n, w, h, b)
                                                : image_sources::read_image_data(ctx, *source, *count);
  if (!data) return status_of(data.error());
  // Looked up after the read, so a data procedure that sets another colour space is taken into
  // account. The unpacking, the mask scaling and the Decode test below all use this one answer.
  const bool indexed = is_indexed(ctx);
  Bytes samples = image_samples::unpack_samples(std::move(*data), w, h, b, n, indexed);
  std::optional<Bytes> mask;
  if (mask_values) mask = image_samples::scale_mask_color(*mask_values, b, indexed);

  // Indexed samples count as identity whatever their Decode says, which keeps them out of both the
  // masked branch below and apply_decode.
  const bool identity = indexed || image_samples::decode_is_identity(dec.decode, n);
  // The mask is matched against samples as they were before Decode. Once Decode has been applied
  // those values are gone, so the mask is turned into alpha here, from the raw samples, instead of
  // being handed on with decoded ones.
  if (!identity && mask) {
    auto rgba = decoded_rgba(ctx, samples, w, h, n, dec.decode);
    if (!rgba) return status_of(rgba.error());
    image_samples::apply_mask_color_raw(*rgba, samples, w, h, n, *mask);
    image_samples::draw_image_to_device(ctx, std::move(*rgba), w, h, ImageColorSpace::Rgba{}, *matrix, std::nullopt);
    return kStatusOk;
  }
  // The preferred route: the element keeps the samples in their own space with the mask values
  // beside them. When no space can be captured, the code below converts to RGB, or to RGBA if
  // there is a mask.
  if (auto space = image_samples::capture_image_color_space(ctx)) {
    if (!identity) image_samples::apply_decode(samples, n, dec.decode);
    image_samples::draw_image_to_device(ctx, std::move(samples), w, h, std::move(*space), *matrix, std::move(mask),
                                        jpeg.finish(ctx, w, h, n, inverted));
    return kStatusOk;
  }
  auto rgba = decoded_rgba(ctx, samples, w, h, n, dec.decode);
  if (!rgba) return status_of(rgba.error());
  if (!mask) {
    image_samples::draw_image_to_device(ctx, image_samples::rgba_to_rgb(*rgba), w, h, ImageColorSpace::DeviceRGB{},
                                        *matrix, std::nullopt);
    return kStatusOk;
  }
  // The mask is now part of the alpha channel, so the draw call gets no separate mask.
  image_samples::apply_mask_color_raw(*rgba, samples, w, h, n, *mask);
  image_samples::draw_image_to_device(ctx, std::move(*rgba), w, h, ImageColorSpace::Rgba{}, *matrix, std::nullopt);
  return kStatusOk;
}

// Paints an image with an explicit mask: DataDict describes the colour samples, MaskDict the
// stencil, and the two may differ in size. They are merged into a single RGBA image, so the colour
// space is not kept as it can be for types 1 and 4.
Status image_type3(Context& ctx, EntityId dict) {
  const auto interleave = dict_number(ctx, dict, "InterleaveType");
  if (!interleave) return kTypeCheck;
  if (*interleave < 1 || *interleave > 3) return kRangeCheck;
  const auto data_dict = ctx.dicts.get(dict, ctx.names, "DataDict");
  const auto mask_dict = ctx.dicts.get(dict, ctx.names, "MaskDict");
  if (!data_dict || !mask_dict || !data_dict->is(ObjType::Dict) || !mask_dict->is(ObjType::Dict)) return kTypeCheck;
  const EntityId dd = data_dict->entity(), md = mask_dict->entity();

  const auto w = dict_number(ctx, dd, "Width"), h = dict_number(ctx, dd, "Height");
  if (!w || !h) return kUndefined;
  const auto bits = dict_get_int(ctx, dd, "BitsPerComponent");
  if (!bits) return kUndefined;
  const auto matrix = dict_get_matrix(ctx, dd);
  if (!matrix) return kUndefined;
  const ImageDecode dec = components_and_decode(ctx, dd);
  const std::uint32_t n = dec.n;
  const auto source = ctx.dicts.get(dd, ctx.names, "DataSource");
  const bool multiple = multiple_sources(ctx, dd);

  const auto mw = dict_get_int(ctx, md, "Width"), mh = dict_get_int(ctx, md, "Height");
  if (!mw || !mh) return kUndefined;
  // The mask's entries are more lenient than the image's: depth falls back to 1 and Decode to [0
  // 1].
  const std::int32_t mbits = dict_get_int(ctx, md, "BitsPerComponent").value_or(1);
  const std::vector<double> mask_decode = dict_get_decode(ctx, md).value_or(std::vector<double>{0.0, 1.0});
  const auto mask_source = ctx.dicts.get(md, ctx.names, "DataSource");
  // Decides which mask value lets colour through. [0 1] starts with 0, below 0.5, so zero samples
  // paint; [1 0] makes it false. An empty Decode counts as [0 1].
  const bool zero_paints = mask_decode.empty() || mask_decode[0] < 0.5;

  // Zero is let through here, unlike in types 1 and 4, and is handled after the pop as an image
  // that paints nothing.
  if (*w < 0 || *h < 0 || *mw < 0 || *mh < 0) return kRangeCheck;
  if (!valid_bits(*bits)) return kRangeCheck;
  const auto uw = static_cast<std::uint32_t>(*w), uh = static_cast<std::uint32_t>(*h);
  const auto umw = static_cast<std::uint32_t>(*mw), umh = static_cast<std::uint32_t>(*mh);
  const auto b = static_cast<std::uint32_t>(*bits);
  // The colour data, its RGBA form and the mask data fit the cap.
  if (auto s = checked_bytes(uh, uw, n, b); !s) return status_of(s.error());
  if (auto s = image_size(uh, uw, 4, 8); !s) return status_of(s.error());
  if (auto s = image_size(umh, umw, 1, mbits); !s) return status_of(s.error());

  // From here on errors come with the dictionary popped, including the two for a missing data
  // source just below.
  ctx.op_stack.pop_n(1);
  if (!source) return kUndefined;
  // Only interleave type 3 reads the mask from a source of its own; in the other two it arrives
  // with the colour data.
  if (*interleave == 3 && !mask_source) return kUndefined;
  // Returning before the read also means that no data is taken from the source.
  if (uw == 0 || uh == 0 || umw == 0 || umh == 0) return kStatusOk;  // paints nothing

  std::expected<image_sources::ColorAndMask, PsError> read = std::unexpected(PsError::Undefined);
  if (*interleave == 1) read = image_sources::read_type3_interleave1(ctx, *source, multiple, uw, uh, b, n);
  else if (*interleave == 2) read = image_sources::read_type3_interleave2(ctx, *source, uw, uh, b, n, umw, umh);
  else read = image_sources::read_type3_interleave3(ctx, *source, multiple, *mask_source, uw, uh, b, n, umw, umh, mbits);
  if (!read) return status_of(read.error());

  const bool indexed = is_indexed(ctx);
  const Bytes samples = image_samples::unpack_samples(std::move(read->color), uw, uh, b, n, indexed);
  // Called without the size check of decoded_rgba, because the RGBA size was already held against
  // the cap before the pop.
  Bytes rgba = image_samples::samples_to_rgba(ctx, samples, uw, uh, n, dec.decode);
  image_samples::apply_stencil_mask(rgba, uw, uh, read->mask, umw, umh, mbits, zero_paints);
  image_samples::draw_image_to_device(ctx, std::move(rgba), uw, uh, ImageColorSpace::Rgba{}, *matrix, std::nullopt);
  return kStatusOk;
}

// The caller has made sure that the top operand is a dictionary. An ImageType that is missing or
// not an Integer is a typecheck; a number other than 1, 3 or 4 is a rangecheck.
Status image_dict(Context& ctx) {
  const EntityId dict = ctx.op_stack.peek().entity();
  const auto type = ctx.dicts.get(dict, ctx.names, "ImageType");
  if (!type || !type->is(ObjType::Integer)) return kTypeCheck;
  const std::int32_t t = type->as_int();
  if (t == 1 || t == 4) return image_type1_or_4(ctx, dict, t);
  if (t == 3) return image_type3(ctx, dict);
  return kRangeCheck;
}

// ---- imagemask ----

// A mask whose packed samples pass this keeps only the part of them that
// can reach the page: a few bytes of PostScript can ask for a mask of
// gigabytes, most of it off the page or, on the null device, nowhere.
inline constexpr std::uint64_t kMaskCutBytes = std::uint64_t{8} << 20;

// What of a mask's samples the element keeps: all of them, or a window
// (whole bytes of each row), with the image matrix of that window.
struct MaskPart {
  // True by default, so a returned {} means "keep everything" and the other fields are then not
  // used.
  bool whole = true;
  // Counted in rows and in bytes of a row; zero rows or bytes mean that nothing is painted.
  image_sources::SampleWindow window;
  // Width of the window in samples, which may be less than eight times its bytes at the right
  // edge.
  std::uint32_t width = 0;
  Matrix6 matrix{};
};

// The part of a large mask painted straight onto the page that can reach
// it: the samples whose area meets the page's device rectangle, two more
// on every side, none at all where painting is discarded. A mask painted
// into something kept for later (a form, a pattern cell, a glyph, a
// pdfmark picture) may be played anywhere and stays whole, and so does
// one painted with a pattern or under a CTM that cannot be inverted.
MaskPart mask_part(Context& ctx, std::uint32_t w, std::uint32_t h, const Matrix6& m) {
  const std::uint64_t row_bytes = (std::uint64_t{w} + 7) / 8;
  // The limit is inclusive: 8192 by 8192 samples are exactly 8 MiB and stay whole, while one more
  // row makes the mask a candidate for cutting.
  if (row_bytes * h <= kMaskCutBytes || paint_ops::paints_with_pattern(ctx)) return {};
  // Starts as a cut mask with an empty window, so returning it unchanged means that nothing is
  // painted.
  MaskPart part{false, {}, 0, m};
  if (paint_ops::painting_discarded(ctx)) return part;
  if (capture_open(ctx) || !ctx.marked_pictures.open.empty()) return {};
  const auto to_user = ctx.gstate.ctm.invert();
  if (!to_user) return {};
  double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double hi[2] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  const double page[2] = {static_cast<double>(ctx.page_width_px), static_cast<double>(ctx.page_height_px)};
  // Each page corner goes from device to user space through the inverted CTM, then through the
  // image matrix into sample coordinates. Both maps are affine, so the extent of the four results
  // encloses the whole page even when it is rotated or skewed.
  for (const double x : {0.0, page[0]})
    for (const double y : {0.0, page[1]}) {
      double ux = 0, uy = 0;
      to_user->apply(x, y, ux, uy);
      const double p[2] = {m[0] * ux + m[2] * uy + m[4], m[1] * ux + m[3] * uy + m[5]};
      for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
  // Saturating before clamping keeps huge coordinates defined; anything off the mask ends up at 0
  // or n.
  const auto clamp_to = [](double v, std::uint32_t n) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(vorn_common::sat_cast<std::int64_t>(v), 0, n));
  };
  // The left edge is rounded down to a multiple of 8 so that rows can be cut at whole bytes
  // without shifting bits. With an extent of 21.3 to 90.2 in x, the margin gives 19 and 93; 19
  // becomes 16, so the window starts at byte 2, is 77 samples wide and takes 10 bytes a row.
  const std::uint32_t x0 = clamp_to(std::floor(lo[0]) - 2, w) / 8 * 8, x1 = clamp_to(std::ceil(hi[0]) + 2, w);
  const std::uint32_t y0 = clamp_to(std::floor(lo[1]) - 2, h), y1 = clamp_to(std::ceil(hi[1]) + 2, h);
  if (x0 >= x1 || y0 >= y1) return part;
  part.window = {y0, y1 - y0, x0 / 8, (x1 - x0 + 7) / 8};
  part.width = x1 - x0;
  // Moves the origin of sample space to the window's corner: what was column x0, row y0 of the
  // mask is now 0, 0. Without this the cut mask would be painted displaced.
  part.matrix[4] -= x0;
  part.matrix[5] -= y0;
  return part;
}

// The mask's element from the part read: nothing for an empty window,
// where painting is discarded or the mask misses the page.
void draw_mask_part(Context& ctx, Bytes data, const MaskPart& part, std::uint32_t w, std::uint32_t h, bool polarity,
                    const Matrix6& matrix) {
  if (part.whole) {
    image_samples::draw_stencil_to_device(ctx, std::move(data), w, h, polarity, matrix);
    return;
  }
  if (part.window.rows == 0 || part.window.bytes == 0) return;
  image_samples::draw_stencil_to_device(ctx, std::move(data), part.width, part.window.rows, polarity, part.matrix);
}

// The third operand is the polarity, a boolean, where image has its bits per component; a mask is
// always one bit of one component.
Status imagemask_operands(Context& ctx) {
  const Stack& st = ctx.op_stack;
  if (st.size() < 5) return kStackUnderflow;
  const PsObject wo = st.peek(4), ho = st.peek(3), po = st.peek(2), mo = st.peek(1), source = st.peek(0);
  if (!wo.is(ObjType::Integer) || !ho.is(ObjType::Integer) || !po.is(ObjType::Boolean)) return kTypeCheck;
  if (wo.as_int() < 1 || ho.as_int() < 1) return kRangeCheck;
  auto matrix = extract_matrix(ctx, mo);
  if (!matrix) return status_of(matrix.error());
  const auto w = static_cast<std::uint32_t>(wo.as_int()), h = static_cast<std::uint32_t>(ho.as_int());
  auto count = image_size(h, w, 1, 1);
  if (!count) return status_of(count.error());
  // Settled before any data is read, so that a cut mask need not be held in full.
  const MaskPart part = mask_part(ctx, w, h, *matrix);
  std::expected<Bytes, PsError> data = std::unexpected(PsError::TypeCheck);
  if (part.whole) {
    data = read_then_pop(ctx, source, *count, 5);
  } else if (image_sources::reading_runs_postscript(ctx, source)) {
    // The windowed read keeps the pop order of read_then_pop: before a source that runs
    // PostScript, after a successful read otherwise. The height is at least 1 here, so dividing
    // the count by it gives the bytes of one row.
    ctx.op_stack.pop_n(5);
    data = image_sources::read_image_window(ctx, source, *count / h, h, part.window);
  } else {
    data = image_sources::read_image_window(ctx, source, *count / h, h, part.window);
    if (data) ctx.op_stack.pop_n(5);
  }
  if (!data) return status_of(data.error());
  draw_mask_part(ctx, std::move(*data), part, w, h, po.as_bool(), *matrix);
  return kStatusOk;
}

// Differs from the operand form in its sizes, which may be Reals and may be zero or negative, and
// in taking the polarity from Decode.
Status imagemask_dict(Context& ctx) {
  const EntityId dict = ctx.op_stack.peek().entity();
  const auto w = dict_number(ctx, dict, "Width"), h = dict_number(ctx, dict, "Height");
  if (!w || !h) return kUndefined;
  const auto matrix = dict_get_matrix(ctx, dict);
  if (!matrix) return kUndefined;
  const auto source = ctx.dicts.get(dict, ctx.names, "DataSource");
  if (!source) return kUndefined;
  const auto decode = dict_get_decode(ctx, dict);
  // Decode [1 0] gives true; [0 1], an empty array or no Decode at all gives false.
  const bool polarity = decode && !decode->empty() && (*decode)[0] > 0.5;
  // A mask of no pixels reads no data and paints nothing.
  const std::uint32_t uw = *w < 1 ? 0 : static_cast<std::uint32_t>(*w);
  const std::uint32_t uh = *h < 1 ? 0 : static_cast<std::uint32_t>(*h);
  auto count = image_size(uh, uw, 1, 1);
  if (!count) return status_of(count.error());
  const MaskPart part = mask_part(ctx, uw, uh, *matrix);
  // A source that runs PostScript runs it with the dictionary popped, as
  // image's does (pdftops' Type 3 glyphs read strings the program left
  // below the dictionary); any other is read with the dictionary in place.
  const bool runs = image_sources::reading_runs_postscript(ctx, *source);
  if (runs) ctx.op_stack.pop_n(1);
  // The division cannot meet a zero height: a mask without rows has no bytes, stays under the
  // limit in mask_part and therefore takes the whole branch.
  auto data = part.whole ? image_sources::read_image_data(ctx, *source, *count)
                         : image_sources::read_image_window(ctx, *source, *count / uh, uh, part.window);
  if (!data) return status_of(data.error());
  if (!runs) ctx.op_stack.pop_n(1);
  if (uw == 0 || uh == 0) return kStatusOk;
  draw_mask_part(ctx, std::move(*data), part, uw, uh, polarity, *matrix);
  return kStatusOk;
}

// ---- colorimage ----

Status colorimage(Context& ctx) {
  // The number of operands depends on the top two, so the depth is tested twice: first for those
  // two, then for k sources plus six others. With three separate sources k is 3, the sources lie
  // at depths 4 to 2, the matrix at 5 and the width at 8.
  const Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject nco = st.peek(0), mlo = st.peek(1);
  if (!nco.is(ObjType::Integer) || !mlo.is(ObjType::Boolean)) return kTypeCheck;
  const std::int32_t ncomp = nco.as_int();
  if (ncomp != 1 && ncomp != 3 && ncomp != 4) return kRangeCheck;
  const bool multi = mlo.as_bool();
  const std::size_t k = multi ? static_cast<std::size_t>(ncomp) : 1;
  if (st.size() < k + 6) return kStackUnderflow;
  const auto op = size_operands(ctx, st.peek(k + 5), st.peek(k + 4), st.peek(k + 3), st.peek(k + 2));
  if (!op) return op.error();
  const std::uint32_t w = op->w, h = op->h, bits = op->bits;
  const Matrix6& matrix = op->matrix;
  const auto n = static_cast<std::uint32_t>(ncomp);
  auto count = checked_bytes(h, w, n, bits);
  if (!count) return status_of(count.error());
  const std::size_t operands = k + 6;

  Bytes data;
  jpeg_passthrough::Watch jpeg;
  // A single component with the multiple-source flag set still has just one source, so it takes
  // the simpler path below.
  if (multi && n >= 2) {
    std::vector<PsObject> sources;
    // Collected in component order, the deepest operand first, and copied so that they survive the
    // pop.
    for (std::size_t i = 0; i < k; ++i) sources.push_back(st.peek(k + 1 - i));
    // Has a value for certain: the same image with all n components has already passed the size
    // check.
    const std::size_t plane_bytes = *image_size(h, w, 1, bits);
    std::vector<Bytes> planes;
    // The first source alone picks the method. Procedures are read by rows across all the planes,
    // whereas other sources are each read to the end of their plane in turn.
    if (is_procedure(sources[0])) {
      ctx.op_stack.pop_n(operands);
      auto by_rows = image_sources::read_planes_by_rows(ctx, sources, h, plane_bytes);
      if (!by_rows) return status_of(by_rows.error());
      planes = std::move(*by_rows);
    } else {
      // One source that runs PostScript is enough to have the operands popped before any plane is
      // read.
      const bool runs = std::any_of(sources.begin(), sources.end(), [&](const PsObject& s) {
        return image_sources::reading_runs_postscript(ctx, s);
      });
      if (runs) ctx.op_stack.pop_n(operands);
      for (const PsObject& s : sources) {
        auto plane = image_sources::read_image_data(ctx, s, plane_bytes);
        if (!plane) return status_of(plane.error());
        planes.push_back(std::move(*plane));
      }
      if (!runs) ctx.op_stack.pop_n(operands);
    }
    data = image_samples::interleave_components(planes, w, h, bits, n);
  } else {
    // With one source, the top two operands are the component count and the flag, so the source is
    // at depth 2.
    const PsObject source = st.peek(2);
    jpeg = jpeg_passthrough::Watch::start(ctx, source, bits == 8);
    auto read = read_then_pop(ctx, source, *count, operands);
    if (!read) return status_of(read.error());
    data = std::move(*read);
  }
  Bytes samples = image_samples::unpack_samples(std::move(data), w, h, bits, n, false);
  // For separate planes the watch was never started and is finished in its default state.
  image_samples::draw_device_image_to_device(ctx, std::move(samples), w, h, device_space(n), matrix,
                                             jpeg.finish(ctx, w, h, n, false));
  return kStatusOk;
}

// An operator body with allocation failures answered as VMerror: sample
// buffers are sized by documents, and no exception may leave an operator.
template <class F>
Status guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // A vector asked for more than its maximum size throws length_error instead of bad_alloc, so
    // both are caught and given the same answer.
    return fail(PsError::VMError);
  } catch (const std::length_error&) {
    return fail(PsError::VMError);
  }
}

}  // namespace image_operand_reading
}  // namespace

// An absent entry and one of the wrong type both give nothing, so callers cannot tell them apart.
// A Real such as 8.9 becomes 8.
std::optional<std::int32_t> dict_get_int(const Context& ctx, EntityId dict, std::string_view key) {
  const auto v = ctx.dicts.get(dict, ctx.names, key);
  if (!v) return std::nullopt;
  if (v->is(ObjType::Integer)) return v->as_int();
  if (v->is(ObjType::Real)) return vorn_common::sat_cast<std::int32_t>(v->as_real());
  return std::nullopt;
}

// One element that is not a number voids the whole array. An empty array is still returned as a
// value, which is why callers test the size as well.
std::optional<std::vector<double>> dict_get_decode(const Context& ctx, EntityId dict) {
  const auto v = ctx.dicts.get(dict, ctx.names, "Decode");
  if (!v || !v->is(ObjType::Array)) return std::nullopt;
  std::vector<double> out;
  for (const PsObject& e : ctx.arrays.view(*v)) {
    if (!e.is_number()) return std::nullopt;
    out.push_back(e.number());
  }
  return out;
}

// Elements past the sixth are ignored. Absent and malformed matrices look the same to the caller,
// which answers undefined for both.
std::optional<Matrix6> dict_get_matrix(const Context& ctx, EntityId dict) {
  const auto v = ctx.dicts.get(dict, ctx.names, "ImageMatrix");
  if (!v || !v->is(ObjType::Array) || v->view_length() < 6) return std::nullopt;
  const auto elems = ctx.arrays.view(*v);
  Matrix6 m{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (!elems[i].is_number()) return std::nullopt;
    m[i] = elems[i].number();
  }
  return m;
}

// Stricter than Decode: a single Real among the values drops the mask, and the image is then
// painted without one.
std::optional<std::vector<std::int32_t>> dict_get_mask_color(const Context& ctx, EntityId dict) {
  const auto v = ctx.dicts.get(dict, ctx.names, "MaskColor");
  if (!v || !v->is(ObjType::Array)) return std::nullopt;
  std::vector<std::int32_t> out;
  for (const PsObject& e : ctx.arrays.view(*v)) {
    if (!e.is(ObjType::Integer)) return std::nullopt;
    out.push_back(e.as_int());
  }
  return out;
}

// The counterpart of dict_get_matrix for operands: the value is known to be there, so the reason
// for a refusal is reported, typecheck for a wrong type and rangecheck for fewer than six
// elements.
std::expected<Matrix6, PsError> extract_matrix(const Context& ctx, const PsObject& m) {
  if (!m.is(ObjType::Array)) return std::unexpected(PsError::TypeCheck);
  if (m.view_length() < 6) return std::unexpected(PsError::RangeCheck);
  const auto elems = ctx.arrays.view(m);
  Matrix6 out{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (!elems[i].is_number()) return std::unexpected(PsError::TypeCheck);
    out[i] = elems[i].number();
  }
  return out;
}

// The type of the top operand picks the form. A dictionary can never be mistaken for the operand
// form by this test, although a dictionary used as a data source there would be read as an image
// dictionary.
Status op_image(Context& ctx) {
  return image_operand_reading::guarded([&] {
    if (ctx.op_stack.empty()) return kStackUnderflow;
    if (ctx.op_stack.peek().is(ObjType::Dict)) return image_operand_reading::image_dict(ctx);
    return image_operand_reading::image_operands(ctx);
  });
}

Status op_imagemask(Context& ctx) {
  return image_operand_reading::guarded([&] {
    if (ctx.op_stack.empty()) return kStackUnderflow;
    if (ctx.op_stack.peek().is(ObjType::Dict)) return image_operand_reading::imagemask_dict(ctx);
    return image_operand_reading::imagemask_operands(ctx);
  });
}

// Has no dictionary form, and colorimage makes its own underflow checks.
Status op_colorimage(Context& ctx) {
  return image_operand_reading::guarded([&] { return image_operand_reading::colorimage(ctx); });
}

namespace {
constexpr OpDef kDefinitions[] = {
    {"image", op_image},
    {"imagemask", op_imagemask},
    {"colorimage", op_colorimage},
};
}  // namespace

// The table is a constant of static storage, so the span stays valid for the life of the program.
std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::image_ops
