#pragma once
// The output device of the pdf mode: it draws nothing and writes one PDF
// file per job, named after the first page. Each page goes into the file
// when it is shown (its content stream, images and other resources);
// what only the end of the job can complete (the fonts, subset to the
// glyphs of all pages, the page dictionaries that later marks may still
// add to, the features of the marks) is written when the job ends.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graphics/captured_font.h"
#include "graphics/device.h"
#include "graphics/page_size.h"
#include "pdf_writer/pdf_device_factory.h"
#include "pdf_writer/pdf_device_factory.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_graphics {
struct HalftoneScreen;
struct SpotColorSpace;
struct TintLookupTable;
}  // namespace vorn_graphics

namespace vorn_pdf_writer {

struct ContentStreamResult;
class MarkObjects;
struct ImageXObject;
struct PdfColorSpace;
struct HalftoneRef;
struct TransferFunctionRef;
struct PatternRef;
class FontTracker;

// One page as the end of the file needs it: its content and resources are
// in the file already. It carries its own size, so pages of several sizes
// share a file.
struct PageData {
  std::optional<std::array<double, 4>> trim_box;
  double width_pt = 0;
  double height_pt = 0;
  // The lower left corner of the page (its MediaBox) in default user space.
  std::array<double, 2> origin{0, 0};
  double dpi = vorn_graphics::kDefaultDpi;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  // The page dictionary's number, taken when the page was shown, and its
  // content stream's.
  std::uint32_t object = 0;
  std::uint32_t contents = 0;
  // The resource dictionary, every object it names written.
  PdfDictEntries resources;
};

// A page's merged PAGE and PAGES settings (pdf_writer/page_override.h).
struct EffectivePageOverride;

// Seconds since 1970 for the document's creation date.
using PdfClock = std::function<std::int64_t()>;

// The file of a job while its pages come.
struct OpenDocument;

class PdfDevice final : public vorn_graphics::OutputDevice, public vorn_graphics::FontCaptureHolder {
 public:
  PdfDevice(std::uint32_t width, std::uint32_t height, double dpi, FillCoordinates fills = FillCoordinates::Page);
  ~PdfDevice() override;
  PdfDevice(const PdfDevice&) = delete;
  PdfDevice& operator=(const PdfDevice&) = delete;

  void fill_path(const vorn_graphics::PsPath&, const vorn_graphics::FillParams&) override {}
  void stroke_path(const vorn_graphics::PsPath&, const vorn_graphics::StrokeParams&) override {}
  void clip_path(const vorn_graphics::PsPath&, const vorn_graphics::ClipParams&) override {}
  void init_clip() override {}
  void erase_page() override {}
  vorn_graphics::DeviceResult show_page() override { return {}; }
  void draw_image(std::span<const std::uint8_t>, const vorn_graphics::ImageParams&) override {}
  void paint_axial_shading(const vorn_graphics::AxialShadingParams&) override {}
  void paint_radial_shading(const vorn_graphics::RadialShadingParams&) override {}
  void paint_mesh_shading(const vorn_graphics::MeshShadingParams&) override {}
  void paint_patch_shading(const vorn_graphics::PatchShadingParams&) override {}
  void paint_pattern_fill(const vorn_graphics::PatternFillParams&) override {}
  void set_trim_box(double x0, double y0, double x1, double y1) override;
  std::pair<std::uint32_t, std::uint32_t> page_size() const override { return {width_, height_}; }
  // Writes the page into the file (made with the first page) and keeps
  // only what the end of the file needs of it. A file that cannot be made
  // or written is reported when the job ends; the page is not refused.
  vorn_graphics::DeviceResult replay_and_show(vorn_graphics::DisplayList list, const std::string& output_name) override;
  vorn_graphics::DeviceResult finish() override;
  vorn_graphics::DeviceResult finish_with_marks(const vorn_graphics::PdfMarkBuffer& marks) override;
  void set_page_size_points(double width_pt, double height_pt) override;
  void set_page_origin_points(double x, double y) override;
  void take_over(vorn_graphics::OutputDevice& previous) override;
  bool consumed_pdfmarks() const override { return consumed_marks_; }
  // Yes for the charstring fonts whose text is always written visibly.
  bool draws_text_in(std::uint32_t font_type, const vorn_graphics::CapturedFont& font) override;

