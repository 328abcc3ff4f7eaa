#include "pdf_writer/pdf_device.h"
#include "pdf_writer/pdf_device_factory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/fd_io.h"
#include "common/to_byte.h"
#include "pdf_writer/annotations.h"
#include "pdf_writer/attachments.h"
#include "pdf_writer/content_stream.h"
#include "pdf_writer/font_embedder.h"
#include "pdf_writer/font_refs.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/form_fields.h"
#include "pdf_writer/image_ops.h"
#include "pdf_writer/mark_objects.h"
#include "pdf_writer/metadata.h"
#include "pdf_writer/names.h"
#include "pdf_writer/outline.h"
#include "pdf_writer/shading_ops.h"

namespace vorn_pdf_writer {

namespace {

using vorn_graphics::PdfMarkRecord;

namespace document_parts {

std::int64_t system_clock() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

PdfObj box(const std::array<double, 4>& b) {
  return PdfObj::array({PdfObj::real(b[0]), PdfObj::real(b[1]), PdfObj::real(b[2]), PdfObj::real(b[3])});
}

// The output file behind one 8 KiB buffer, written out after each page.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kSize); }
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const std::size_t room = kSize - buffer_.size();
      const std::size_t take = std::min(room, bytes.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      if (buffer_.size() == kSize)
        if (auto r = flush(); !r) return r;
    }
    return {};
  }

  std::expected<void, std::string> flush() override {
    auto r = vorn_common::fd_io::write_all(fd_, buffer_);
    buffer_.clear();
    if (!r)
      return std::unexpected(r.error() == 0 ? std::string("failed to write whole buffer") : std::strerror(r.error()));
    return {};
  }

  std::expected<void, std::string> close() override {
    if (fd_ < 0) return {};
    auto flushed = flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && flushed) return std::unexpected(std::string(std::strerror(errno)));
    return flushed;
  }

 private:
  static constexpr std::size_t kSize = 8192;
  int fd_;
  Bytes buffer_;
};

template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

void merge_actions(std::optional<vorn_graphics::PageAdditionalActions>& into,
                   const std::optional<vorn_graphics::PageAdditionalActions>& later) {
  if (!later) return;
  into = into ? later->merge_over(*into) : *later;
}

void apply_override(EffectivePageOverride& layer, const vorn_graphics::PageOverrideRecord& r) {
  take(layer.crop_box, r.crop_box);
  take(layer.bleed_box, r.bleed_box);
  take(layer.trim_box, r.trim_box);
  take(layer.art_box, r.art_box);
  take(layer.rotate, r.rotate);
  merge_actions(layer.actions, r.actions);
  for (const auto& [key, value] : r.extra) vorn_graphics::pdfmark::dict_put(layer.extra, key, value);
}

// The fonts a content stream names, each under the number its document
// took for it; a font without one is left out.
PdfObj font_dict(const std::vector<std::string>& names, const FontTracker& tracker, bool* any) {
  PdfDictEntries fonts;
  for (const std::string& n : names)
    for (const FontUsage& u : tracker.fonts())
      if (u.resource_name == n) {
        if (u.object_number) push_entry(fonts, n, PdfObj::ref(*u.object_number));
        break;
      }
  *any = !fonts.empty();
  return PdfObj::dict(std::move(fonts));
}

PdfDictEntries pattern_color_spaces(const ContentStreamResult& result) {
  PdfDictEntries cs;
  for (const auto& [name, value] : result.pattern_color_spaces) push_entry(cs, name, value);
  return cs;
}

PdfObj reals(std::span<const double> v) {
  std::vector<PdfObj> items;
  items.reserve(v.size());
  for (const double x : v) items.push_back(PdfObj::real(x));
  return PdfObj::array(std::move(items));
}

PdfObj patterns(PdfWriter& writer, const ContentStreamResult& result, FontTracker& tracker, std::uint32_t depth);

// One tiling pattern stream. The patterns a cell fills with itself are
// written too, each nesting level with its own names.
std::uint32_t pattern(PdfWriter& writer, const PatternRef& p, FontTracker& tracker, std::uint32_t depth) {
  const ContentStreamResult cell = content_stream::build_tile_content_stream(p, tracker, depth);
  PdfDictEntries resources = pdf_device::build_resources(writer, cell, &tracker, depth + 1);

  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Pattern"));
  push_entry(d, "PatternType", PdfObj::integer(1));
  push_entry(d, "PaintType", PdfObj::integer(p.paint_type));
  push_entry(d, "TilingType", PdfObj::integer(1));
  const std::array<double, 4> box{p.bbox[0] - 0.5, p.bbox[1] - 0.5, p.bbox[2] + 0.5, p.bbox[3] + 0.5};
  push_entry(d, "BBox", reals(box));
  push_entry(d, "XStep", PdfObj::real(p.x_step));
  push_entry(d, "YStep", PdfObj::real(p.y_step));
  push_entry(d, "Matrix", reals(p.matrix));
  push_entry(d, "Resources", PdfObj::dict(std::move(resources)));
  return writer.add_stream(std::move(d), cell.content, true);
}

PdfObj patterns(PdfWriter& writer, const ContentStreamResult& result, FontTracker& tracker, std::uint32_t depth) {
  PdfDictEntries pats;
  for (std::size_t i = 0; i < result.patterns.size(); ++i)
    push_entry(pats, "P" + std::to_string(i), PdfObj::ref(pattern(writer, result.patterns[i], tracker, depth)));
  return PdfObj::dict(std::move(pats));
}

// The catalog's OpenAction of a DOCVIEW record: an explicit destination,
// or an action.
std::optional<PdfObj> open_action(const vorn_graphics::DocViewRecord& view, std::span<const std::uint32_t> page_ids,
                                  MarkObjects& objects) {
  if (view.open_action) return objects.value(*view.open_action, "DOCVIEW");
  const vorn_graphics::AnnotationTarget& t = *view.target;
  if (const auto* p = std::get_if<vorn_graphics::AnnotationTarget::Page>(&t.v)) {
    const auto page = outline::page_ref(page_ids, p->page);
    if (!page) return std::nullopt;
    return outline::page_view_dest_array(*page, p->view);
  }
  if (const auto* d = std::get_if<vorn_graphics::AnnotationTarget::Dest>(&t.v))
    return outline::encode_action(vorn_graphics::OutlineAction{vorn_graphics::OutlineAction::GoTo{
                                      vorn_graphics::GoToDest{vorn_graphics::GoToDest::Named{d->name}}}},
                                  page_ids);
  return outline::encode_action(std::get<vorn_graphics::AnnotationTarget::Action>(t.v).action, page_ids, &objects,
                                "DOCVIEW");
}

