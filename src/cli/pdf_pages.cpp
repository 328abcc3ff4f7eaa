#include "cli/pdf_pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "cli/job_loop.h"
#include "cli/pdf_structure.h"
#include "cli/startup.h"
#include "common/numeric.h"
#include "core/eps.h"
#include "graphics/captured_font.h"
#include "graphics/device.h"
#include "graphics/output_file.h"
#include "graphics/page_size.h"
#include "pdf_writer/pdf_device_factory.h"
#include "pdf_reader/carried_objects.h"
#include "pdf_reader/content/text_capture.h"
#include "pdf_reader/document.h"
#include "pdf_reader/page_tree.h"
#include "render/png_sink.h"
#include "render/region_render.h"

namespace vorn_cli::pdf_pages {

namespace {
namespace pdf_page_loop {

void to_stderr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// False when the page's file cannot be created; the PNG itself is written
// by the raster device's sink.
bool write_png(const std::string& name, std::uint32_t w, std::uint32_t h, double dpi,
               const std::vector<std::uint8_t>& rgba, const vorn_render::PngOptions& png, std::string& error) {
  vorn_render::PngSink sink(name, png);
  sink.set_resolution(dpi);
  if (auto ok = sink.begin_page(w, h); !ok) {
    error = ok.error();
    return false;
  }
  if (auto ok = sink.write_rows(rgba); !ok) {
    error = ok.error();
    return false;
  }
  if (auto ok = sink.end_page(); !ok) {
    error = ok.error();
    return false;
  }
  return true;
}

// The page's PNG file as its sink, telling its own failures (write errors)
// apart from the renderer's.
class PdfPageSink final : public vorn_graphics::PageSink, public vorn_render::BandEncodingSink {
 public:
  PdfPageSink(const std::string& name, const vorn_render::PngOptions& png) : png_(name, png) {}
  bool sink_failed() const { return failed_; }

  vorn_graphics::SinkResult begin_page(std::uint32_t width, std::uint32_t height) override {
    return noted(png_.begin_page(width, height));
  }
  vorn_graphics::SinkResult write_rows(std::span<const std::uint8_t> rows) override {
    return noted(png_.write_rows(rows));
  }
  vorn_graphics::SinkResult end_page() override { return noted(png_.end_page()); }
  void set_resolution(double dots_per_inch) override { png_.set_resolution(dots_per_inch); }
  bool encodes_bands() const override { return png_.encodes_bands(); }
  std::optional<EncodedBand> encode_band(std::span<const std::uint8_t> rows, bool last) const override {
    return png_.encode_band(rows, last);
  }
  vorn_graphics::SinkResult write_band(EncodedBand band) override { return noted(png_.write_band(std::move(band))); }

