/*
 * Builds paths and display elements for tests, and records what a renderer sends to its page
 * sinks. Each sink the factory creates shares its log with an entry in the page list, so the
 * output stays readable after the sink is gone.
 */
#include "render/render_test_util.h"

#include <utility>

namespace render_test {

PsPath rect_path(double x0, double y0, double x1, double y1) {
  // ClosePath supplies the fourth side, so a stroke joins at the first corner too.
  return PsPath{vorn_geometry::MoveTo{x0, y0}, vorn_geometry::LineTo{x1, y0}, vorn_geometry::LineTo{x1, y1},
                vorn_geometry::LineTo{x0, y1}, vorn_geometry::ClosePath{}};
}

DisplayElement fill(PsPath path, double r, double g, double b, vorn_graphics::FillRule rule) {
  DisplayElement::Fill f;
  f.path = std::move(path);
  f.params.color = vorn_graphics::DeviceColor::from_rgb(r, g, b);
  f.params.fill_rule = rule;
  return f;
}

DisplayElement stroke(PsPath path, double width, double r, double g, double b) {
  DisplayElement::Stroke s;
  s.path = std::move(path);
  s.params.color = vorn_graphics::DeviceColor::from_rgb(r, g, b);
  s.params.line_width = width;
  return s;
}

DisplayElement clip(PsPath path, vorn_graphics::FillRule rule) {
  DisplayElement::Clip c;
  c.path = std::move(path);
  c.params.fill_rule = rule;
  return c;
}

DisplayList hidden_clip_then_fill(double width, double height) {
  DisplayList list;
  DisplayElement::OptionalContent content;
  content.visibility.v = vorn_graphics::OcgVisibility::Single{7, false};
  content.content.push(clip(rect_path(0, 0, width, 20)));
  content.content.push(fill(rect_path(0, 0, width, 10), 1, 0, 0));
  // The clip sits in the group's own list and the blue fill in the outer one, so the clip has to
  // outlast its hidden group to limit that fill.
  list.push(std::move(content));
  list.push(fill(rect_path(0, 0, width, height), 0, 0, 1));
  return list;
}

RecordingSink::RecordingSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
RecordingSink::~RecordingSink() = default;

vorn_graphics::SinkResult RecordingSink::begin_page(std::uint32_t w, std::uint32_t h) {
  log_->calls += 'b';
  log_->width = w;
  log_->height = h;
  return {};
}

vorn_graphics::SinkResult RecordingSink::write_rows(std::span<const std::uint8_t> rows) {
  // Taken before the push, so the index counts from 0 and the default fail_write_at of -1 matches
  // no call.
  const int index = static_cast<int>(log_->row_counts.size());
  log_->calls += 'w';
  // Four bytes a pixel: at width 10, 80 bytes count as 2 rows. A zero width records 0 instead of
  // dividing by it.
  log_->row_counts.push_back(log_->width ? static_cast<std::uint32_t>(rows.size() / (log_->width * 4)) : 0);
  // A failing call is already in calls and row_counts, but its bytes never reach rgba.
  if (index == log_->fail_write_at) return std::unexpected(std::string("disk full"));
  log_->rgba.insert(log_->rgba.end(), rows.begin(), rows.end());
  return {};
}

vorn_graphics::SinkResult RecordingSink::end_page() {
  log_->calls += 'e';
  return {};
}

RecordingFactory::RecordingFactory() : pages(std::make_shared<std::vector<Page>>()) {}
RecordingFactory::~RecordingFactory() = default;

std::expected<std::unique_ptr<vorn_graphics::PageSink>, std::string> RecordingFactory::create_sink(
    const std::string& name) {
  auto log = std::make_shared<SinkLog>();
  // Copied at creation, so set the factory's fail_write_at before the sink is made.
  log->fail_write_at = fail_write_at;
  pages->push_back(Page{name, log});
  return std::unique_ptr<vorn_graphics::PageSink>(std::make_unique<RecordingSink>(log));
}

}  // namespace render_test
