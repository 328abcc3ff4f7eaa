#pragma once
// Inline images (BI ... ID data EI): the abbreviated dictionary, the end of
// the data found without trusting any length, the decode through the
// stream filters, and the one element the image paints.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "pdf_reader/color_space.h"
#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"

namespace vorn_graphics {
class IccCache;
struct DisplayList;
}  // namespace vorn_graphics

namespace vorn_pdf_reader {

class Resolver;
struct CarryStore;
struct ImagePaintState;
struct Lexer;

struct InlineImageContext {
  const Resolver& resolver;
  vorn_graphics::IccCache& icc;
  // The page's resource entry for a colour-space name, when it has one.
  std::function<std::optional<PdfObj>(std::string_view name)> color_space_entry;
  bool has_output_intent = false;
  bool in_soft_mask = false;
  // For a device that writes PDF: the document's carried objects. An
  // image that can cross as the content stream encodes it is then drawn
  // as a Group that carries it, as an image XObject, around its elements.
  CarryStore* carry = nullptr;
};

// Where the data of an inline image ends: [data_begin, data_end) is the
// data and the lexer resumes at `resume`.
struct InlineDataSpan {
  std::size_t data_begin = 0;
  std::size_t data_end = 0;
  std::size_t resume = 0;
  // An end marker (or ASCII85's end) decided the end; otherwise the data
  // ran to the end of the bytes.
  bool marked = false;
};

// An inline image as read, before its data is decoded: the dictionary
// with its abbreviations expanded, the parameters taken from it, and the
// data as it stands in the lexer's bytes (valid while those are).
struct InlineImage {
  PdfDict dict;
  ResolvedColorSpace resolved = ResolvedColorSpace::DeviceGray{};
  // The ColorSpace entry resolved; and, when it named a resource, that
  // resource's entry, which stands in its place in an image XObject.
  bool color_space_read = false;
  std::optional<PdfObj> color_space_resource;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits_per_component = 8;
  std::uint32_t components = 1;
  bool is_mask = false;
  bool ones_paint = false;
  // Unfiltered data: the bytes its size declares (H rows of W samples of
  // the components and bits), without the 32-bit wrap of the end rules.
  std::optional<std::uint64_t> declared_bytes;
  std::span<const std::uint8_t> data;
  bool end_marked = false;
};

enum class InlineImageOutcome : std::uint8_t {
  Done,       // the lexer stands after the image
  StreamEnd,  // the stream ended before ID: nothing painted, the stream is over
};

namespace inline_image {

// The dictionary up to ID, abbreviations expanded, the first of duplicate
// keys kept; nothing when the stream ends first. Lexer errors are returned.
[[nodiscard]] PdfResult<std::optional<PdfDict>> parse_inline_dict(Lexer& lx);

// The end of the data that starts at `pos` (after ID and its white-space
// byte). `expected` is the length of unfiltered data (0 when filtered).
InlineDataSpan find_inline_data_end(std::span<const std::uint8_t> data, std::size_t pos, bool filtered,
                                    bool ascii85, std::uint32_t expected);

// Beyond twice its samples, an inline image's filters may give this many
// bytes more before they are cut.
inline constexpr std::size_t kInlineDecodeSlack = std::size_t(1) << 16;
// Unfiltered data read piece by piece is looked through for its end no
// further than twice its declared size and the same slack: data that goes
// on without EI beyond that ends the content there.
std::uint64_t unfiltered_read_limit(std::uint64_t declared_bytes);

// Reads the image after BI up to its end; nothing when the stream ends
// before ID. Lexer errors of the dictionary are returned.
[[nodiscard]] PdfResult<std::optional<InlineImage>> read_inline_image(Lexer& lx, InlineImageContext& cx);
// Decodes the image's data and paints it into `out`.
void paint_inline_image(const InlineImage& image, InlineImageContext& cx, const ImagePaintState& state,
                        vorn_graphics::DisplayList& out);
// Reads the image after BI from the lexer and paints it into `out`.
[[nodiscard]] PdfResult<InlineImageOutcome> handle_inline_image(Lexer& lx, InlineImageContext& cx,
                                                                const ImagePaintState& state,
                                                                vorn_graphics::DisplayList& out);

}  // namespace inline_image
}  // namespace vorn_pdf_reader