bool rotation_allowed(std::int32_t r) {
  return r == -270 || r == -180 || r == -90 || r == 0 || r == 90 || r == 180 || r == 270;
}

}  // namespace document_parts
}  // namespace

// ---------------------------------------------------------------------------
// The file of a job

struct OpenDocument {
  PdfWriter writer;
  // Every font of the pages so far, with every code shown in it; each
  // font's number is taken when it first appears.
  FontTracker tracker;
  std::unique_ptr<ByteSink> sink;
  std::vector<PageData> pages;
  // The first failure to make or write the file; nothing more is written
  // after it, and the end of the job reports it.
  std::optional<std::string> error;
  std::uint32_t catalog = 0;
  std::uint32_t pages_node = 0;
  std::uint32_t info = 0;
  bool ended = false;
};

PdfDevice::PdfDevice(std::uint32_t width, std::uint32_t height, double dpi)
    : dpi_(dpi), width_(width), height_(height), clock_(document_parts::system_clock) {}

PdfDevice::~PdfDevice() = default;

void PdfDevice::set_trim_box(double x0, double y0, double x1, double y1) { trim_box_ = {x0, y0, x1, y1}; }

void PdfDevice::set_page_size_points(double width_pt, double height_pt) {
  // A size that makes no page keeps the size the pixels give.
  if (std::isfinite(width_pt) && std::isfinite(height_pt) && width_pt > 0 && height_pt > 0)
    page_size_pt_ = std::pair{width_pt, height_pt};
  else
    page_size_pt_.reset();
}

void PdfDevice::set_output(std::unique_ptr<ByteSink> sink) { output_sink_ = std::move(sink); }

const std::vector<PageData>& PdfDevice::pages() const {
  static const std::vector<PageData> kNone;
  return document_ ? document_->pages : kNone;
}

std::uint64_t PdfDevice::bytes_written() const { return document_ ? document_->writer.file_size() : 0; }

void PdfDevice::take_over(vorn_graphics::OutputDevice& previous) {
  auto* old = dynamic_cast<PdfDevice*>(previous.as_any());
  if (!old || old == this || old->finished_) return;
  // The file goes on in the new device. A device is replaced before it
  // shows a page of its own; one that has a file already keeps it, as two
  // files cannot become one.
  if (!document_) document_ = std::move(old->document_);
  if (!output_sink_) output_sink_ = std::move(old->output_sink_);
  if (!output_path_) output_path_ = old->output_path_;
  if (!trim_box_) trim_box_ = old->trim_box_;
  // The fonts of the pages taken over go with them. A new device has shown
  // no text yet; one that has keeps its own store and gains the old one's.
  if (captures_.by_id.empty()) {
    captures_ = std::move(old->captures_);
  } else {
    for (auto& [id, font] : old->captures_.by_id) captures_.by_id.emplace(id, std::move(font));
  }
  old->captures_ = {};
  old->trim_box_.reset();
}

void PdfDevice::begin_document() {
  auto doc = std::make_unique<OpenDocument>();
  const std::string& path = *output_path_;
  if (output_sink_) {
    doc->sink = std::move(output_sink_);
  } else {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
      doc->error = "create " + path + ": " + std::strerror(errno);
    else
      doc->sink = std::make_unique<document_parts::FileSink>(fd);
  }
  if (doc->sink)
    if (auto r = doc->writer.begin_file(*doc->sink); !r) doc->error = "write " + path + ": " + r.error();
  doc->catalog = doc->writer.alloc_id();
  doc->pages_node = doc->writer.alloc_id();
  doc->tracker.number_fonts_in(&doc->writer);
  document_ = std::move(doc);
}

vorn_graphics::DeviceResult PdfDevice::replay_and_show(vorn_graphics::DisplayList list,
                                                       const std::string& output_name) {
  if (!output_path_) output_path_ = pdf_device::output_path_for(output_name);
  // A page after the file was ended begins it again.
  if (document_ && document_->ended) document_.reset();
  if (!document_) begin_document();
  OpenDocument& doc = *document_;

  PageData page;
  page.trim_box = trim_box_;
  trim_box_.reset();
  const double scale = 72.0 / dpi_;
  if (page_size_pt_) {
    page.width_pt = page_size_pt_->first;
    page.height_pt = page_size_pt_->second;
  } else {
    page.width_pt = width_ * scale;
    page.height_pt = height_ * scale;
  }
  page.dpi = dpi_;
  page.pixel_width = width_;
  page.pixel_height = height_;
  if (!doc.error) {
    // The page's number comes first, so that its dictionary, written
    // last, has a number below those of everything it names.
    page.object = doc.writer.alloc_id();
    doc.tracker.set_captures(&captures_);
    const ContentStreamResult result = content_stream::build_content_stream(
        page.dpi, list, page.pixel_width, page.pixel_height, &doc.tracker);
    page.resources = pdf_device::build_resources(doc.writer, result, &doc.tracker);
    page.contents = doc.writer.add_stream({}, result.content, true);
    auto written = doc.writer.flush_objects();
    if (written) written = doc.sink->flush();
    if (!written) doc.error = "write " + *output_path_ + ": " + written.error();
  }
  doc.pages.push_back(std::move(page));
  // The list, and with it the page's samples and paths, goes here.
  return {};
}

vorn_graphics::DeviceResult PdfDevice::finish() {
  finished_ = true;
  return write_pdf(nullptr);
}

vorn_graphics::DeviceResult PdfDevice::finish_with_marks(const vorn_graphics::PdfMarkBuffer& marks) {
  finished_ = true;
  return write_pdf(&marks);
}

// ---------------------------------------------------------------------------
// The end of the file

