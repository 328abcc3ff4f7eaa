#include "render/pixmill_device.h"

#include <exception>
#include <new>
#include <optional>

#include "graphics/icc.h"
#include "graphics/display_list.h"
#include "graphics/layer_set.h"
#include "pixmill/pixmap.h"
#include "render/banded_render.h"
#include "render/device_paths.h"
#include "render/element_render.h"
#include "render/image_draw.h"
#include "render/png_sink.h"
#include "render/pool.h"
#include "render/pool_internal.h"
#include "render/region_render.h"
#include "render/shading_draw.h"
#include "render/transparency.h"

namespace vorn_render {

using vorn_graphics::DeviceResult;
using vorn_graphics::DisplayList;
using vorn_graphics::IccCache;
using vorn_pixmill::Pixmap;

namespace {

namespace page_output {

// Rasters above this many bytes are not attempted: such pages come from
// absurd page sizes, and the allocation would only fail or exhaust memory.
constexpr std::uint64_t kMaxRasterBytes = std::uint64_t{1} << 31;

std::optional<std::string> page_problem(std::uint32_t width, std::uint32_t height, std::uint32_t band_height) {
  if (width == 0 || height == 0) return std::string("page has no pixels to render");
  if (width >= vorn_pixmill::kMaxPixmapWidth) return std::string("page too large to render");
  const std::uint64_t rows = std::uint64_t{band_height} + 2 * kBandMargin;
  if (rows * width * 4 > kMaxRasterBytes) return std::string("page too large to render");
  return std::nullopt;
}

DeviceResult write_page(vorn_graphics::PageSinkFactory& factory, const std::string& name, std::uint32_t width,
                        std::uint32_t height, double dpi, std::span<const std::uint8_t> rgba) {
  auto sink = factory.create_sink(name);
  if (!sink) return std::unexpected(sink.error());
  (*sink)->set_resolution(dpi);
  if (auto r = (*sink)->begin_page(width, height); !r) return r;
  if (auto r = (*sink)->write_rows(rgba); !r) return r;
  return (*sink)->end_page();
}

}  // namespace page_output
}  // namespace

struct PixmillDevice::State {
  std::uint32_t width = 0, height = 0;
  std::unique_ptr<vorn_graphics::PageSinkFactory> factory;
  // The page rendering in the background, and where it leaves its result.
  thread_pool::BackgroundJob pending;
  std::shared_ptr<DeviceResult> pending_result;
  // The page being built, drawn early; `refused` once the page being built
  // is known not to be drawn so.
  std::unique_ptr<GrowingPage> growing;
  bool refused = false;
  std::optional<Pixmap> page;  // the immediate operations' raster
  BandState immediate;         // its clip and clip-mask caches
  vorn_graphics::LayerSet layers;
  vorn_graphics::SharedBytes cmyk_profile;
  std::string output_name = "page.png";

  // The page raster, made transparent at first use; none when the page
  // cannot have one.
  Pixmap* ensure_full_pixmap() {
    if (page && page->width() == width && page->height() == height) return &*page;
    page.reset();
    if (page_output::page_problem(width, height, height)) return nullptr;
    page = Pixmap::make(width, height);
    return page ? &*page : nullptr;
  }

  // The early drawing of the page being built goes, and the page is drawn
  // from its whole list once shown.
  // This thread's lists stop telling the early page of their changes.
  void detach_growing() {
    if (growing && vorn_graphics::list_readers() == growing.get()) vorn_graphics::set_list_readers(nullptr);
  }

  void drop_growing() {
    detach_growing();
    growing.reset();
    refused = true;
  }

  // The page drawn early so far, for the page being shown; none when no
  // page is drawn early. The next page starts afresh.
  std::unique_ptr<GrowingPage> take_growing() {
    detach_growing();
    std::unique_ptr<GrowingPage> out = std::move(growing);
    refused = false;
    return out;
  }

