#include "pdf_writer/pdf_device.h"
#include "pdf_writer/pdf_device_factory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/fd_io.h"
#include "graphics/output_file.h"
#include "pdf_writer/font_refs.h"
#include "pdf_writer/open_document.h"

namespace vorn_pdf_writer {

namespace {
namespace device_parts {

// The output file behind one 8 KiB buffer, written out after each page.
class FileSink final : public ByteSink {
 public:
  // The file is written under a name of its own and takes the output's
  // name only when it is closed whole: a job that fails to write it, or a
  // run stopped before the end, leaves no cut PDF behind.
  explicit FileSink(vorn_graphics::OutputFile file) : file_(std::move(file)) { buffer_.reserve(kSize); }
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
    auto r = vorn_common::fd_io::write_all(file_.fd(), buffer_);
    buffer_.clear();
    if (!r)
      return std::unexpected(r.error() == 0 ? std::string("failed to write whole buffer") : std::strerror(r.error()));
    return {};
  }

  std::expected<void, std::string> close() override {
    if (closed_) return {};
    closed_ = true;
    auto flushed = flush();
    if (!flushed) return flushed;  // the file goes with file_
    if (auto committed = file_.commit(); !committed) return std::unexpected(std::string(std::strerror(committed.error())));
    return {};
  }

 private:
  static constexpr std::size_t kSize = 8192;
  vorn_graphics::OutputFile file_;
  bool closed_ = false;
  Bytes buffer_;
};

}  // namespace device_parts
}  // namespace

namespace pdf_device {

std::int64_t system_clock() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

}  // namespace pdf_device

PdfDevice::PdfDevice(std::uint32_t width, std::uint32_t height, double dpi, FillCoordinates fills)
    : FontCaptureHolder(captures_),
      dpi_(dpi),
      fills_(fills),
      width_(width),
      height_(height),
      clock_(pdf_device::system_clock) {
  // The fonts of the text on the pages, captured as the text is shown.
  hold_font_captures(this);
}

PdfDevice::~PdfDevice() = default;

void PdfDevice::set_trim_box(double x0, double y0, double x1, double y1) { trim_box_ = {x0, y0, x1, y1}; }

bool PdfDevice::draws_text_in(std::uint32_t font_type, const vorn_graphics::CapturedFont& font) {
  const std::uint64_t key = (std::uint64_t{font.id} << 8) | (font_type & 0xFF);
  if (const auto known = draws_text_.find(key); known != draws_text_.end()) return known->second;
  const bool drawn = font_type < 256 && font_embedder::charstring_text_always_visible(font_type, font.dict.get());
  draws_text_.emplace(key, drawn);
  return drawn;
}

void PdfDevice::set_page_size_points(double width_pt, double height_pt) {
  // A size that makes no page keeps the size the pixels give.
  if (std::isfinite(width_pt) && std::isfinite(height_pt) && width_pt > 0 && height_pt > 0)
    page_size_pt_ = std::pair{width_pt, height_pt};
  else
    page_size_pt_.reset();
}

void PdfDevice::set_page_origin_points(double x, double y) {
  // A corner that is no number keeps the page at the origin.
  if (std::isfinite(x) && std::isfinite(y))
    page_origin_pt_ = {x, y};
  else
    page_origin_pt_ = {0, 0};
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
    auto file = vorn_graphics::OutputFile::create(path);
    if (!file)
      doc->error = "create " + path + ": " + std::strerror(file.error());
    else
      doc->sink = std::make_unique<device_parts::FileSink>(std::move(*file));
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
  page.origin = page_origin_pt_;
  page.dpi = dpi_;
  page.pixel_width = width_;
  page.pixel_height = height_;
  if (!doc.error) {
    // The page's number comes first, so that its dictionary, written
    // last, has a number below those of everything it names.
    page.object = doc.writer.alloc_id();
    doc.tracker.set_captures(&captures_);
    pdf_device::write_page_content(doc.writer, list, page, doc.tracker, fills_);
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

namespace pdf_device {

std::unique_ptr<vorn_graphics::OutputDevice> make_pdf_device(std::uint32_t width, std::uint32_t height, double dpi,
                                                             FillCoordinates fills) {
  return std::make_unique<PdfDevice>(width, height, dpi, fills);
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

}  // namespace pdf_device
}  // namespace vorn_pdf_writer