vorn_graphics::DeviceResult PdfDevice::write_pdf(const vorn_graphics::PdfMarkBuffer* marks) {
  if (!document_ || !output_path_) return {};
  OpenDocument& doc = *document_;
  if (doc.ended) {
    if (doc.error) return std::unexpected(*doc.error);
    return {};
  }
  doc.ended = true;
  if (!doc.error) {
    end_document(doc, marks);
    auto written = doc.writer.finish_file(doc.catalog, doc.info);
    if (written) written = doc.sink->close();
    if (!written) doc.error = "write " + *output_path_ + ": " + written.error();
  }
  doc.sink.reset();
  if (doc.error) return std::unexpected(*doc.error);

  consumed_marks_ = marks != nullptr;
  const std::string line = "PDF written: " + *output_path_ + " (" + std::to_string(doc.pages.size()) + " pages)\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return {};
}

void PdfDevice::end_document(OpenDocument& doc, const vorn_graphics::PdfMarkBuffer* mark_buffer) {
  PdfWriter& w = doc.writer;
  const std::uint32_t catalog = doc.catalog;
  const std::uint32_t pages_node = doc.pages_node;
  const std::vector<PageData>& pages = doc.pages;
  FontTracker& tracker = doc.tracker;

  std::span<const PdfMarkRecord> marks;
  if (mark_buffer) marks = mark_buffer->records;
  // The records by kind, each list in buffer order.
  std::vector<vorn_graphics::AnnotationRecord> annotation_records;
  std::vector<form_fields::FormWidget> widgets;
  std::optional<vorn_graphics::FormRecord> form_settings;
  std::vector<vorn_graphics::OutlineRecord> outline_records;
  std::vector<vorn_graphics::DestRecord> dest_records;
  std::vector<const vorn_graphics::EmbedRecord*> embed_records;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const PdfMarkRecord& r = marks[i];
    if (const auto* a = std::get_if<vorn_graphics::AnnotationRecord>(&r.v)) {
      annotation_records.push_back(*a);
      if (std::holds_alternative<vorn_graphics::AnnotationSubtype::Widget>(a->subtype.v)) widgets.push_back({i, a});
    } else if (const auto* f = std::get_if<vorn_graphics::FormRecord>(&r.v)) {
      form_settings = form_settings ? f->merge_over(*form_settings) : *f;
    } else if (const auto* o = std::get_if<vorn_graphics::OutlineRecord>(&r.v)) {
      outline_records.push_back(*o);
    } else if (const auto* d = std::get_if<vorn_graphics::DestRecord>(&r.v)) {
      dest_records.push_back(*d);
    } else if (const auto* e = std::get_if<vorn_graphics::EmbedRecord>(&r.v)) {
      embed_records.push_back(e);
    }
  }

  // The fonts, subset to what every page showed, under the numbers the
  // pages refer to them by. Fonts whose programs can be carried are
  // embedded; the rest are written as references, with the best ToUnicode
  // map their encodings give.
  for (const FontUsage& u : tracker.fonts()) {
    const bool known_type = u.font_type == 0 || u.font_type == 1 || u.font_type == 2 || u.font_type == 42;
    if (u.font() && (u.embeddable || !known_type))
      if (font_embedder::build_font_resource(w, u)) continue;
    std::optional<std::uint32_t> tounicode;
    if (u.font()) tounicode = font_embedder::build_tounicode_for_fallback(w, u);
    font_refs::build_font_reference(w, u, tounicode);
  }

  std::vector<std::uint32_t> page_ids;
  page_ids.reserve(pages.size());
  for (const PageData& p : pages) page_ids.push_back(p.object);
  // What the marks give as they are, and the named objects they refer to.
  MarkObjects objects(&w, mark_buffer, page_ids, catalog);

  // Form widgets follow each page's other annotations.
  std::vector<std::vector<std::uint32_t>> annotations(pages.size());
  if (!annotation_records.empty())
    annotations = annotations::collect_per_page(w, annotation_records, page_ids, &objects);
  std::optional<form_fields::AcroFormOutput> form;
  if (mark_buffer)
    form = form_fields::write_form(w, widgets, form_settings ? &*form_settings : nullptr, pages.size(), &objects);
  if (form)
    for (std::size_t i = 0; i < pages.size(); ++i)
      annotations[i].insert(annotations[i].end(), form->page_widgets[i].begin(), form->page_widgets[i].end());

  const std::vector<EffectivePageOverride> overrides = pdf_device::page_overrides(marks, pages.size());

  for (std::size_t i = 0; i < pages.size(); ++i)
    build_page(w, pages[i], pages_node, annotations[i], overrides[i], page_ids, &objects);

  std::vector<PdfObj> kids;
  kids.reserve(page_ids.size());
  for (const std::uint32_t id : page_ids) kids.push_back(PdfObj::ref(id));
  PdfDictEntries pages_dict;
  push_entry(pages_dict, "Type", PdfObj::name("Pages"));
  push_entry(pages_dict, "Kids", PdfObj::array(std::move(kids)));
  push_entry(pages_dict, "Count", PdfObj::integer(static_cast<std::int64_t>(pages.size())));
  w.set_object(pages_node, PdfObj::dict(std::move(pages_dict)));

  std::optional<std::uint32_t> outline_root;
  if (!outline_records.empty())
    outline_root =
        outline::write_outline_tree(w, vorn_graphics::pdfmark::build_outline_tree(outline_records), page_ids, &objects);
  const std::optional<std::uint32_t> dests = names::build_dests_leaf(w, dest_records, page_ids);
  const std::optional<std::uint32_t> files = attachments::build_embedded_files_leaf(w, embed_records, &objects);
  const std::optional<std::uint32_t> names_root = names::write_names_root(w, dests, files);

  std::optional<vorn_graphics::ViewerPrefsRecord> prefs;
  const vorn_graphics::MetadataRecord* metadata = nullptr;
  std::optional<vorn_graphics::DocInfoRecord> info;
  // DOCVIEW and VIEWERPREFERENCES both set the page mode: the later wins.
  std::optional<std::string> page_mode;
  const vorn_graphics::DocViewRecord* opening = nullptr;
  vorn_graphics::MarkDict catalog_entries, info_entries;
  for (const PdfMarkRecord& r : marks) {
    if (const auto* v = std::get_if<vorn_graphics::ViewerPrefsRecord>(&r.v)) {
      prefs = prefs ? v->merge_over(*prefs) : *v;
      document_parts::take(page_mode, v->page_mode);
    }
    if (const auto* v = std::get_if<vorn_graphics::DocViewRecord>(&r.v)) {
      document_parts::take(page_mode, v->page_mode);
      if (v->target || v->open_action) opening = v;
    }
    if (const auto* c = std::get_if<vorn_graphics::CatalogRecord>(&r.v))
      for (const auto& [key, value] : c->entries) vorn_graphics::pdfmark::dict_put(catalog_entries, key, value);
    if (const auto* m = std::get_if<vorn_graphics::MetadataRecord>(&r.v)) metadata = m;
    if (const auto* d = std::get_if<vorn_graphics::DocInfoRecord>(&r.v)) {
      if (!info) info.emplace();
      document_parts::take(info->title, d->title);
      document_parts::take(info->author, d->author);
      document_parts::take(info->subject, d->subject);
      document_parts::take(info->keywords, d->keywords);
      document_parts::take(info->creator, d->creator);
      document_parts::take(info->producer, d->producer);
      document_parts::take(info->creation_date, d->creation_date);
      document_parts::take(info->mod_date, d->mod_date);
      document_parts::take(info->trapped, d->trapped);
      for (const auto& [key, value] : d->extra) vorn_graphics::pdfmark::dict_put(info_entries, key, value);
    }
  }
  const vorn_graphics::ViewerPrefsRecord merged_prefs = prefs.value_or(vorn_graphics::ViewerPrefsRecord{});
  const std::optional<std::uint32_t> prefs_id = metadata::write_viewer_prefs(w, merged_prefs);
  std::optional<std::uint32_t> metadata_id;
  if (metadata) metadata_id = metadata::write_xmp_metadata(w, metadata->data);

  PdfDictEntries cat;
  push_entry(cat, "Type", PdfObj::name("Catalog"));
  push_entry(cat, "Pages", PdfObj::ref(pages_node));
  if (outline_root) push_entry(cat, "Outlines", PdfObj::ref(*outline_root));
  if (names_root) push_entry(cat, "Names", PdfObj::ref(*names_root));
  if (prefs_id) push_entry(cat, "ViewerPreferences", PdfObj::ref(*prefs_id));
  if (merged_prefs.page_layout)
    if (auto layout = metadata::validated_page_layout(*merged_prefs.page_layout))
      push_entry(cat, "PageLayout", PdfObj::name(*layout));
  std::optional<std::string> mode;
  if (page_mode) mode = metadata::validated_page_mode(*page_mode);
  if (!mode && outline_root) mode = "UseOutlines";
  if (mode) push_entry(cat, "PageMode", PdfObj::name(*mode));
  if (opening)
    if (auto open = document_parts::open_action(*opening, page_ids, objects))
      push_entry(cat, "OpenAction", std::move(*open));
  if (metadata_id) push_entry(cat, "Metadata", PdfObj::ref(*metadata_id));
  if (form) push_entry(cat, "AcroForm", PdfObj::ref(form->acroform));
  // What {Catalog} /PUT gave (PageLabels, ...); the page tree stays the
  // writer's.
  static constexpr std::string_view kCatalogOwnKeys[] = {"Type", "Pages"};
  objects.put_entries(cat, catalog_entries, "PUT", kCatalogOwnKeys);
  w.set_object(catalog, PdfObj::dict(std::move(cat)));

  const vorn_graphics::DocInfoRecord merged = info.value_or(vorn_graphics::DocInfoRecord{});
  PdfDictEntries id;
  push_entry(id, "Producer", metadata::text_string(merged.producer.value_or("vorn")));
  std::optional<std::string> title = merged.title;
  if (!title && output_path_) {
    const std::filesystem::path p(*output_path_);
    if (p.has_filename()) title = p.stem().string();
  }
  if (title) push_entry(id, "Title", metadata::text_string(*title));
  if (merged.author) push_entry(id, "Author", metadata::text_string(*merged.author));
  if (merged.subject) push_entry(id, "Subject", metadata::text_string(*merged.subject));
  if (merged.keywords) push_entry(id, "Keywords", metadata::text_string(*merged.keywords));
  if (merged.creator) push_entry(id, "Creator", metadata::text_string(*merged.creator));
  const std::optional<std::string> created = merged.creation_date_string();
  push_entry(
      id, "CreationDate",
      PdfObj::string(created ? *created : metadata::pdf_date_utc(clock_ ? clock_() : document_parts::system_clock())));
  if (const auto modified = merged.mod_date_string()) push_entry(id, "ModDate", PdfObj::string(*modified));
  if (merged.trapped) {
    static constexpr std::string_view kTrapped[] = {"True", "False", "Unknown"};
    push_entry(id, "Trapped", PdfObj::name(kTrapped[static_cast<std::size_t>(*merged.trapped)]));
  }
  objects.append_entries(id, info_entries, "DOCINFO");
  // The named objects last, now that everything that refers to them has.
  objects.write_pending();
  doc.info = objects.info_number() ? *objects.info_number() : w.alloc_id();
  w.set_object(doc.info, PdfObj::dict(std::move(id)));
}

