#pragma once
// The page content interpreter: one per page, it runs the page's content
// streams (and the nested ones they call) into a display list. It never
// calls a device, and everything it caches dies with it.
//
// Speed: operands sit on one reused stack, keywords go through a table
// built once, `q` copies a state whose large parts are shared, and every
// colour space is resolved once per page. Faults: `q` nests at most
// kMaxGstateDepth deep, each nested run sets a floor below which `Q` does
// not pop, and a per-page work budget ends any page that would otherwise
// keep the renderer busy without end.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "graphics/element_list.h"
#include "graphics/list_holding.h"
#include "graphics/shared_types.h"
#include "pdf_reader/bytes.h"
#include "pdf_reader/color_space_ref.h"
#include "pdf_reader/content/graphics_state.h"
#include "pdf_reader/content/operators.h"
#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"
#include "pdf_reader/shading.h"

namespace vorn_graphics {
class IccCache;
struct OcgVisibility;
}  // namespace vorn_graphics

namespace vorn_pdf_reader {

class ByteSource;
struct CarryStore;
class ColorSpaceCache;
struct ContentCaches;
struct ImageCache;
struct ResolvedColorSpace;
class ContentWindow;
struct MarkedContentFrame;
class PdfDocument;
class Resolver;
struct Lexer;
struct PdfFont;
struct PdfFunction;
using PdfFontRef = std::shared_ptr<const PdfFont>;
class GlyphCache;
struct TextFont;
struct TextFontStore;
enum class GlyphText : std::uint8_t;

namespace font {
struct Type3PdfFont;

// A key of the page's font cache: a font resource name, the object
// number of an indirect font reference, or the content of a font
// dictionary written directly (objects::content_key), which has no number
// and whose name, where it has one, other resources may give another font.
// The kinds never compare equal, so a four-byte name cannot stand for
// another font's object.
struct FontCacheKey {
  struct Direct {
    std::string content;
    auto operator<=>(const Direct&) const = default;
  };
  std::variant<std::string, std::uint32_t, Direct> key;
  static FontCacheKey resource(const ::vorn_pdf_reader::Bytes& name);
  static FontCacheKey object(std::uint32_t num);
  static FontCacheKey direct(const PdfObj& font);
  auto operator<=>(const FontCacheKey&) const = default;
};

}  // namespace font

using FontCache = std::map<font::FontCacheKey, PdfFontRef>;
// What the pages of one document share of their text: the fonts resolved
// from indirect references, by object number, and their glyph outlines, so
// that a font is resolved and a glyph drawn once for the document and every
// show of the glyph names the same outline.
struct KeptFonts {
  std::map<std::uint32_t, PdfFontRef> fonts;
  std::shared_ptr<GlyphCache> glyphs;
};
// Tiling patterns by object number and generation, made once for the page.
using TilingPatternCache = std::map<std::pair<std::uint32_t, std::uint16_t>, std::shared_ptr<const TilingPattern>>;

// The text state one string is shown with, read once at its start.
struct TextRun {
  double size = 0;
  double tc = 0;
  double tw = 0;
  double rise = 0;
  double th = 1;
  std::int32_t mode = 0;
};

// One content-stream operand; alternatives in tag order.
struct Operand {
  enum Kind : std::uint8_t { kInt = 0, kReal, kName, kString, kArray, kDict, kBool };
  using Variant = std::variant<std::int64_t, double, Bytes, Bytes, PdfArray, PdfDict, bool>;
  Variant v;

