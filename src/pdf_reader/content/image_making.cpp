// An image XObject's samples made into the image the page shows: the
// image colour space (DeviceN images through their tint transform to RGBA),
// one byte a component, the decode, the colour-key or explicit mask, the
// output intent's CMYK promotion, transfer functions and the soft mask; then
// the image is painted and kept in the page's cache.

#include "pdf_reader/content/image_making.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "pdf_reader/content/image_cache.h"
#include "pdf_reader/content/image_samples.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::image_xobject {

using vorn_graphics::Bytes;
using vorn_graphics::DisplayList;
using vorn_graphics::ImageColorSpace;
using vorn_graphics::SharedBytes;
using RCS = ResolvedColorSpace;

namespace {
namespace image_making {

// Soft-masked images are brought to one size of at most this many pixels.
constexpr double kSoftMaskTargetPixels = 16'000'000.0;
// DeviceN images convert through the tint transform once per distinct
// colour, up to this many remembered colours.
constexpr std::size_t kTintMemoLimit = 65536;

// Takes the bytes over without copying them. Callers move their buffer in, so they must be done
// with its contents and size by then.
SharedBytes share(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }

// DeviceN through its tint transform to opaque RGBA, one evaluation per
// distinct colour.
Bytes devicen_to_rgba(const Bytes& samples, std::uint32_t n, std::size_t pixels, const PdfFunction& f,
                      const RCS& alternate) {
  // Filling with 255 sets every alpha byte at once; the loop writes just the first three bytes of
  // each pixel.
  Bytes out(pixels * 4, 255);
  std::unordered_map<std::uint64_t, std::array<std::uint8_t, 3>> memo;
  std::vector<double> in(n);
  // Eight one-byte colorants fill the 64-bit key exactly. With a ninth, the first would be shifted
  // out and different colours could share a key, so such images evaluate the function for every
  // pixel.
  const bool keyed = n <= 8;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint64_t key = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::size_t at = i * n + k;
      const std::uint8_t b = at < samples.size() ? samples[at] : 0;
      // Colorants 16 and 32 give the key 16 * 256 + 32 = 4128. A sample missing from short data
      // counts as 0 in both the key and the function's input.
      key = (key << 8) | b;
      in[k] = b / 255.0;
    }
    std::array<std::uint8_t, 3> rgb;
    auto hit = keyed ? memo.find(key) : memo.end();
    if (hit != memo.end()) {
      rgb = hit->second;
    } else {
      rgb = color_space::alt_comps_to_rgb_f64(f.evaluate(in), alternate);
      // Once the memo is full, new colours are still converted but no longer remembered; the ones
      // already stored go on being found.
      if (keyed && memo.size() < kTintMemoLimit) memo.emplace(key, rgb);
    }
    std::copy(rgb.begin(), rgb.end(), out.begin() + i * 4);
  }
  return out;
}

// Which channels the image marks, from its resolved space, or from the current fill when there is
// none. An indexed image over a four-component base is judged by its palette: 8 when the first
// three components are zero in every entry looked at, otherwise 15.
std::uint8_t painted_channels(const std::optional<RCS>& resolved, const ImagePaintState& st) {
  if (!resolved) return st.fill_channels;
  if (const auto* ix = std::get_if<RCS::Indexed>(&resolved->v)) {
    const RCS& base = *ix->base;
    const auto* icc = std::get_if<RCS::IccBased>(&base.v);
    if (std::holds_alternative<RCS::DeviceCMYK>(base.v) || (icc && icc->n == 4)) {
      if (ix->lookup.size() < 4) return 15;
      // Counts complete entries that an index can reach: 12 palette bytes with hival 7 give min(3,
      // 8) = 3. The max with -1 turns a negative hival into no entries instead of a huge unsigned
      // count.
      const std::size_t entries =
          std::min<std::size_t>(ix->lookup.size() / 4, std::size_t(std::max<std::int32_t>(ix->hival, -1) + 1));
      for (std::size_t e = 0; e < entries; ++e)
        if (ix->lookup[e * 4] || ix->lookup[e * 4 + 1] || ix->lookup[e * 4 + 2]) return 15;
      return 8;
    }
  }
  return color_space::painted_channels_for_cs(*resolved);
}