void PdfDevice::build_page(PdfWriter& writer, const PageData& page, std::uint32_t parent,
                           std::span<const std::uint32_t> annotations, const EffectivePageOverride& settings,
                           std::span<const std::uint32_t> page_refs, MarkObjects* objects) {
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Page"));
  push_entry(d, "Parent", PdfObj::ref(parent));
  push_entry(d, "MediaBox", PdfObj::array({PdfObj::integer(0), PdfObj::integer(0), PdfObj::real(page.width_pt),
                                           PdfObj::real(page.height_pt)}));
  push_entry(d, "Contents", PdfObj::ref(page.contents));
  push_entry(d, "Resources", PdfObj::dict(page.resources));
  if (settings.crop_box) push_entry(d, "CropBox", document_parts::box(*settings.crop_box));
  if (settings.bleed_box) push_entry(d, "BleedBox", document_parts::box(*settings.bleed_box));
  if (settings.trim_box)
    push_entry(d, "TrimBox", document_parts::box(*settings.trim_box));
  else if (page.trim_box)
    push_entry(d, "TrimBox", document_parts::box(*page.trim_box));
  if (settings.art_box) push_entry(d, "ArtBox", document_parts::box(*settings.art_box));
  if (settings.rotate && document_parts::rotation_allowed(*settings.rotate))
    push_entry(d, "Rotate", PdfObj::integer(*settings.rotate));
  if (!annotations.empty()) {
    std::vector<PdfObj> refs;
    refs.reserve(annotations.size());
    for (const std::uint32_t a : annotations) refs.push_back(PdfObj::ref(a));
    push_entry(d, "Annots", PdfObj::array(std::move(refs)));
  }
  if (settings.actions) {
    PdfDictEntries aa;
    if (settings.actions->open)
      if (auto a = outline::encode_action(*settings.actions->open, page_refs, objects, "PAGE"))
        push_entry(aa, "O", std::move(*a));
    if (settings.actions->close)
      if (auto a = outline::encode_action(*settings.actions->close, page_refs, objects, "PAGE"))
        push_entry(aa, "C", std::move(*a));
    if (!aa.empty()) push_entry(d, "AA", PdfObj::dict(std::move(aa)));
  }
  // The page's other keys as the marks gave them; what makes the page a
  // page of this document stays the writer's.
  static constexpr std::string_view kPageOwnKeys[] = {"Type", "Parent", "Contents", "Resources", "Annots"};
  if (objects) objects->put_entries(d, settings.extra, "PAGE", kPageOwnKeys);
  writer.set_object(page.object, PdfObj::dict(std::move(d)));
}

