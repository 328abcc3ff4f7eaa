/*
 * Turns the result of building a content stream into the resource dictionary that stream needs,
 * and writes the objects behind it. write_page_content builds the content, then its resources,
 * then stores the stream. build_resources calls itself through group forms, soft masks and tiling
 * cells, since each of these has content and resources of its own. Objects are written before the
 * dictionaries that refer to them. Many resource names come from an element's position in its
 * list, so those lists must keep their order. One FontTracker is passed down through all nested
 * content.
 */
#include "pdf_writer/pdf_device.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "common/to_byte.h"
#include "graphics/carried_object.h"
#include "pdf_writer/carried_objects.h"
#include "pdf_writer/content_stream.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/image_ops.h"
#include "pdf_writer/open_document.h"
#include "pdf_writer/shading_ops.h"

namespace vorn_pdf_writer {

namespace {
namespace content_parts {

// The fonts a content stream names, each under the number its document
// took for it; a font without one is left out.
PdfObj font_dict(const std::vector<std::string>& names, const FontTracker& tracker, bool* any) {
  PdfDictEntries fonts;
  for (const std::string& n : names)
    for (const FontUsage& u : tracker.fonts())
      if (u.resource_name == n) {
        // The search ends at the first usage with this name, whether it has a number or not. `any`
        // then tells the caller whether a Font entry is worth writing.
        if (u.object_number) push_entry(fonts, n, PdfObj::ref(*u.object_number));
        break;
      }
  *any = !fonts.empty();
  return PdfObj::dict(std::move(fonts));
}

PdfDictEntries pattern_color_spaces(const ContentStreamResult& result) {
  PdfDictEntries cs;
  for (const auto& [name, value] : result.pattern_color_spaces) push_entry(cs, name, value);
  return cs;
}

PdfObj reals(std::span<const double> v) {
  std::vector<PdfObj> items;
  items.reserve(v.size());
  for (const double x : v) items.push_back(PdfObj::real(x));
  return PdfObj::array(std::move(items));
}

PdfObj patterns(PdfWriter& writer, const ContentStreamResult& result, FontTracker& tracker, std::uint32_t depth);

// One tiling pattern stream. The patterns a cell fills with itself are
// written too, each nesting level with its own names.
std::uint32_t pattern(PdfWriter& writer, const PatternRef& p, FontTracker& tracker, std::uint32_t depth) {
  const ContentStreamResult cell = content_stream::build_tile_content_stream(p, tracker, depth);
  // The cell's content is built first, because its result lists what the resources must hold; the
  // resources come before the stream, whose dictionary includes them. Patterns inside the cell are
  // built one level deeper.
  PdfDictEntries resources = pdf_device::build_resources(writer, cell, &tracker, depth + 1);

  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Pattern"));
  push_entry(d, "PatternType", PdfObj::integer(1));
  push_entry(d, "PaintType", PdfObj::integer(p.paint_type));
  push_entry(d, "TilingType", PdfObj::integer(1));
  // BBox clips the cell, so half a unit is added on each side to keep marks that reach just over
  // the edge: 0 0 8 8 becomes -0.5 -0.5 8.5 8.5. XStep and YStep are not widened, so the spacing
  // of the tiles stays the same and neighbours may overlap slightly.
  const std::array<double, 4> box{p.bbox[0] - 0.5, p.bbox[1] - 0.5, p.bbox[2] + 0.5, p.bbox[3] + 0.5};
  push_entry(d, "BBox", reals(box));
  push_entry(d, "XStep", PdfObj::real(p.x_step));
  push_entry(d, "YStep", PdfObj::real(p.y_step));
  push_entry(d, "Matrix", reals(p.matrix));
  push_entry(d, "Resources", PdfObj::dict(std::move(resources)));
  return writer.add_stream(std::move(d), cell.content, true);
}

PdfObj patterns(PdfWriter& writer, const ContentStreamResult& result, FontTracker& tracker, std::uint32_t depth) {
  PdfDictEntries pats;
  // The position in result.patterns is the name: the first is P0, the second P1.
  for (std::size_t i = 0; i < result.patterns.size(); ++i)
    push_entry(pats, "P" + std::to_string(i), PdfObj::ref(pattern(writer, result.patterns[i], tracker, depth)));
  return PdfObj::dict(std::move(pats));
}

// Components a pixel of an image in the space has.
std::size_t component_count(const PdfColorSpace& space) {
  // The cases are positions in the variant, the same ones build_pdf_colorspace switches on: 1 is
  // RGB, 2 CMYK, 3 ICC-based, 6 DeviceN. Gray, Indexed and Separation fall to the default of one
  // component. Reordering the alternatives would still compile but give wrong counts, so both
  // switches have to change with them.
  switch (space.v.index()) {
    case 1: return 3;
    case 2: return 4;
    case 3: return std::get<PdfColorSpace::IccBased>(space.v).n;
    case 6: {
      const auto& t = std::get<PdfColorSpace::DeviceN>(space.v).tint;
      return t ? t->inputs : 1;
    }
    default: return 1;
  }
}

}  // namespace content_parts
}  // namespace

std::uint32_t PdfDevice::build_image_xobject(PdfWriter& writer, const ImageXObject& image) {
  // Shared by the image and its soft mask, which therefore have the same width and height.
  const auto head = [&](PdfDictEntries& d) {
    push_entry(d, "Type", PdfObj::name("XObject"));
    push_entry(d, "Subtype", PdfObj::name("Image"));
    push_entry(d, "Width", PdfObj::integer(image.width));
    push_entry(d, "Height", PdfObj::integer(image.height));
  };
  std::optional<std::uint32_t> smask;
  if (image.smask) {
    PdfDictEntries d;
    head(d);
    push_entry(d, "ColorSpace", PdfObj::name("DeviceGray"));
    push_entry(d, "BitsPerComponent", PdfObj::integer(8));
    push_entry(d, "Interpolate", PdfObj::boolean(false));
    // Written ahead of the image so that its number is known for the SMask entry. Its rows hold
    // one 8-bit component for each pixel.
    smask = writer.add_image_stream(std::move(d), *image.smask, SampleRows{image.width, 1, 8});
  }
  std::optional<std::uint32_t> icc;
  if (image.icc_profile) {
    PdfDictEntries d;
    push_entry(d, "N", PdfObj::integer(image.icc_components));
    icc = writer.add_stream(std::move(d), *image.icc_profile, true);
  }
  // The 0 passed without a profile is a filler: build_pdf_colorspace uses the number only when the
  // flag is true.
  PdfObj cs = pdf_device::build_pdf_colorspace(image.color_space, icc.has_value(), icc.value_or(0), writer);
  PdfDictEntries d;
  head(d);
  if (image.is_mask) {
    push_entry(d, "ImageMask", PdfObj::boolean(true));
    // For an image mask the reversed Decode makes samples of 1 paint and samples of 0 leave the
    // page as it is, the opposite of the default.
    push_entry(d, "Decode", PdfObj::array({PdfObj::integer(1), PdfObj::integer(0)}));
  } else {
    push_entry(d, "ColorSpace", std::move(cs));
    push_entry(d, "BitsPerComponent", PdfObj::integer(image.bits_per_component));
  }
  push_entry(d, "Interpolate", PdfObj::boolean(false));
  if (image.jpeg) {
    // As the data came: readers decode it as the program's filter did.
    if (image.jpeg->inverted) {
      std::vector<PdfObj> decode;
      // Decode needs one pair for each component, so an inverted CMYK image gets 1 0 1 0 1 0 1 0.
      for (std::size_t k = 0; k < content_parts::component_count(image.color_space); ++k)
        decode.insert(decode.end(), {PdfObj::integer(1), PdfObj::integer(0)});
      push_entry(d, "Decode", PdfObj::array(std::move(decode)));
    }
    push_entry(d, "Filter", PdfObj::name("DCTDecode"));
    if (image.jpeg->color_transform) {
      PdfDictEntries parms;
      push_entry(parms, "ColorTransform", PdfObj::integer(*image.jpeg->color_transform));
      push_entry(d, "DecodeParms", PdfObj::dict(std::move(parms)));
    }
    // The data is already compressed, and the Filter entry above describes it; the stream is
    // therefore added without compression of its own.
    return writer.add_stream(std::move(d), *image.jpeg->data, false);
  }
  if (smask) push_entry(d, "SMask", PdfObj::ref(*smask));
  if (image.mask_color) {
    const std::size_t k = content_parts::component_count(image.color_space);
    std::vector<PdfObj> mask;
    // Mask takes a lowest and a highest value for each component. A list with one value per
    // component is a single colour, so each value is doubled: 255 0 128 becomes 255 255 0 0 128
    // 128. A list of another length is written as it stands and must already hold the pairs.
    const bool single = image.mask_color->size() == k;
    for (const std::uint8_t v : *image.mask_color) {
      mask.push_back(PdfObj::integer(v));
      if (single) mask.push_back(PdfObj::integer(v));
    }
    push_entry(d, "Mask", PdfObj::array(std::move(mask)));
  }
  // Describes how the samples are laid out in rows; a mask has one component whatever its colour
  // space says.
  const SampleRows rows{image.width,
                        image.is_mask ? 1u : static_cast<std::uint32_t>(content_parts::component_count(image.color_space)),
                        image.bits_per_component};
  return writer.add_image_stream(std::move(d), image.samples, rows);
}

namespace pdf_device {

void write_page_content(PdfWriter& writer, const vorn_graphics::DisplayList& list, PageData& page,
                        FontTracker& tracker, FillCoordinates fills) {
  const ContentStreamResult result = content_stream::build_content_stream(
      page.dpi, list, page.pixel_width, page.pixel_height, &tracker, page.height_pt, page.origin, fills);
  // Follows the content build, which hands the tracker to the code that meets the fonts; the font
  // entries are looked up in that tracker here.
  page.resources = build_resources(writer, result, &tracker);
  // A page mostly of text is deflated as text.
  const StreamContent content =
      2 * result.text_bytes >= result.content.size() ? StreamContent::MostlyText : StreamContent::Mixed;
  // Half is enough to count as text: 500 text bytes of 1000 give MostlyText, 499 give Mixed. An
  // empty stream also counts as MostlyText, because 0 >= 0 holds.
  page.contents = writer.add_stream({}, result.content, true, content);
}

namespace {
namespace resource_parts {

// Repeats one interval n times, as Domain and Range want it: n = 2 with -1 and 1 gives -1 1 -1 1.
PdfObj integer_pairs(std::size_t n, std::int64_t lo, std::int64_t hi) {
  std::vector<PdfObj> a;
  a.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    a.push_back(PdfObj::integer(lo));
    a.push_back(PdfObj::integer(hi));
  }
  return PdfObj::array(std::move(a));
}

PdfObj name_of(const std::string& s) { return PdfObj::name_bytes(Bytes(s.begin(), s.end())); }

// A function of one input with its samples spread evenly over 0 to 1. Values are clamped before
// scaling, so none can leave the byte range. In the signed form -1 becomes 0, 0.5 becomes 191 and
// 1 becomes 255; the Range of -1 to 1 makes the reader map the bytes back.
std::uint32_t type0(std::span<const double> samples, PdfWriter& w, bool is_signed) {
  PdfDictEntries d;
  push_entry(d, "FunctionType", PdfObj::integer(0));
  push_entry(d, "Domain", integer_pairs(1, 0, 1));
  push_entry(d, "Range", integer_pairs(1, is_signed ? -1 : 0, 1));
  push_entry(d, "Size", PdfObj::array({PdfObj::integer(static_cast<std::int64_t>(samples.size()))}));
  push_entry(d, "BitsPerSample", PdfObj::integer(8));
  Bytes data;
  data.reserve(samples.size());
  for (const double v : samples) {
    if (is_signed)
      data.push_back(vorn_common::byte_round((std::min(std::max(v, -1.0), 1.0) + 1.0) * 0.5 * 255.0));
    else
      data.push_back(vorn_common::byte_round(std::min(std::max(v, 0.0), 1.0) * 255.0));
  }
  return w.add_stream(std::move(d), data, false);
}

}  // namespace resource_parts
}  // namespace

std::uint32_t build_tint_function(const vorn_graphics::TintLookupTable& t, PdfWriter& writer) {
  const std::size_t n = t.inputs, m = t.outputs, g = t.grid_points;
  // Grid points of the whole table. Samples missing from a short table
  // (producers never make one) are written as 0; a grid too large to be
  // backed by anything is cut to the samples it has.
  constexpr std::uint64_t kMaxPadded = std::uint64_t{1} << 20;
  std::uint64_t points = 1;
  bool fits = true;
  for (std::size_t i = 0; i < n && fits; ++i) {
    // Dividing the limit avoids a product that could overflow. With g = 33 and four inputs, points
    // is 35937 before the last step and the quotient is 31775, so the table does not fit. The
    // multiplication below still runs then, but its result is replaced.
    if (g != 0 && points > kMaxPadded / g) fits = false;
    points *= g;
  }
  // A table that really holds more samples than the padding limit is not cut for its size; the
  // limit only restrains what would have to be filled in.
  const std::uint64_t limit = std::max<std::uint64_t>(t.samples.size(), kMaxPadded);
  if (!fits || (m != 0 && points > limit / m)) points = m ? t.samples.size() / m : 0;
  Bytes data;
  const auto sample = [&](std::uint64_t i) { return i < t.samples.size() ? t.samples[i] : 0.0f; };
  // With a single input there is no order to change, so the samples are copied as they are.
  if (n <= 1) {
    data.reserve(t.samples.size());
    for (const float v : t.samples) data.push_back(vorn_common::unit_byte_trunc(v));
  } else {
    data.reserve(points * m);
    for (std::uint64_t i = 0; i < points; ++i) {
      // The digits of i in base g, least significant first, are the grid
      // indices with the first input varying fastest.
      std::uint64_t rest = i, pos = 0;
      std::vector<std::uint64_t> digits(n);
      for (std::size_t k = 0; k < n; ++k) {
        digits[k] = g ? rest % g : 0;
        rest = g ? rest / g : 0;
      }
      // The table is stored with its last input varying fastest, while the PDF function wants the
      // first one fastest. Reading the digits back in the other direction converts between them:
      // with g = 3 and two inputs, i = 5 has the digits 2 and 1, so pos is 2 * 3 + 1 = 7.
      for (std::size_t k = 0; k < n; ++k) pos = pos * g + digits[k];
      // The m outputs of one grid point stay together and in order; only the grid points change
      // places.
      for (std::size_t o = 0; o < m; ++o) data.push_back(vorn_common::unit_byte_trunc(sample(pos * m + o)));
    }
  }
  PdfDictEntries d;
  push_entry(d, "FunctionType", PdfObj::integer(0));
  push_entry(d, "Domain", resource_parts::integer_pairs(n, 0, 1));
  push_entry(d, "Range", resource_parts::integer_pairs(m, 0, 1));
  std::vector<PdfObj> size(n, PdfObj::integer(static_cast<std::int64_t>(g)));
  push_entry(d, "Size", PdfObj::array(std::move(size)));
  push_entry(d, "BitsPerSample", PdfObj::integer(8));
  return writer.add_stream(std::move(d), data, true);
}

std::uint32_t build_type0_function(std::span<const double> samples, PdfWriter& writer) {
  return resource_parts::type0(samples, writer, false);
}

// Used for undercolor removal, whose values may be negative; the unsigned form would clamp those
// to 0.
std::uint32_t build_type0_function_signed(std::span<const double> samples, PdfWriter& writer) {
  return resource_parts::type0(samples, writer, true);
}

PdfObj build_spot_colorspace(const vorn_graphics::SpotColorSpace& space, PdfWriter& writer) {
  using vorn_graphics::ColorFamily;
  // Any family other than gray or RGB, an unspecified one included, gets DeviceCMYK as its
  // alternate.
  const char* alt = space.alternate == ColorFamily::Gray  ? "DeviceGray"
                    : space.alternate == ColorFamily::Rgb ? "DeviceRGB"
                                                          : "DeviceCMYK";
  // Stands in when the space has no tint table, so that the array still has a function to refer
  // to.
  static const vorn_graphics::TintLookupTable kEmpty;
  const std::uint32_t fn = build_tint_function(space.tint ? *space.tint : kEmpty, writer);
  // A single name makes a Separation space; a list makes a DeviceN space, even if it holds only
  // one name.
  if (const auto* one = std::get_if<std::string>(&space.names))
    return PdfObj::array(
        {PdfObj::name("Separation"), resource_parts::name_of(*one), PdfObj::name(alt), PdfObj::ref(fn)});
  std::vector<PdfObj> names;
  for (const std::string& n : std::get<std::vector<std::string>>(space.names))
    names.push_back(resource_parts::name_of(n));
  return PdfObj::array({PdfObj::name("DeviceN"), PdfObj::array(std::move(names)), PdfObj::name(alt), PdfObj::ref(fn)});
}

PdfObj build_pdf_colorspace(const PdfColorSpace& space, bool have_icc, std::uint32_t icc_object,
                            PdfWriter& writer) {
  static const vorn_graphics::TintLookupTable kEmpty;
  switch (space.v.index()) {
    case 0: return PdfObj::name("DeviceGray");
    case 1: return PdfObj::name("DeviceRGB");
    case 2: return PdfObj::name("DeviceCMYK");
    case 3:
      if (have_icc) return PdfObj::array({PdfObj::name("ICCBased"), PdfObj::ref(icc_object)});
      return PdfObj::name("DeviceRGB");
    case 4: {
      const auto& ix = std::get<PdfColorSpace::Indexed>(space.v);
      PdfObj base = build_pdf_colorspace(*ix.base, false, 0, writer);
      // The lookup table becomes a stream of its own, while the base space stays inline in the
      // array. hival is the highest index and not the count, so 16 colours need 15.
      const std::uint32_t lookup = writer.add_stream({}, ix.lookup, true);
      return PdfObj::array(
          {PdfObj::name("Indexed"), std::move(base), PdfObj::integer(ix.hival), PdfObj::ref(lookup)});
    }
    case 5: {
      const auto& sep = std::get<PdfColorSpace::Separation>(space.v);
      PdfObj alt = build_pdf_colorspace(*sep.alternate, false, 0, writer);
      const std::uint32_t fn = build_tint_function(sep.tint ? *sep.tint : kEmpty, writer);
      return PdfObj::array(
          {PdfObj::name("Separation"), resource_parts::name_of(sep.name), std::move(alt), PdfObj::ref(fn)});
    }
    default: {
      const auto& dn = std::get<PdfColorSpace::DeviceN>(space.v);
      PdfObj alt = build_pdf_colorspace(*dn.alternate, false, 0, writer);
      const std::uint32_t fn = build_tint_function(dn.tint ? *dn.tint : kEmpty, writer);
      std::vector<PdfObj> names;
      for (const std::string& n : dn.names) names.push_back(resource_parts::name_of(n));
      return PdfObj::array({PdfObj::name("DeviceN"), PdfObj::array(std::move(names)), std::move(alt),
                            PdfObj::ref(fn)});
    }
  }
}

PdfObj build_halftone_screen(const vorn_graphics::HalftoneScreen& screen, PdfWriter& writer) {
  // The name stands when the screen has neither a program nor samples. If it has both, the program
  // is used and the samples are ignored.
  PdfObj spot = PdfObj::name("Default");
  if (screen.spot_function_source) {
    PdfDictEntries d;
    push_entry(d, "FunctionType", PdfObj::integer(4));
    push_entry(d, "Domain", resource_parts::integer_pairs(2, -1, 1));
    push_entry(d, "Range", resource_parts::integer_pairs(1, 0, 1));
    spot = PdfObj::ref(writer.add_stream(std::move(d), *screen.spot_function_source, false));
  } else if (screen.spot_function_samples) {
    PdfDictEntries d;
    push_entry(d, "FunctionType", PdfObj::integer(0));
    push_entry(d, "Domain", resource_parts::integer_pairs(2, -1, 1));
    push_entry(d, "Range", resource_parts::integer_pairs(1, 0, 1));
    // The grid is fixed, so the samples must be 64 * 64 = 4096 values; the count is not checked
    // here.
    push_entry(d, "Size", PdfObj::array({PdfObj::integer(64), PdfObj::integer(64)}));
    push_entry(d, "BitsPerSample", PdfObj::integer(8));
    Bytes data;
    for (const double v : *screen.spot_function_samples)
      data.push_back(vorn_common::byte_round(std::min(std::max(v, 0.0), 1.0) * 255.0));
    spot = PdfObj::ref(writer.add_stream(std::move(d), data, false));
  }
  PdfDictEntries h;
  push_entry(h, "Type", PdfObj::name("Halftone"));
  push_entry(h, "HalftoneType", PdfObj::integer(1));
  push_entry(h, "Frequency", PdfObj::real(screen.frequency));
  push_entry(h, "Angle", PdfObj::real(screen.angle));
  push_entry(h, "SpotFunction", std::move(spot));
  return PdfObj::ref(writer.add_object(PdfObj::dict(std::move(h))));
}

PdfObj build_halftone_ht(const HalftoneRef& halftone, PdfWriter& writer) {
  if (halftone.per_colorant) {
    const auto& pc = *halftone.per_colorant;
    // A type 5 halftone needs its Default: the gray entry, else the single
    // screen, else the first colour's.
    vorn_graphics::SharedScreen fallback = pc[3] ? pc[3] : halftone.screen;
    for (std::size_t i = 0; i < 3 && !fallback; ++i) fallback = pc[i];
    if (!fallback) return PdfObj::name("Default");
    static constexpr std::string_view kKeys[] = {"Red", "Green", "Blue"};
    PdfDictEntries d;
    push_entry(d, "Type", PdfObj::name("Halftone"));
    push_entry(d, "HalftoneType", PdfObj::integer(5));
    // A colour without a screen gets no key and so falls under the Default entry, which is why
    // Default must exist whenever this dictionary is written.
    for (std::size_t i = 0; i < 3; ++i)
      if (pc[i]) push_entry(d, kKeys[i], build_halftone_screen(*pc[i], writer));
    push_entry(d, "Default", build_halftone_screen(*fallback, writer));
    return PdfObj::ref(writer.add_object(PdfObj::dict(std::move(d))));
  }
  if (halftone.screen) return build_halftone_screen(*halftone.screen, writer);
  return PdfObj::name("Default");
}

PdfObj build_transfer_tr2(const TransferFunctionRef& transfer, PdfWriter& writer) {
  const auto& f = transfer.functions;
  if (transfer.per_component) {
    // Four functions are required, one for each component; any other number gives Identity for the
    // whole. Within the four, a missing function gives Identity for its component alone.
    if (f.size() != 4) return PdfObj::name("Identity");
    std::vector<PdfObj> a;
    for (const auto& t : f) a.push_back(t ? PdfObj::ref(build_type0_function(*t, writer)) : PdfObj::name("Identity"));
    return PdfObj::array(std::move(a));
  }
  if (f.size() == 1 && f[0]) return PdfObj::ref(build_type0_function(*f[0], writer));
  return PdfObj::name("Identity");
}

namespace {
namespace resource_parts {

// The BBox of a group's or mask's form XObject: its own box, in the space
// of the stream that paints it; one without a box of its own covers the
// page (or, in a pattern cell, everything the cell can reach).
std::array<double, 4> form_box(const vorn_graphics::Rect4& b, std::uint32_t width, std::uint32_t height) {
  // Opposite corners may come in either order: 10 20 0 5 becomes 0 5 10 20.
  std::array<double, 4> box{std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
  const bool finite = std::all_of(box.begin(), box.end(), [](double v) { return std::isfinite(v); });
  // An infinite or NaN coordinate, or a box without width or height, counts as no box. A page of
  // 600 by 800 pixels then gives 0 0 600 800; if either size is 0, the far limits are used
  // instead.
  if (!finite || !(box[2] > box[0]) || !(box[3] > box[1])) {
    constexpr double kFar = 1e6;
    box = width > 0 && height > 0 ? std::array<double, 4>{0, 0, double(width), double(height)}
                                  : std::array<double, 4>{-kFar, -kFar, kFar, kFar};
  }
  return box;
}

// The form must have content, which build_resources checks before the call. The depth is passed on
// unchanged, since only a pattern cell opens a new naming level.
std::uint32_t group_form(PdfWriter& writer, const GroupFormRef& g, FontTracker* tracker, std::uint32_t depth) {
  PdfDictEntries f;
  push_entry(f, "Type", PdfObj::name("XObject"));
  push_entry(f, "Subtype", PdfObj::name("Form"));
  push_entry(f, "BBox", content_parts::reals(form_box(g.params.bbox, g.width, g.height)));
  // A form that is no transparency group composites as its painting
  // would: no group of its own.
  if (g.params.form_matrix && !content_stream::form_is_transparency_group(g.params)) {
    push_entry(f, "Resources", PdfObj::dict(build_resources(writer, *g.form, tracker, depth)));
    return writer.add_stream(std::move(f), g.form->content, true);
  }
  PdfDictEntries group;
  push_entry(group, "S", PdfObj::name("Transparency"));
  push_entry(group, "I", PdfObj::boolean(g.params.isolated));
  push_entry(group, "K", PdfObj::boolean(g.params.knockout));
  switch (g.params.color_family) {
    case vorn_graphics::ColorFamily::Gray: push_entry(group, "CS", PdfObj::name("DeviceGray")); break;
    case vorn_graphics::ColorFamily::Rgb: push_entry(group, "CS", PdfObj::name("DeviceRGB")); break;
    case vorn_graphics::ColorFamily::Cmyk: push_entry(group, "CS", PdfObj::name("DeviceCMYK")); break;
    // Without a CS entry the group takes its colour space from the group or page it is painted
    // into.
    case vorn_graphics::ColorFamily::Unspecified: break;
  }
  push_entry(f, "Group", PdfObj::dict(std::move(group)));
  push_entry(f, "Resources", PdfObj::dict(build_resources(writer, *g.form, tracker, depth)));
  return writer.add_stream(std::move(f), g.form->content, true);
}

}  // namespace resource_parts
}  // namespace

// Returns the dictionary's entries without storing them, so the caller can place them inline in a
// page, form or pattern. Categories that end up empty are left out. A null tracker means neither
// fonts nor tiling patterns are written, here or in nested forms.
PdfDictEntries build_resources(PdfWriter& writer, const ContentStreamResult& result, FontTracker* tracker,
                               std::uint32_t depth) {
  // Lives until the function returns, so it also spans the nested calls made for forms, masks and
  // cells.
  const PdfWriter::SharingScope sharing(writer);
  // In the order Font, XObject, Shading, ExtGState, ColorSpace, Pattern.
  PdfDictEntries resources;
  if (tracker != nullptr) {
    bool any_font = false;
    PdfObj font_dict = content_parts::font_dict(result.fonts, *tracker, &any_font);
    if (any_font) push_entry(resources, "Font", std::move(font_dict));
  }
  PdfDictEntries xobjects, shadings;
  for (std::size_t i = 0; i < result.images.size(); ++i)
    push_entry(xobjects, "Im" + std::to_string(i),
               PdfObj::ref(PdfDevice::build_image_xobject(writer, result.images[i])));
  // A form without content is skipped but keeps its position: if the second of three is missing,
  // the names are Fm0 and Fm2, so the remaining forms are still found under their own names.
  for (std::size_t i = 0; i < result.group_forms.size(); ++i)
    if (result.group_forms[i].form)
      push_entry(xobjects, "Fm" + std::to_string(i),
                 PdfObj::ref(resource_parts::group_form(writer, result.group_forms[i], tracker, depth)));
  for (std::size_t i = 0; i < result.shadings.size(); ++i) {
    // The type of the parameters selects the builder; whatever is not axial, radial or mesh goes
    // to the patch builder.
    const std::uint32_t id = std::visit(
        [&](const auto& p) -> std::uint32_t {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, vorn_graphics::AxialShadingParams>)
            return shading_ops::build_axial_shading(writer, p);
          else if constexpr (std::is_same_v<T, vorn_graphics::RadialShadingParams>)
            return shading_ops::build_radial_shading(writer, p);
          else if constexpr (std::is_same_v<T, vorn_graphics::MeshShadingParams>)
            return shading_ops::build_mesh_shading(writer, p);
          else
            return shading_ops::build_patch_shading(writer, p);
        },
        result.shadings[i].v);
    push_entry(shadings, "Sh" + std::to_string(i), PdfObj::ref(id));
  }
  // Images and shadings share one index here, so an image followed by a shading gives Ix0 and Sx1.
  // The separate prefixes keep them from clashing with the Im and Sh names added above to the same
  // dictionaries.
  for (std::size_t i = 0; i < result.carried.size(); ++i) {
    const vorn_graphics::CarriedPaint& paint = *result.carried[i];
    if (!paint.object) continue;
    const PdfObj ref = PdfObj::ref(carried_objects::write_carried(writer, *paint.object));
    if (paint.kind == vorn_graphics::CarriedKind::Image) push_entry(xobjects, "Ix" + std::to_string(i), ref);
    else push_entry(shadings, "Sx" + std::to_string(i), ref);
  }
  // Comes after the carried objects, because both dictionaries are filled from two sources and a
  // second XObject or Shading key would be invalid.
  if (!xobjects.empty()) push_entry(resources, "XObject", PdfObj::dict(std::move(xobjects)));
  if (!shadings.empty()) push_entry(resources, "Shading", PdfObj::dict(std::move(shadings)));

