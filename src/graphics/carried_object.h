#pragma once
// Parts of an input PDF file that a device writing PDF takes over as the
// file holds them: an image XObject whose data stays encoded (a JPEG, a
// JBIG2 page with its globals, a CCITT scan), a shading with its own
// functions. The reader copies each one out of its file as a small graph
// of objects (the object and every object it refers to), so that the
// device needs nothing of the reader; it travels with the page, shared and
// never changed, in the Group element whose content is what the reader
// made of it for every other device.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "geometry/geometry.h"
#include "graphics/color.h"
#include "graphics/paint_state.h"
#include "graphics/shared_types.h"

namespace vorn_graphics {

// A value of a carried object; a reference names another object of the
// same graph by its index.
struct CarriedValue {
  struct Null {};
  struct Name { Bytes bytes; };
  struct String { Bytes bytes; };
  struct Ref { std::uint32_t index = 0; };
  using Array = std::vector<CarriedValue>;
  using Dict = std::vector<std::pair<Bytes, CarriedValue>>;
  // Alternative index: 0 Null, 1 Bool, 2 Integer, 3 Real, 4 Name, 5 String,
  // 6 Array, 7 Dict, 8 Ref.
  using Variant = std::variant<Null, bool, std::int64_t, double, Name, String, Array, Dict, Ref>;
  Variant v;

  CarriedValue() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, CarriedValue>)
  CarriedValue(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design
};

// Where an object of a graph came from: the document it was read from
// (each document the reader opens takes a number of its own) and its
// object number there. A device writes the objects of one source once per
// file, however many graphs and pages hold them.
struct CarriedSource {
  std::uint64_t document = 0;
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  auto operator<=>(const CarriedSource&) const = default;
};

struct CarriedObject {
  // A stream's dictionary, without its Length, for a stream.
  CarriedValue value;
  // A stream's data as the file stores it (decrypted, still encoded by the
  // filters its dictionary names); none for an object that is no stream.
  std::optional<SharedBytes> data;
  // None for the root of a graph that was a direct value in its file.
  std::optional<CarriedSource> source;
};

// objects[0] is the carried object; the objects it refers to follow.
struct CarriedGraph {
  std::vector<CarriedObject> objects;
};
using SharedCarriedGraph = std::shared_ptr<const CarriedGraph>;

enum class CarriedKind : std::uint8_t { Image, Shading };

// The stroke a carried shading paints as a pattern (a stroke painted with
// a shading pattern): the path, in the space the stroke's matrix maps to
// the device, and the stroke's parameters.
struct CarriedStroke {
  vorn_geometry::PsPath path;
  StrokeParams params;
};

// A carried object as a page paints it: an image XObject painted with Do,
// or a shading painted with sh, under the matrix from its own space to
// the device's (the CTM the file paints it under), with the paint state
// it is painted in; or a shading that strokes a path as a pattern whose
// matrix that is.
struct CarriedPaint {
  SharedCarriedGraph object;
  Matrix6 matrix = kIdentity6;
  // The fill colour an image mask paints in.
  std::optional<DeviceColor> stencil_color;
  double alpha = 1.0;
  std::uint8_t blend_mode = 0;
  // The paint records' order.
  std::uint8_t rendering_intent = 0;
  bool overprint = false;
  CarriedKind kind = CarriedKind::Image;
  std::optional<CarriedStroke> stroke;
};
using SharedCarriedPaint = std::shared_ptr<const CarriedPaint>;

}  // namespace vorn_graphics