std::uint32_t PdfDevice::build_image_xobject(PdfWriter& writer, const ImageXObject& image) {
  const auto head = [&](PdfDictEntries& d) {
    push_entry(d, "Type", PdfObj::name("XObject"));
    push_entry(d, "Subtype", PdfObj::name("Image"));
    push_entry(d, "Width", PdfObj::integer(image.width));
    push_entry(d, "Height", PdfObj::integer(image.height));
  };
  std::optional<std::uint32_t> smask;
  if (image.smask) {
    PdfDictEntries d;
    head(d);
    push_entry(d, "ColorSpace", PdfObj::name("DeviceGray"));
    push_entry(d, "BitsPerComponent", PdfObj::integer(8));
    push_entry(d, "Interpolate", PdfObj::boolean(false));
    smask = writer.add_stream(std::move(d), *image.smask, true);
  }
  std::optional<std::uint32_t> icc;
  if (image.icc_profile) {
    PdfDictEntries d;
    push_entry(d, "N", PdfObj::integer(image.icc_components));
    icc = writer.add_stream(std::move(d), *image.icc_profile, true);
  }
  PdfObj cs = pdf_device::build_pdf_colorspace(image.color_space, icc.has_value(), icc.value_or(0), writer);
  PdfDictEntries d;
  head(d);
  if (image.is_mask) {
    push_entry(d, "ImageMask", PdfObj::boolean(true));
    push_entry(d, "Decode", PdfObj::array({PdfObj::integer(1), PdfObj::integer(0)}));
  } else {
    push_entry(d, "ColorSpace", std::move(cs));
    push_entry(d, "BitsPerComponent", PdfObj::integer(image.bits_per_component));
  }
  push_entry(d, "Interpolate", PdfObj::boolean(false));
  if (smask) push_entry(d, "SMask", PdfObj::ref(*smask));
  if (image.mask_color) {
    std::size_t k = 1;
    switch (image.color_space.v.index()) {
      case 1: k = 3; break;
      case 2: k = 4; break;
      case 3: k = std::get<PdfColorSpace::IccBased>(image.color_space.v).n; break;
      case 6: {
        const auto& t = std::get<PdfColorSpace::DeviceN>(image.color_space.v).tint;
        k = t ? t->inputs : 1;
        break;
      }
      default: break;
    }
    std::vector<PdfObj> mask;
    const bool single = image.mask_color->size() == k;
    for (const std::uint8_t v : *image.mask_color) {
      mask.push_back(PdfObj::integer(v));
      if (single) mask.push_back(PdfObj::integer(v));
    }
    push_entry(d, "Mask", PdfObj::array(std::move(mask)));
  }
  return writer.add_stream(std::move(d), image.samples, true);
}

namespace pdf_device {

std::unique_ptr<vorn_graphics::OutputDevice> make_pdf_device(std::uint32_t width, std::uint32_t height, double dpi) {
  return std::make_unique<PdfDevice>(width, height, dpi);
}

std::string output_path_for(std::string_view name) {
  std::string_view stem = name;
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) stem = name.substr(0, dot);
  if (stem.size() >= 5 && stem[stem.size() - 5] == '-') {
    bool digits = true;
    for (std::size_t i = stem.size() - 4; i < stem.size(); ++i)
      digits = digits && stem[i] >= '0' && stem[i] <= '9';
    if (digits) stem.remove_suffix(5);
  }
  return std::string(stem) + ".pdf";
}

std::vector<EffectivePageOverride> page_overrides(std::span<const PdfMarkRecord> records, std::size_t page_count) {
  EffectivePageOverride all;
  std::vector<EffectivePageOverride> per_page(page_count);
  for (const PdfMarkRecord& r : records) {
    const auto* o = std::get_if<vorn_graphics::PageOverrideRecord>(&r.v);
    if (!o) continue;
    if (o->all_pages) {
      document_parts::apply_override(all, *o);
    } else if (o->page >= 1 && static_cast<std::size_t>(o->page) <= page_count) {
      document_parts::apply_override(per_page[static_cast<std::size_t>(o->page) - 1], *o);
    }
  }
  for (EffectivePageOverride& p : per_page) {
    if (!p.crop_box) p.crop_box = all.crop_box;
    if (!p.bleed_box) p.bleed_box = all.bleed_box;
    if (!p.trim_box) p.trim_box = all.trim_box;
    if (!p.art_box) p.art_box = all.art_box;
    if (!p.rotate) p.rotate = all.rotate;
    if (p.actions && all.actions)
      p.actions = p.actions->merge_over(*all.actions);
    else if (!p.actions)
      p.actions = all.actions;
    for (const auto& [key, value] : all.extra)
      if (!vorn_graphics::pdfmark::dict_find(p.extra, key)) vorn_graphics::pdfmark::dict_put(p.extra, key, value);
  }
  return per_page;
}


