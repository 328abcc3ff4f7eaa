#pragma once
// The output-device interface every consumer of finished pages implements,
// the device that discards everything, and the replay of a display list onto
// a device's immediate drawing operations.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "geometry/geometry.h"
#include "graphics/element_list.h"

namespace vorn_graphics {

using vorn_geometry::PsPath;

// The paint records are only declared: a device that reads them, or code
// that makes them, includes graphics/paint_records.h or
// graphics/display_list.h.
struct AxialShadingParams;
class FontCaptureHolder;
struct ClipParams;
struct FillParams;
struct ImageParams;
struct MeshShadingParams;
struct PatchShadingParams;
struct PatternFillParams;
struct PdfMarkBuffer;
struct RadialShadingParams;
struct StrokeParams;

using DeviceResult = std::expected<void, std::string>;

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;

  virtual void fill_path(const PsPath& path, const FillParams& params) = 0;
  virtual void stroke_path(const PsPath& path, const StrokeParams& params) = 0;
  virtual void clip_path(const PsPath& path, const ClipParams& params) = 0;
  virtual void init_clip() = 0;
  virtual void erase_page() = 0;
  virtual DeviceResult show_page() = 0;
  virtual void draw_image(std::span<const std::uint8_t> samples, const ImageParams& params) = 0;
  virtual void paint_axial_shading(const AxialShadingParams& params) = 0;
  virtual void paint_radial_shading(const RadialShadingParams& params) = 0;
  virtual void paint_mesh_shading(const MeshShadingParams& params) = 0;
  virtual void paint_patch_shading(const PatchShadingParams& params) = 0;
  virtual void paint_pattern_fill(const PatternFillParams& params) = 0;
  virtual void set_trim_box(double x0, double y0, double x1, double y1) = 0;
  virtual std::pair<std::uint32_t, std::uint32_t> page_size() const = 0;
  virtual DeviceResult replay_and_show(DisplayList list, const std::string& output_name) = 0;
  // The list of the page being built has grown: a device may start drawing
  // its elements but the last while the rest is built. It is called on the
  // thread that builds the list, which tells the device of any change to
  // the elements through the list readers (set_list_readers) before making
  // it; the same list, grown, is handed to replay_and_show.
  virtual void page_list_grew(const DisplayList& /*list*/) {}
  virtual DeviceResult finish() = 0;
  // The end of a job that queued the pdfmark records `marks`: a device
  // writing a document takes them in.
  virtual DeviceResult finish_with_marks(const PdfMarkBuffer& marks) = 0;
  // Whether the last finish wrote a document that took in the job's
  // pdfmark records; the job loop then empties the queue.
  virtual bool consumed_pdfmarks() const { return false; }
  // The page device's PageSize in points, given to a device made for it;
  // the pixel size is rounded, a vector page keeps the exact size.
  virtual void set_page_size_points(double /*width_pt*/, double /*height_pt*/) {}
  // Where the page's lower left corner lies in default user space (the
  // media box of a PDF page need not start at 0 0); a vector page is
  // written there.
  virtual void set_page_origin_points(double /*x*/, double /*y*/) {}
  // A device replacing `previous` within a job: one that collects the
  // job's pages takes over those the previous one queued, so that a job
  // calling setpagedevice for every page keeps all of them.
  virtual void take_over(OutputDevice& /*previous*/) {}
  // Whether the pages handed over are kept anywhere; a device that keeps
  // none needs no page built for it.
  virtual bool keeps_pages() const { return true; }
  // Callers reach a concrete device with dynamic_cast on the result.
  virtual OutputDevice* as_any() { return this; }
  // The device as one that writes text (graphics/font_capture_holder.h),
  // asked at every show without a cast or a call; none for any other.
  FontCaptureHolder* font_capture_holder() const { return font_capture_holder_; }

 protected:
  // Set by a device that writes text, as it is made.
  void hold_font_captures(FontCaptureHolder* holder) { font_capture_holder_ = holder; }

 private:
  FontCaptureHolder* font_capture_holder_ = nullptr;
};

class NullDevice : public OutputDevice {
 public:
  NullDevice(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

  void fill_path(const PsPath&, const FillParams&) override {}
  void stroke_path(const PsPath&, const StrokeParams&) override {}
  void clip_path(const PsPath&, const ClipParams&) override {}
  void init_clip() override {}
  void erase_page() override {}
  DeviceResult show_page() override { return {}; }
  void draw_image(std::span<const std::uint8_t>, const ImageParams&) override {}
  void paint_axial_shading(const AxialShadingParams&) override {}
  void paint_radial_shading(const RadialShadingParams&) override {}
  void paint_mesh_shading(const MeshShadingParams&) override {}
  void paint_patch_shading(const PatchShadingParams&) override {}
  void paint_pattern_fill(const PatternFillParams&) override {}
  void set_trim_box(double, double, double, double) override {}
  std::pair<std::uint32_t, std::uint32_t> page_size() const override { return {width_, height_}; }
  DeviceResult replay_and_show(DisplayList, const std::string&) override { return {}; }
  DeviceResult finish() override { return {}; }
  DeviceResult finish_with_marks(const PdfMarkBuffer&) override { return {}; }
  bool keeps_pages() const override { return false; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
};

// The device of a page with more pixels than any device is made for at the
// resolution asked for: it draws nothing, as the null device, and refuses
// every page shown on it, each with an error of its own, so that no page
// comes out at another resolution or size in its place.
class OversizePageDevice final : public NullDevice {
 public:
  OversizePageDevice(std::uint32_t width, std::uint32_t height, double dpi) : NullDevice(width, height), dpi_(dpi) {}

  DeviceResult show_page() override { return std::unexpected(refusal()); }
  DeviceResult replay_and_show(DisplayList, const std::string&) override { return std::unexpected(refusal()); }

 private:
  // page_too_large_text, and that the page is not written
  std::string refusal() const;
  double dpi_;
};

// What a page refused for its size is told with: its pixels at the
// resolution asked for, what became of it (`outcome`, after the pixels),
// the limits, the highest resolution the page of width_pt x height_pt
// points takes, and the device that has no such limit.
std::string page_too_large_text(std::uint32_t width, std::uint32_t height, double dpi, double width_pt,
                                double height_pt, std::string_view outcome = {});

namespace device {

// Plays a list onto the device's immediate operations, in order. Groups and
// soft-masked content play in place without compositing; a hidden optional
// section plays only its direct Clip and InitClip elements; Text plays
// nothing. Nesting is walked without recursion.
void replay_to_device(const DisplayList& list, OutputDevice& dev);

}  // namespace device
}  // namespace vorn_graphics
