// Colour spaces as image samples are painted in them: the graphics model's
// image colour spaces, with tint transforms sampled into tables and CIE
// alternates folded into RGB.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "graphics/paint_records.h"
#include "graphics/tint_grid.h"
#include "pdf_reader/color_space.h"

namespace vorn_pdf_reader {

namespace {

using vorn_graphics::ImageColorSpace;
using RCS = ResolvedColorSpace;

namespace image_spaces {

// An IccBased space gives false here even when its alternate is CIE, so callers that care look
// through to the alternate first.
bool is_cie(const RCS& s) {
  return std::holds_alternative<RCS::CalGray>(s.v) || std::holds_alternative<RCS::CalRGB>(s.v) ||
         std::holds_alternative<RCS::Lab>(s.v);
}

// Any count other than 1 or 4 gives RGB, so an odd count such as 2 still yields a usable space.
ImageColorSpace device_by_n(std::uint32_t n) {
  if (n == 1) return ImageColorSpace::DeviceGray{};
  if (n == 4) return ImageColorSpace::DeviceCMYK{};
  return ImageColorSpace::DeviceRGB{};
}

// Outputs per grid point at most: no device or profile takes more.
constexpr std::size_t kMaxTintOutputs = 32;

// The table of a tint transform over `inputs` inputs on `g` points each,
// and the image alternate its values are in.
std::pair<vorn_graphics::SharedTint, ImageColorSpace> tint_table(const PdfFunction& tint, const RCS& alternate,
                                                                    std::uint32_t inputs, std::uint32_t g) {
  // Follows nested ICC alternates down to the innermost space, stopping early at one that has no
  // alternate. The result only decides whether the table holds RGB; the conversion itself is still
  // given the whole alternate.
  const RCS* walk = &alternate;
  while (const auto* icc = std::get_if<RCS::IccBased>(&walk->v)) {
    if (!icc->alternate) break;
    walk = icc->alternate->get();
  }
  const bool to_rgb = is_cie(*walk);
  ImageColorSpace image_alt;
  std::size_t outputs = 0;
  if (to_rgb) {
    image_alt = ImageColorSpace::DeviceRGB{};
    outputs = 3;
  } else if (const auto* icc = std::get_if<RCS::IccBased>(&alternate.v)) {
    // An ICC alternate that does not end in a CIE space is stored as the device space with its
    // component count; its profile is not carried into the table.
    image_alt = device_by_n(icc->n);
    outputs = std::min<std::size_t>(icc->n, kMaxTintOutputs);
  } else {
    // May recurse: an alternate that has a tint transform of its own gets its own table here.
    image_alt = color_space::to_image_color_space(alternate);
    outputs = std::min(alternate.num_components(), kMaxTintOutputs);
  }
  // The total is dereferenced unchecked, so the grid must have one. Callers pass 256 points for
  // one input, or a non-zero count from devicen_grid_points.
  const std::uint64_t total = *vorn_graphics::tint_grid::grid_total(g, inputs);
  auto table = std::make_shared<vorn_graphics::TintLookupTable>();
  table->samples.reserve(static_cast<std::size_t>(total * outputs));
  std::vector<std::uint32_t> digits(inputs, 0);
  std::vector<double> in(inputs);
  std::vector<float> rgb;
  for (std::uint64_t p = 0; p < total; ++p) {
    // Spreads the grid evenly over 0 to 1, both ends included: with 256 points, digit 51 gives 0.2
    // and digit 255 gives 1. A single point sits at 0, which avoids dividing by zero.
    for (std::uint32_t k = 0; k < inputs; ++k) in[k] = g > 1 ? digits[k] / double(g - 1) : 0.0;
    const std::vector<double> out = tint.evaluate(in);
    if (to_rgb) {
      // The buffer is reused for each point and emptied first, so values of earlier points are not
      // copied into the table again.
      rgb.clear();
      color_space::push_cie_converted(alternate, out, rgb);
      table->samples.insert(table->samples.end(), rgb.begin(), rgb.end());
    } else {
      // Each point must take exactly `outputs` entries, or later points would shift in the table.
      // Missing function results become 0 and surplus ones are dropped.
      for (std::size_t o = 0; o < outputs; ++o)
        table->samples.push_back(o < out.size() ? vorn_graphics::tint_grid::to_float(out[o]) : 0.0f);
    }
    // The next grid point: the last input varies fastest.
    for (std::uint32_t d = inputs; d-- > 0;) {
      // Counts like an odometer: with two inputs and 17 points, (0, 16) wraps its last digit to 0
      // and carries to (1, 0).
      if (++digits[d] < g) break;
      digits[d] = 0;
    }
  }
  table->inputs = inputs;
  table->outputs = static_cast<std::uint32_t>(outputs);
  table->grid_points = g;
  return {std::move(table), std::move(image_alt)};
}

}  // namespace image_spaces
}  // namespace

namespace color_space {

std::uint32_t devicen_grid_points(std::size_t names) {
  // The density falls as inputs are added because the table grows as points to the power of
  // inputs: 64 squared is 4096, 17 cubed is 4913, and 9 to the fourth is 6561. These are only
  // starting values for fit_points, and the caller takes a result of 0 as no grid.
  const std::uint32_t start = names == 1 ? 256 : names == 2 ? 64 : names == 3 ? 17 : 9;
  return vorn_graphics::tint_grid::fit_points(start, names);
}

ImageColorSpace to_image_color_space(const ResolvedColorSpace& space) {
  return std::visit(
      [&](const auto& s) -> ImageColorSpace {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, RCS::DeviceGray>) {
          return ImageColorSpace::DeviceGray{};
        } else if constexpr (std::is_same_v<T, RCS::DeviceRGB> || std::is_same_v<T, RCS::Pattern>) {
          return ImageColorSpace::DeviceRGB{};
        } else if constexpr (std::is_same_v<T, RCS::DeviceCMYK>) {
          return ImageColorSpace::DeviceCMYK{};
        } else if constexpr (std::is_same_v<T, RCS::IccBased>) {
          // The profile is used only together with its hash. Failing that, a CIE alternate is
          // preferred over the component count, so a three-component space with a Lab alternate
          // stays Lab instead of becoming DeviceRGB. Other alternates are ignored and the count
          // decides.
          if (s.profile && s.profile_hash) return ImageColorSpace::IccBased{s.profile, *s.profile_hash, s.n};
          if (s.alternate && image_spaces::is_cie(**s.alternate)) return to_image_color_space(**s.alternate);
          return image_spaces::device_by_n(s.n);
        } else if constexpr (std::is_same_v<T, RCS::Indexed>) {
          // Only the base is converted, by recursion; the lookup data is passed on unchanged, so
          // its entries remain in terms of the original base's components.
          return ImageColorSpace::Indexed{s.lookup, to_image_color_space(*s.base), static_cast<std::uint32_t>(s.hival)};
        } else if constexpr (std::is_same_v<T, RCS::CalGray>) {
          return ImageColorSpace::CieBasedA{std::make_shared<const vorn_graphics::CieAParams>(s.params)};
        } else if constexpr (std::is_same_v<T, RCS::CalRGB>) {
          return ImageColorSpace::CieBasedAbc{std::make_shared<const vorn_graphics::CieAbcParams>(s.params)};
        } else if constexpr (std::is_same_v<T, RCS::Lab>) {
          const auto r = lab_range(s.range);
          return ImageColorSpace::Lab{vorn_graphics::LabRange{r[0], r[1], r[2], r[3]}};
        } else if constexpr (std::is_same_v<T, RCS::Separation>) {
          if (!s.tint_transform) return ImageColorSpace::DeviceGray{};
          // With 256 points, each 8-bit sample level s, read as s / 255, falls exactly on grid
          // point s.
          auto [table, alt] = image_spaces::tint_table(*s.tint_transform, *s.alternate, 1, 256);
          return ImageColorSpace::Separation{s.name, std::move(alt), std::move(table)};
        } else {
          // DeviceN; a grid that cannot be stored (too many colorants) shows
          // the samples as gray levels, as without a transform.
          const std::uint32_t g = devicen_grid_points(s.names.size());
          if (!s.tint_transform || g == 0) return ImageColorSpace::DeviceGray{};
          auto [table, alt] =
              image_spaces::tint_table(*s.tint_transform, *s.alternate, static_cast<std::uint32_t>(s.names.size()), g);
          return ImageColorSpace::DeviceN{s.names, std::move(alt), std::move(table)};
        }
      },
      space.v);
}

}  // namespace color_space
}  // namespace vorn_pdf_reader