namespace {
namespace resource_parts {

PdfObj integer_pairs(std::size_t n, std::int64_t lo, std::int64_t hi) {
  std::vector<PdfObj> a;
  a.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    a.push_back(PdfObj::integer(lo));
    a.push_back(PdfObj::integer(hi));
  }
  return PdfObj::array(std::move(a));
}

PdfObj name_of(const std::string& s) { return PdfObj::name_bytes(Bytes(s.begin(), s.end())); }

std::uint32_t type0(std::span<const double> samples, PdfWriter& w, bool is_signed) {
  PdfDictEntries d;
  push_entry(d, "FunctionType", PdfObj::integer(0));
  push_entry(d, "Domain", integer_pairs(1, 0, 1));
  push_entry(d, "Range", integer_pairs(1, is_signed ? -1 : 0, 1));
  push_entry(d, "Size", PdfObj::array({PdfObj::integer(static_cast<std::int64_t>(samples.size()))}));
  push_entry(d, "BitsPerSample", PdfObj::integer(8));
  Bytes data;
  data.reserve(samples.size());
  for (const double v : samples) {
    if (is_signed)
      data.push_back(vorn_common::byte_round((std::min(std::max(v, -1.0), 1.0) + 1.0) * 0.5 * 255.0));
    else
      data.push_back(vorn_common::byte_round(std::min(std::max(v, 0.0), 1.0) * 255.0));
  }
  return w.add_stream(std::move(d), data, false);
}

}  // namespace resource_parts
}  // namespace

std::uint32_t build_tint_function(const vorn_graphics::TintLookupTable& t, PdfWriter& writer) {
  const std::size_t n = t.inputs, m = t.outputs, g = t.grid_points;
  // Grid points of the whole table. Samples missing from a short table
  // (producers never make one) are written as 0; a grid too large to be
  // backed by anything is cut to the samples it has.
  constexpr std::uint64_t kMaxPadded = std::uint64_t{1} << 20;
  std::uint64_t points = 1;
  bool fits = true;
  for (std::size_t i = 0; i < n && fits; ++i) {
    if (g != 0 && points > kMaxPadded / g) fits = false;
    points *= g;
  }
  const std::uint64_t limit = std::max<std::uint64_t>(t.samples.size(), kMaxPadded);
  if (!fits || (m != 0 && points > limit / m)) points = m ? t.samples.size() / m : 0;
  Bytes data;
  const auto sample = [&](std::uint64_t i) { return i < t.samples.size() ? t.samples[i] : 0.0f; };
  if (n <= 1) {
    data.reserve(t.samples.size());
    for (const float v : t.samples) data.push_back(vorn_common::unit_byte_trunc(v));
  } else {
    data.reserve(points * m);
    for (std::uint64_t i = 0; i < points; ++i) {
      // The digits of i in base g, least significant first, are the grid
      // indices with the first input varying fastest.
      std::uint64_t rest = i, pos = 0;
      std::vector<std::uint64_t> digits(n);
      for (std::size_t k = 0; k < n; ++k) {
        digits[k] = g ? rest % g : 0;
        rest = g ? rest / g : 0;
      }
      for (std::size_t k = 0; k < n; ++k) pos = pos * g + digits[k];
      for (std::size_t o = 0; o < m; ++o) data.push_back(vorn_common::unit_byte_trunc(sample(pos * m + o)));
    }
  }
  PdfDictEntries d;
  push_entry(d, "FunctionType", PdfObj::integer(0));
  push_entry(d, "Domain", resource_parts::integer_pairs(n, 0, 1));
  push_entry(d, "Range", resource_parts::integer_pairs(m, 0, 1));
  std::vector<PdfObj> size(n, PdfObj::integer(static_cast<std::int64_t>(g)));
  push_entry(d, "Size", PdfObj::array(std::move(size)));
  push_entry(d, "BitsPerSample", PdfObj::integer(8));
  return writer.add_stream(std::move(d), data, true);
}

std::uint32_t build_type0_function(std::span<const double> samples, PdfWriter& writer) {
  return resource_parts::type0(samples, writer, false);
}

std::uint32_t build_type0_function_signed(std::span<const double> samples, PdfWriter& writer) {
  return resource_parts::type0(samples, writer, true);
}

PdfObj build_spot_colorspace(const vorn_graphics::SpotColorSpace& space, PdfWriter& writer) {
  using vorn_graphics::ColorFamily;
  const char* alt = space.alternate == ColorFamily::Gray  ? "DeviceGray"
                    : space.alternate == ColorFamily::Rgb ? "DeviceRGB"
                                                          : "DeviceCMYK";
  static const vorn_graphics::TintLookupTable kEmpty;
  const std::uint32_t fn = build_tint_function(space.tint ? *space.tint : kEmpty, writer);
  if (const auto* one = std::get_if<std::string>(&space.names))
    return PdfObj::array(
        {PdfObj::name("Separation"), resource_parts::name_of(*one), PdfObj::name(alt), PdfObj::ref(fn)});
  std::vector<PdfObj> names;
  for (const std::string& n : std::get<std::vector<std::string>>(space.names))
    names.push_back(resource_parts::name_of(n));
  return PdfObj::array({PdfObj::name("DeviceN"), PdfObj::array(std::move(names)), PdfObj::name(alt), PdfObj::ref(fn)});
}

PdfObj build_pdf_colorspace(const PdfColorSpace& space, bool have_icc, std::uint32_t icc_object,
                            PdfWriter& writer) {
  static const vorn_graphics::TintLookupTable kEmpty;
  switch (space.v.index()) {
    case 0: return PdfObj::name("DeviceGray");
    case 1: return PdfObj::name("DeviceRGB");
    case 2: return PdfObj::name("DeviceCMYK");
    case 3:
      if (have_icc) return PdfObj::array({PdfObj::name("ICCBased"), PdfObj::ref(icc_object)});
      return PdfObj::name("DeviceRGB");
    case 4: {
      const auto& ix = std::get<PdfColorSpace::Indexed>(space.v);
      PdfObj base = build_pdf_colorspace(*ix.base, false, 0, writer);
      const std::uint32_t lookup = writer.add_stream({}, ix.lookup, true);
      return PdfObj::array(
          {PdfObj::name("Indexed"), std::move(base), PdfObj::integer(ix.hival), PdfObj::ref(lookup)});
    }
    case 5: {
      const auto& sep = std::get<PdfColorSpace::Separation>(space.v);
      PdfObj alt = build_pdf_colorspace(*sep.alternate, false, 0, writer);
      const std::uint32_t fn = build_tint_function(sep.tint ? *sep.tint : kEmpty, writer);
      return PdfObj::array(
          {PdfObj::name("Separation"), resource_parts::name_of(sep.name), std::move(alt), PdfObj::ref(fn)});
    }
    default: {
      const auto& dn = std::get<PdfColorSpace::DeviceN>(space.v);
      PdfObj alt = build_pdf_colorspace(*dn.alternate, false, 0, writer);
      const std::uint32_t fn = build_tint_function(dn.tint ? *dn.tint : kEmpty, writer);
      std::vector<PdfObj> names;
      for (const std::string& n : dn.names) names.push_back(resource_parts::name_of(n));
      return PdfObj::array({PdfObj::name("DeviceN"), PdfObj::array(std::move(names)), std::move(alt),
                            PdfObj::ref(fn)});
    }
  }
}

