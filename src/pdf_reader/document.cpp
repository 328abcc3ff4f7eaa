/*
 * Opens a document from raw bytes and answers questions about its pages. Both public openers go
 * through from_bytes_inner, which reads the cross-reference table, sets up decryption, builds the
 * resolver, collects the pages and then finds the hidden layers and a CMYK output intent. That
 * order matters, since the later steps read through a resolver that must already hold the
 * encryption state. The results live in one State on the heap, so moving a PdfDocument moves a
 * pointer and the moved-from object must not be queried.
 */
#include "pdf_reader/document.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/numeric.h"
#include "geometry/geometry.h"
#include "graphics/icc.h"
#include "pdf_reader/catalog.h"
#include "pdf_reader/crypto.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/layers/properties.h"
#include "pdf_reader/page_boxes.h"
#include "pdf_reader/page_tree.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

namespace {
namespace document_opening {

// The trailer's /Root object, when /Root is a reference that resolves.
std::optional<PdfObj> root_object(const Resolver& resolver) {
  const PdfObj* root = resolver.xref().trailer.get("Root");
  // A /Root written as a direct dictionary counts as none.
  if (!root || !root->as_ref()) return std::nullopt;
  auto obj = resolver.deref(*root);
  if (!obj) return std::nullopt;
  return std::move(*obj);
}

// The catalog to read `key` from. A /Root object that holds the key, or
// that is a sound catalog (whose lack of the key is then the answer), is
// taken as it is: searching the file parses every object numbered below
// the catalog, thousands of unused fonts and images in a large file, so
// only a damaged /Root sends us searching.
std::optional<PdfDict> catalog_with(const PdfObj* root, std::string_view key, const Resolver& resolver) {
  if (root)
    if (const PdfDict* d = root->dict_or_stream_dict(); d && (d->get(key) || catalog::is_catalog(*d))) return *d;
  return catalog::find_catalog(resolver);
}

// Collects the object numbers of the optional content groups that the default configuration /D
// turns off. A missing or malformed step on the way gives an empty set, which hides nothing.
std::unordered_set<std::uint32_t> parse_ocg_off(const Resolver& resolver) {
  std::unordered_set<std::uint32_t> off;
  const auto root = root_object(resolver);
  if (!root) return off;
  const std::optional<PdfDict> cat = catalog_with(&*root, "OCProperties", resolver);
  if (!cat) return off;
  const PdfObj* ocp_entry = cat->get("OCProperties");
  if (!ocp_entry) return off;
  auto ocp = resolver.deref(*ocp_entry);
  if (!ocp || !ocp->as_dict()) return off;
  const PdfObj* d_entry = ocp->as_dict()->get("D");
  if (!d_entry) return off;
  auto config = resolver.deref(*d_entry);
  if (!config || !config->as_dict()) return off;
  // The groups an array of the configuration lists, by object number.
  const auto listed = [&](const PdfDict& dict, std::string_view key) {
    std::unordered_set<std::uint32_t> numbers;
    const PdfObj* entry = dict.get(key);
    if (!entry) return numbers;
    auto value = resolver.deref(*entry);
    const PdfObj list = value ? std::move(*value) : *entry;
    // Groups are identified by reference, so an element that is not a reference has no number to
    // record and is skipped.
    if (const PdfArray* a = list.as_array())
      for (const PdfObj& e : *a)
        if (const auto r = e.as_ref()) numbers.insert(r->num);
    return numbers;
  };
  const PdfDict& d = *config->as_dict();
  off = listed(d, "OFF");
  // Under a base state of OFF every group of the document is off but
  // those the configuration turns on.
  const auto base = d.get_name("BaseState");
  // With /OCGs listing 5, 6 and 7 and /ON listing 6, groups 5 and 7 are added. The loop only
  // inserts, so the groups already taken from /OFF stay in the set.
  if (base && *base == "OFF") {
    const std::unordered_set<std::uint32_t> on = listed(d, "ON");
    for (const std::uint32_t group : listed(*ocp->as_dict(), "OCGs"))
      if (!layers::properties::shown_by(LayerBaseState::Off, on.contains(group), off.contains(group)))
        off.insert(group);
  }
  return off;
}

// Looks only at the ICC header: the colour space at byte 16 and the signature at byte 36, hence
// the minimum of 40 bytes. Whether the profile can be used is found out later, when it is
// registered.
bool is_cmyk_profile(std::span<const std::uint8_t> p) {
  return p.size() >= 40 && std::memcmp(p.data() + 36, "acsp", 4) == 0 && std::memcmp(p.data() + 16, "CMYK", 4) == 0;
}

std::optional<std::vector<std::uint8_t>> find_output_intent_profile(const Resolver& resolver) {
  const auto root = root_object(resolver);
  // Unlike parse_ocg_off, which gives up when /Root does not resolve, this passes a null root and
  // lets catalog_with search the file.
  const std::optional<PdfDict> cat = catalog_with(root ? &*root : nullptr, "OutputIntents", resolver);
  if (!cat) return std::nullopt;
  const PdfObj* oi_entry = cat->get("OutputIntents");
  if (!oi_entry) return std::nullopt;
  auto intents = resolver.deref(*oi_entry);
  if (!intents || !intents->as_array()) return std::nullopt;
  // The first intent with a readable CMYK profile wins; unreadable ones and those of other colour
  // spaces are passed over.
  for (const PdfObj& e : *intents->as_array()) {
    auto intent = resolver.deref(e);
    if (!intent) continue;
    const PdfDict* d = intent->dict_or_stream_dict();
    const PdfObj* dest = d ? d->get("DestOutputProfile") : nullptr;
    if (!dest) continue;
    auto bytes = resolver.stream_data_from_obj(*dest);
    if (bytes && is_cmyk_profile(*bytes)) return std::move(*bytes);
  }
  return std::nullopt;
}

}  // namespace document_opening
}  // namespace

