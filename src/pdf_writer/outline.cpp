/*
 * Writes the outline tree and encodes the destinations and actions its items carry.
 * write_outline_tree takes the root's number, lets emit_children write the items below it, and
 * stores the root last, when the first and last item are known. emit_children keeps a stack of
 * sibling lists and calls write_item for a node once its children are done. Page numbers are
 * resolved through page_ref, and a page that does not exist yields no destination.
 */
#include "pdf_writer/outline.h"

#include <type_traits>
#include <variant>

#include "graphics/pdfmark_action.h"
#include "graphics/pdfmark_outline.h"
#include "pdf_writer/mark_objects.h"
#include "pdf_writer/metadata.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer::outline {

namespace {

using vorn_graphics::OutlineNode;

namespace outline_items {

// Null keeps the operand's position in the array; for XYZ it tells the reader to leave that
// setting as it is.
PdfObj opt(const std::optional<double>& v) { return v ? PdfObj::real(*v) : PdfObj::null(); }

// One sibling list being written: its numbers were all taken on entry;
// `next` is the node whose subtree is being written.
struct OutlineFrame {
  // Borrowed from the caller's tree, which has to stay unchanged until the list is finished.
  std::span<const OutlineNode> nodes;
  std::uint32_t parent = 0;
  // Runs parallel to `nodes`: ids[i] is the object number of nodes[i].
  std::vector<std::uint32_t> ids;
  std::size_t next = 0;
  std::uint64_t total = 0;  // the finished nodes with all their descendants
};

// Taking the numbers of a whole list at once lets an item name its Next sibling before that
// sibling is written.
OutlineFrame frame(PdfWriter& writer, std::span<const OutlineNode> nodes, std::uint32_t parent) {
  OutlineFrame f;
  f.nodes = nodes;
  f.parent = parent;
  f.ids.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) f.ids.push_back(writer.alloc_id());
  return f;
}

// The item dictionary of f.nodes[f.next]; `kids` are its children's
// numbers and `below` the count of all its descendants.
void write_item(PdfWriter& writer, const OutlineFrame& f, std::span<const std::uint32_t> kids, std::uint64_t below,
                std::span<const std::uint32_t> page_refs, MarkObjects* objects) {
  const std::size_t i = f.next;
  const vorn_graphics::OutlineRecord& r = f.nodes[i].record;
  PdfDictEntries d;
  push_entry(d, "Title", metadata::text_string(r.title));
  push_entry(d, "Parent", PdfObj::ref(f.parent));
  // The first item has no Prev and the last no Next; a single item has neither.
  if (i > 0) push_entry(d, "Prev", PdfObj::ref(f.ids[i - 1]));
  if (i + 1 < f.ids.size()) push_entry(d, "Next", PdfObj::ref(f.ids[i + 1]));
  if (!kids.empty()) {
    push_entry(d, "First", PdfObj::ref(kids.front()));
    push_entry(d, "Last", PdfObj::ref(kids.back()));
  }
  if (below != 0) {
    const auto t = static_cast<std::int64_t>(below);
    // Only the sign comes from the record, the amount from the tree. With five descendants a
    // record count of 2 gives 5, while -2, 0 or no count gives -5, which marks the item as closed.
    push_entry(d, "Count", PdfObj::integer(r.count && *r.count > 0 ? t : -t));
  }
  if (r.target) {
    // A target that cannot be resolved costs the item only its Dest or A entry; the item is still
    // written, so its siblings' links hold.
    std::visit(
        [&](const auto& t) {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, vorn_graphics::AnnotationTarget::Page>) {
            if (const auto page = page_ref(page_refs, t.page)) push_entry(d, "Dest", page_view_dest_array(*page, t.view));
          } else if constexpr (std::is_same_v<T, vorn_graphics::AnnotationTarget::Dest>) {
            push_entry(d, "Dest", PdfObj::string(t.name));
          } else {
            if (auto a = encode_action(t.action, page_refs, objects, "OUT")) push_entry(d, "A", std::move(*a));
          }
        },
        r.target->v);
  }
  if (r.color)
    push_entry(d, "C", PdfObj::array({PdfObj::real((*r.color)[0]), PdfObj::real((*r.color)[1]),
                                      PdfObj::real((*r.color)[2])}));
  if (r.flags) push_entry(d, "F", PdfObj::integer(*r.flags));
  // The number was taken in frame(); this fills it in.
  writer.set_object(f.ids[i], PdfObj::dict(std::move(d)));
}

}  // namespace outline_items
}  // namespace