  std::size_t kind() const noexcept { return v.index(); }
  std::optional<double> number() const noexcept {
    if (const auto* i = std::get_if<kInt>(&v)) return static_cast<double>(*i);
    if (const auto* r = std::get_if<kReal>(&v)) return *r;
    return std::nullopt;
  }
  const Bytes* name() const noexcept { return std::get_if<kName>(&v); }
  const Bytes* string() const noexcept { return std::get_if<kString>(&v); }
  const PdfArray* array() const noexcept { return std::get_if<kArray>(&v); }
  const PdfDict* dict() const noexcept { return std::get_if<kDict>(&v); }
};

struct SoftMaskScope {
  std::shared_ptr<const SoftMask> mask;
  // Where the content painted under the mask begins in the display list.
  std::size_t start = 0;
};

using ContentResult = PdfResult<void>;

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// Colour spaces by their name in one set of resources.
using ColorSpaceIndex = std::unordered_map<std::string, PdfResult<std::shared_ptr<const ResolvedColorSpace>>,
                                           NameHash, std::equal_to<>>;

class ContentInterpreter {
 public:
  static constexpr std::uint32_t kMaxNestingDepth = 20;
  // Deeper `q` are only counted, and their `Q` only uncounted.
  static constexpr std::size_t kMaxGstateDepth = 4096;
  // Operands beyond any operator's need: the oldest half is dropped, so
  // that a stream of operands without operators cannot take all memory.
  static constexpr std::size_t kMaxOperands = 8192;
  // Units of work in one page: one an operator, eight an element emitted,
  // one a path segment emitted or copied. It bounds the time and the
  // memory a page can take (about a gigabyte at most).
  static constexpr std::uint64_t kDefaultWorkBudget = 20'000'000;
  static constexpr std::uint64_t kElementWork = 8;
  // A nested run (form, pattern cell, mask group, glyph procedure) pays
  // this, and one unit per kContentBytesPerWork bytes of its content, so
  // that content calling content many times over ends quickly.
  static constexpr std::uint64_t kNestedRunWork = 256;
  static constexpr std::uint64_t kContentBytesPerWork = 64;
  // What the display list of one page may hold, as vorn_graphics::held_by
  // counts it with the samples of its images (each buffer once), so that the list the renderer is handed stays bounded however
  // little each operator costs: bytes (vorn_graphics::kPageListByteBudget),
  // which maps and plots of millions of paths fit in. The count of elements
  // (a mesh's triangles and patches count as elements) is not limited on a
  // page; a caller may set a limit.
  static constexpr std::uint64_t kDefaultElementBudget = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::uint64_t kDefaultListByteBudget = vorn_graphics::kPageListByteBudget;

  ContentInterpreter(const Resolver& resolver, PdfDict resources, const Matrix6& page_matrix,
                     const PdfDocument& document, bool apply_overprint,
                     const std::unordered_set<std::uint32_t>& ocg_off);
  ContentInterpreter(const Resolver& resolver, PdfDict resources, const Matrix6& page_matrix,
                     const vorn_graphics::IccCache& icc, bool apply_overprint,
                     const std::unordered_set<std::uint32_t>& ocg_off);

  ~ContentInterpreter();
  ContentInterpreter(const ContentInterpreter&) = delete;
  ContentInterpreter& operator=(const ContentInterpreter&) = delete;

  // ---- the loop ----
  // Runs one decoded content stream; the caller's operands are set aside
  // for the run and given back. Fails only on a broken array or inline
  // image; operator failures are dropped.
  [[nodiscard]] ContentResult interpret_stream(std::span<const std::uint8_t> bytes);
  // The same for content read piece by piece from a source (the page's
  // content streams through their filters): memory stays what the tokens
  // need, and the decoded bytes count against the work budget, so that
  // the source is read no further once the budget is spent.
  [[nodiscard]] ContentResult interpret_source(ByteSource& source);
  // While a run reads from a source: keeps the bytes from `from` on,
  // appends more, and sets the lexer back to `from`. False, with the lexer
  // at its place, when no more can be had (the end of the source, a spent
  // budget, a token that fills the window, or a run over bytes in memory).
  bool read_more(Lexer& lx, std::size_t from);
  // Whether the run in progress reads its content piece by piece.
  bool reads_source() const noexcept { return window_ != nullptr; }
  // Ends the run in progress: no more of its source is read, and the lexer
  // stands at the end of what was.
  void end_source(Lexer& lx) noexcept;
  // Pops what unbalanced `q` left, re-emitting the clip where it changed.
  void unwind_gstate_stack();
  // The finished list: the open soft-mask scope and optional-content
  // frames are closed first.
  DisplayList into_display_list() &&;
  // The document's fonts and outlines for this page to use and add to
  // (text_ops.cpp); kept_fonts() gives them back, or nothing when they
  // have grown past what a document keeps.
  void use_kept_fonts(std::shared_ptr<KeptFonts> kept);
  std::shared_ptr<KeptFonts> kept_fonts();

