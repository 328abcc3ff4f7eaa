// The PDF lexer and object parser: every object of the bytes in turn,
// each written back in its text form, and the strict object header test
// at every place an object was found.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_input.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/objects.h"
#include "pdf_reader/xref.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn_pdf_reader;
  const std::span<const std::uint8_t> bytes(data, size);
  Lexer lx(bytes);
  for (std::size_t objects = 0; objects < vorn_fuzz::kMaxVisits && lx.pos < bytes.size(); ++objects) {
    const std::size_t at = lx.pos;
    const auto obj = parse_object(lx);
    (void)xref::try_parse_obj_header(bytes, at);
    if (!obj) {
      if (lx.pos == at) ++lx.pos;
      continue;
    }
    (void)objects::text_form(*obj);
    if (lx.pos == at) break;
  }
  Lexer dict(bytes);
  (void)parse_dict_body(dict);
  return 0;
}
