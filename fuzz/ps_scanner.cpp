// The PostScript scanner, binary tokens and binary object sequences among
// the tokens: the bytes through both front ends, text held in memory (with
// procedures read whole) and a file slot read a byte at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/binary_token.h"
#include "core/context.h"
#include "core/tokenizer.h"
#include "engine/eval.h"

namespace {
namespace scanner_fuzz {

using namespace vorn_core;

void scan_in_memory(Context& ctx, std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto r = vorn_engine::eval::scan_token_from_bytes(ctx, bytes.subspan(pos));
    if (!r || !*r || (*r)->consumed == 0) return;
    pos += (*r)->consumed;
  }
}

void scan_from_file(Context& ctx, std::span<const std::uint8_t> bytes) {
  const std::uint32_t slot = ctx.files.create_string_source(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  for (std::size_t tokens = 0; tokens < bytes.size() + 1; ++tokens) {
    tokenizer::StreamScan scan = tokenizer::stream_next_token(ctx.files, slot);
    if (!scan.result || !*scan.result) return;
    Token& token = **scan.result;
    if (const auto* binary = token.get_if<Token::Binary>()) {
      if (!binary_token::parse_from_stream(ctx, binary->lead, slot)) return;
    } else if (token.kind() == Token::kProcBegin) {
      if (!vorn_engine::eval::stream_parse_procedure(ctx, slot)) return;
    } else if (!ctx.token_to_object(std::move(token))) {
      return;
    }
  }
}

}  // namespace scanner_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  {
    vorn_core::Context ctx;
    scanner_fuzz::scan_in_memory(ctx, bytes);
  }
  {
    vorn_core::Context ctx;
    scanner_fuzz::scan_from_file(ctx, bytes);
  }
  return 0;
}