  RenderContext immediate_context(const PixmillDevice& dev) const {
    RenderContext ctx;
    ctx.dpi = dev.dpi;
    ctx.layers = &layers;
    ctx.width = width;
    ctx.height = height;
    ctx.no_aa = dev.no_aa;
    return ctx;
  }
};

PixmillDevice::PixmillDevice(std::uint32_t width, std::uint32_t height)
    : PixmillDevice(width, height, std::make_unique<PngSinkFactory>()) {}

PixmillDevice::PixmillDevice(std::uint32_t width, std::uint32_t height,
                             std::unique_ptr<vorn_graphics::PageSinkFactory> factory)
    : s_(std::make_unique<State>()) {
  s_->width = width;
  s_->height = height;
  s_->factory = factory ? std::move(factory) : std::make_unique<PngSinkFactory>();
  dpi = height * 72.0 / 792.0;
}

PixmillDevice::~PixmillDevice() {
  (void)s_->take_growing();
  (void)join_pending();
}

void PixmillDevice::set_system_cmyk_bytes(vorn_graphics::SharedBytes bytes) { s_->cmyk_profile = std::move(bytes); }

void PixmillDevice::set_layers(const vorn_graphics::LayerSet& layers) { s_->layers = layers; }

void PixmillDevice::set_output_name(std::string name) { s_->output_name = std::move(name); }

std::pair<std::uint32_t, std::uint32_t> PixmillDevice::page_size() const { return {s_->width, s_->height}; }

void PixmillDevice::fill_path(const vorn_graphics::PsPath& path, const vorn_graphics::FillParams& params) {
  Pixmap* page = s_->ensure_full_pixmap();
  if (!page) return;
  render_fill(*page, s_->immediate, path, params, s_->immediate_context(*this));
}

void PixmillDevice::stroke_path(const vorn_graphics::PsPath& path, const vorn_graphics::StrokeParams& params) {
  Pixmap* page = s_->ensure_full_pixmap();
  if (!page) return;
  render_stroke(*page, s_->immediate, path, params, s_->immediate_context(*this));
}

void PixmillDevice::clip_path(const vorn_graphics::PsPath& path, const vorn_graphics::ClipParams& params) {
  if (!s_->ensure_full_pixmap()) return;
  // The same clip update as in bands, so that a stroke-outline clip clips to
  // the outline here too.
  apply_clip(s_->immediate, path, vorn_graphics::path_digest(path), params, s_->immediate_context(*this));
}

void PixmillDevice::init_clip() { s_->immediate.reset_clip(); }

void PixmillDevice::erase_page() {
  // A page whose list went before it was shown (shown without being
  // handed over) does not keep the next page from being drawn early.
  if (!s_->growing) s_->refused = false;
  // Transparent, as a banded page starts: every way of drawing it gives the same pixels.
  // A raster made later starts transparent, so only one already made needs
  // clearing; banded pages never make one.
  if (s_->page) s_->page->fill(vorn_pixmill::Color::transparent());
  init_clip();
}

DeviceResult PixmillDevice::show_page() { return show_page_named(s_->output_name); }

DeviceResult PixmillDevice::show_page_named(const std::string& output_name) {
  Pixmap* page = s_->ensure_full_pixmap();
  if (!page) {
    return std::unexpected(
        page_output::page_problem(s_->width, s_->height, s_->height).value_or("page too large to render"));
  }
  to_output_pixels(page->data_mut());
  return page_output::write_page(*s_->factory, output_name, s_->width, s_->height, dpi, page->data());
}

void PixmillDevice::draw_image(std::span<const std::uint8_t> samples, const vorn_graphics::ImageParams& params) {
  if (params.width == 0 || params.height == 0) return;
  Pixmap* page = s_->ensure_full_pixmap();
  if (!page) return;
  render_image(*page, s_->immediate, params, samples, s_->immediate_context(*this));
}

void PixmillDevice::paint_axial_shading(const vorn_graphics::AxialShadingParams& params) {
  if (Pixmap* page = s_->ensure_full_pixmap()) {
    render_axial_shading(*page, s_->immediate, params, s_->immediate_context(*this));
  }
}

void PixmillDevice::paint_radial_shading(const vorn_graphics::RadialShadingParams& params) {
  if (Pixmap* page = s_->ensure_full_pixmap()) {
    render_radial_shading(*page, s_->immediate, params, s_->immediate_context(*this));
  }
}

void PixmillDevice::paint_mesh_shading(const vorn_graphics::MeshShadingParams& params) {
  if (Pixmap* page = s_->ensure_full_pixmap()) {
    render_mesh_shading(*page, s_->immediate, params, s_->immediate_context(*this));
  }
}

void PixmillDevice::paint_patch_shading(const vorn_graphics::PatchShadingParams& params) {
  if (Pixmap* page = s_->ensure_full_pixmap()) {
    render_patch_shading(*page, s_->immediate, params, s_->immediate_context(*this));
  }
}

void PixmillDevice::paint_pattern_fill(const vorn_graphics::PatternFillParams& params) {
  if (Pixmap* page = s_->ensure_full_pixmap()) {
    render_pattern_fill(*page, s_->immediate, params, s_->immediate_context(*this));
  }
}

DeviceResult PixmillDevice::join_pending() {
  if (!s_->pending.running()) return {};
  s_->pending.wait();
  std::shared_ptr<DeviceResult> result = std::move(s_->pending_result);
  if (!result) return std::unexpected(std::string("Background render task failed"));
  return std::move(*result);
}

void PixmillDevice::page_list_grew(const vorn_graphics::DisplayList& list) {
  State& s = *s_;
  if (s.refused || list.empty()) return;
  if (!s.growing) {
    // The other ways of drawing a page keep to them; a page in a raster
    // budget's worth of bands on a pool with workers may be drawn early.
    const std::uint32_t bh = band_height_for(s.width, s.height);
    if (viewport_mode || !thread_pool::can_run_detached() || bh >= s.height ||
        page_output::page_problem(s.width, s.height, bh) || !GrowingPage::fits(s.width, s.height, bh) ||
        list.color_mode != vorn_graphics::ColorMode::Rgb) {
      s.refused = true;
      return;
    }
    // Another device's early page is told of this thread's lists.
    if (vorn_graphics::list_readers()) {
      s.refused = true;
      return;
    }
    // A page after one rendered in the background is not drawn early: its
    // bands would only wait for the next page to be shown, while the
    // earlier page's bands take the pool as this one is built.
    if (s.pending.running()) {
      s.refused = true;
      return;
    }
    try {
      s.growing = std::make_unique<GrowingPage>(s.width, s.height, bh, dpi, no_aa, s.layers);
    } catch (const std::bad_alloc&) {
      s.refused = true;
      return;
    }
    vorn_graphics::set_list_readers(s.growing.get());
  }
  bool going = false;
  try {
    going = s.growing->grow(list.elements, list.size() - 1);
  } catch (const std::bad_alloc&) {
    going = false;
  }
  if (!going) s.drop_growing();
}

DeviceResult PixmillDevice::replay_and_show(vorn_graphics::DisplayList list, const std::string& output_name) {
  std::unique_ptr<GrowingPage> grown = s_->take_growing();
  // Only this list's own storage was drawn from; the runs on the pool end,
  // and the page's own bands take the pool from there.
  if (grown && grown->storage() != list.elements.data()) grown.reset();
  if (grown) grown->hold();
  // An earlier page's failure is reported, but this page is still rendered
  // and written.
  const DeviceResult earlier = join_pending();
  DeviceResult now = [&]() -> DeviceResult {
    const std::uint32_t w = s_->width, h = s_->height;
    const std::uint32_t bh = band_height_for(w, h);
    if (auto problem = page_output::page_problem(w, h, viewport_mode ? h : bh)) return std::unexpected(*problem);
    try {
      if (viewport_mode) {
        const IccCache cache = build_icc_cache_for_list(list, s_->cmyk_profile, false);
        const std::vector<std::uint8_t> rgba =
            render_to_rgba_viewport(list, w, h, &cache, no_aa, dpi);
        return page_output::write_page(*s_->factory, output_name, w, h, dpi, rgba);
      }
      IccCache cache = build_icc_cache_for_list(list, s_->cmyk_profile, false);
      auto sink = s_->factory->create_sink(output_name);
      if (!sink) return std::unexpected(sink.error());
      (*sink)->set_resolution(dpi);
      if (bh >= h) {
        // One band, on this thread, by the same renderer as banded pages.
        return render_banded_to_sink(w, h, h, list, **sink, dpi, cache, no_aa, s_->layers);
      }
      if (!thread_pool::can_run_detached()) {
        // A pool of one thread: the page is rendered in bands here.
        return render_banded_to_sink(w, h, bh, list, **sink, dpi, cache, no_aa, s_->layers);
      }
      // The device holds no page raster while pages render in bands.
      if (s_->page && (s_->page->width() > 1 || s_->page->height() > 1)) s_->page.reset();
      struct PageJob {
        DisplayList list;
        IccCache cache;
        vorn_graphics::LayerSet layers;
        std::unique_ptr<vorn_graphics::PageSink> sink;
        std::unique_ptr<GrowingPage> grown;
      };
      auto job = std::make_shared<PageJob>(
          PageJob{std::move(list), std::move(cache), s_->layers, std::move(*sink), std::move(grown)});
      auto result = std::make_shared<DeviceResult>(std::unexpected(std::string("Background render task failed")));
      s_->pending_result = result;
      const double page_dpi = dpi;
      const bool page_no_aa = no_aa;
      s_->pending.start([job, result, w, h, bh, page_dpi, page_no_aa]() mutable {
        DeviceResult r;
        // The list goes on the thread that drew the last band, while the
        // last bands are written: freeing a page of thousands of paths took
        // a millisecond that the device waited for.
        const auto let_list_go = [&job] { const DisplayList gone = std::move(job->list); };
        try {
          r = render_banded_to_sink(w, h, bh, job->list, *job->sink, page_dpi, job->cache, page_no_aa, job->layers,
                                    let_list_go, job->grown.get());
        } catch (const std::exception&) {
          r = std::unexpected(std::string("Background render task failed"));
        }
        // The page is let go before its result is given, so that nothing of
        // it outlives a device that stops waiting once the result is in.
        job.reset();
        *result = std::move(r);
      });
      return {};
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string("not enough memory to render the page"));
    }
  }();
  if (!earlier) {
    if (!now) return std::unexpected(earlier.error() + "; " + now.error());
    return earlier;
  }
  return now;
}

DeviceResult PixmillDevice::finish() { return join_pending(); }

DeviceResult PixmillDevice::finish_with_marks(const vorn_graphics::PdfMarkBuffer&) { return finish(); }

std::unique_ptr<PixmillDevice> make_png_device(std::uint32_t width, std::uint32_t height, const PngOptions& png) {
  return std::make_unique<PixmillDevice>(width, height, std::make_unique<PngSinkFactory>(png));
}

std::unique_ptr<PixmillDevice> make_raster_device(std::uint32_t width, std::uint32_t height, double dpi, bool no_aa,
                                                  bool viewport_mode) {
  auto dev = std::make_unique<PixmillDevice>(width, height);
  if (dpi > 0) dev->dpi = dpi;
  dev->no_aa = no_aa;
  dev->viewport_mode = viewport_mode;
  return dev;
}

void set_render_threads(std::uint32_t count) { thread_pool::set_thread_count(count); }

}  // namespace vorn_render