PdfObj build_halftone_screen(const vorn_graphics::HalftoneScreen& screen, PdfWriter& writer) {
  PdfObj spot = PdfObj::name("Default");
  if (screen.spot_function_source) {
    PdfDictEntries d;
    push_entry(d, "FunctionType", PdfObj::integer(4));
    push_entry(d, "Domain", resource_parts::integer_pairs(2, -1, 1));
    push_entry(d, "Range", resource_parts::integer_pairs(1, 0, 1));
    spot = PdfObj::ref(writer.add_stream(std::move(d), *screen.spot_function_source, false));
  } else if (screen.spot_function_samples) {
    PdfDictEntries d;
    push_entry(d, "FunctionType", PdfObj::integer(0));
    push_entry(d, "Domain", resource_parts::integer_pairs(2, -1, 1));
    push_entry(d, "Range", resource_parts::integer_pairs(1, 0, 1));
    push_entry(d, "Size", PdfObj::array({PdfObj::integer(64), PdfObj::integer(64)}));
    push_entry(d, "BitsPerSample", PdfObj::integer(8));
    Bytes data;
    for (const double v : *screen.spot_function_samples)
      data.push_back(vorn_common::byte_round(std::min(std::max(v, 0.0), 1.0) * 255.0));
    spot = PdfObj::ref(writer.add_stream(std::move(d), data, false));
  }
  PdfDictEntries h;
  push_entry(h, "Type", PdfObj::name("Halftone"));
  push_entry(h, "HalftoneType", PdfObj::integer(1));
  push_entry(h, "Frequency", PdfObj::real(screen.frequency));
  push_entry(h, "Angle", PdfObj::real(screen.angle));
  push_entry(h, "SpotFunction", std::move(spot));
  return PdfObj::ref(writer.add_object(PdfObj::dict(std::move(h))));
}

PdfObj build_halftone_ht(const HalftoneRef& halftone, PdfWriter& writer) {
  if (halftone.per_colorant) {
    const auto& pc = *halftone.per_colorant;
    // A type 5 halftone needs its Default: the gray entry, else the single
    // screen, else the first colour's.
    vorn_graphics::SharedScreen fallback = pc[3] ? pc[3] : halftone.screen;
    for (std::size_t i = 0; i < 3 && !fallback; ++i) fallback = pc[i];
    if (!fallback) return PdfObj::name("Default");
    static constexpr std::string_view kKeys[] = {"Red", "Green", "Blue"};
    PdfDictEntries d;
    push_entry(d, "Type", PdfObj::name("Halftone"));
    push_entry(d, "HalftoneType", PdfObj::integer(5));
    for (std::size_t i = 0; i < 3; ++i)
      if (pc[i]) push_entry(d, kKeys[i], build_halftone_screen(*pc[i], writer));
    push_entry(d, "Default", build_halftone_screen(*fallback, writer));
    return PdfObj::ref(writer.add_object(PdfObj::dict(std::move(d))));
  }
  if (halftone.screen) return build_halftone_screen(*halftone.screen, writer);
  return PdfObj::name("Default");
}

PdfObj build_transfer_tr2(const TransferFunctionRef& transfer, PdfWriter& writer) {
  const auto& f = transfer.functions;
  if (transfer.per_component) {
    if (f.size() != 4) return PdfObj::name("Identity");
    std::vector<PdfObj> a;
    for (const auto& t : f) a.push_back(t ? PdfObj::ref(build_type0_function(*t, writer)) : PdfObj::name("Identity"));
    return PdfObj::array(std::move(a));
  }
  if (f.size() == 1 && f[0]) return PdfObj::ref(build_type0_function(*f[0], writer));
  return PdfObj::name("Identity");
}

