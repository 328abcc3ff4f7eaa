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
#include <string>
#include <utility>

#include "graphics/carried_object.h"
#include "pdf_reader/error.h"

namespace vorn_pdf_reader {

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
// that say how it is drawn (its masks are images too); any other object
// keeps all its entries.
enum class Role : std::uint8_t { Image, Any };

// The copy of `root` (a reference, or a direct dictionary) with every
// object it refers to. A stream's data stays encoded, except that text
// encodings (ASCIIHexDecode, ASCII85Decode) in front of its filters are
// undone; its filters are named as the reader reads them, abbreviations
// spelt out. Fails, with the reason, when something it holds cannot be
// read or cannot be written as it stands (data in another file, a filter
// the reader does not know, a budget passed).
[[nodiscard]] PdfResult<vorn_graphics::SharedCarriedGraph> carry(const Resolver& resolver, const PdfObj& root,
                                                                 Role role, CarryStore& store);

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
