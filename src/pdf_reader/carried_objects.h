#pragma once
// Objects of the file copied out for a device that writes PDF, which
// takes them over as the file holds them (graphics/carried_object.h): an
// image XObject with its data still encoded, a shading with its
// functions. A copy holds the object and every object it refers to; a
// document's store keeps each object's copy, and each stream's data, once
// for all its pages.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "graphics/carried_object.h"
#include "pdf_reader/error.h"

namespace vorn_pdf_reader {

class PdfDict;
class PdfObj;
class Resolver;

// What one document has carried so far, for the pages of one run.
struct CarryStore {
  using ObjectKey = std::pair<std::uint32_t, std::uint16_t>;
  // An image's or shading's copy, or why it cannot cross.
  struct Verdict {
    vorn_graphics::SharedCarriedGraph graph;
    std::string why_not;
  };

  // The number that tells this document's objects from those of every
  // other document of the process.
  std::uint64_t document;
  std::map<ObjectKey, Verdict> verdicts;
  // Stream data copied so far, shared by every copy that holds it.
  std::map<ObjectKey, vorn_graphics::SharedBytes> stream_data;
  // The reasons already told in a warning.
  std::set<std::string> told;

  CarryStore();
};

namespace carried_objects {

// How deep the values of one copy nest, and the bytes it may hold (its
// values and its streams' data): beyond them it cannot cross.
inline constexpr std::uint32_t kMaxDepth = 32;
inline constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 30;

// What the root of a copy is: an image XObject keeps only the entries
// that say how it is drawn (its masks are images too), an inline image
// those of its own that do (it has no masks); any other object keeps all
// its entries.
enum class Role : std::uint8_t { Image, InlineImage, Any };

// The copy of `root` (a reference, or a direct dictionary) with every
// object it refers to. A stream's data stays encoded, except that text
// encodings (ASCIIHexDecode, ASCII85Decode) in front of its filters are
// undone; its filters are named as the reader reads them, abbreviations
// spelt out. Fails, with the reason, when something it holds cannot be
// read or cannot be written as it stands (data in another file, a filter
// the reader does not know, a budget passed).
[[nodiscard]] PdfResult<vorn_graphics::SharedCarriedGraph> carry(const Resolver& resolver, const PdfObj& root,
                                                                 Role role, CarryStore& store);

// The copy of an inline image as an image XObject: `dict` its dictionary
// with its keys and values spelt out (a colour space named in the
// resources replaced by the resource's entry), `data` its data as the
// content stream holds it. Its filters are taken as for a stream; the
// root has no source, so that the device knows it by its bytes.
[[nodiscard]] PdfResult<vorn_graphics::SharedCarriedGraph> carry_inline_image(const Resolver& resolver,
                                                                              const PdfDict& dict,
                                                                              std::span<const std::uint8_t> data,
                                                                              CarryStore& store);

// The verdict on the object `root` refers to, made on its first use in
// the document; `why_not`, when given, is why it cannot cross whatever its
// copy would be. A direct value is copied at each call.
CarryStore::Verdict verdict(const Resolver& resolver, const PdfObj& root, Role role, CarryStore& store,
                                   const std::string* why_not = nullptr);

// Prints the reason in one warning line, once per document: `what` is
// the kind of thing that cannot cross and how it is written instead.
void tell(CarryStore& store, std::string_view what, const std::string& why);

}  // namespace carried_objects
}  // namespace vorn_pdf_reader
