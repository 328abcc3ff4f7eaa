#pragma once
// The output device of the pdf mode: it draws nothing, keeps every finished
// page of the job as a display list, and at the end of the job builds the
// document and writes one PDF file named after the first page.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/device.h"
#include "core/pdfmark.h"
#include "graphics/captured_font.h"
#include "pdf/pdf_writer.h"

namespace vorn_pdf {

struct ContentStreamResult;
class MarkObjects;
struct ImageXObject;
struct PdfColorSpace;
struct HalftoneRef;
struct TransferFunctionRef;
struct PatternRef;
class FontTracker;

// Font resource name to the number of its font dictionary.
using FontReferences = std::map<std::string, std::uint32_t>;

// One queued page; it carries its own size, so pages of several sizes share
// a file.
struct PageData {
  std::optional<std::array<double, 4>> trim_box;
  vorn_graphics::DisplayList display_list;
  double width_pt = 0;
  double height_pt = 0;
  double dpi = 300;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
};

// A page's merged PAGE and PAGES settings.
struct EffectivePageOverride {
  std::optional<std::array<double, 4>> crop_box, bleed_box, trim_box, art_box;
  std::optional<std::int32_t> rotate;
  std::optional<vorn_core::PageAdditionalActions> actions;
  vorn_core::MarkDict extra;  // the page dictionary's other keys, as given
};

struct BuiltDocument {
  PdfWriter writer;
  std::uint32_t root = 1;
  std::uint32_t info = 0;
};

// Seconds since 1970 for the document's creation date.
using PdfClock = std::function<std::int64_t()>;

class PdfDevice final : public vorn_core::OutputDevice, public vorn_graphics::FontCaptureHolder {
 public:
  PdfDevice(std::uint32_t width, std::uint32_t height, double dpi);

  void fill_path(const vorn_core::PsPath&, const vorn_core::FillParams&) override {}
  void stroke_path(const vorn_core::PsPath&, const vorn_core::StrokeParams&) override {}
  void clip_path(const vorn_core::PsPath&, const vorn_core::ClipParams&) override {}
  void init_clip() override {}
  void erase_page() override {}
  vorn_core::DeviceResult show_page() override { return {}; }
  void draw_image(std::span<const std::uint8_t>, const vorn_core::ImageParams&) override {}
  void paint_axial_shading(const vorn_core::AxialShadingParams&) override {}
  void paint_radial_shading(const vorn_core::RadialShadingParams&) override {}
  void paint_mesh_shading(const vorn_core::MeshShadingParams&) override {}
  void paint_patch_shading(const vorn_core::PatchShadingParams&) override {}
  void paint_pattern_fill(const vorn_core::PatternFillParams&) override {}
  void set_trim_box(double x0, double y0, double x1, double y1) override;
  std::pair<std::uint32_t, std::uint32_t> page_size() const override { return {width_, height_}; }
  vorn_core::DeviceResult replay_and_show(vorn_graphics::DisplayList list, const std::string& output_name) override;
  vorn_core::DeviceResult finish() override;
  vorn_core::DeviceResult finish_with_context(const vorn_core::Context& ctx) override;
  void set_page_size_points(double width_pt, double height_pt) override;
  void take_over(vorn_core::OutputDevice& previous) override;
  bool consumed_pdfmarks() const override { return consumed_marks_; }
  // The fonts of the text on the pages, captured as the text was shown.
  vorn_graphics::FontCaptures& font_captures() override { return captures_; }

  vorn_core::DeviceResult write_pdf(const vorn_core::Context* ctx);
  BuiltDocument build_pdf(const vorn_core::Context* ctx) const;

  // `page_refs` are the document's page objects, which page actions going
  // to a page number need; `objects` writes the values the marks gave as
  // they are.
  static void build_page(PdfWriter& writer, const PageData& page, std::uint32_t parent, std::uint32_t page_number,
                         const ContentStreamResult& result, const FontReferences& fonts, FontTracker& tracker,
                         std::span<const std::uint32_t> annotations, const EffectivePageOverride& override_settings,
                         std::span<const std::uint32_t> page_refs, MarkObjects* objects = nullptr);

  // The soft mask, ICC stream, colour space and image stream of one image;
  // the image stream's number.
  static std::uint32_t build_image_xobject(PdfWriter& writer, const ImageXObject& image);

  const std::vector<PageData>& pages() const { return pages_; }
  const std::optional<std::string>& output_path() const { return output_path_; }
  const std::optional<std::array<double, 4>>& pending_trim_box() const { return trim_box_; }
  // Tests fix the creation date with their own clock.
  void set_clock(PdfClock clock) { clock_ = std::move(clock); }

 private:
  std::optional<std::array<double, 4>> trim_box_;
  std::vector<PageData> pages_;
  vorn_graphics::FontCaptures captures_;
  std::optional<std::string> output_path_;
  double dpi_;
  std::uint32_t width_;
  std::uint32_t height_;
  // The page device's PageSize, when the device was made for one.
  std::optional<std::pair<double, double>> page_size_pt_;
  // Set once the job's end finished the device: a later device of the next
  // job must not take its pages.
  bool finished_ = false;
  // Set once a file took in the Context's pdfmark records.
  bool consumed_marks_ = false;
  PdfClock clock_;
};

namespace pdf_device {

// The PDF file a page's output name leads to: cut at the last ".", a final
// "-" and four digits dropped, ".pdf" added.
std::string output_path_for(std::string_view output_name);

// Every page's merged settings from the PAGE and PAGES records in queue
// order; a PAGE value wins over a PAGES value of the same field.
std::vector<EffectivePageOverride> page_overrides(std::span<const vorn_core::PdfMarkRecord> records,
                                                  std::size_t page_count);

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
// A content stream's resources; fonts and patterns need the document's font
// references and tracker; `depth` counts the pattern cells around the
// content. The forms of soft masks take their resources from the same call.
PdfDictEntries build_resources(PdfWriter& writer, const ContentStreamResult& result,
                               const FontReferences* fonts = nullptr, FontTracker* tracker = nullptr,
                               std::uint32_t depth = 1);

}  // namespace pdf_device
}  // namespace vorn_pdf
