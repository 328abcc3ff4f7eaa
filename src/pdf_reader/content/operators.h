#pragma once
// The one list of content-stream operators. The keyword lookup, the
// surplus-operand guard and the handler table are all made from it; each
// operator family fills its handlers from its own source file, and an
// operator without a handler is skipped like a keyword outside the list.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

class ContentInterpreter;
struct Lexer;
struct PdfFont;

// X(id, keyword, operands under the surplus guard (-1: not guarded),
//   colour operator (skipped inside an uncoloured glyph))
#define VORN_CONTENT_OPERATORS(X)                                                                  \
  X(q, "q", -1, false) X(Q, "Q", -1, false) X(cm, "cm", -1, false) X(w, "w", -1, false)            \
  X(J, "J", -1, false) X(j, "j", -1, false) X(M, "M", -1, false) X(d, "d", -1, false)              \
  X(i, "i", -1, false) X(ri, "ri", -1, false) X(gs, "gs", -1, false)                               \
  X(m, "m", 2, false) X(l, "l", 2, false) X(c, "c", 6, false) X(v, "v", 4, false)                  \
  X(y, "y", 4, false) X(h, "h", 0, false) X(re, "re", 4, false)                                    \
  X(S, "S", 0, false) X(s, "s", 0, false) X(f, "f", 0, false) X(F, "F", 0, false)                  \
  X(f_star, "f*", 0, false) X(B, "B", 0, false) X(B_star, "B*", 0, false) X(b, "b", 0, false)      \
  X(b_star, "b*", 0, false) X(n, "n", 0, false) X(W, "W", -1, false) X(W_star, "W*", -1, false)    \
  X(CS, "CS", -1, true) X(cs, "cs", -1, true) X(SC, "SC", -1, true) X(SCN, "SCN", -1, true)        \
  X(sc, "sc", -1, true) X(scn, "scn", -1, true) X(G, "G", -1, true) X(g, "g", -1, true)            \
  X(RG, "RG", -1, true) X(rg, "rg", -1, true) X(K, "K", -1, true) X(k, "k", -1, true)              \
  X(BT, "BT", -1, false) X(ET, "ET", -1, false) X(Tc, "Tc", -1, false) X(Tw, "Tw", -1, false)      \
  X(Tz, "Tz", -1, false) X(TL, "TL", -1, false) X(Tf, "Tf", -1, false) X(Tr, "Tr", -1, false)      \
  X(Ts, "Ts", -1, false) X(Td, "Td", -1, false) X(TD, "TD", -1, false) X(Tm, "Tm", -1, false)      \
  X(T_star, "T*", -1, false) X(Tj, "Tj", -1, false) X(TJ, "TJ", -1, false)                         \
  X(quote, "'", -1, false) X(double_quote, "\"", -1, false)                                        \
  X(Do, "Do", -1, false) X(sh, "sh", -1, false) X(BI, "BI", -1, false) X(ID, "ID", -1, false)      \
  X(EI, "EI", -1, false)                                                                           \
  X(BMC, "BMC", -1, false) X(BDC, "BDC", -1, false) X(EMC, "EMC", -1, false) X(MP, "MP", -1, false) \
  X(DP, "DP", -1, false) X(BX, "BX", -1, false) X(EX, "EX", -1, false) X(d0, "d0", -1, false)      \
  X(d1, "d1", -1, false)

enum class ContentOp : std::uint8_t {
  kNone = 0,
#define VORN_CONTENT_OP_ID(id, kw, guard, color) id,
  VORN_CONTENT_OPERATORS(VORN_CONTENT_OP_ID)
#undef VORN_CONTENT_OP_ID
  kCount
};

inline constexpr std::size_t kContentOpCount = static_cast<std::size_t>(ContentOp::kCount);

struct ContentOpInfo {
  std::string_view keyword;
  std::int8_t guard_operands = -1;
  bool color = false;
};

inline constexpr std::array<ContentOpInfo, kContentOpCount> kContentOpInfo{{
    {"", -1, false},
#define VORN_CONTENT_OP_INFO(id, kw, guard, color) {kw, guard, color},
    VORN_CONTENT_OPERATORS(VORN_CONTENT_OP_INFO)
#undef VORN_CONTENT_OP_INFO
}};

// An operator's work on the interpreter; the lexer is the stream's own,
// positioned after the keyword (inline images read their data from it).
// The loop discards a failure, as it does for every operator.
using ContentOpHandler = PdfResult<void> (*)(ContentInterpreter& in, Lexer& lexer);
// Draws one XObject: the entry as the resources hold it (a reference keeps
// its object number for caching) and the XObject's dictionary.
using XObjectHandler = PdfResult<void> (*)(ContentInterpreter& in, const PdfObj& entry, const PdfDict& dict);

struct ContentOperatorTable {
  std::array<ContentOpHandler, kContentOpCount> handlers{};
  // sc/scn and SC/SCN with a pattern name on top or in a Pattern space.
  ContentOpHandler pattern_fill = nullptr;
  ContentOpHandler pattern_stroke = nullptr;
  // Do of an /Image and of a /Form XObject.
  XObjectHandler image_xobject = nullptr;
  XObjectHandler form_xobject = nullptr;
  // Makes the font of an ExtGState /Font entry (the object as written)
  // current, as Tf makes a font resource current; the text family fills
  // it. Without it the entry sets the size alone.
  void (*select_font)(ContentInterpreter& in, const PdfObj& font) = nullptr;
  void set(ContentOp op, ContentOpHandler h) noexcept { handlers[static_cast<std::size_t>(op)] = h; }
};

namespace content_ops {

// The operator of a keyword, kNone for one outside the list.
ContentOp lookup_keyword(std::string_view keyword) noexcept;

// Built once, on first use.
const ContentOperatorTable& operator_table();

// Each family fills its own handlers.
void register_state_operators(ContentOperatorTable& t);
void register_path_operators(ContentOperatorTable& t);
void register_color_operators(ContentOperatorTable& t);
void register_text_state_operators(ContentOperatorTable& t);
void register_text_operators(ContentOperatorTable& t);
void register_marked_content_operators(ContentOperatorTable& t);
void register_image_operators(ContentOperatorTable& t);
void register_xobject_operators(ContentOperatorTable& t);
void register_pattern_operators(ContentOperatorTable& t);
void register_extgstate_operators(ContentOperatorTable& t);
void register_form_operators(ContentOperatorTable& t);

}  // namespace content_ops
}  // namespace vorn_pdf_reader