namespace document {

// The remainder keeps the sign of `rotate`, so -90 stays -90 and needs 360 added to give 270,
// while 450 gives 90. The result lies in 0 to 359 but is not snapped to quarter turns: 45 stays
// 45.
std::int32_t normalized_rotation(std::int32_t rotate) noexcept {
  std::int32_t r = rotate % 360;
  return r < 0 ? r + 360 : r;
}

bool has_pdf_header(std::span<const std::uint8_t> data) noexcept {
  if (data.size() < 5) return false;
  const std::size_t window = std::min<std::size_t>(data.size(), 1024);
  // The whole marker must lie inside the window, so the last start tried in a long file is 1019.
  for (std::size_t at = 0; at + 5 <= window; ++at)
    if (std::memcmp(data.data() + at, "%PDF-", 5) == 0) return true;
  return false;
}

// Maps page space, with y upwards and 72 units to the inch, to pixels with y downwards, and puts
// the corner that is top left after the turn at (0, 0). A crop box of 0 0 612 792 at 144 dpi gives
// s = 2 and {2, 0, 0, -2, 0, 1584}, which sends (0, 792) to (0, 0). The box must be ordered, with
// x0 below x1 and y0 below y1, for the corners to fall so.
vorn_geometry::Matrix page_matrix_for(const PdfRect& crop, std::int32_t rotate, double dpi) noexcept {
  using vorn_common::round10;
  const double s = dpi / 72.0;
  const double x0 = crop[0], y0 = crop[1], x1 = crop[2], y1 = crop[3];
  const double w = std::fabs(x1 - x0), h = std::fabs(y1 - y0);
  vorn_geometry::Matrix m;
  switch (normalized_rotation(rotate)) {
    case 90:
      // x' = s(y - y0) and y' = s(x - x0): the lower left corner becomes the top left one.
      m = {0, s, s, 0, -s * y0, -s * x0};
      break;
    case 180:
      m = {-s, 0, 0, s, s * x0 + w * s, -s * y0};
      // x' = s(x1 - x) and y' = s(y - y0): the lower right corner becomes the top left one.
      break;
    case 270:
      // x' = s(y1 - y) and y' = s(x1 - x): the upper right corner becomes the top left one.
      m = {0, -s, -s, 0, s * y0 + h * s, s * x0 + w * s};
      break;
    default:
      // Also taken by angles that are not quarter turns. It returns directly, without the round10
      // step of the turned cases.
      return {s, 0, 0, -s, -x0 * s, y1 * s};
  }
  return {round10(m.a), round10(m.b), round10(m.c), round10(m.d), round10(m.tx), round10(m.ty)};
}

}  // namespace document