  if (!result.ext_gstates.empty()) {
    PdfDictEntries gs;
    for (std::size_t i = 0; i < result.ext_gstates.size(); ++i) {
      // A copy, as the result is read-only and the entries below are added to it.
      PdfDictEntries entries = result.ext_gstates[i].entries;
      // Transfers, halftones and the rest point to their graphics state by index. The first match
      // is used and the search stops, so no key is added twice by these loops.
      for (const auto& t : result.transfers)
        if (t.gs_index == i) {
          push_entry(entries, "TR2", build_transfer_tr2(t, writer));
          break;
        }
      for (const auto& h : result.halftones)
        if (h.gs_index == i) {
          push_entry(entries, "HT", build_halftone_ht(h, writer));
          break;
        }
      for (const auto& b : result.bg_ucrs)
        if (b.gs_index == i) {
          if (b.black_generation)
            push_entry(entries, "BG2", PdfObj::ref(build_type0_function(*b.black_generation, writer)));
          if (b.undercolor_removal)
            push_entry(entries, "UCR2", PdfObj::ref(build_type0_function_signed(*b.undercolor_removal, writer)));
          break;
        }
      for (const auto& m : result.soft_masks)
        if (m.gs_index == i && m.form) {
          // The mask's content in the space where the ExtGState is
          // selected: the page's device pixels under the page matrix, or
          // the cell's own space. What lies outside the mask's box is no
          // part of the mask.
          PdfDictEntries f;
          push_entry(f, "Type", PdfObj::name("XObject"));
          push_entry(f, "Subtype", PdfObj::name("Form"));
          push_entry(f, "BBox", content_parts::reals(resource_parts::form_box(m.bbox, m.width, m.height)));
          PdfDictEntries group;
          push_entry(group, "S", PdfObj::name("Transparency"));
          // Three components, to match the three numbers of the BC backdrop below.
          push_entry(group, "CS", PdfObj::name("DeviceRGB"));
          push_entry(f, "Group", PdfObj::dict(std::move(group)));
          // Text and patterns inside the mask need the fonts and cells the
          // content around it has.
          push_entry(f, "Resources", PdfObj::dict(build_resources(writer, *m.form, tracker, depth)));
          // The form needs a number before the mask dictionary can name it as G; the mask
          // dictionary itself stays inline in the graphics state.
          const std::uint32_t form = writer.add_stream(std::move(f), m.form->content, true);
          PdfDictEntries mask;
          push_entry(mask, "Type", PdfObj::name("Mask"));
          push_entry(mask, "S", PdfObj::name(m.luminosity ? "Luminosity" : "Alpha"));
          push_entry(mask, "G", PdfObj::ref(form));
          // The backdrop matters only where luminosity is computed, so an alpha mask leaves it
          // out.
          if (m.backdrop && m.luminosity)
            push_entry(mask, "BC", PdfObj::array({PdfObj::real((*m.backdrop)[0]), PdfObj::real((*m.backdrop)[1]),
                                                  PdfObj::real((*m.backdrop)[2])}));
          // The mask's values turned around, as the raster device does.
          if (m.invert_transfer) {
            // Two samples make a straight line from 1 down to 0, so a mask value of 0.25 comes out
            // as about 0.75.
            static constexpr double kInvert[] = {1.0, 0.0};
            push_entry(mask, "TR", PdfObj::ref(build_type0_function(kInvert, writer)));
          }
          push_entry(entries, "SMask", PdfObj::dict(std::move(mask)));
          break;
        }
      // Stored only after all additions, since the functions, halftones and masks have to be in
      // the entries by then.
      push_entry(gs, "GS" + std::to_string(i), PdfObj::ref(writer.add_object(PdfObj::dict(std::move(entries)))));
    }
    push_entry(resources, "ExtGState", PdfObj::dict(std::move(gs)));
  }

