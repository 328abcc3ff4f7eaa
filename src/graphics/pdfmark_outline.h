#pragma once
// The OUT records of the pdfmark queue (graphics/pdfmark.h) and the outline
// tree the writer makes of them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graphics/pdfmark_action.h"

namespace vorn_graphics {

struct OutlineRecord {
  std::optional<Rgb3> color;
  std::string title;
  std::optional<std::int32_t> count;  // sign: open or closed; magnitude: descendants
  std::optional<std::int32_t> level;  // greater than 0
  std::optional<std::uint32_t> flags;
  std::optional<AnnotationTarget> target;
  bool operator==(const OutlineRecord&) const = default;
};

// One entry of the outline tree. Trees may be as deep as the records are
// many: copying and destruction walk them without recursion.
struct OutlineNode {
  OutlineRecord record;
  std::vector<OutlineNode> children;

  OutlineNode() = default;
  explicit OutlineNode(OutlineRecord r);
  OutlineNode(const OutlineNode& o);
  OutlineNode(OutlineNode&&) noexcept = default;
  OutlineNode& operator=(const OutlineNode& o);
  OutlineNode& operator=(OutlineNode&& o) noexcept;
  ~OutlineNode();
};

namespace pdfmark {

// The outline tree of the OUT records in queue order: by levels when any
// record has one, otherwise by counts. Every record becomes exactly one
// node; depth is unlimited and costs no recursion.
std::vector<OutlineNode> build_outline_tree(std::span<const OutlineRecord> records);

}  // namespace pdfmark
}  // namespace vorn_graphics