// Nearest-neighbour resampling of a soft mask; missing pixels read 0.
Bytes nearest_mask(const Bytes& m, std::uint32_t mw, std::uint32_t mh, std::uint32_t tw, std::uint32_t th) {
  Bytes out(std::size_t{tw} * th, 0);
  std::vector<std::size_t> cols(tw);
  // The product is taken in 64 bits because two 32-bit sizes can overflow. The column map is
  // worked out once and reused for each row: widening 2 columns to 4 reads columns 0, 0, 1, 1.
  for (std::uint32_t x = 0; x < tw; ++x) cols[x] = static_cast<std::size_t>(std::uint64_t{x} * mw / tw);
  for (std::uint32_t y = 0; y < th; ++y) {
    const std::size_t row = static_cast<std::size_t>(std::uint64_t{y} * mh / th) * mw;
    std::uint8_t* dst = out.data() + std::size_t{y} * tw;
    for (std::uint32_t x = 0; x < tw; ++x) {
      const std::size_t at = row + cols[x];
      dst[x] = at < m.size() ? m[at] : 0;
    }
  }
  return out;
}

// Colours stored with a matte were blended as m + a * (c - m); this solves for c. With matte 0, a
// mask byte of 51 (a = 0.2) and a stored 40, the colour is 40 / 0.2 = 200. It pairs pixel i with
// mask byte i, so image and mask must already have the same size. Just the first three components
// are changed.
void undo_matte(Bytes& s, const Bytes& mask, const std::vector<double>& matte, std::uint32_t n, std::size_t pixels) {
  if (n < 3 || matte.size() < n) return;
  std::array<double, 3> m;
  for (int k = 0; k < 3; ++k) m[k] = std::clamp(255.0 * matte[k], 0.0, 255.0);
  const std::size_t count = std::min({mask.size(), pixels, s.size() / n});
  for (std::size_t i = 0; i < count; ++i) {
    const double a = mask[i] / 255.0;
    // Full opacity leaves the colour as it is, and zero would divide by zero, so both are passed
    // over.
    if (!(a > 0.0 && a < 1.0)) continue;
    for (int k = 0; k < 3; ++k) {
      std::uint8_t& c = s[i * n + k];
      c = vorn_common::byte_round(m[k] + (c - m[k]) / a);
    }
  }
}

// The larger of image and mask, reduced to about 16 million pixels.
std::pair<std::uint32_t, std::uint32_t> soft_mask_target(std::uint32_t w, std::uint32_t h, std::uint32_t mw,
                                                         std::uint32_t mh) {
  // Width and height are chosen separately, so the target may match neither input: 100 x 50 with
  // 60 x 80 gives 100 x 80.
  std::uint32_t tw = std::max(w, mw), th = std::max(h, mh);
  const double area = double(tw) * double(th);
  if (area >= kSoftMaskTargetPixels + 1) {
    // The area ratio is spread over both sides by its square root: 8000 x 8000 is four times the
    // limit, so s = 0.5 and the target is 4000 x 4000. Rounding up can leave the area slightly
    // over the limit.
    const double s = std::sqrt(kSoftMaskTargetPixels / area);
    tw = vorn_common::sat_cast<std::uint32_t>(std::ceil(tw * s));
    th = vorn_common::sat_cast<std::uint32_t>(std::ceil(th * s));
  }
  return {tw, th};
}

}  // namespace image_making
}  // namespace

// An image fills the unit square, so its size on the page is the length of the CTM's two axis
// vectors, whatever the rotation: [0 300 -200 0 0 0] gives 300 x 200. A collapsed side still
// counts as 1 pixel.
std::pair<std::uint32_t, std::uint32_t> device_resolution(const vorn_graphics::Matrix6& ctm) {
  const auto side = [](double a, double b) {
    return std::max<std::uint32_t>(1, vorn_common::sat_cast<std::uint32_t>(std::ceil(std::hypot(a, b))));
  };
  return {side(ctm[0], ctm[1]), side(ctm[2], ctm[3])};
}