// The constructor sets the first three members with designated initialisers, which must follow the
// order of declaration here.
struct PdfDocument::State {
  vorn_graphics::IccCache icc_cache;
  Resolver resolver;
  std::vector<PageInfo> pages;
  std::optional<std::vector<std::uint8_t>> output_intent_profile{};
  std::unordered_set<std::uint32_t> ocg_off{};
  bool apply_overprint = true;
  WarningSink warnings{};
  // Held by pointer because a mutex cannot be moved, and the constructor moves a State into place.
  std::unique_ptr<std::mutex> kept_fonts_mutex = std::make_unique<std::mutex>();
  std::shared_ptr<KeptFonts> kept_fonts{};
};

PdfDocument::PdfDocument(vorn_graphics::IccCache icc, Resolver resolver, std::vector<PageInfo> pages)
    : state_(std::make_unique<State>(
          State{.icc_cache = std::move(icc), .resolver = std::move(resolver), .pages = std::move(pages)})) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

std::size_t PdfDocument::page_count() const noexcept { return state_->pages.size(); }
std::span<const PageInfo> PdfDocument::pages() const noexcept { return state_->pages; }
const Resolver& PdfDocument::resolver() const noexcept { return state_->resolver; }
const vorn_graphics::IccCache& PdfDocument::icc_cache() const noexcept { return state_->icc_cache; }
const std::unordered_set<std::uint32_t>& PdfDocument::ocg_off() const noexcept { return state_->ocg_off; }
const WarningSink& PdfDocument::warning_sink() const noexcept { return state_->warnings; }
const std::optional<std::vector<std::uint8_t>>& PdfDocument::output_intent_profile() const noexcept {
  return state_->output_intent_profile;
}
bool PdfDocument::apply_overprint() const noexcept { return state_->apply_overprint; }

// Leaves null behind, so a second caller gets null until the fonts are given back. It can be const
// because the change is made behind the state pointer.
std::shared_ptr<KeptFonts> PdfDocument::take_kept_fonts() const {
  std::lock_guard lock(*state_->kept_fonts_mutex);
  return std::move(state_->kept_fonts);
}

// Replaces whatever is held: when two callers give fonts back, the later set stays.
void PdfDocument::give_back_kept_fonts(std::shared_ptr<KeptFonts> kept) const {
  std::lock_guard lock(*state_->kept_fonts_mutex);
  state_->kept_fonts = std::move(kept);
}
std::span<const ParseWarning> PdfDocument::parse_warnings() const noexcept { return state_->warnings.view(); }

PdfResult<PdfDocument> PdfDocument::from_bytes_with_icc(std::span<const std::uint8_t> data,
                                                        vorn_graphics::IccCache icc) {
  return from_bytes_inner(data, std::move(icc), {});
}

PdfResult<PdfDocument> PdfDocument::from_bytes_with_password(std::span<const std::uint8_t> data,
                                                             vorn_graphics::IccCache icc,
                                                             std::span<const std::uint8_t> password) {
  return from_bytes_inner(data, std::move(icc), password);
}

