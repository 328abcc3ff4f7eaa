/*
 * Turns a content-stream keyword into its operator and builds the table that maps operators to
 * handlers. The keyword index and the handler table are function-local statics, each built on
 * first use and only read afterwards.
 */
#include <array>

#include "pdf_reader/content/operators.h"

namespace vorn_pdf_reader::content_ops {

namespace {

// Keywords of one and two bytes index a table directly; the few of three
// bytes are compared in turn.
struct KeywordIndex {
  // Unfilled slots hold kNone, whose value is 0, so an unknown keyword of one or two bytes needs
  // no separate check.
  std::array<ContentOp, 256> one{};
  std::array<ContentOp, 256 * 256> two{};
  std::array<std::pair<std::string_view, ContentOp>, 8> three{};
  std::size_t three_count = 0;

  KeywordIndex() {
    // Starts past kNone, whose empty keyword would otherwise land in the three-byte list.
    for (std::size_t i = 1; i < kContentOpCount; ++i) {
      const std::string_view kw = kContentOpInfo[i].keyword;
      const auto op = static_cast<ContentOp>(i);
      if (kw.size() == 1) one[static_cast<std::uint8_t>(kw[0])] = op;
      else if (kw.size() == 2) two[static_cast<std::uint8_t>(kw[0]) * 256u + static_cast<std::uint8_t>(kw[1])] = op;
      else three[three_count++] = {kw, op};
    }
  }
};

const KeywordIndex& keyword_index() {
  static const KeywordIndex index;
  return index;
}

}  // namespace

ContentOp lookup_keyword(std::string_view kw) noexcept {
  const KeywordIndex& ix = keyword_index();
  switch (kw.size()) {
    case 1: return ix.one[static_cast<std::uint8_t>(kw[0])];
    // The casts keep bytes above 127 from giving a negative index; "cm" reads slot 99 * 256 + 109
    // = 25453.
    case 2: return ix.two[static_cast<std::uint8_t>(kw[0]) * 256u + static_cast<std::uint8_t>(kw[1])];
    case 3:
      for (std::size_t i = 0; i < ix.three_count; ++i)
        if (ix.three[i].first == kw) return ix.three[i].second;
      return ContentOp::kNone;
    default: return ContentOp::kNone;
  }
}

const ContentOperatorTable& operator_table() {
  static const ContentOperatorTable table = [] {
    // Handlers start out null and stay so for an operator that no family sets.
    ContentOperatorTable t;
    register_state_operators(t);
    register_path_operators(t);
    register_color_operators(t);
    register_text_state_operators(t);
    register_text_operators(t);
    register_marked_content_operators(t);
    register_image_operators(t);
    register_xobject_operators(t);
    register_pattern_operators(t);
    register_extgstate_operators(t);
    register_form_operators(t);
    return t;
  }();
  return table;
}

}  // namespace vorn_pdf_reader::content_ops