bool cached_mask_shows(const CachedImage& image, const vorn_graphics::Matrix6& ctm) {
  // A full_width of 0 marks a mask that make_image stored without reducing it, so it serves any
  // size of draw.
  if (!image.soft_mask || !image.soft_mask->full_width) return true;
  const auto [w, h] = device_resolution(ctm);
  const ImageSoftMask& m = *image.soft_mask;
  // Each side suffices if it covers the draw or already has the file's full size. A mask 1000 wide
  // kept at 300 serves a draw 250 wide but not one 400 wide.
  return (w <= m.width || m.width == m.full_width) && (h <= m.height || m.height == m.full_height);
}

// An array gives a key even when it is empty, which still keeps make_image from looking for an
// explicit mask. Entries that yield no integer are skipped, so the key can be shorter than the
// array.
std::optional<Bytes> color_key(const PdfDict& dict) {
  const PdfObj* m = dict.get("Mask");
  const PdfArray* a = m ? m->as_array() : nullptr;
  if (!a) return std::nullopt;
  Bytes key;
  for (const PdfObj& e : *a)
    if (auto i = e.as_int()) key.push_back(static_cast<std::uint8_t>(*i & 0xFF));
  return key;
}

// An absent mask, a value without a dictionary or a zero side counts as no mask, while a failed
// dereference, size check or stream read is an error. at_most is the size the page shows; without
// it the mask keeps its full size.
PdfResult<std::optional<SoftMaskRecord>> resolve_smask(const Resolver& resolver, const PdfDict& dict,
                                                       std::uint32_t width, std::uint32_t height,
                                                       std::optional<std::pair<std::uint32_t, std::uint32_t>> at_most) {
  const PdfObj* value = dict.get("SMask");
  if (!value) return std::nullopt;
  auto obj = resolver.deref(*value);
  if (!obj) return pdf_fail(std::move(obj.error()));
  const PdfDict* md = obj->dict_or_stream_dict();
  if (!md) return std::nullopt;
  SoftMaskRecord rec;
  rec.width = static_cast<std::uint32_t>(md->get_int("Width").value_or(width));
  rec.height = static_cast<std::uint32_t>(md->get_int("Height").value_or(height));
  if (rec.width == 0 || rec.height == 0) return std::nullopt;
  // The size is checked before the stream is read, so impossible dimensions fail before any
  // decoding work.
  if (auto ok = image_samples::checked_image_bytes(rec.width, rec.height, 1); !ok)
    return pdf_fail(std::move(ok.error()));
  const std::int64_t bits = md->get_int("BitsPerComponent").value_or(8);
  auto data = resolver.stream_data_from_obj(*value);
  if (!data) return pdf_fail(std::move(data.error()));
  rec.full_width = rec.width;
  rec.full_height = rec.height;
  // One side finer than the page is enough to reduce. A mask with a Matte stays whole, because
  // undo_matte needs its values pixel by pixel against the image.
  if (at_most && (at_most->first < rec.width || at_most->second < rec.height) && !md->get_array("Matte") &&
      (bits == 16 || (bits >= 1 && bits <= 8))) {
    // Each side is limited on its own and is not enlarged: a 2000 x 1000 mask with at_most 500 x
    // 1500 becomes 500 x 1000.
    const std::uint32_t tw = std::max<std::uint32_t>(1, std::min(rec.width, at_most->first));
    const std::uint32_t th = std::max<std::uint32_t>(1, std::min(rec.height, at_most->second));
    rec.samples = image_samples::unpack_reduced(*data, static_cast<std::uint32_t>(bits), rec.width, rec.height, tw, th);
    rec.width = tw;
    rec.height = th;
  } else {
    rec.samples = image_samples::gray_mask_levels(std::move(*data), bits, rec.width, rec.height);
  }
  image_samples::apply_mask_decode(rec.samples, *md);
  if (auto m = md->get_array("Matte")) rec.matte = objects::array_numbers(*m);
  return rec;
}