  // ---- helpers of every operator ----
  [[nodiscard]] PdfResult<double> pop_number() const;
  // The top n operands, deepest first, as numbers; nothing is removed.
  [[nodiscard]] ContentResult get_numbers(std::size_t n, double* out) const;
  [[nodiscard]] static PdfResult<PdfArray> parse_inline_array(Lexer& lx);
  // The named subdictionary of the resources in force, borrowed: from the
  // resources where it is written in them, from the page's resolved objects
  // where they refer to it, so that an operator run for every shape copies
  // nothing. A pointer into the resources lasts only until they change, as
  // a nested run changes them: what is needed across one is copied first.
  const PdfDict* resolve_resource_subdict(std::string_view key) const;
  // What a value refers to, borrowed from the page's resolved objects
  // (resolved once for the page), or the value itself when it refers to
  // nothing.
  [[nodiscard]] PdfResult<const PdfObj*> borrowed_object(const PdfObj& value) const;
  void restore_clip_from_stack();
  // Every element the interpreter makes goes through one of these pushes:
  // it is counted against the page's work budget and what it holds against
  // the element and byte budgets. `counted` is what of it is held already
  // (a list of elements pushed before, now wrapped). An element that would
  // pass either budget spends it and is dropped, unless it wraps elements
  // held already.
  //
  // One kind of element (DisplayElement::Fill, ::Group, ...): the element
  // is made from the kind in page_elements.cpp, which instantiates this for
  // every kind, so that a source that only builds elements never
  // instantiates the element variant's move and destroy code. Only the
  // rvalue forms are made.
  template <class Kind>
    requires(!std::is_lvalue_reference_v<Kind>)
  void push_kind(Kind&& kind, const vorn_graphics::Holding& counted = {});
  // push_kind for the kinds that hold exactly these records, and for an
  // InitClip: a source that makes only such elements need not see the
  // element variant.
  void push_records(vorn_graphics::FillParams&& params, PsPath&& path);
  void push_records(vorn_graphics::StrokeParams&& params, PsPath&& path);
  void push_records(vorn_graphics::ClipParams&& params, vorn_graphics::SharedPath path);
  void push_init_clip();
  // Each element of a list made aside (an image's, a shading's, the clips
  // a soft mask leaves), handed over in order, each as push_kind does.
  void push_elements(DisplayList&& list);
  // The elements of the list being made.
  std::size_t element_count() const noexcept;
  // The clip recorded by W / W*, after the painting operator's elements.
  void apply_pending_clip();
  // Appends a clip to the state and the display list.
  void add_clip(PsPath path, FillRule rule);
  // ---- graphics-state parameters, forms, groups, soft masks, layers ----
  // `gs`: the keys of the named ExtGState in their fixed order.
  ContentResult apply_ext_gstate();
  // Do of a /Form: an ordinary form, or a transparency group appended as
  // one Group element.
  [[nodiscard]] ContentResult handle_form_xobject(const PdfObj& entry, const PdfDict& dict);
  // Clips to a user-space rectangle through the CTM.
  void push_bbox_clip(double x0, double y0, double x1, double y1);
  // A user-space box in device space; no box covers any page.
  vorn_graphics::Rect4 compute_device_bbox(const std::optional<vorn_graphics::Rect4>& box) const;
  // The box of the clip in force, when it encloses anything.
  std::optional<vorn_graphics::Rect4> current_clip_bbox() const;
  // Runs an /SMask's group into its mask list; nothing is changed on failure.
  [[nodiscard]] PdfResult<SoftMask> resolve_soft_mask(const PdfDict& smask);
  // Closes the open soft-mask scope into a SoftMasked element (or leaves
  // its content unmasked where the mask cannot matter).
  void flush_soft_mask();
  vorn_graphics::OcgVisibility build_visibility(const PdfObj& oc);
  // Hidden under the document's default configuration.
  bool is_ocg_off(const PdfObj& oc) const;
  bool is_ocmd_off(const PdfDict& ocmd) const;
  void resolve_current_font(const Bytes& name);
  // Makes the font of an ExtGState /Font entry current, as a font resource
  // of Tf is made current.
  void select_ext_gstate_font(const PdfObj& font);
  // Makes the font of `entry` (a font as written, or none) current, cached
  // under `key` and, given by reference, under its object: a font that
  // cannot be had is stood in for as the text shown needs (told once,
  // under `shown`), by the built-in fallback where nothing else can.
  void select_font(const PdfObj* entry, const font::FontCacheKey& key, const Bytes& name, const std::string& shown);
  // The text font of a font object just resolved, when text goes out as
  // text (the warning for a font that cannot cross is printed once).
  void note_text_font(const Bytes& name, const PdfObj& entry, std::optional<PdfRef> ref, const PdfFontRef& font);
  // The text font of the font in use; none when its text stays outlines.
  const TextFont* text_font_for(const PdfFontRef& font) const;
  // How a glyph of the text font painted in `mode` goes out as text.
  GlyphText glyph_text(const TextFont* text, std::int32_t mode) const;
  // The glyph's Text record, and whether its outline is then left to it.
  void push_text(const TextFont& text, GlyphText how, std::string codes, const Matrix6& glyph, std::int32_t mode);