 private:
  vorn_graphics::SinkResult noted(vorn_graphics::SinkResult r) {
    if (!r) failed_ = true;
    return r;
  }
  vorn_render::PngSink png_;
  bool failed_ = false;
};

// Renders the page with its bands going straight into its PNG file. A page
// that cannot be rendered is written white, as the whole-page renderer does;
// false with the error when the file cannot be written.
bool render_png(const std::string& name, const vorn_graphics::DisplayList& list, const PageGeometry& g,
                const vorn_graphics::IccCache& cache, bool no_aa, const vorn_render::PngOptions& png,
                std::string& error) {
  std::string why;
  {
    PdfPageSink sink(name, png);
    sink.set_resolution(g.render_dpi);
    const auto r = vorn_render::render_to_sink(list, g.width, g.height, &cache, no_aa, g.render_dpi, sink);
    if (r) return true;
    if (sink.sink_failed()) {
      error = r.error();
      return false;
    }
    why = r.error();
  }
  std::fprintf(stderr, "render_to_rgba: banded render failed: %s\n", why.c_str());
  return write_png(name, g.width, g.height, g.render_dpi,
                   std::vector<std::uint8_t>(std::size_t{g.width} * g.height * 4, 255), png, error);
}

}  // namespace pdf_page_loop
}  // namespace

bool is_pdf_file(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  const char want[] = ".pdf";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

bool is_pdf_input(const std::string& path) {
  std::uint8_t head[1024];
  std::size_t got = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
  }
  const std::span<const std::uint8_t> bytes(head, got);
  if (vorn_core::eps::starts_as_postscript(bytes)) return false;
  if (vorn_pdf_reader::document::has_pdf_header(bytes)) return true;
  return is_pdf_file(path);
}

std::string output_stem(std::string_view input) {
  if (input.ends_with(".pdf") || input.ends_with(".PDF")) input.remove_suffix(4);
  return std::string(input);
}

std::string output_name(std::string_view stem, std::size_t page_number, std::size_t page_count) {
  if (page_count == 1) return std::string(stem) + ".png";
  char num[32];
  std::snprintf(num, sizeof num, "%03zu", page_number);
  return std::string(stem) + "-" + num + ".png";
}

std::string pdf_device_page_name(std::string_view input) { return std::string(input) + "-0001.png"; }

PageGeometry page_geometry(double w_pt, double h_pt, double dpi, std::optional<std::uint32_t> width,
                           std::optional<std::uint32_t> height) {
  PageGeometry g;
  if (!width && !height) {
    g.render_dpi = dpi;
    std::tie(g.width, g.height) = vorn_graphics::page_size::pixel_size(w_pt, h_pt, dpi, dpi);
    // A page smaller than a pixel still shows as one.
    if (w_pt > 0 && g.width == 0) g.width = 1;
    if (h_pt > 0 && g.height == 0) g.height = 1;
    return g;
  }
  double s;
  if (width && !height) {
    s = *width / w_pt;
  } else if (height && !width) {
    s = *height / h_pt;
  } else {
    const double sw = *width / w_pt, sh = *height / h_pt;
    s = std::isnan(sw) ? sh : std::isnan(sh) ? sw : std::min(sw, sh);
  }
  g.render_dpi = s * 72.0;
  g.width = vorn_graphics::page_size::round_pixels(std::max(w_pt * s, 1.0));
  g.height = vorn_graphics::page_size::round_pixels(std::max(h_pt * s, 1.0));
  return g;
}

namespace {
namespace pdf_page_loop {

// The document at `path`, opened with the run's password over the file's
// bytes, which `bytes` keeps for the document's life; nothing, with its
// "Error: ..." line printed, when it cannot be read or parsed.
std::optional<vorn_pdf_reader::PdfDocument> open_document(const std::string& path, const vorn_graphics::IccCache& cache,
                                                          const PdfPagesOptions& options,
                                                          std::vector<std::uint8_t>& bytes) {
  using vorn_pdf_reader::PdfDocument;
  std::string error;
  auto read = job_loop::read_file(path, error);
  if (!read) {
    to_stderr("Error: cannot read '" + path + "': " + error + "\n");
    return std::nullopt;
  }
  bytes = std::move(*read);
  auto opened = options.password
                    ? PdfDocument::from_bytes_with_password(
                          bytes, cache,
                          std::span(reinterpret_cast<const std::uint8_t*>(options.password->data()),
                                    options.password->size()))
                    : PdfDocument::from_bytes_with_icc(bytes, cache);
  if (!opened) {
    if (opened.error().kind() == vorn_pdf_reader::PdfErrorKind::PasswordRequired)
      to_stderr("Error: '" + path + "' is password-protected (use --password)\n");
    else if (opened.error().kind() == vorn_pdf_reader::PdfErrorKind::IncorrectPassword)
      to_stderr("Error: '" + path + "': incorrect password\n");
    else
      to_stderr("Error: cannot parse '" + path + "': " + opened.error().message() + "\n");
    return std::nullopt;
  }
  return std::move(*opened);
}

void print_header(const std::string& path, std::size_t count) {
  std::string header = "\n";
  header.append(job_loop::kStatusRule).append("\n");
  header += "Processing PDF: " + path + " (" + std::to_string(count) + " pages)\n";
  header.append(job_loop::kStatusRule).append("\n");
  to_stderr(header);
}

void print_render_time(std::chrono::steady_clock::time_point start) {
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char line[64];
  std::snprintf(line, sizeof line, "PDF render time: %.3f seconds\n", secs);
  to_stderr(line);
}

// How the pages of a walk are made: for pixels (within the raster device's
// limits, as they are shown), or for a device that writes vectors and keeps
// the pages' boxes, turns and annotations itself.
enum class PageUse : std::uint8_t { Pixels, Vectors };

// The display list of every selected page, with its geometry; pages whose
// size or content cannot be had are reported, passed over and fail the
// run. `use` returns false to end the walk. For vectors the size is the
// whole media box's, in the page's units.
template <class Use>
void each_page(const vorn_pdf_reader::PdfDocument& doc, const PdfPagesOptions& options, double dpi, RunOutcome& outcome,
               vorn_pdf_reader::TextFontStore* text_fonts, vorn_pdf_reader::CarryStore* carry, PageUse page_use,
               Use&& use) {
  for (std::size_t i = 0; i < doc.page_count(); ++i) {
    const std::size_t p = i + 1;
    if (options.pages && !options.pages->contains(static_cast<std::int32_t>(std::min<std::size_t>(p, INT32_MAX))))
      continue;
    auto size = doc.page_size(i);
    if (!size) {
      to_stderr("  Page " + std::to_string(p) + ": render error: " + size.error().message() + "\n");
      outcome.failed = true;
      continue;
    }
    vorn_pdf_reader::PageRendering rendering;
    if (page_use == PageUse::Vectors) {
      const vorn_pdf_reader::PdfRect& media = doc.pages()[i].media_box;
      size = std::pair(std::fabs(media[2] - media[0]), std::fabs(media[3] - media[1]));
      rendering.view = vorn_pdf_reader::PageView::WholeMediaBox;
      rendering.annotations = false;
    }
    rendering.carry = carry;
    const PageGeometry g = page_geometry(size->first, size->second, dpi, options.width, options.height);
    // The page box comes from the file: a page larger than any raster
    // device is made for is refused before its pixels are allocated.
    if (page_use == PageUse::Pixels && !vorn_graphics::page_size::page_size_allowed(g.width, g.height)) {
      to_stderr("  Page " + std::to_string(p) + ": render error: " +
                vorn_graphics::page_too_large_text(g.width, g.height, g.render_dpi, size->first, size->second) + "\n");
      outcome.failed = true;
      continue;
    }
    auto list = doc.render_page(i, g.render_dpi, text_fonts, rendering);
    if (!list) {
      to_stderr("  Page " + std::to_string(p) + ": render error: " + list.error().message() + "\n");
      outcome.failed = true;
      continue;
    }
    if (!use(p, *size, g, std::move(*list))) return;
  }
}

// Every input opened in turn, announced, and handed to `use`, which
// records in the outcome how its pages went, and ends the run by setting
// its exit code (the render time of the file is told otherwise). A file
// that cannot be read or opened fails the run, which goes on with the next.
template <class Use>
RunOutcome each_document(std::span<const std::string> inputs, const IccCliConfig& icc, const PdfPagesOptions& options,
                         Use&& use) {
  const vorn_graphics::IccCache cache = startup::build_icc_cache(icc);
  const bool use_oi = !icc.cmyk_profile && icc.use_output_intent;
  RunOutcome outcome;
  for (const std::string& path : inputs) {
    std::vector<std::uint8_t> bytes;
    auto opened = open_document(path, cache, options, bytes);
    if (!opened) {
      outcome.failed = true;
      continue;
    }
    vorn_pdf_reader::PdfDocument& doc = *opened;
    if (use_oi && doc.apply_output_intent_as_default_cmyk())
      to_stderr("[ICC] Using PDF OutputIntent profile for " + path + "\n");
    const auto start = std::chrono::steady_clock::now();
    print_header(path, doc.page_count());
    if (const auto missed = job_loop::selection_missed(options.pages, doc.page_count(), path)) {
      to_stderr(*missed);
      outcome.failed = true;
    }
    use(path, doc, outcome);
    if (outcome.exit_now) return outcome;
    print_render_time(start);
  }
  return outcome;
}

}  // namespace pdf_page_loop
}  // namespace

RunOutcome run_pdf_pages(std::span<const std::string> inputs, const IccCliConfig& icc, const PdfPagesOptions& options) {
  const double dpi = options.dpi.value_or(vorn_graphics::kDefaultDpi);
  return pdf_page_loop::each_document(
      inputs, icc, options, [&](const std::string& path, vorn_pdf_reader::PdfDocument& doc, RunOutcome& outcome) {
        const std::size_t count = doc.page_count();
        const std::string stem = output_stem(path);
        pdf_page_loop::each_page(
            doc, options, dpi, outcome, nullptr, nullptr, pdf_page_loop::PageUse::Pixels,
            [&](std::size_t p, std::pair<double, double>, const PageGeometry& g, vorn_graphics::DisplayList list) {
              std::vector<std::uint8_t> rgba;
              if (options.viewport) {
                rgba = vorn_render::render_to_rgba_viewport(list, g.width, g.height, &doc.icc_cache(), options.no_aa,
                                                            g.render_dpi);
                list = vorn_graphics::DisplayList();
              }
              const std::string name = output_name(stem, p, count);
              // Tried here first, so that a file that cannot be made in the
              // output's folder is told apart from one that cannot be
              // written (the try leaves nothing behind).
              if (auto tried = vorn_graphics::OutputFile::create(name); !tried) {
                pdf_page_loop::to_stderr("Error: cannot create '" + name + "': " + std::strerror(tried.error()) + "\n");
                outcome.exit_now = 1;
                outcome.failed = true;
                return false;
              }
              std::string error;
              const bool written =
                  options.viewport
                      ? pdf_page_loop::write_png(name, g.width, g.height, g.render_dpi, rgba, options.png, error)
                      : pdf_page_loop::render_png(name, list, g, doc.icc_cache(), options.no_aa, options.png, error);
              if (!written) {
                // The page's file is not made: what the name held stays.
                pdf_page_loop::to_stderr("  Page " + std::to_string(p) + ": write error: " + error + "\n");
                outcome.failed = true;
                return true;
              }
              pdf_page_loop::to_stderr("  Page " + std::to_string(p) + ": " + std::to_string(g.width) + "x" +
                                       std::to_string(g.height) + " \u2192 " + name + "\n");
              return true;
            });
      });
}

RunOutcome run_pdf_documents_on_device(std::span<const std::string> inputs, const IccCliConfig& icc,
                                       const PdfPagesOptions& options, PdfDocumentDevice device) {
  const double dpi = options.dpi.value_or(vorn_graphics::kDefaultDpi);
  return pdf_page_loop::each_document(
      inputs, icc, options, [&](const std::string& path, vorn_pdf_reader::PdfDocument& doc, RunOutcome& outcome) {
        // Every page gets a device of its own size, which takes over the pages
        // of the one before, as setpagedevice hands them over to a PostScript
        // job's; the output name follows the job naming of PostScript to PDF.
        std::unique_ptr<vorn_graphics::OutputDevice> pdf;
        // The pages' text goes to the file as text, in the fonts the
        // reader captures; each page's new captures join the device's.
        vorn_graphics::FontCaptures captured;
        vorn_pdf_reader::TextFontStore text_fonts;
        text_fonts.captures = &captured;
        // The written page of each input page (0: none), which the
        // document's structure leads to.
        std::vector<std::uint32_t> written(doc.page_count(), 0);
        std::uint32_t pages_written = 0;
        const bool null = device == PdfDocumentDevice::Null;
        // Images and shadings cross as the file holds them, and forms are
        // written once, painted by reference.
        vorn_pdf_reader::CarryStore carried;
        pdf_page_loop::each_page(
            doc, options, dpi, outcome, null ? nullptr : &text_fonts, null ? nullptr : &carried,
            null ? pdf_page_loop::PageUse::Pixels : pdf_page_loop::PageUse::Vectors,
            [&](std::size_t p, std::pair<double, double> size_pt, const PageGeometry& g,
                vorn_graphics::DisplayList list) {
              if (null) return true;
              // The file drew its shapes each under a matrix of its own.
              auto next = vorn_pdf_writer::pdf_device::make_pdf_device(
                  g.width, g.height, g.render_dpi, vorn_pdf_writer::FillCoordinates::FromFirstPoint);
              // The page keeps its media box where the input has it; its
              // other boxes and its turn come with the structure.
              const vorn_pdf_reader::PdfRect& media = doc.pages()[p - 1].media_box;
              next->set_page_size_points(size_pt.first, size_pt.second);
              next->set_page_origin_points(media[0], media[1]);
              if (pdf) next->take_over(*pdf);
              pdf = std::move(next);
              if (auto* holder = vorn_graphics::font_capture_holder_of(pdf.get()))
                for (auto& [id, font] : captured.by_id) holder->font_captures().by_id.emplace(id, std::move(font));
              captured.by_id.clear();
              if (auto shown = pdf->replay_and_show(std::move(list), pdf_device_page_name(path)); !shown) {
                pdf_page_loop::to_stderr("  Page " + std::to_string(p) + ": render error: " + shown.error() + "\n");
                outcome.failed = true;
              } else {
                written[p - 1] = ++pages_written;
              }
              return true;
            });
        if (pdf) {
          const pdf_structure::DocumentStructure structure = pdf_structure::document_structure(doc, written);
          for (const std::string& line : structure.warnings) pdf_page_loop::to_stderr(line);
          if (auto finished = pdf->finish_with_marks(structure.marks); !finished) {
            pdf_page_loop::to_stderr("render error: " + finished.error() + "\n");
            outcome.failed = true;
          }
        }
      });
}

}  // namespace vorn_cli::pdf_pages
