#pragma once
// A shading dictionary (ShadingType 1 to 7) turned into the paint elements
// of a display list: an optional background fill of the whole device, then
// one element: an RGBA image for type 1, a ramp of colour stops sampled
// from the function for types 2 and 3, triangles or patches for types 4 to
// 7. Nothing is drawn here; what is kept between calls is kept by the
// caller (in a ShadingCache).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "graphics/paint_records.h"
#include "graphics/shared_types.h"
#include "pdf_reader/error.h"

namespace vorn_graphics {
struct DisplayList;
class IccCache;
}  // namespace vorn_graphics

namespace vorn_pdf_reader {

class PdfDict;
class PdfObj;
class Resolver;
struct PdfFunction;
struct PdfGraphicsState;
struct ResolvedColorSpace;

namespace shading {

// Sampled stops of a ramp: at least 64, at most 1024, plus two around each
// discontinuity of the function.
inline constexpr unsigned kMinStops = 64;
inline constexpr unsigned kMaxStops = 1024;
// Samples a side of the type 1 image has at least and at most.
inline constexpr std::uint32_t kMinImageSide = 2;
inline constexpr std::uint32_t kMaxImageSide = 2048;

// What a mesh's triangle and patch cost the page's work budget, in
// proportion to the memory they hold, as a filled path's cost is.
inline constexpr std::uint64_t kTriangleWork = 12;
inline constexpr std::uint64_t kPatchWork = 20;
inline constexpr std::uint64_t kNoWorkLimit = UINT64_MAX;

// What the page still pays for when a shading is made: work units, and
// elements and bytes of display list (as vorn_graphics::held_by counts
// them).
struct ShadingBudget {
  std::uint64_t work_left = kNoWorkLimit;
  std::uint64_t elements_left = kNoWorkLimit;
  std::uint64_t bytes_left = kNoWorkLimit;
  // Set when a mesh was cut to the elements or bytes left: the caller
  // spends the page's budget.
  enum class Cut : std::uint8_t { None, Elements, Bytes };
  Cut cut = Cut::None;
};

// What a page keeps of the shadings it paints, by their object number and
// generation: a shading painted a thousand times has its colour space
// resolved and its ramp sampled once for each intent it is painted under,
// and its elements share the stops.
struct KeptShading {
  std::shared_ptr<const ResolvedColorSpace> space;  // none: not resolved yet
  // A ramp's, once sampled, by the rendering intent (PDF numbering) its
  // colours were converted under.
  std::array<std::optional<vorn_graphics::ColorStops>, 4> stops;
};
using ShadingCache = std::map<std::pair<std::uint32_t, std::uint16_t>, KeptShading>;

// `object` is the shading as the resources hold it (a reference stays a
// reference, for the stream data of meshes); `dict` its dictionary. Its
// colours are converted under the intent of `gs`. With
// `kept`, a shading that is a reference takes its colour space and a
// ramp's stops from there, made once (for one colour cache: the page's). At
// most two elements are appended; those appended before an error stay.
// A type outside 1 to 7 appends only the background and succeeds. A mesh
// holds at most one triangle or patch more than `work_left` pays for (so
// that a mesh cut there spends the budget), and no more than fit in
// `elements_left` and `bytes_left` beside the background; no more of its
// data is decoded than those take.
[[nodiscard]] PdfResult<void> handle_shading(const PdfObj& object, const PdfDict& dict, const PdfGraphicsState& gs,
                                             const Resolver& resolver, vorn_graphics::DisplayList& out,
                                             vorn_graphics::IccCache& icc, ShadingBudget* budget = nullptr,
                                             ShadingCache* kept = nullptr);

// The Function entry: one function, or an array of one function per output.
[[nodiscard]] PdfResult<PdfFunction> parse_shading_function(const PdfDict& dict, const Resolver& resolver);

// n uniform stops over the parameter range `domain` (the ramp's t0 and t1)
// plus a hard step at each discontinuity inside it, their colours converted
// under `intent` (PDF numbering).
std::vector<vorn_graphics::ColorStop> sample_function_to_stops_icc(const PdfFunction& function,
                                                                   std::array<double, 2> domain, unsigned n,
                                                                   const ResolvedColorSpace& space,
                                                                   vorn_graphics::IccCache& icc,
                                                                   std::uint8_t intent);

// The box around the four corners through the matrix, each coordinate
// rounded to ten decimals.
std::optional<vorn_graphics::Rect4> transform_bbox(const std::optional<vorn_graphics::Rect4>& box,
                                                   const vorn_graphics::Matrix6& m);

}  // namespace shading
}  // namespace vorn_pdf_reader