PdfResult<PdfDocument> PdfDocument::from_bytes_inner(std::span<const std::uint8_t> data, vorn_graphics::IccCache icc,
                                                     std::span<const std::uint8_t> password) {
  // A file whose header was cut off or never written is still read when
  // its objects make a document: a catalog among them (a PostScript
  // program or other bytes hold none).
  const bool headerless = !document::has_pdf_header(data);
  if (headerless && data.size() < 5) return pdf_fail(PdfError::not_pdf());
  auto table = xref::parse_xref(data);
  // Without a header nothing but the objects speaks for a PDF, so a table that cannot be read
  // means "not a PDF" rather than a damaged one.
  if (!table) return headerless ? pdf_fail(PdfError::not_pdf()) : std::unexpected(std::move(table.error()));

  std::unique_ptr<EncryptionState> encryption;
  // Why the file's encrypted data cannot be read, when its encryption
  // dictionary cannot be.
  std::optional<std::string> undecipherable;
  // A repair made while the dictionary was read.
  std::optional<Resolver::RepairNote> encrypt_repair;
  if (const PdfObj* enc_entry = table->trailer.get("Encrypt"); enc_entry && !enc_entry->is_null()) {
    // Only the document's own resolver says that the file was repaired.
    Resolver plain(data, *table);
    plain.set_repair_notes(false);
    // Read through a resolver without an encryption state, since the key is derived from this very
    // dictionary.
    auto enc = plain.deref(*enc_entry);
    // Copied out because `plain` ends with this block; the document's resolver reports it below.
    encrypt_repair = plain.withheld_repair();
    if (!enc) {
      // The file says it is encrypted, so its strings and streams are not
      // plain, and nothing tells how to decipher them: they are left out
      // rather than read as they are stored.
      undecipherable = "the encryption dictionary " + objects::text_form(*enc_entry) +
                       " cannot be read (" + enc.error().message() + ")";
      encryption = EncryptionState::undecipherable();
    } else {
      const PdfDict* enc_dict = enc->dict_or_stream_dict();
      // An object that can be read but is no dictionary stops the opening, whereas an unreadable
      // one lets it go on without the encrypted data.
      if (!enc_dict) return pdf_fail(PdfError::other("Encrypt is not a dict"));
      // Stays empty when /ID is missing or its first element is not a string.
      std::span<const std::uint8_t> id;
      if (const auto ids = table->trailer.get_array("ID"); ids && !ids->empty())
        if (const Bytes* first = (*ids)[0].as_string()) id = first->span();
      auto opened = EncryptionState::try_open_with_password(*enc_dict, id, password);
      if (!opened) return std::unexpected(std::move(opened.error()));
      encryption = std::move(*opened);
    }
  }

  // Copied before the next statement moves the table away.
  const XrefRepair repair = table->repair;
  Resolver resolver(data, std::move(*table), std::move(encryption));
  if (headerless) {
    // Notes are held back during the catalog check, so that bytes which turn out to be no PDF are
    // not reported as a repaired one.
    resolver.set_repair_notes(false);
    const auto root = document_opening::root_object(resolver);
    const PdfDict* root_dict = root ? root->dict_or_stream_dict() : nullptr;
    // The search runs only when /Root is not a sound catalog.
    const bool has_catalog = (root_dict && catalog::is_catalog(*root_dict)) || catalog::find_catalog(resolver);
    resolver.set_repair_notes(true);
    if (!has_catalog) return pdf_fail(PdfError::not_pdf());
    resolver.note_repair("no %PDF- header in the first 1024 bytes", "read by its objects");
  }
  if (repair != XrefRepair::None) resolver.note_repair(xref::repair_text(repair));
  if (encrypt_repair) resolver.note_repair(encrypt_repair->what, encrypt_repair->remedy);
  if (undecipherable)
    diagnostics::print_warning("damaged file: " + *undecipherable +
                               "; the encrypted strings and streams are left out");
  // Without a page list the opening fails; the two steps after it fall back to an empty set and an
  // absent profile.
  auto pages = page_tree::collect_pages(resolver);
  if (!pages) return std::unexpected(std::move(pages.error()));
  auto ocg_off = document_opening::parse_ocg_off(resolver);
  auto profile = document_opening::find_output_intent_profile(resolver);

  // The resolver is moved in only now, after the page, layer and profile steps have finished
  // borrowing it.
  PdfDocument doc(std::move(icc), std::move(resolver), std::move(*pages));
  doc.state_->ocg_off = std::move(ocg_off);
  doc.state_->output_intent_profile = std::move(profile);
  return doc;
}

