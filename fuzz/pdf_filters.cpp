// The PDF reader's stream filters: a dictionary with /Filter and
// /DecodeParms at the start of the bytes, the encoded data after it. Bytes
// that do not start with a dictionary go through one filter that the first
// byte picks, without parameters.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn_pdf_reader;
  // Well below the reader's own cap, so that each input stays quick.
  constexpr std::size_t kMaxOutput = std::size_t(1) << 24;
  const std::span<const std::uint8_t> bytes(data, size);
  Lexer lx(bytes);
  auto head = parse_object(lx);
  if (head && head->as_dict()) {
    auto list = filters::parse_filters(*head->as_dict(), nullptr);
    if (!list) return 0;
    (void)filters::decode_stream(bytes.subspan(lx.pos), list->filters, list->params, std::nullopt, kMaxOutput);
    return 0;
  }
  vorn_fuzz::FuzzInput in(data, size);
  const Filter one[] = {static_cast<Filter>(in.byte() % 9)};
  const std::optional<PdfDict> none[] = {std::nullopt};
  (void)filters::decode_stream(in.rest(), one, none, std::nullopt, kMaxOutput);
  return 0;
}