std::optional<std::uint32_t> page_ref(std::span<const std::uint32_t> page_refs, std::int64_t page) {
  // Rejecting values below 1 first makes the unsigned comparison valid. With three pages, 3 gives
  // page_refs[2], while 0 and 4 give nothing.
  if (page < 1 || static_cast<std::uint64_t>(page) > page_refs.size()) return std::nullopt;
  return page_refs[static_cast<std::size_t>(page - 1)];
}

// A work list replaces recursion, so depth costs heap and not call stack. Each list adds its
// length once: one node with two children, one of which has a child, gives 1 + 2 + 1 = 4.
std::uint64_t total_visible_descendants(std::span<const OutlineNode> nodes) {
  std::uint64_t n = 0;
  std::vector<std::span<const OutlineNode>> work{nodes};
  while (!work.empty()) {
    const auto list = work.back();
    work.pop_back();
    n += list.size();
    for (const OutlineNode& c : list)
      if (!c.children.empty()) work.emplace_back(c.children);
  }
  return n;
}

std::vector<std::uint32_t> emit_children(PdfWriter& writer, std::span<const OutlineNode> nodes, std::uint32_t parent,
                                         std::span<const std::uint32_t> page_refs, MarkObjects* objects) {
  // Every list takes its numbers before its first subtree is written, and
  // a node is stored once its children are: the numbering of the recursive
  // description, one frame per open list instead of one call.
  std::vector<outline_items::OutlineFrame> stack;
  // For A with children A1 and A2, followed by B, numbers are taken in the order A, B, A1, A2, and
  // the dictionaries are stored in the order A1, A2, A, B.
  stack.push_back(outline_items::frame(writer, nodes, parent));
  while (true) {
    outline_items::OutlineFrame& f = stack.back();
    // The list is finished. An empty list at the start also ends here and returns no numbers.
    if (f.next == f.nodes.size()) {
      // Moved out before the pop destroys the frame; its numbers and total are still needed for
      // the parent's item.
      outline_items::OutlineFrame done = std::move(f);
      stack.pop_back();
      if (stack.empty()) return std::move(done.ids);
      outline_items::OutlineFrame& up = stack.back();
      outline_items::write_item(writer, up, done.ids, done.total, page_refs, objects);
      // The parent's node counts itself and all that lies below it: three childless children give
      // a total of 3 there, so 4 is added here.
      up.total += 1 + done.total;
      ++up.next;
      continue;
    }
    const OutlineNode& n = f.nodes[f.next];
    if (!n.children.empty()) {
      // Copied first because the push may move the frames and leave `f` dangling. `n` refers to
      // the caller's tree and is not affected.
      const std::uint32_t own = f.ids[f.next];
      stack.push_back(outline_items::frame(writer, n.children, own));  // f is not used after this
      continue;
    }
    outline_items::write_item(writer, f, {}, 0, page_refs, objects);
    f.total += 1;
    ++f.next;
  }
}

std::optional<std::uint32_t> write_outline_tree(PdfWriter& writer, std::span<const OutlineNode> nodes,
                                                std::span<const std::uint32_t> page_refs, MarkObjects* objects) {
  if (nodes.empty()) return std::nullopt;
  // Taken before the children are written, since the top items name it as their Parent. The
  // dictionary follows last, because First and Last need the items' numbers.
  const std::uint32_t root = writer.alloc_id();
  const std::uint64_t total = total_visible_descendants(nodes);
  const std::vector<std::uint32_t> top = emit_children(writer, nodes, root, page_refs, objects);
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Outlines"));
  push_entry(d, "First", PdfObj::ref(top.front()));
  push_entry(d, "Last", PdfObj::ref(top.back()));
  push_entry(d, "Count", PdfObj::integer(static_cast<std::int64_t>(total)));
  writer.set_object(root, PdfObj::dict(std::move(d)));
  return root;
}

PdfObj page_view_dest_array(std::uint32_t page, const vorn_graphics::ViewSpec& view) {
  return dest_array(PdfObj::ref(page), view);
}

