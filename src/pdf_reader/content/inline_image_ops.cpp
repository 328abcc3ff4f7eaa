// Inline images. Until the image family registers its reader, an inline
// image is passed over whole, so that its data never reads as operators;
// one without its ID or EI ends the stream.
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/lexer.h"

namespace vorn_pdf_reader {

namespace {

ContentResult ii_skip(ContentInterpreter&, Lexer& lx) {
  for (;;) {
    const std::size_t before = lx.pos;
    auto t = lx.next_token();
    if (!t) {
      if (lx.pos == before) ++lx.pos;
      continue;
    }
    if (t->kind() == TokenKind::Eof) return content::fail("inline image without ID");
    if (t->is_keyword("ID")) break;
  }
  const auto data = lx.data;
  std::size_t i = lx.pos;
  if (i < data.size() && lexer::is_white(data[i])) ++i;
  const std::size_t start = i;
  for (; i + 1 < data.size(); ++i) {
    if (data[i] != 'E' || data[i + 1] != 'I') continue;
    if (i > start && !lexer::is_white(data[i - 1])) continue;
    if (i + 2 < data.size() && !graphics_state::is_delimiter_or_ws(data[i + 2])) continue;
    lx.pos = i + 2;
    return {};
  }
  lx.pos = data.size();
  return content::fail("inline image without EI");
}

}  // namespace

namespace content_ops {

void register_inline_image_operators(ContentOperatorTable& t) { t.set(ContentOp::BI, ii_skip); }

}  // namespace content_ops
}  // namespace vorn_pdf_reader