  // ---- text ----
  // Draws the bytes with the current font and advances the text matrix.
  void show_text(std::span<const std::uint8_t> bytes);
  void render_unicode_glyph(std::uint8_t byte, const Matrix6& fm, const TextRun& run);
  // `text_cid` is the CID the shown code stands for when the glyph drawn
  // is another's.
  void render_cid_glyph(const PdfFontRef& font, std::uint32_t cid, const Matrix6& fm, const TextRun& run,
                        double word_spacing, std::optional<std::uint32_t> text_cid = std::nullopt);
  // The glyph's outline through g (glyph space to device space) painted
  // and/or added to the text clip by mode; its fill and stroke are made
  // beside the paths' (path_ops.cpp). The fill names the glyph, g's
  // linear part and the glyph-space units of the font's em, so that a
  // device may paint it from a mask it keeps.
  void emit_text_glyph(const std::shared_ptr<const PsPath>& glyph, const Matrix6& g, double units_per_em,
                       std::int32_t mode);
  void emit_text_fill(PsPath outline, const std::shared_ptr<const PsPath>& glyph, const Matrix6& g,
                      double units_per_em);
  void emit_text_stroke(PsPath outline);
  // Runs a Type 3 glyph's procedure with the font's resources over the
  // page's, its elements joining the list (nested_content.cpp).
  void run_type3_glyph(const PdfDict& glyph_resources, std::span<const std::uint8_t> proc, const Matrix6& g);
  // Tlm := [1 0 0 1 tx ty] x Tlm, Tm := Tlm; the window test of Td and Tm.
  void move_text_line(double tx, double ty, bool test_window);
  GlyphCache& glyph_cache();
  [[nodiscard]] PdfResult<std::shared_ptr<const ResolvedColorSpace>> resolve_cs_cached(const ColorSpaceRef& ref);

  // ---- painting ----
  void emit_fill(PsPath path, FillRule rule);
  void emit_stroke(PsPath path);
  void emit_fill_stroke(PsPath path, FillRule rule);

  // ---- operators with methods of their own ----
  ContentResult op_cm();
  ContentResult op_re();
  ContentResult op_ri();
  ContentResult op_big_g();
  ContentResult op_big_k();
  ContentResult op_big_cs();
  ContentResult op_small_g();
  ContentResult op_small_k();
  ContentResult op_small_rg();
  ContentResult op_small_cs();
  ContentResult op_d();
  ContentResult op_do();
  ContentResult op_tf();
  ContentResult op_td();
  ContentResult op_big_td();
  ContentResult op_tm();
  ContentResult op_t_star();
  ContentResult op_tj();
  ContentResult op_big_tj();

  // ---- annotations ----
  // Draws one annotation of the page from its normal appearance, or from
  // an appearance made from its geometry; hidden ones draw nothing. The
  // interpreter's state is the same afterwards; only the list grows.
  [[nodiscard]] ContentResult render_annotation(std::uint32_t num, std::uint16_t gen);

  // ---- nested content ----
  // Set up by forms, patterns, soft masks, appearances and Type 3 glyphs
  // around their run: the nesting depth, a floor for `Q`, and a fresh count
  // of `q` beyond the cap. Check `ok()` before running: nesting too deep or
  // a spent budget refuse the content.
  class NestedRun {
   public:
    // The run is paid for before it starts: what setting it up and
    // decoding its content cost, beyond its operators.
    explicit NestedRun(ContentInterpreter& in, std::size_t content_bytes = 0);
    ~NestedRun();
    NestedRun(const NestedRun&) = delete;
    NestedRun& operator=(const NestedRun&) = delete;
    bool ok() const noexcept { return ok_; }

