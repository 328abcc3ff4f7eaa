#pragma once
// The program's own JBIG2 decoder for embedded streams: the segments
// without a file header, as PDF holds them, with their global segments.
// It decodes what the platform decoder does not: generic refinement
// regions, intermediate regions and the refinement of symbols in text
// regions and symbol dictionaries, with everything those refer to (symbol
// and pattern dictionaries, code tables, text, halftone and generic
// regions). `image_codecs::decode_jbig2` hands it the streams that hold
// any of them, and those whose work the library would not bound
// (`choose_decoder`), and the rest to the library.
//
// A segment that cannot be decoded is passed over (the page keeps what
// came before, and the first such segment is said in the warning); the
// decode fails as a whole only without a page or when the memory or the
// work budget runs out, or when `stop` is set (a caller that no longer
// waits for the page), which ends the decode within a few rows.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorn_codecs {

struct Jbig2Page {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Rows of ceil(width / 8) bytes, the leftmost pixel in the most
  // significant bit, 1 black, the bits after a row's last pixel 0.
  std::vector<std::uint8_t> rows;
  // What was passed over first, empty when nothing was.
  std::string warning;
};

// Which decoder a stream goes to.
enum class Jbig2Decoder : std::uint8_t { Library, Own };

namespace jbig2 {

// Own for streams whose segments (of `data` or `globals`) hold a
// refinement region, an intermediate region, or a text region or symbol
// dictionary that refines symbols; for streams with a generic region of
// more than 2^28 pixels, which the library decodes in one call that a
// caller cannot stop; and for streams that ask for more work than
// `decode_page`'s budget with `max_bytes`, or whose work cannot be known:
// their symbol and pattern dictionaries are decoded (symbols) or read
// (patterns) to learn it, and one that cannot be is unknown. The
// library's work is bounded only by its memory, so it takes the rest.
// `shown_bytes`, when not 0, is what the caller shows of the page's rows
// (a PDF image's height): the rows past it are never made, whatever the
// page information or its stripes say.
Jbig2Decoder choose_decoder(std::span<const std::uint8_t> data, std::span<const std::uint8_t> globals,
                            std::size_t max_bytes, const std::atomic<bool>* stop = nullptr,
                            std::optional<std::uint64_t> max_work = std::nullopt, std::size_t shown_bytes = 0);

// The first page when `choose_decoder` would say Own, decoded with the
// symbol dictionaries the choice decoded; nothing when it would say
// Library.
std::optional<std::expected<Jbig2Page, std::string>> decode_if_own(
    std::span<const std::uint8_t> data, std::span<const std::uint8_t> globals, std::size_t max_bytes,
    const std::atomic<bool>* stop = nullptr, std::optional<std::uint64_t> max_work = std::nullopt,
    std::size_t shown_bytes = 0);

// The first page. Bitmaps, tables and contexts together take at most
// `max_bytes`, and the decode at most `max_work` decoded pixels, four per
// byte of `max_bytes` when not given.
std::expected<Jbig2Page, std::string> decode_page(std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t> globals, std::size_t max_bytes,
                                                  const std::atomic<bool>* stop = nullptr,
                                                  std::optional<std::uint64_t> max_work = std::nullopt,
                                                  std::size_t shown_bytes = 0);

// The work budget of a decode that nothing stops or times out (one on the
// interpreter's thread): what `input_bytes` of segments and globals can
// stand for, 2^14 decoded pixels a byte beyond the 2^27 of a large blank
// page that a few bytes code, and never more than four per byte of
// `max_bytes`. A scanned page codes a few hundred pixels a byte, a
// near-blank one a few thousand; a stream of a few hundred bytes whose
// headers ask for a billion pixels of regions would otherwise keep the
// interpreter at work for seconds.
std::uint64_t work_for_input(std::size_t input_bytes, std::size_t max_bytes);

}  // namespace jbig2
}  // namespace vorn_codecs