// The size as shown, in 1/72 inch: a crop box of 0 0 612 792 with a user unit of 2 and a rotation
// of 90 gives 1584 by 1224.
PdfResult<std::pair<double, double>> PdfDocument::page_size(std::size_t index) const {
  if (index >= state_->pages.size()) return pdf_fail(PdfError::page_out_of_range(index, state_->pages.size()));
  const PageInfo& p = state_->pages[index];
  const double w = std::fabs(p.crop_box[2] - p.crop_box[0]) * p.user_unit;
  const double h = std::fabs(p.crop_box[3] - p.crop_box[1]) * p.user_unit;
  const std::int32_t r = document::normalized_rotation(p.rotate);
  if (r == 90 || r == 270) return std::pair(h, w);
  return std::pair(w, h);
}

PdfResult<PageBoxes> PdfDocument::page_boxes(std::size_t index) const {
  auto boxes = page_boxes::parse_page_boxes(state_->resolver, state_->pages, index);
  if (!boxes) return pdf_fail(PdfError::page_out_of_range(index, state_->pages.size()));
  return std::move(*boxes);
}

// Joins the page's content streams in order. A stream that cannot be read is skipped, so damage to
// one does not lose the rest.
PdfResult<std::vector<std::uint8_t>> PdfDocument::page_contents(std::size_t index) const {
  if (index >= state_->pages.size()) return pdf_fail(PdfError::page_out_of_range(index, state_->pages.size()));
  std::vector<std::uint8_t> out;
  bool first = true;
  for (const auto& [num, gen] : state_->pages[index].contents) {
    auto data = state_->resolver.stream_data(num, gen);
    if (!data) continue;
    // The newline keeps the last token of one stream from merging with the first of the next: "RG"
    // and "10 w" would otherwise read as "RG10 w". None is added while the output is still empty.
    if (!first && !out.empty()) out.push_back('\n');
    first = false;
    out.insert(out.end(), data->begin(), data->end());
  }
  return out;
}

PdfResult<vorn_geometry::Matrix> PdfDocument::page_matrix(std::size_t index, double dpi) const {
  if (index >= state_->pages.size()) return pdf_fail(PdfError::page_out_of_range(index, state_->pages.size()));
  const PageInfo& page = state_->pages[index];
  // The user unit is folded into the resolution: 72 dpi with a unit of 2 acts as 144 dpi, two
  // pixels per page unit.
  return document::page_matrix_for(page.crop_box, page.rotate, dpi * page.user_unit);
}

// Entry i belongs to page i, the order in which the destination parsers expect their `pages`
// argument.
std::vector<std::uint32_t> PdfDocument::page_numbers() const {
  std::vector<std::uint32_t> nums;
  nums.reserve(state_->pages.size());
  for (const PageInfo& p : state_->pages) nums.push_back(p.obj_num);
  return nums;
}

// Returns false when there is no CMYK output intent or the cache refuses the profile.
bool PdfDocument::apply_output_intent_as_default_cmyk() {
  if (!state_->output_intent_profile) return false;
  const std::span<const std::uint8_t> bytes = *state_->output_intent_profile;
  const auto key = vorn_graphics::IccCache::hash_profile(bytes);
  state_->icc_cache.set_system_cmyk(bytes, key);
  // Set before register_profile runs and withdrawn when that fails, so the flag stays on only with
  // a registered profile.
  state_->icc_cache.output_intent_active = true;
  if (!state_->icc_cache.register_profile(bytes)) {
    state_->icc_cache.output_intent_active = false;
    return false;
  }
  // The conversions are prepared only once the profile has been accepted.
  state_->icc_cache.prepare_reverse_cmyk();
  state_->icc_cache.prepare_lab_to_oi_cmyk();
  return true;
}

}  // namespace vorn_pdf_reader