  PdfDictEntries cs;
  for (const auto& [name, space] : result.spot_color_spaces) push_entry(cs, name, build_spot_colorspace(space, writer));
  for (auto& entry : content_parts::pattern_color_spaces(result)) cs.push_back(std::move(entry));
  if (!cs.empty()) push_entry(resources, "ColorSpace", PdfObj::dict(std::move(cs)));
  PdfDictEntries patterns;
  if (!result.patterns.empty() && tracker != nullptr) {
    PdfObj tiling = content_parts::patterns(writer, result, *tracker, depth);
    // Takes the entries back out of the finished dictionary so that the shading patterns below can
    // join the tiling patterns under one Pattern key.
    if (auto* entries = std::get_if<PdfDictEntries>(&tiling.v)) patterns = std::move(*entries);
  }
  for (std::size_t i = 0; i < result.shading_patterns.size(); ++i) {
    const ShadingPatternRef& s = result.shading_patterns[i];
    // Skipping leaves a gap in the PSx numbers and does not shift the later names.
    if (!s.paint->object) continue;
    PdfDictEntries d;
    push_entry(d, "Type", PdfObj::name("Pattern"));
    push_entry(d, "PatternType", PdfObj::integer(2));
    push_entry(d, "Shading", PdfObj::ref(carried_objects::write_carried(writer, *s.paint->object)));
    push_entry(d, "Matrix", content_parts::reals(s.matrix));
    push_entry(patterns, "PSx" + std::to_string(i), PdfObj::ref(writer.add_object(PdfObj::dict(std::move(d)))));
  }
  if (!patterns.empty()) push_entry(resources, "Pattern", PdfObj::dict(std::move(patterns)));
  return resources;
}

}  // namespace pdf_device
}  // namespace vorn_pdf_writer
