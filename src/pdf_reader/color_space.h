#pragma once
// PDF colour spaces: resolution from names, arrays and page resources into
// self-contained values (references followed, lookup tables and profiles
// read, tint transforms parsed, CIE parameters prepared), and conversion of
// colours and image spaces in them to the graphics model's forms.
//
// Resolution never uses the colour-management cache beyond its digest;
// profiles are registered when a colour is first converted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/box.h"
#include "graphics/color.h"
#include "graphics/shared_types.h"
#include "pdf_reader/color_space_cache.h"
#include "pdf_reader/color_space_ref.h"
#include "pdf_reader/error.h"
#include "pdf_reader/function.h"
#include "pdf_reader/objects.h"

namespace vorn_graphics {
class IccCache;
struct ImageColorSpace;
}  // namespace vorn_graphics

namespace vorn_pdf_reader {

class Resolver;

// Alternative index = family number (0 DeviceGray .. 10 Pattern).
struct ResolvedColorSpace {
  struct DeviceGray {};
  struct DeviceRGB {};
  struct DeviceCMYK {};
  struct IccBased {
    vorn_graphics::SharedBytes profile;
    std::optional<vorn_common::Box<ResolvedColorSpace>> alternate;
    std::uint32_t n = 0;
    // SHA-256 of the profile: present exactly when `profile` is.
    std::optional<vorn_graphics::ProfileKeyBytes> profile_hash;
  };
  struct Indexed {
    std::vector<std::uint8_t> lookup;
    vorn_common::Box<ResolvedColorSpace> base;
    std::int32_t hival = 0;
  };
  struct Separation {
    std::string name;
    std::optional<PdfFunction> tint_transform;
    vorn_common::Box<ResolvedColorSpace> alternate;
  };
  struct DeviceN {
    std::vector<std::string> names;
    std::optional<PdfFunction> tint_transform;
    vorn_common::Box<ResolvedColorSpace> alternate;
  };
  struct CalGray {
    vorn_graphics::CieAParams params;
  };
  struct CalRGB {
    vorn_graphics::CieAbcParams params;
  };
  struct Lab {
    std::array<double, 4> range{-100, 100, -100, 100};
    std::array<double, 3> white_point{0.9505, 1.0, 1.089};
  };
  // Any underlying space is dropped.
  struct Pattern {};

  using Variant = std::variant<DeviceGray, DeviceRGB, DeviceCMYK, IccBased, Indexed, Separation, DeviceN, CalGray,
                               CalRGB, Lab, Pattern>;
  Variant v;

  ResolvedColorSpace() = default;
  // From one alternative, made in resolved_color_space.cpp for every
  // alternative moved or copied in: an inline constructor would make the
  // variant's destructor in every source that makes a space.
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, ResolvedColorSpace>)
  ResolvedColorSpace(T&& alt);  // NOLINT: implicit by design
  // Made there too: a space is copied and moved when it is resolved, never
  // per colour or per sample.
  ResolvedColorSpace(const ResolvedColorSpace& other);
  ResolvedColorSpace(ResolvedColorSpace&& other) noexcept;
  ResolvedColorSpace& operator=(const ResolvedColorSpace& other);
  ResolvedColorSpace& operator=(ResolvedColorSpace&& other) noexcept;
  ~ResolvedColorSpace();

  std::size_t family() const { return v.index(); }
  // The n of IccBased as read, the name count of DeviceN.
  std::size_t num_components() const;
};

namespace color_space {

// Spaces nest at most this deep: deeper, or leading back to themselves,
// they fail with the recursion message.
inline constexpr std::uint32_t kMaxDepth = 15;

[[nodiscard]] PdfResult<ResolvedColorSpace> resolve_color_space_obj_depth(const PdfObj& obj, const Resolver& resolver,
                                                                          std::uint32_t depth);
// A device family, a built-in name, or an entry of the resources'
// /ColorSpace dictionary.
[[nodiscard]] PdfResult<ResolvedColorSpace> resolve_color_space(const ColorSpaceRef& ref, const PdfDict& resources,
                                                                const Resolver& resolver);

// The key under which the cache knows the space's profile, registering it
// with the space's component count; none for other spaces.
std::optional<vorn_graphics::ProfileKeyBytes> register_icc_profile(vorn_graphics::IccCache& icc,
                                                                   const ResolvedColorSpace& space);

// Intent bytes 1 to 3 pass unchanged; every other one is the default, 0.
vorn_graphics::DeviceColor components_to_device_color_icc_with_intent(const ResolvedColorSpace& space,
                                                                      std::span<const double> components,
                                                                      vorn_graphics::IccCache* icc,
                                                                      std::uint8_t intent);
// The same for a Separation or DeviceN colour whose tint transform the
// caller has run already: `alternate` holds its outputs for `components`
// (empty: the transform runs here). A shading's stops keep those outputs
// as their components, and the transform runs once a stop.
vorn_graphics::DeviceColor spot_components_to_device_color(const ResolvedColorSpace& space,
                                                           std::span<const double> components,
                                                           std::span<const double> alternate,
                                                           vorn_graphics::IccCache* icc, std::uint8_t intent);
// Process channels the space paints (cyan 1, magenta 2, yellow 4, black 8).
std::uint8_t painted_channels_for_cs(const ResolvedColorSpace& space);
// A Separation of the colorant None, or a DeviceN space of None alone:
// painting in it makes no marks.
bool makes_no_marks(const ResolvedColorSpace& space);
// Components of a device alternate, clamped, as RGB bytes; other spaces
// give black.
std::array<std::uint8_t, 3> alt_comps_to_rgb_f64(std::span<const double> components,
                                                 const ResolvedColorSpace& alternate);
// The RGB of the space's colour (no cache, default intent) as three floats.
void push_cie_converted(const ResolvedColorSpace& space, std::span<const double> components,
                        std::vector<float>& out);
// Tint transforms become sampled tables, CIE alternates are folded into RGB
// (image_color_space.cpp).
vorn_graphics::ImageColorSpace to_image_color_space(const ResolvedColorSpace& space);
// A Lab /Range with each reversed pair taken in order: the conversions
// need min <= max.
std::array<double, 4> lab_range(const std::array<double, 4>& range);

// Grid points per input of a DeviceN image table with that many colorants:
// 256, 64 and 17 for one to three, 9 beyond, lowered (to no fewer than 2)
// until the table holds at most kMaxTintGridPoints points; 0 when even 2
// per input do not fit.
std::uint32_t devicen_grid_points(std::size_t names);

}  // namespace color_space

}  // namespace vorn_pdf_reader