namespace {
namespace resource_parts {

// The BBox of a group's or mask's form XObject: its own box, in the space
// of the stream that paints it; one without a box of its own covers the
// page (or, in a pattern cell, everything the cell can reach).
std::array<double, 4> form_box(const vorn_graphics::Rect4& b, std::uint32_t width, std::uint32_t height) {
  std::array<double, 4> box{std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
  const bool finite = std::all_of(box.begin(), box.end(), [](double v) { return std::isfinite(v); });
  if (!finite || !(box[2] > box[0]) || !(box[3] > box[1])) {
    constexpr double kFar = 1e6;
    box = width > 0 && height > 0 ? std::array<double, 4>{0, 0, double(width), double(height)}
                                  : std::array<double, 4>{-kFar, -kFar, kFar, kFar};
  }
  return box;
}

std::uint32_t group_form(PdfWriter& writer, const GroupFormRef& g, FontTracker* tracker, std::uint32_t depth) {
  PdfDictEntries f;
  push_entry(f, "Type", PdfObj::name("XObject"));
  push_entry(f, "Subtype", PdfObj::name("Form"));
  push_entry(f, "BBox", document_parts::reals(form_box(g.params.bbox, g.width, g.height)));
  PdfDictEntries group;
  push_entry(group, "S", PdfObj::name("Transparency"));
  push_entry(group, "I", PdfObj::boolean(g.params.isolated));
  push_entry(group, "K", PdfObj::boolean(g.params.knockout));
  switch (g.params.color_family) {
    case vorn_graphics::ColorFamily::Gray: push_entry(group, "CS", PdfObj::name("DeviceGray")); break;
    case vorn_graphics::ColorFamily::Rgb: push_entry(group, "CS", PdfObj::name("DeviceRGB")); break;
    case vorn_graphics::ColorFamily::Cmyk: push_entry(group, "CS", PdfObj::name("DeviceCMYK")); break;
    case vorn_graphics::ColorFamily::Unspecified: break;
  }
  push_entry(f, "Group", PdfObj::dict(std::move(group)));
  push_entry(f, "Resources", PdfObj::dict(build_resources(writer, *g.form, tracker, depth)));
  return writer.add_stream(std::move(f), g.form->content, true);
}

}  // namespace resource_parts
}  // namespace

PdfDictEntries build_resources(PdfWriter& writer, const ContentStreamResult& result, FontTracker* tracker,
                               std::uint32_t depth) {
  const PdfWriter::SharingScope sharing(writer);
  // In the order Font, XObject, Shading, ExtGState, ColorSpace, Pattern.
  PdfDictEntries resources;
  if (tracker != nullptr) {
    bool any_font = false;
    PdfObj font_dict = document_parts::font_dict(result.fonts, *tracker, &any_font);
    if (any_font) push_entry(resources, "Font", std::move(font_dict));
  }
  PdfDictEntries xobjects, shadings;
  for (std::size_t i = 0; i < result.images.size(); ++i)
    push_entry(xobjects, "Im" + std::to_string(i),
               PdfObj::ref(PdfDevice::build_image_xobject(writer, result.images[i])));
  for (std::size_t i = 0; i < result.group_forms.size(); ++i)
    if (result.group_forms[i].form)
      push_entry(xobjects, "Fm" + std::to_string(i),
                 PdfObj::ref(resource_parts::group_form(writer, result.group_forms[i], tracker, depth)));
  for (std::size_t i = 0; i < result.shadings.size(); ++i) {
    const std::uint32_t id = std::visit(
        [&](const auto& p) -> std::uint32_t {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, vorn_graphics::AxialShadingParams>)
            return shading_ops::build_axial_shading(writer, p);
          else if constexpr (std::is_same_v<T, vorn_graphics::RadialShadingParams>)
            return shading_ops::build_radial_shading(writer, p);
          else if constexpr (std::is_same_v<T, vorn_graphics::MeshShadingParams>)
            return shading_ops::build_mesh_shading(writer, p);
          else
            return shading_ops::build_patch_shading(writer, p);
        },
        result.shadings[i].v);
    push_entry(shadings, "Sh" + std::to_string(i), PdfObj::ref(id));
  }
  if (!xobjects.empty()) push_entry(resources, "XObject", PdfObj::dict(std::move(xobjects)));
  if (!shadings.empty()) push_entry(resources, "Shading", PdfObj::dict(std::move(shadings)));

  if (!result.ext_gstates.empty()) {
    PdfDictEntries gs;
    for (std::size_t i = 0; i < result.ext_gstates.size(); ++i) {
      PdfDictEntries entries = result.ext_gstates[i].entries;
      for (const auto& t : result.transfers)
        if (t.gs_index == i) {
          push_entry(entries, "TR2", build_transfer_tr2(t, writer));
          break;
        }
      for (const auto& h : result.halftones)
        if (h.gs_index == i) {
          push_entry(entries, "HT", build_halftone_ht(h, writer));
          break;
        }
      for (const auto& b : result.bg_ucrs)
        if (b.gs_index == i) {
          if (b.black_generation)
            push_entry(entries, "BG2", PdfObj::ref(build_type0_function(*b.black_generation, writer)));
          if (b.undercolor_removal)
            push_entry(entries, "UCR2", PdfObj::ref(build_type0_function_signed(*b.undercolor_removal, writer)));
          break;
        }
      for (const auto& m : result.soft_masks)
        if (m.gs_index == i && m.form) {
          // The mask's content in the space where the ExtGState is
          // selected: the page's device pixels under the page matrix, or
          // the cell's own space. What lies outside the mask's box is no
          // part of the mask.
          PdfDictEntries f;
          push_entry(f, "Type", PdfObj::name("XObject"));
          push_entry(f, "Subtype", PdfObj::name("Form"));
          push_entry(f, "BBox", document_parts::reals(resource_parts::form_box(m.bbox, m.width, m.height)));
          PdfDictEntries group;
          push_entry(group, "S", PdfObj::name("Transparency"));
          push_entry(group, "CS", PdfObj::name("DeviceRGB"));
          push_entry(f, "Group", PdfObj::dict(std::move(group)));
          // Text and patterns inside the mask need the fonts and cells the
          // content around it has.
          push_entry(f, "Resources", PdfObj::dict(build_resources(writer, *m.form, tracker, depth)));
          const std::uint32_t form = writer.add_stream(std::move(f), m.form->content, true);
          PdfDictEntries mask;
          push_entry(mask, "Type", PdfObj::name("Mask"));
          push_entry(mask, "S", PdfObj::name(m.luminosity ? "Luminosity" : "Alpha"));
          push_entry(mask, "G", PdfObj::ref(form));
          if (m.backdrop && m.luminosity)
            push_entry(mask, "BC", PdfObj::array({PdfObj::real((*m.backdrop)[0]), PdfObj::real((*m.backdrop)[1]),
                                                  PdfObj::real((*m.backdrop)[2])}));
          // The mask's values turned around, as the raster device does.
          if (m.invert_transfer) {
            static constexpr double kInvert[] = {1.0, 0.0};
            push_entry(mask, "TR", PdfObj::ref(build_type0_function(kInvert, writer)));
          }
          push_entry(entries, "SMask", PdfObj::dict(std::move(mask)));
          break;
        }
      push_entry(gs, "GS" + std::to_string(i), PdfObj::ref(writer.add_object(PdfObj::dict(std::move(entries)))));
    }
    push_entry(resources, "ExtGState", PdfObj::dict(std::move(gs)));
  }

  PdfDictEntries cs;
  for (const auto& [name, space] : result.spot_color_spaces) push_entry(cs, name, build_spot_colorspace(space, writer));
  for (auto& entry : document_parts::pattern_color_spaces(result)) cs.push_back(std::move(entry));
  if (!cs.empty()) push_entry(resources, "ColorSpace", PdfObj::dict(std::move(cs)));
  if (!result.patterns.empty() && tracker != nullptr)
    push_entry(resources, "Pattern", document_parts::patterns(writer, result, *tracker, depth));
  return resources;
}

}  // namespace pdf_device
}  // namespace vorn_pdf_writer