// The image arrives by value and its samples are reworked in place through the references below.
// The display list and the cache are touched at the very end, so a failure on the way leaves both
// as they were.
PdfResult<void> make_image(ImageContext& cx, const ImagePaintState& st, const PdfDict& dict,
                           std::optional<PdfRef> ref, ReadImage image, DisplayList& out) {
  const Resolver& r = cx.resolver;
  Bytes& samples = image.samples;
  std::optional<RCS>& resolved = image.space;
  std::optional<Bytes>& jpx_alpha = image.jpx_alpha;
  std::uint32_t W = image.width, H = image.height;
  const std::size_t P = std::size_t{W} * H;
  const std::uint32_t bpc = image.bits_per_component;
  const bool interpolate = image.interpolate;
  const bool from_codec = image.from_codec;

  const std::vector<double> decode =
      dict.get_array("Decode") ? objects::array_numbers(*dict.get_array("Decode")) : std::vector<double>{};
  std::uint32_t bits = bpc;
  bool bits_done = false;
  auto normalise_bits = [&](const ImageColorSpace& cs) {
    // Bits per component: one byte a component from here on.
    if (bits_done) return;
    // The DeviceN branch needs this conversion early and the common path asks for it again. A
    // second run would treat finished bytes as packed samples.
    bits_done = true;
    if (from_codec) {
      bits = 8;
    } else if (bits == 8 || bits == 0) {
    } else if (bits == 16) {
      samples = image_samples::high_bytes(samples);
      bits = 8;
    } else if (bits >= 1 && bits <= 7) {
      samples = image_samples::expand_bits_to_bytes(samples, bits, W, H, vorn_graphics::image_component_count(cs),
                                                    cs.kind() == 4);
      bits = 8;
    }
  };

  // The image colour space.
  ImageColorSpace image_cs;
  bool decoded_early = false;
  if (resolved) {
    const auto* dn = std::get_if<RCS::DeviceN>(&resolved->v);
    // Only DeviceN spaces with two or more colorants and a gray or RGB alternate are converted
    // here; the rest go through to_image_color_space with their samples kept as colorants.
    if (dn && dn->tint_transform && dn->names.size() >= 2 &&
        (std::holds_alternative<RCS::DeviceGray>(dn->alternate->v) ||
         std::holds_alternative<RCS::DeviceRGB>(dn->alternate->v))) {
      // The samples are read one byte a colorant, after their Decode.
      const std::uint32_t n = static_cast<std::uint32_t>(dn->names.size());
      // Each pixel takes n bytes going in and 4 coming out, so the larger of the two is checked.
      if (auto ok = image_samples::checked_image_bytes(W, H, std::max<std::uint32_t>(n, 4)); !ok)
        return pdf_fail(std::move(ok.error()));
      ImageColorSpace::DeviceN as_n;
      // This temporary space carries nothing but the number of inputs. It serves the two calls
      // below and is dropped when image_cs becomes RGBA.
      auto tint = std::make_shared<vorn_graphics::TintLookupTable>();
      tint->inputs = n;
      as_n.tint = tint;
      normalise_bits(as_n);
      image_samples::apply_decode(samples, decode, as_n, n, 255);
      // Decode has been applied to the colorants by now; the common path must not apply it again
      // to the RGBA result.
      decoded_early = true;
      samples = image_making::devicen_to_rgba(samples, n, P, *dn->tint_transform, *dn->alternate);
      image_cs = ImageColorSpace::Rgba{};
    } else {
      image_cs = color_space::to_image_color_space(*resolved);
    }
  } else {
    image_cs = ImageColorSpace::Rgba{};
  }
  if (const auto* ix = std::get_if<ImageColorSpace::Indexed>(&image_cs.v)) {
    const std::uint32_t nb = vorn_graphics::image_component_count(*ix->base);
    // The sample count shows whether the data holds base colours instead of indices: 100 pixels
    // over an RGB base would be 300 bytes, not 100. A one-component base has the same count either
    // way, hence nb >= 2.
    if (nb >= 2 && samples.size() == P * nb) {
      ImageColorSpace base = *ix->base;
      image_cs = std::move(base);
    }
  }
  std::uint32_t n = vorn_graphics::image_component_count(image_cs);
  if (auto ok = image_samples::checked_image_bytes(W, H, n); !ok) return pdf_fail(std::move(ok.error()));

  // Masks: colour key, or an explicit stencil (a failing one counts as none).
  const std::optional<Bytes> mask_color = color_key(dict);
  std::optional<AlphaMask> explicit_mask;
  // A colour key takes precedence; an explicit mask is looked for only without one.
  if (!mask_color) {
    if (auto m = image_samples::resolve_explicit_mask(r, dict, W, H); m && *m) explicit_mask = std::move(**m);
    else if (dict.get("Mask")) cx.why_not_carried = "its /Mask cannot be read";
  }

  // Kept because normalise_bits overwrites bits, and the Decode below still needs the depth the
  // samples came in: 4-bit samples have an index_max of 15.
  const std::uint32_t bpc_in = bits;
  normalise_bits(image_cs);
  if (!decoded_early) {
    const double index_max = from_codec ? 255.0
                             : bpc_in >= 1 && bpc_in <= 16 ? std::ldexp(1.0, int(bpc_in)) - 1.0
                                                           : 255.0;
    image_samples::apply_decode(samples, decode, image_cs, n, index_max);
  }

  // Output intent.
  {
    const bool was_gray = image_cs.kind() == 0;
    auto [cs2, s2] = image_samples::cmyk_group_promote_image(cx.has_output_intent, cx.in_soft_mask,
                                                             std::move(image_cs), std::move(samples), W, H);
    image_cs = std::move(cs2);
    samples = std::move(s2);
    // Gray samples promoted to CMYK need their resolved space changed too, since the profile
    // registration and the painted channels below go by it.
    if (was_gray && image_cs.kind() == 2) resolved = RCS::DeviceCMYK{};
    n = vorn_graphics::image_component_count(image_cs);
  }
  if (resolved) color_space::register_icc_profile(cx.icc, *resolved);

  // Soft mask.
  std::optional<SoftMaskRecord> smask;
  {
    // A mask finer than the page shows it is brought down to the page's
    // resolution as it is unpacked.
    auto sm = resolve_smask(r, dict, W, H,
                            cx.ctm_on_device ? std::optional(device_resolution(st.ctm)) : std::nullopt);
    if (!sm) return pdf_fail(std::move(sm.error()));
    smask = std::move(*sm);
    if (!smask && dict.get("SMask")) cx.why_not_carried = "its /SMask cannot be read";
    // Alpha that came with the JPX data is used only when resolve_smask gave no mask. It has the
    // image's own size.
    if (!smask && jpx_alpha) smask = SoftMaskRecord{std::move(*jpx_alpha), W, H, std::nullopt};
  }

  // Explicit mask.
  if (explicit_mask) {
    // Palette indices must become colours before the enlarging and merging below: a blend of
    // indices 2 and 4 would be 3, which may be an unrelated colour.
    if (const auto* ix = std::get_if<ImageColorSpace::Indexed>(&image_cs.v)) {
      const std::uint32_t nb = vorn_graphics::image_component_count(*ix->base);
      if (auto ok = image_samples::checked_image_bytes(W, H, nb); !ok) return pdf_fail(std::move(ok.error()));
      Bytes base(P * nb, 0);
      for (std::size_t i = 0; i < P; ++i) {
        // An index above hival takes the last entry, and missing samples take entry 0. Bytes the
        // palette lacks read 0.
        const std::size_t index = std::min<std::size_t>(i < samples.size() ? samples[i] : 0, ix->hival);
        for (std::uint32_t k = 0; k < nb; ++k) {
          const std::size_t at = index * nb + k;
          base[i * nb + k] = at < ix->lookup.size() ? ix->lookup[at] : 0;
        }
      }
      ImageColorSpace b = *ix->base;
      image_cs = std::move(b);
      samples = std::move(base);
    }
    const auto& m = *explicit_mask;
    // If the image is smaller than the mask on either side, it takes both of the mask's
    // dimensions. W and H must follow, as the merge and the soft mask step rely on them.
    if (W < m.width || H < m.height) {
      if (auto ok = image_samples::checked_image_bytes(m.width, m.height, 4); !ok)
        return pdf_fail(std::move(ok.error()));
      samples = image_samples::bilinear_upsample_image(samples, W, H, m.width, m.height, image_cs);
      W = m.width;
      H = m.height;
    }
    samples = image_samples::merge_rgb_with_smask(samples, m.data, image_cs, W, H, cx.icc);
    // The mask now lives in the alpha byte of the samples, so the colour space and n have to
    // change with them for the later steps.
    image_cs = ImageColorSpace::Rgba{};
    n = 4;
  }

  // Transfer functions act on colour images only.
  if (st.transfer.has_functions() && n >= 3) image_samples::apply_transfer_to_image(samples, st.transfer, n);

  // Goes by the resolved space, not by image_cs, which may have become RGBA and no longer tell
  // which inks the source used.
  const std::uint8_t channels = image_making::painted_channels(resolved, st);

  CachedImage entry_out;
  entry_out.color_space = std::move(image_cs);
  entry_out.mask_color = mask_color;
  entry_out.interpolate = interpolate;
  entry_out.bits_per_component = static_cast<std::uint8_t>(bits);
  entry_out.painted_channels = channels;
  entry_out.rendering_intent = image.rendering_intent;

  if (smask && (smask->width < smask->full_width || smask->height < smask->full_height)) {
    // Brought down to the page's resolution: the image keeps its own
    // samples, and each is drawn at its own size over the same square.
    entry_out.width = W;
    entry_out.height = H;
    entry_out.samples = image_making::share(std::move(samples));
    // No matte is passed on because resolve_smask never reduces a mask that has one. The full size
    // is stored so that cached_mask_shows can tell when a larger draw needs the mask made again.
    entry_out.soft_mask = ImageSoftMask{image_making::share(std::move(smask->samples)), smask->width, smask->height,
                                        std::nullopt, smask->full_width, smask->full_height};
  } else if (smask) {
    auto [tw, th] = image_making::soft_mask_target(W, H, smask->width, smask->height);
    if (auto ok = image_samples::checked_image_bytes(tw, th, std::max<std::uint32_t>(n, 1)); !ok)
      return pdf_fail(std::move(ok.error()));
    if (W < tw || H < th) {
      samples = image_samples::bilinear_upsample_image(samples, W, H, tw, th, entry_out.color_space);
    } else {
      // The image already covers the target, so it keeps its size and the mask is fitted to it. An
      // 8000 x 8000 image with a small mask has a target of 4000 x 4000 but is not shrunk.
      tw = W;
      th = H;
    }
    Bytes mask = smask->width == tw && smask->height == th
                     ? std::move(smask->samples)
                     : image_making::nearest_mask(smask->samples, smask->width, smask->height, tw, th);
    // Has to come after both resizings, when image and mask agree pixel for pixel.
    if (smask->matte) image_making::undo_matte(samples, mask, *smask->matte, n, std::size_t{tw} * th);
    entry_out.width = tw;
    entry_out.height = th;
    entry_out.samples = image_making::share(std::move(samples));
    entry_out.soft_mask = ImageSoftMask{image_making::share(std::move(mask)), tw, th, smask->matte};
  } else {
    entry_out.width = W;
    entry_out.height = H;
    entry_out.samples = image_making::share(std::move(samples));
  }
  // Painting comes first because the next line moves the entry into the cache.
  paint_cached(st, entry_out, out);
  // Assigning replaces an older entry for the same object, such as one whose reduced mask was too
  // coarse for this draw; a plain insert would keep the old one. An image without a reference has
  // no key and is not kept.
  if (ref) cx.cache.insert_or_assign(ref->num, std::move(entry_out));
  return {};
}

}  // namespace vorn_pdf_reader::image_xobject