  // Ends the file: the fonts, the page dictionaries, the features of the
  // job's pdfmark records (none without them), the table and the trailer.
  // Once the file is ended, a second call changes nothing.
  vorn_graphics::DeviceResult write_pdf(const vorn_graphics::PdfMarkBuffer* marks);

  // The file goes to `sink` rather than to the file the first page names
  // (tests keep it in memory); it takes effect with the next file begun.
  void set_output(std::unique_ptr<ByteSink> sink);

  // The page dictionary of a written page, at the end of the file:
  // `page_refs` are the document's page objects, which page actions going
  // to a page number need; `objects` writes the values the marks gave as
  // they are.
  static void build_page(PdfWriter& writer, const PageData& page, std::uint32_t parent,
                         std::span<const std::uint32_t> annotations, const EffectivePageOverride& override_settings,
                         std::span<const std::uint32_t> page_refs, MarkObjects* objects = nullptr);

  // The soft mask, ICC stream, colour space and image stream of one image;
  // the image stream's number.
  static std::uint32_t build_image_xobject(PdfWriter& writer, const ImageXObject& image);

  // The pages of the file being written (or the one written last).
  const std::vector<PageData>& pages() const;
  // How many bytes of the file have been written so far.
  std::uint64_t bytes_written() const;
  const std::optional<std::string>& output_path() const { return output_path_; }
  const std::optional<std::array<double, 4>>& pending_trim_box() const { return trim_box_; }
  // Tests fix the creation date with their own clock.
  void set_clock(PdfClock clock) { clock_ = std::move(clock); }

 private:
  void begin_document();
  void end_document(OpenDocument& doc, const vorn_graphics::PdfMarkBuffer* mark_buffer);

  std::optional<std::array<double, 4>> trim_box_;
  std::unique_ptr<OpenDocument> document_;
  std::unique_ptr<ByteSink> output_sink_;
  vorn_graphics::FontCaptures captures_;
  // draws_text_in's answers by capture id and FontType.
  std::unordered_map<std::uint64_t, bool> draws_text_;
  std::optional<std::string> output_path_;
  double dpi_;
  // How the paths of the device's pages are written.
  FillCoordinates fills_;
  std::uint32_t width_;
  std::uint32_t height_;
  // The page device's PageSize, when the device was made for one.
  std::optional<std::pair<double, double>> page_size_pt_;
  std::array<double, 2> page_origin_pt_{0, 0};
  // Set once the job's end finished the device: a later device of the next
  // job must not take its pages.
  bool finished_ = false;
  // Set once a file took in the job's pdfmark records.
  bool consumed_marks_ = false;
  PdfClock clock_;
};

namespace pdf_device {

// Colour-space and function objects.
std::uint32_t build_tint_function(const vorn_graphics::TintLookupTable& table, PdfWriter& writer);
std::uint32_t build_type0_function(std::span<const double> samples, PdfWriter& writer);
std::uint32_t build_type0_function_signed(std::span<const double> samples, PdfWriter& writer);
PdfObj build_spot_colorspace(const vorn_graphics::SpotColorSpace& space, PdfWriter& writer);
PdfObj build_pdf_colorspace(const PdfColorSpace& space, bool have_icc, std::uint32_t icc_object, PdfWriter& writer);

// Graphics-state parameter values.
PdfObj build_halftone_screen(const vorn_graphics::HalftoneScreen& screen, PdfWriter& writer);
PdfObj build_halftone_ht(const HalftoneRef& halftone, PdfWriter& writer);
PdfObj build_transfer_tr2(const TransferFunctionRef& transfer, PdfWriter& writer);

// The resource dictionary of one content build, its objects written:
// images, shadings, ExtGStates with what completes them, colour spaces.
// Fonts and patterns need the document's tracker, whose fonts have their
// numbers; `depth` counts the pattern cells around the content. The forms
// of soft masks and groups take their resources from the same call. The
// objects are shared: one whose bytes equal those of one written before
// is that one, so a resource many pages use is in the file once.
PdfDictEntries build_resources(PdfWriter& writer, const ContentStreamResult& result, FontTracker* tracker = nullptr,
                               std::uint32_t depth = 1);

}  // namespace pdf_device
}  // namespace vorn_pdf_writer