PdfObj dest_array(PdfObj page, const vorn_graphics::ViewSpec& view) {
  using V = vorn_graphics::ViewSpec;
  std::vector<PdfObj> a;
  a.push_back(std::move(page));
  // The view decides the number of operands after its name, and the last branch takes FitBV, the
  // one kind not tested for by name.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, V::XYZ>) {
          a.push_back(PdfObj::name("XYZ"));
          a.push_back(outline_items::opt(v.left));
          a.push_back(outline_items::opt(v.top));
          a.push_back(outline_items::opt(v.zoom));
        } else if constexpr (std::is_same_v<T, V::Fit>) {
          a.push_back(PdfObj::name("Fit"));
        } else if constexpr (std::is_same_v<T, V::FitH>) {
          a.push_back(PdfObj::name("FitH"));
          a.push_back(outline_items::opt(v.top));
        } else if constexpr (std::is_same_v<T, V::FitV>) {
          a.push_back(PdfObj::name("FitV"));
          a.push_back(outline_items::opt(v.left));
        } else if constexpr (std::is_same_v<T, V::FitR>) {
          a.push_back(PdfObj::name("FitR"));
          // These four are plain numbers, not optional ones, so no null can occur here; left,
          // bottom, right, top is the order FitR requires.
          for (const double x : {v.left, v.bottom, v.right, v.top}) a.push_back(PdfObj::real(x));
        } else if constexpr (std::is_same_v<T, V::FitB>) {
          a.push_back(PdfObj::name("FitB"));
        } else if constexpr (std::is_same_v<T, V::FitBH>) {
          a.push_back(PdfObj::name("FitBH"));
          a.push_back(outline_items::opt(v.top));
        } else {
          a.push_back(PdfObj::name("FitBV"));
          a.push_back(outline_items::opt(v.left));
        }
      },
      view.v);
  return PdfObj::array(std::move(a));
}

std::optional<PdfObj> encode_action(const vorn_graphics::OutlineAction& action,
                                    std::span<const std::uint32_t> page_refs, MarkObjects* objects,
                                    std::string_view kind) {
  using A = vorn_graphics::OutlineAction;
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Action"));
  // The visitor cannot return from the enclosing function, so it clears this flag when a GoTo has
  // no page, and the half-built dictionary is discarded at the end.
  bool ok = true;
  // Without the document's objects the references have nothing to name.
  MarkObjects alone(nullptr, nullptr, {}, 0);
  MarkObjects& values = objects ? *objects : alone;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::URI>) {
          push_entry(d, "S", PdfObj::name("URI"));
          push_entry(d, "URI", PdfObj::string(a.uri));
        } else if constexpr (std::is_same_v<T, A::GoTo>) {
          push_entry(d, "S", PdfObj::name("GoTo"));
          if (const auto* named = std::get_if<vorn_graphics::GoToDest::Named>(&a.dest.v)) {
            // A named destination is not looked up here; it is written even if no such name was
            // defined.
            push_entry(d, "D", PdfObj::string(named->name));
          } else {
            const auto& e = std::get<vorn_graphics::GoToDest::Explicit>(a.dest.v);
            if (const auto page = page_ref(page_refs, e.page))
              push_entry(d, "D", page_view_dest_array(*page, e.view));
            else
              ok = false;
          }
        } else if constexpr (std::is_same_v<T, A::JavaScript>) {
          push_entry(d, "S", PdfObj::name("JavaScript"));
          push_entry(d, "JS", metadata::text_string(a.script));
        } else if constexpr (std::is_same_v<T, A::Named>) {
          push_entry(d, "S", PdfObj::name("Named"));
          push_entry(d, "N", PdfObj::name(a.name));
        } else if constexpr (std::is_same_v<T, A::Launch> || std::is_same_v<T, A::GoToR>) {
          constexpr bool remote = std::is_same_v<T, A::GoToR>;
          push_entry(d, "S", PdfObj::name(remote ? "GoToR" : "Launch"));
          push_entry(d, "F", values.value(a.file, kind));
          if constexpr (remote) {
            // A page of another file is its index there, from 0.
            if (const auto* named = std::get_if<vorn_graphics::GoToDest::Named>(&a.dest.v)) {
              push_entry(d, "D", PdfObj::string(named->name));
            } else {
              const auto& e = std::get<vorn_graphics::GoToDest::Explicit>(a.dest.v);
              // Page 5 becomes index 4. page_refs is not consulted, as it lists this document's
              // pages only. Widening before the subtraction keeps a narrower page type from
              // overflowing.
              push_entry(d, "D", dest_array(PdfObj::integer(std::int64_t{e.page} - 1), e.view));
            }
          }
          if (a.new_window) push_entry(d, "NewWindow", PdfObj::boolean(*a.new_window));
        } else {
          // Any other action keeps its own kind as the S name, and its entries are added after
          // Type and S.
          push_entry(d, "S", PdfObj::name(a.kind));
          values.append_entries(d, a.entries, kind);
        }
      },
      action.v);
  if (!ok) return std::nullopt;
  return PdfObj::dict(std::move(d));
}

}  // namespace vorn_pdf_writer::outline