   private:
    ContentInterpreter& in_;
    std::size_t floor_;
    std::uint64_t overflow_;
    bool ok_;
  };

  bool budget_spent() const noexcept { return budget_spent_; }
  // Work units the budget still pays for.
  std::uint64_t work_left() const noexcept { return work_done_ >= work_budget ? 0 : work_budget - work_done_; }
  // Elements the page may still hold.
  std::uint64_t elements_left() const noexcept {
    return held_.elements >= element_budget ? 0 : element_budget - held_.elements;
  }
  // Bytes one more element in the current list may hold: what is left,
  // less the old storage a full list holds while it moves.
  std::uint64_t element_bytes_left() const noexcept;
  // Ends the page for want of elements or of memory (the warning is
  // printed the first time a budget is spent).
  void spend_element_budget() noexcept;
  void spend_list_byte_budget() noexcept;
  // Counts work; false once the budget is spent (the warning is printed
  // the first time).
  bool count_work(std::uint64_t units = 1) noexcept {
    work_done_ += units;
    if (work_done_ > work_budget) [[unlikely]]
      return spend_budget();
    return true;
  }

  // ---- the record ----
 private:
  // The caches live apart, made with the interpreter: an operator's source
  // sees their records only when it includes content_caches.h.
  std::unique_ptr<ContentCaches> caches_;

 public:
  const Resolver& resolver;
  PdfDict resources;
  Matrix6 page_matrix;
  Matrix6 pattern_base_matrix;
  // Tiling-pattern cells being recorded: their CTM maps pattern space, not
  // the device, until the cell is drawn.
  std::uint32_t cell_depth = 0;
  PdfGraphicsState gstate;
  std::vector<PdfGraphicsState> gstate_stack;
  PsPath path;
  std::optional<std::pair<double, double>> current_point;
  std::optional<std::pair<double, double>> subpath_start;
  std::vector<Operand> operands;
  DisplayList display_list;
  std::optional<SoftMaskScope> soft_mask_scope;
  std::vector<MarkedContentFrame> marked_content;
  std::optional<PsPath> text_clip;
  FontCache& font_cache;
  PdfFontRef current_font;
  // For a device that writes text: where the document's fonts are
  // captured, and the text font of each font of the page that has one
  // (held with the font, so that its address is not taken again).
  TextFontStore* text_fonts = nullptr;
  std::unordered_map<const PdfFont*, std::pair<PdfFontRef, const TextFont*>> text_font_of;
  // For a device that writes PDF: the document's carried objects. Images
  // and shadings that can cross as the file holds them are carried
  // (graphics/carried_object.h), form XObjects are recorded once in their
  // own space, to be written once and painted through their matrix, and
  // no group is made where the written file means the same without one.
  CarryStore* carry = nullptr;
  // Form XObjects being recorded in their own space: their CTM maps form
  // space, not the device.
  std::uint32_t form_space_depth = 0;
  // Whether the glyph being painted has its Text record: a device that
  // writes text then drops its outline, and draws the outlines of glyphs
  // without one.
  bool glyph_text_written = false;
  TilingPatternCache& tiling_patterns;
  // The number a placed tiling pattern (a pattern object under one
  // matrix) goes by in the page's list, from 1: a device that writes one
  // pattern per number tells the patterns apart by it.
  std::map<std::pair<std::pair<std::uint32_t, std::uint16_t>, Matrix6>, std::uint32_t> tiling_pattern_ids;
  std::uint32_t next_tiling_pattern_id = 1;
  // What the page keeps of the shadings it paints.
  shading::ShadingCache& shadings;
  // The page's decoded images.
  ImageCache& image_cache;
  // Colour spaces by name in the resources in force, made on first use;
  // set aside with the resources by nested content.
  std::optional<ColorSpaceIndex>& color_space_index;
  // Resolved colour spaces by resource entry, for the whole page.
  ColorSpaceCache& color_spaces;
  vorn_graphics::IccCache& icc_cache;
  bool apply_overprint;
  std::unordered_set<std::uint32_t> ocg_off;
  std::uint32_t nesting_depth = 0;
  std::uint32_t soft_mask_flushes = 0;
  bool in_text_object = false;
  bool ignore_color_ops = false;
  bool page_group_cmyk = false;
  bool gray_as_cmyk = false;
  bool in_soft_mask = false;
  std::optional<std::pair<double, double>> text_y_window;
  bool skip_text = false;
  // The output-intent profile's key in icc_cache, for the pure-black
  // correction of CMYK colours.
  std::optional<vorn_graphics::ProfileKeyBytes> output_intent_profile;

