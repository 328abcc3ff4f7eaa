/*
 * Draws image XObjects into a display list. A cached image that suits the current matrix is
 * painted at once; otherwise the dictionary gives size, colour space and filter, the samples are
 * decoded, and size and channels are then corrected from what the data holds. Stencils go to
 * `paint_stencil`, other images to `make_image`. Last, the drawn output may be wrapped in a group
 * that also holds the file's own encoded object, unless a reason gathered on the way in `why_not`
 * speaks against it.
 */
#include "pdf_reader/content/image_xobject.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>

#include "common/to_byte.h"
#include "graphics/carried_object.h"
#include "graphics/display_list.h"
#include "pdf_reader/carried_objects.h"
#include "pdf_reader/color_space.h"
#include "pdf_reader/content/graphics_state.h"
#include "pdf_reader/content/image_cache.h"
#include "pdf_reader/content/image_making.h"
#include "pdf_reader/content/image_samples.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::image_xobject {

using vorn_graphics::Bytes;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using RCS = ResolvedColorSpace;

namespace {
namespace carried_images {

// The image XObject `entry`, carried when it can cross as it stands.
// `components` is what the decoded image has, which the transfer
// functions in force change from three on.
void carry(ImageContext& cx, const ImagePaintState& st, const PdfObj& entry, bool stencil,
           std::uint32_t components, const std::string& why_not, DisplayList& out) {
  // Only an image with an object reference can be carried; a direct one stays as drawn.
  if (!cx.carry || out.empty() || !entry.as_ref()) return;
  CarryStore::Verdict v = carried_objects::verdict(cx.resolver, entry, carried_objects::Role::Image, *cx.carry,
                                                   why_not.empty() ? nullptr : &why_not);
  // A stencil has no colours of its own for a transfer function to change, so `transferred` is
  // false for it whatever `components` says.
  carry_image(*cx.carry, st, std::move(v.graph), std::move(v.why_not), stencil,
              !stencil && st.transfer.has_functions() && components >= 3, out);
}

}  // namespace carried_images

// A missing key, a failed dereference and a value that is no integer all give nullopt, so the
// caller reports each of them as a missing entry.
std::optional<std::uint32_t> deref_u32(const Resolver& r, const PdfDict& d, std::string_view key) {
  const PdfObj* v = d.get(key);
  if (!v) return std::nullopt;
  auto o = r.deref(*v);
  if (!o) return std::nullopt;
  if (auto i = o->as_int()) return static_cast<std::uint32_t>(*i);
  return std::nullopt;
}

bool is_name(const PdfObj& o, std::string_view a, std::string_view b) {
  const vorn_pdf_reader::Bytes* n = o.as_name();
  return n && (n->view() == a || n->view() == b);
}

// Pre-JPX data of a referenced stream, made once.
struct RawData {
  // Must be set before `pre` is called, which reads it unchecked; the callers test it first.
  std::optional<RawStream> raw;
  std::optional<Bytes> pre_jpx;
  const Bytes& pre(const PdfDict& dict) {
    if (!pre_jpx) pre_jpx = filters::decode_pre_jpx(raw->bytes, dict);
    return *pre_jpx;
  }
};

// Images whose data a JPEG or JPEG 2000 decoder delivers.
struct CodecKind {
  bool jpx = false, dct = false;
};

}  // namespace

// Replaces `out` by one group whose content is the old `out` and whose parameters hold the carried
// object. The first reason found wins: the caller's, then the pattern, then the transfer function.
// With a reason, `out` stays as drawn and the store is told why; with neither reason nor graph, it
// stays so silently.
void carry_image(CarryStore& store, const ImagePaintState& st, std::shared_ptr<const vorn_graphics::CarriedGraph> graph,
                 std::string why, bool stencil, bool transferred, DisplayList& out) {
  if (out.empty()) return;
  if (why.empty() && stencil && (st.fill_shading || st.fill_pattern)) why = "a stencil mask painted with a pattern";
  if (why.empty() && transferred) why = "a transfer function changes its colours";
  if (why.empty() && !graph) return;
  if (!why.empty()) {
    carried_objects::tell(store, "an image is written decoded, not as its file encodes it", why);
    return;
  }
  auto paint = std::make_shared<vorn_graphics::CarriedPaint>();
  paint->object = std::move(graph);
  paint->matrix = st.ctm;
  if (stencil) paint->stencil_color = st.fill_color;
  paint->alpha = st.fill_alpha;
  paint->blend_mode = st.blend_mode;
  paint->rendering_intent = graphics_state::paint_intent_of(st.rendering_intent);
  paint->overprint = st.fill_overprint;
  paint->kind = vorn_graphics::CarriedKind::Image;
  DisplayElement::Group g;
  g.params.bbox = image_device_box(st.ctm);
  g.params.carried = std::move(paint);
  // The drawn elements move into the group before `out` is emptied and given the group as its
  // single element.
  g.content = std::move(out);
  out = DisplayList();
  out.push(std::move(g));
}

