// sh, and patterns as paints: shading patterns become a small list made in
// device space, tiling patterns a cell recorded once per page in pattern
// space. The painting operators replay what the graphics state holds.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.h"
#include "graphics/carried_object.h"
#include "graphics/display_list.h"
#include "pdf_reader/carried_objects.h"
#include "pdf_reader/color_space.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/content/marked_content.h"
#include "pdf_reader/content/nested_content.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/stream_reader.h"
#include "pdf_reader/shading.h"

namespace vorn_pdf_reader {

using content::fail;
using vorn_graphics::DisplayElement;

namespace {
namespace pattern_painting {

std::string name_text(const Bytes& name) {
  return vorn_common::lossy_utf8(std::span<const std::uint8_t>(name.data(), name.size()));
}

// The slots of one side of the state.
struct PatternSide {
  DeviceColor PdfGraphicsState::*color;
  ColorSpaceRef PdfGraphicsState::*space;
  std::shared_ptr<const TilingPattern> PdfGraphicsState::*pattern;
  std::shared_ptr<const ShadingPatternDL> PdfGraphicsState::*shading;
  bool PdfGraphicsState::*none;
};

constexpr PatternSide kFill{&PdfGraphicsState::fill_color, &PdfGraphicsState::fill_space,
                            &PdfGraphicsState::fill_pattern, &PdfGraphicsState::fill_shading,
                            &PdfGraphicsState::fill_none};
constexpr PatternSide kStroke{&PdfGraphicsState::stroke_color, &PdfGraphicsState::stroke_space,
                              &PdfGraphicsState::stroke_pattern, &PdfGraphicsState::stroke_shading,
                              &PdfGraphicsState::stroke_none};

// The page's cache holds this for a pattern whose cell is being recorded,
// so that a cell that uses its own pattern is told apart, and nothing for
// a pattern found unusable, which paints nothing.
const std::shared_ptr<const TilingPattern>& cell_in_progress() {
  static const std::shared_ptr<const TilingPattern> marker = std::make_shared<const TilingPattern>();
  return marker;
}

// A tiling pattern's step: a finite number other than 0.
std::optional<double> usable_step(const PdfDict& dict, std::string_view key) {
  const auto step = dict.get_f64(key);
  if (!step || !std::isfinite(*step) || *step == 0) return std::nullopt;
  return step;
}

// The pattern's /Matrix, or the identity.
Matrix6 pattern_matrix(const ContentInterpreter& in, const PdfDict& dict) {
  const auto m = graphics_state::deref_num_array(in.resolver, dict, "Matrix");
  if (!m || m->size() < 6) return kIdentityMatrix;
  return {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
}

// The colour space object the side's named space stands for, from the
// resources in force; nothing when it cannot be found.
std::optional<PdfObj> named_space_object(const ContentInterpreter& in, std::string_view name) {
  const auto spaces = in.resolve_resource_subdict("ColorSpace");
  if (!spaces) return std::nullopt;
  const PdfObj* entry = spaces->get(name);
  if (!entry) return std::nullopt;
  return *entry;
}

// Everything the cell's run replaces in the interpreter, put back on every
// exit path; the state pushed first is what `Q` of the cell cannot reach.
// The cell is content of its own: a text object open around the use (its
// clip included) and an uncoloured glyph's colour rule stay outside it.
class CellScope {
 public:
  CellScope(ContentInterpreter& in, PdfDict resources)
      : in_(in),
        resources_(std::exchange(in.resources, std::move(resources))),
        color_space_index_(std::exchange(in.color_space_index, std::nullopt)),
        list_(std::exchange(in.display_list, DisplayList())),
        path_(std::exchange(in.path, PsPath())),
        current_point_(std::exchange(in.current_point, std::nullopt)),
        subpath_start_(std::exchange(in.subpath_start, std::nullopt)),
        marked_content_(std::exchange(in.marked_content, {})),
        soft_mask_scope_(std::exchange(in.soft_mask_scope, std::nullopt)),
        base_matrix_(std::exchange(in.pattern_base_matrix, kIdentityMatrix)),
        text_clip_(std::exchange(in.text_clip, std::nullopt)),
        in_text_object_(std::exchange(in.in_text_object, false)),
        skip_text_(std::exchange(in.skip_text, false)),
        ignore_color_ops_(std::exchange(in.ignore_color_ops, false)) {
    in.gstate_stack.push_back(in.gstate);
    depth_ = in.gstate_stack.size();
    ++in.cell_depth;
    PdfGraphicsState& gs = in.gstate;
    gs.ctm = kIdentityMatrix;
    gs.clip_paths.clear();
    gs.clip_count = 0;
    gs.pending_clip.reset();
    gs.last_clip_path.reset();
    gs.fill_pattern.reset();
    gs.stroke_pattern.reset();
    gs.fill_shading.reset();
    gs.stroke_shading.reset();
    gs.render_mode = 0;
  }

  // The cell's elements; the scope is closed by its destructor.
  DisplayList take() {
    in_.flush_soft_mask();
    return std::exchange(in_.display_list, DisplayList());
  }

  ~CellScope() {
    in_.resources = std::move(resources_);
    in_.color_space_index = std::move(color_space_index_);
    in_.display_list = std::move(list_);
    in_.path = std::move(path_);
    in_.current_point = current_point_;
    in_.subpath_start = subpath_start_;
    in_.marked_content = std::move(marked_content_);
    in_.soft_mask_scope = std::move(soft_mask_scope_);
    in_.pattern_base_matrix = base_matrix_;
    --in_.cell_depth;
    in_.text_clip = std::move(text_clip_);
    in_.in_text_object = in_text_object_;
    in_.skip_text = skip_text_;
    in_.ignore_color_ops = ignore_color_ops_;
    in_.gstate_stack.resize(std::min(in_.gstate_stack.size(), depth_));
    in_.gstate = std::move(in_.gstate_stack.back());
    in_.gstate_stack.pop_back();
  }

  CellScope(const CellScope&) = delete;
  CellScope& operator=(const CellScope&) = delete;

 private:
  ContentInterpreter& in_;
  PdfDict resources_;
  std::optional<ColorSpaceIndex> color_space_index_;
  DisplayList list_;
  PsPath path_;
  std::optional<std::pair<double, double>> current_point_;
  std::optional<std::pair<double, double>> subpath_start_;
  std::vector<MarkedContentFrame> marked_content_;
  std::optional<SoftMaskScope> soft_mask_scope_;
  Matrix6 base_matrix_;
  std::optional<PsPath> text_clip_;
  bool in_text_object_;
  bool skip_text_;
  bool ignore_color_ops_;
  std::size_t depth_ = 0;
};

// The record as painted here: the cached cell is in pattern space and
// its matrix is the pattern's own /Matrix, so that every use places it
// from the base matrix in force, also from a form with another matrix.
// The copy of the cell is paid for like the elements it holds, and not
// made once the page's budget is spent.
PdfResult<std::shared_ptr<const TilingPattern>> placed(ContentInterpreter& in, const TilingPattern& cached,
                                                       std::optional<PdfRef> ref) {
  if (!in.count_work(content::list_work(cached.cell))) return fail("page work limit reached");
  auto p = std::make_shared<TilingPattern>(cached);
  p->matrix = graphics_state::concat(cached.matrix, in.pattern_base_matrix);
  // One number for each pattern under each matrix; a pattern that is no
  // object of its own takes a number at each use.
  if (ref) {
    const auto [it, made] = in.tiling_pattern_ids.try_emplace(std::pair{std::pair{ref->num, ref->gen}, p->matrix},
                                                              in.next_tiling_pattern_id);
    if (made) ++in.next_tiling_pattern_id;
    p->pattern_id = it->second;
  } else {
    p->pattern_id = in.next_tiling_pattern_id++;
  }
  return p;
}

// The tiling pattern to paint with, or nothing for a pattern that paints
// nothing (one without usable steps, or whose cell uses the pattern
// itself, said once in a warning).
PdfResult<std::shared_ptr<const TilingPattern>> resolve_pattern(ContentInterpreter& in, const Bytes& name) {
  const auto patterns = in.resolve_resource_subdict("Pattern");
  if (!patterns) return fail("no Pattern resources");
  const PdfObj* entry = patterns->get(name.view());
  if (!entry) return fail("Pattern /" + name_text(name) + " not found");
  const auto ref = entry->as_ref();
  if (ref)
    if (const auto it = in.tiling_patterns.find({ref->num, ref->gen}); it != in.tiling_patterns.end()) {
      if (it->second == cell_in_progress()) it->second.reset();
      if (!it->second) return std::shared_ptr<const TilingPattern>();
      return placed(in, *it->second, ref);
    }
  const PdfObj entry_copy = *entry;
  auto target = in.resolver.deref(entry_copy);
  if (!target) return std::unexpected(std::move(target.error()));
  const PdfDict* dict = target->dict_or_stream_dict();
  if (!dict) return fail("Pattern is not a dict");
  if (const PdfObj* t = dict->get("PatternType"))
    if (const auto type = t->as_int(); type && *type != 1) return fail("Unsupported PatternType " + std::to_string(*type));
  if (in.nesting_depth >= ContentInterpreter::kMaxNestingDepth) return fail("pattern recursion limit");

  auto record = std::make_shared<TilingPattern>();
  record->paint_type = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(dict->get_int("PaintType").value_or(1), std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max()));
  if (const auto b = graphics_state::deref_num_array(in.resolver, *dict, "BBox"); b && b->size() >= 4)
    record->bbox = {(*b)[0], (*b)[1], (*b)[2], (*b)[3]};
  record->matrix = pattern_matrix(in, *dict);
  PdfDict resources = in.resources;
  if (const PdfObj* r = dict->get("Resources")) {
    auto res = in.resolver.deref(*r);
    if (!res) return std::unexpected(std::move(res.error()));
    if (const PdfDict* d = res->as_dict()) resources = *d;
  }
  auto content = stream_reader::open_object(in.resolver, entry_copy);
  if (!content) return std::unexpected(std::move(content.error()));

  const auto x_step = usable_step(*dict, "XStep");
  const auto y_step = usable_step(*dict, "YStep");
  if (!x_step || !y_step) {
    diagnostics::print_warning("tiling pattern /" + name_text(name) + " has no usable /" +
                               (x_step ? "YStep" : "XStep") + "; it paints nothing");
    if (ref) in.tiling_patterns[{ref->num, ref->gen}] = nullptr;
    return std::shared_ptr<const TilingPattern>();
  }
  record->x_step = *x_step;
  record->y_step = *y_step;

  if (ref) in.tiling_patterns[{ref->num, ref->gen}] = cell_in_progress();
  {
    CellScope scope(in, std::move(resources));
    {
      ContentInterpreter::NestedRun run(in);
      if (!run.ok()) {
        if (ref) in.tiling_patterns.erase({ref->num, ref->gen});
        return fail("pattern recursion limit");
      }
      // What the cell painted before an error stays in it.
      (void)in.interpret_source(**content);
    }
    record->cell = scope.take();
  }
  if (ref) {
    std::shared_ptr<const TilingPattern>& slot = in.tiling_patterns[{ref->num, ref->gen}];
    if (!slot) {
      // The cell used the pattern itself: tiles within tiles without end.
      diagnostics::print_warning("tiling pattern /" + name_text(name) + " uses itself in its cell; it paints nothing");
      return std::shared_ptr<const TilingPattern>();
    }
    slot = record;
  }
  return placed(in, *record, ref);
}

ContentResult extract_underlying_color(ContentInterpreter& in, const PatternSide& side) {
  const ColorSpaceRef& ref = in.gstate.*side.space;
  if (ref.kind != ColorSpaceRef::Kind::Named) return {};
  const auto object = named_space_object(in, ref.name);
  if (!object) return {};
  auto value = in.resolver.deref(*object);
  if (!value) return std::unexpected(std::move(value.error()));
  const PdfArray* a = value->as_array();
  if (!a || a->size() < 2 || !(*a)[0].as_name() || (*a)[0].as_name()->view() != "Pattern") return {};
  auto base = color_space::resolve_color_space_obj_depth((*a)[1], in.resolver, 0);
  if (!base) return std::unexpected(std::move(base.error()));
  const std::size_t n = base->num_components();
  if (n == 0 || in.operands.size() <= n) return {};
  std::vector<double> comps;
  comps.reserve(n);
  for (std::size_t i = in.operands.size() - 1 - n; i + 1 < in.operands.size(); ++i)
    comps.push_back(in.operands[i].number().value_or(0.0));
  in.gstate.*side.color = color_space::components_to_device_color_icc_with_intent(*base, comps, &in.icc_cache,
                                                                                    in.gstate.rendering_intent);
  return {};
}

// For a device that writes PDF: the shading's own element (the last one
// made, after the background fill it may have) becomes the content of a
// Group that carries the shading as the file holds it, painted under the
// state's CTM, with `alpha` and the state's blend mode. When it cannot
// cross, one warning says why.
void carry_shading(ContentInterpreter& in, const PdfObj& entry, const PdfDict& dict, const PdfGraphicsState& gs,
                   double alpha, const shading::ShadingBudget& budget, DisplayList& made) {
  if (!in.carry || made.empty() || budget.cut != shading::ShadingBudget::Cut::None) return;
  DisplayElement& last = made.elements.back();
  switch (last.kind()) {
    case DisplayElement::kImage:
    case DisplayElement::kAxialShading:
    case DisplayElement::kRadialShading:
    case DisplayElement::kMeshShading:
    case DisplayElement::kPatchShading: break;
    default: return;
  }
  std::string why;
  if (const PdfObj* cs = dict.get("ColorSpace"); cs && !color_space::resolve_color_space_obj_depth(*cs, in.resolver, 0))
    why = "its colour space cannot be read";
  const CarryStore::Verdict v = carried_objects::verdict(in.resolver, entry, carried_objects::Role::Any, *in.carry,
                                                         why.empty() ? nullptr : &why);
  if (!v.graph) {
    carried_objects::tell(*in.carry, "a shading is written as it is sampled, not as its file describes it",
                          v.why_not);
    return;
  }
  auto paint = std::make_shared<vorn_graphics::CarriedPaint>();
  paint->object = v.graph;
  paint->matrix = gs.ctm;
  paint->alpha = alpha;
  paint->blend_mode = gs.blend_mode;
  paint->rendering_intent = graphics_state::paint_intent_of(gs.rendering_intent);
  paint->overprint = gs.fill_overprint;
  paint->kind = vorn_graphics::CarriedKind::Shading;
  DisplayElement::Group g;
  g.params.bbox = kWholePageBox;
  g.params.carried = std::move(paint);
  g.content.push(std::move(last));
  made.elements.pop_back();
  made.push(std::move(g));
}

// A mesh cut to what the page could still hold ends the page.
void spend_for_cut(ContentInterpreter& in, const shading::ShadingBudget& budget) {
  if (budget.cut == shading::ShadingBudget::Cut::Elements) in.spend_element_budget();
  else if (budget.cut == shading::ShadingBudget::Cut::Bytes) in.spend_list_byte_budget();
}

PdfResult<DisplayList> resolve_shading_pattern(ContentInterpreter& in, const PdfDict& pattern) {
  const PdfObj* entry = pattern.get("Shading");
  if (!entry) return fail("shading pattern missing /Shading");
  auto target = in.resolver.deref(*entry);
  if (!target) return std::unexpected(std::move(target.error()));
  const PdfDict* dict = target->dict_or_stream_dict();
  if (!dict) return fail("Shading is not a dict");
  // The state the shading is made under: the pattern's matrix in device
  // space, no overprint; the interpreter's own state is not touched.
  PdfGraphicsState gs = in.gstate;
  gs.ctm = graphics_state::concat(pattern_matrix(in, pattern), in.pattern_base_matrix);
  gs.fill_overprint = false;
  gs.stroke_overprint = false;
  DisplayList list;
  shading::ShadingBudget budget{in.work_left(), in.elements_left(), in.element_bytes_left()};
  const auto made =
      shading::handle_shading(*entry, *dict, gs, in.resolver, list, in.icc_cache, &budget, &in.shadings);
  (void)in.count_work(content::sampling_work(list) + content::list_work(list));
  spend_for_cut(in, budget);
  if (!made) return std::unexpected(std::move(made.error()));
  // The fill that paints the pattern brings its alpha.
  carry_shading(in, *entry, *dict, gs, 1.0, budget, list);
  return list;
}

ContentResult select_pattern(ContentInterpreter& in, const PatternSide& side) {
  if (in.operands.empty() || !in.operands.back().name()) return fail("pattern: expected name");
  const Bytes name = *in.operands.back().name();
  if (auto ok = extract_underlying_color(in, side); !ok) return ok;
  const auto patterns = in.resolve_resource_subdict("Pattern");
  if (!patterns) return fail("no Pattern resources");
  const PdfObj* entry = patterns->get(name.view());
  if (!entry) return fail("Pattern /" + name_text(name) + " not found");
  auto target = in.resolver.deref(*entry);
  if (!target) return std::unexpected(std::move(target.error()));
  const PdfDict* dict = target->dict_or_stream_dict();
  if (!dict) return fail("Pattern is not a dict");
  const PdfObj* type = dict->get("PatternType");
  const auto type_int = type ? type->as_int() : std::nullopt;
  if (type_int && static_cast<std::uint32_t>(*type_int) == 2) {
    auto list = resolve_shading_pattern(in, *dict);
    if (!list) return std::unexpected(std::move(list.error()));
    (in.gstate.*side.pattern).reset();
    in.gstate.*side.shading = std::make_shared<const ShadingPatternDL>(ShadingPatternDL{std::move(*list)});
    in.gstate.*side.none = false;
    return {};
  }
  auto tiling = resolve_pattern(in, name);
  if (!tiling) return std::unexpected(std::move(tiling.error()));
  (in.gstate.*side.shading).reset();
  // A pattern that paints nothing leaves the side painting nothing, not
  // in the colour it had.
  in.gstate.*side.none = !*tiling;
  in.gstate.*side.pattern = std::move(*tiling);
  return {};
}

ContentResult fill(ContentInterpreter& in, Lexer&) { return select_pattern(in, kFill); }
ContentResult stroke(ContentInterpreter& in, Lexer&) { return select_pattern(in, kStroke); }

ContentResult op_sh(ContentInterpreter& in, Lexer&) {
  if (in.operands.empty() || !in.operands.back().name()) return fail("sh: expected name");
  const Bytes name = *in.operands.back().name();
  const auto shadings = in.resolve_resource_subdict("Shading");
  if (!shadings) return fail("no Shading resources");
  const PdfObj* found = shadings->get(name.view());
  if (!found) return fail("Shading /" + name_text(name) + " not found");
  const PdfObj entry = *found;
  auto target = in.resolver.deref(entry);
  if (!target) return std::unexpected(std::move(target.error()));
  const PdfDict* dict = target->dict_or_stream_dict();
  if (!dict) return fail("Shading is not a dict");
  // Made aside, then counted against the page's budget like every element.
  DisplayList made;
  shading::ShadingBudget budget{in.work_left(), in.elements_left(), in.element_bytes_left()};
  const auto result =
      shading::handle_shading(entry, *dict, in.gstate, in.resolver, made, in.icc_cache, &budget, &in.shadings);
  (void)in.count_work(content::sampling_work(made));
  if (result) carry_shading(in, entry, *dict, in.gstate, in.gstate.fill_alpha, budget, made);
  in.push_elements(std::move(made));
  spend_for_cut(in, budget);
  return result;
}

}  // namespace pattern_painting
}  // namespace

namespace content_ops {

void register_pattern_operators(ContentOperatorTable& t) {
  t.set(ContentOp::sh, pattern_painting::op_sh);
  t.pattern_fill = pattern_painting::fill;
  t.pattern_stroke = pattern_painting::stroke;
}

}  // namespace content_ops
}  // namespace vorn_pdf_reader