  // Faults: the floor below which `Q` does not pop (set by each nested
  // run), the `q` beyond the cap, and the page's work budget.
  std::size_t gstate_floor = 0;
  std::uint64_t gstate_overflow = 0;
  std::uint64_t work_budget = kDefaultWorkBudget;
  std::uint64_t element_budget = kDefaultElementBudget;
  std::uint64_t list_byte_budget = kDefaultListByteBudget;

 private:
  bool spend_budget() noexcept;
  // Bytes the current list's storage holds besides its elements while it
  // grows, should one more element make it grow.
  std::uint64_t growth_bytes() const noexcept;
  [[nodiscard]] ContentResult run_tokens(Lexer& lx);
  // White space and comments, read past the window's end as needed.
  void skip_blank(Lexer& lx);
  [[nodiscard]] ContentResult keyword(Lexer& lx, ContentOp op, bool glued);
  // The one body of every push, inlined into each.
  void admit_element(vorn_graphics::DisplayElement&& e, const vorn_graphics::Holding& counted);

  std::uint64_t work_done_ = 0;
  vorn_graphics::Holding held_;
  // The image samples held_ counts, each buffer once.
  vorn_graphics::SampleLedger samples_held_;
  ContentWindow* window_ = nullptr;
  std::uint64_t window_bytes_unpaid_ = 0;
  bool window_cut_warned_ = false;
  // Outlines of the page, made on the first glyph.
  std::shared_ptr<GlyphCache> glyphs_;
  bool budget_spent_ = false;
};

namespace content {

// A content operator's own failure, by its message.
using ::vorn_pdf_reader::fail;

// What an element costs the page's work budget: eight, one a path segment,
// shading::kTriangleWork a mesh triangle, shading::kPatchWork a patch, and
// the cost of every list it holds, so that a pattern cell or shading list
// copied at each use is paid for at each use.
std::uint64_t element_work(const vorn_graphics::DisplayElement& e);
std::uint64_t list_work(const DisplayList& list);
// The function evaluations of a made shading's images (a function-based
// shading), which the elements' own work does not show: one unit for 16
// samples.
std::uint64_t sampling_work(const DisplayList& list);
// The elements of `from` moved to the end of `to` as they are, counted
// nowhere: they were counted when they were made (a Type 3 glyph's).
void append_elements(DisplayList& to, DisplayList&& from);

// `Q`'s work: the top state back, clip re-emitted when it changed.
void restore_gstate(ContentInterpreter& in, bool close_soft_mask);

// A transfer function as 256 samples over [0, 1], shared by every state
// that copies it.
vorn_graphics::SharedDoubles sample_transfer_function(const PdfFunction& function);
// The band of form-space y values on the page, widened, within which a
// tall upright form shows text; none for other forms.
std::optional<std::pair<double, double>> tall_form_text_band(const vorn_graphics::Rect4& box, const Matrix6& ctm,
                                                             const Matrix6& page);
// The PDF rendering-intent byte of a name (RelativeColorimetric, 1, for a
// name not among the four).
std::uint8_t rendering_intent_from_name(std::string_view name) noexcept;
// Components of a soft-mask group's colour space by its full name (0 for
// any other name, abbreviations included).
unsigned resolve_group_cs_comps(std::string_view name) noexcept;
// A box of four numbers written directly in an array, the array found
// through a reference when it has one.
std::optional<std::array<double, 4>> appearance_box(const Resolver& resolver, const PdfObj& obj);
// Exactly six numbers make a matrix.
std::optional<Matrix6> appearance_matrix(std::span<const double> numbers);
// Maps the box as `m` turns it onto the normalised rectangle, each axis
// scaled on its own.
Matrix6 appearance_placement(const std::array<double, 4>& rect, const std::array<double, 4>& bbox, const Matrix6& m);

}  // namespace content
}  // namespace vorn_pdf_reader