bool is_jpx_rgba(const Resolver& resolver, const PdfObj& entry) {
  auto raw = resolver.raw_stream_and_filters(entry);
  if (!raw) return false;
  const auto at = std::find(raw->filters.begin(), raw->filters.end(), Filter::JPXDecode);
  if (at == raw->filters.end()) return false;
  // With JPXDecode first, the raw bytes are already the JPEG 2000 data; otherwise the filters
  // before it must be undone, which needs the stream's dictionary.
  if (at == raw->filters.begin()) return filters::jpx_is_rgba(raw->bytes);
  auto obj = resolver.deref(entry);
  const PdfDict* d = obj ? obj->dict_or_stream_dict() : nullptr;
  if (!d) return false;
  return filters::jpx_is_rgba(filters::decode_pre_jpx(raw->bytes, *d));
}

// A missing size, an oversized image or undecodable data fails the call. An unreadable colour
// space does not: a fallback is drawn instead.
PdfResult<void> handle_image_xobject(ImageContext& cx, const ImagePaintState& st, const PdfObj& entry,
                                     const PdfDict& dict, DisplayList& out) {
  const Resolver& r = cx.resolver;
  const std::optional<PdfRef> ref = entry.as_ref();
  if (ref && !cx.cache.empty()) {
    if (auto it = cx.cache.find(ref->num); it != cx.cache.end() && cached_mask_shows(it->second, st.ctm)) {
      paint_cached(st, it->second, out);
      carried_images::carry(cx, st, entry, false, vorn_graphics::image_component_count(it->second.color_space), {},
                            out);
      return {};
    }
  }

  // The dictionary.
  const auto w0 = deref_u32(r, dict, "Width");
  if (!w0) return pdf_fail(PdfError::other("image missing Width"));
  const auto h0 = deref_u32(r, dict, "Height");
  if (!h0) return pdf_fail(PdfError::other("image missing Height"));
  std::uint32_t W = *w0, H = *h0;
  // Checked before anything is decoded, and again further down because the data may change W and
  // H.
  if (auto ok = image_samples::checked_image_bytes(W, H, 1); !ok) return pdf_fail(std::move(ok.error()));
  const bool is_mask = dict.get_bool("ImageMask") == true;
  const std::uint32_t bpc =
      is_mask ? 1 : static_cast<std::uint32_t>(dict.get_int("BitsPerComponent").value_or(8));
  // Every painting takes the intent in force unless the image names one of
  // its own; a name not known names none.
  std::optional<std::uint8_t> own_intent;
  if (const PdfObj* iv = dict.get("Intent")) {
    if (auto o = r.deref(*iv); o && o->as_name())
      own_intent = graphics_state::known_intent_of_name(o->as_name()->view());
  }
  // Why the image cannot cross as its file encodes it, for a device that
  // writes PDF: it is drawn otherwise than its dictionary says.
  std::string why_not;
  std::optional<RCS> resolved;
  const PdfObj* cs_obj = is_mask ? nullptr : dict.get("ColorSpace");
  if (cs_obj) {
    auto rc = color_space::resolve_color_space_obj_depth(*cs_obj, r, 0);
    // The fallback keeps `resolved` set whenever `cs_obj` is, which the channel code below relies
    // on when it dereferences it.
    if (rc) resolved = std::move(*rc);
    else if (bpc == 1) resolved = RCS::DeviceGray{};
    else resolved = RCS::DeviceRGB{};
    if (!rc) why_not = "its colour space cannot be read";
  }
  const bool smask_in_data = dict.get_int("SMaskInData").value_or(0) >= 1;
  CodecKind info;
  if (const PdfObj* f = dict.get("Filter")) {
    if (is_name(*f, "JPXDecode", "JPX")) info.jpx = true;
    else if (is_name(*f, "DCTDecode", "DCT")) info.dct = true;
    else if (const PdfArray* a = f->as_array())
      info.jpx = std::any_of(a->begin(), a->end(), [](const PdfObj& e) { return is_name(e, "JPXDecode", "JPX"); });
  }
  const bool interpolate = dict.get_bool("Interpolate") == true;

  // The samples.
  RawData raw;
  // Without the raw bytes of a referenced stream, the size checks against the data are skipped and
  // the dictionary's size holds.
  if (ref && (info.jpx || info.dct)) {
    if (auto rs = r.raw_stream_and_filters(entry)) raw.raw = std::move(*rs);
  }
  Bytes samples;
  const bool indexed = resolved && std::holds_alternative<RCS::Indexed>(resolved->v);
  const auto jpeg_size = info.dct && raw.raw ? filters::jpeg_dimensions(raw.raw->bytes) : std::nullopt;
  // A JPEG more than twice as high as the dictionary says is decoded with its header height
  // replaced. With H = 100 and a header of 65500, 65500 > 200, so a copy is patched to 100; the
  // later size step also refuses 65500 and H stays 100. A header of 150 is left alone here and
  // adopted there. The products are 64-bit so that doubling cannot wrap.
  if (jpeg_size && std::uint64_t{jpeg_size->second} > 2 * std::uint64_t{H}) {
    why_not = "its data gives it another size than its dictionary";
    Bytes copy = raw.raw->bytes;
    filters::patch_jpeg_sof_height(copy, static_cast<std::uint16_t>(H & 0xFFFF));
    const Filter dct[1] = {Filter::DCTDecode};
    const std::optional<PdfDict> no_params[1];
    auto d = filters::decode_stream(copy, dct, no_params, std::nullopt);
    if (!d) return pdf_fail(std::move(d.error()));
    samples = std::move(*d);
  } else if (info.jpx && indexed && raw.raw) {
    // The dictionary's Indexed space supplies the palette, so the samples must stay indices and
    // not go through a palette inside the data.
    auto d = filters::decode_jpx_no_palette(raw.pre(dict));
    if (!d) return pdf_fail(std::move(d.error()));
    samples = std::move(d->first);
    const std::uint8_t depth = d->second;
    // Brings samples spread over 0..255 back to indices. At depth 4, `top` is 15 and a sample of
    // 136 becomes 136 / 255 * 15 = 8.
    if (depth < 8) {
      const double top = double((1u << depth) - 1);
      for (auto& v : samples) v = vorn_common::byte_round(v / 255.0 * top);
    }
  } else {
    auto d = r.stream_data_from_obj(entry);
    if (!d) return pdf_fail(std::move(d.error()));
    samples = std::move(*d);
  }

  // Dimensions from the data.
  if (info.jpx && raw.raw) {
    // JPEG 2000 dimensions replace the dictionary's without a limit, unlike the JPEG ones below,
    // which may be at most double in each direction.
    if (auto dim = filters::jpx_dimensions(raw.pre(dict))) std::tie(W, H) = *dim;
  }
  if (jpeg_size) {
    const std::uint32_t w = jpeg_size->first, h = jpeg_size->second;
    if ((w != W || h != H) && std::uint64_t{w} <= 2 * std::uint64_t{W} && std::uint64_t{h} <= 2 * std::uint64_t{H}) {
      W = w;
      H = h;
    }
  }
  if (auto ok = image_samples::checked_image_bytes(W, H, 1); !ok) return pdf_fail(std::move(ok.error()));
  // May be 0, so each division by P below is guarded.
  const std::size_t P = std::size_t{W} * H;
  if (W != *w0 || H != *h0) why_not = "its data gives it another size than its dictionary";

  if (is_mask) {
    // A codec delivers one byte a sample, other filters leave packed bits, hence the depth of 8 or
    // 1.
    paint_stencil(st, std::make_shared<const Bytes>(std::move(samples)), W, H,
                  image_samples::decode_inverts_stencil(dict.get("Decode")), info.jpx || info.dct ? 8 : 1,
                  color_key(dict), interpolate, own_intent.value_or(st.rendering_intent), true, out);
    carried_images::carry(cx, st, entry, true, 1, why_not, out);
    return {};
  }

  // JPX channels.
  std::optional<Bytes> jpx_alpha;
  if (info.jpx && cs_obj && P > 0) {
    // `n` is what the colour space expects, `p` the whole bytes a pixel really has.
    const std::size_t n = resolved->num_components();
    const std::size_t p = samples.size() / P;
    // One channel beyond the colour space is alpha when SMaskInData says so: RGB with p = 4 gives
    // three colour bytes and one alpha byte a pixel.
    if (n > 0 && p == n + 1 && smask_in_data) {
      Bytes color(P * n), alpha(P);
      for (std::size_t i = 0; i < P; ++i) {
        std::copy_n(samples.begin() + i * p, n, color.begin() + i * n);
        alpha[i] = samples[i * p + n];
      }
      samples = std::move(color);
      jpx_alpha = std::move(alpha);
    } else if (n < p) {
      // Other surplus channels are dropped, keeping the first `n`, since later steps step through
      // pixels by the colour space's count.
      Bytes color(P * n);
      for (std::size_t i = 0; i < P; ++i) std::copy_n(samples.begin() + i * p, n, color.begin() + i * n);
      samples = std::move(color);
    }
  }

  // Images without a colour space take it from their data.
  if (!cs_obj) {
    // RGB stands unless the data has exactly one or four bytes a pixel; four mean CMYK unless the
    // JPEG 2000 data is RGBA.
    resolved = RCS::DeviceRGB{};
    if (P > 0) {
      const std::size_t p = samples.size() / P;
      if (p == 1) {
        resolved = RCS::DeviceGray{};
      } else if (p == 4 && is_jpx_rgba(r, entry)) {
        if (!smask_in_data) {
          Bytes rgb(P * 3);
          for (std::size_t i = 0; i < P; ++i) std::copy_n(samples.begin() + i * 4, 3, rgb.begin() + i * 3);
          samples = std::move(rgb);
        } else {
          // Premultiplies the colours, rounding to nearest: alpha 128 and colour 200 give (25600 +
          // 127) / 255 = 100. Alpha 255 would change nothing and is skipped.
          for (std::size_t i = 0; i < P; ++i) {
            std::uint8_t* px = &samples[i * 4];
            const std::uint32_t a = px[3];
            if (a == 255) continue;
            for (int k = 0; k < 3; ++k) px[k] = static_cast<std::uint8_t>((a * px[k] + 127) / 255);
          }
          // The only path that hands `make_image` no colour space; the samples are then
          // premultiplied RGBA.
          resolved.reset();
        }
      } else if (p == 4) {
        resolved = RCS::DeviceCMYK{};
      }
    }
  }

  ReadImage read;
  read.samples = std::move(samples);
  read.space = std::move(resolved);
  read.jpx_alpha = std::move(jpx_alpha);
  read.width = W;
  read.height = H;
  read.bits_per_component = bpc;
  read.rendering_intent = own_intent;
  read.interpolate = interpolate;
  read.from_codec = info.jpx || info.dct;
  // Cleared first so that a reason left by an earlier image is not taken for this one's.
  cx.why_not_carried.clear();
  if (auto made = make_image(cx, st, dict, ref, std::move(read), out); !made) return made;
  // A reason found here goes before the one from `make_image`.
  if (why_not.empty()) why_not = std::move(cx.why_not_carried);
  // The component count comes from the cache entry, so an image that has none after `make_image`
  // is not carried.
  if (ref)
    if (const auto it = cx.cache.find(ref->num); it != cx.cache.end())
      carried_images::carry(cx, st, entry, false, vorn_graphics::image_component_count(it->second.color_space),
                            why_not, out);
  return {};
}

}  // namespace vorn_pdf_reader::image_xobject
