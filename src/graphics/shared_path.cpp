/*
 * Hashes a path's segments once, when the path is wrapped, and keeps both in one immutable record
 * that copies share; an empty path has no record and falls back on function-local statics.
 */
#include "graphics/shared_path.h"

#include <utility>

#include "common/sip_hash.h"

namespace vorn_graphics {

std::uint64_t path_digest(std::span<const PathSegment> segments) noexcept {
  vorn_common::SipHash13 h;
  for (const PathSegment& s : segments) {
    // The tag goes in first, so a MoveTo and a LineTo with the same point feed the hash
    // differently.
    h.word(s.index());
    switch (s.index()) {
      case 0: {
        const auto& p = *std::get_if<vorn_geometry::MoveTo>(&s);
        h.f64(p.x);
        h.f64(p.y);
        break;
      }
      case 1: {
        const auto& p = *std::get_if<vorn_geometry::LineTo>(&s);
        h.f64(p.x);
        h.f64(p.y);
        break;
      }
      case 2: {
        const auto& p = *std::get_if<vorn_geometry::CurveTo>(&s);
        for (double v : {p.x1, p.y1, p.x2, p.y2, p.x3, p.y3}) h.f64(v);
        break;
      }
      default:
        break;
    }
  }
  return h.finish();
}

SharedPath::SharedPath(PsPath path) {
  if (path.empty()) return;
  // Must come before the move below, which gives the segments away.
  const std::uint64_t digest = path_digest(path);
  record_ = std::make_shared<const Record>(Record{std::move(path), digest});
}

const PsPath& SharedPath::empty_path() noexcept {
  static const PsPath empty;
  return empty;
}

std::uint64_t SharedPath::empty_digest() noexcept {
  static const std::uint64_t digest = path_digest({});
  return digest;
}

bool SharedPath::operator==(const SharedPath& other) const noexcept {
  // Two empty paths match as null pointers; differing digests spare the segment walk, while equal
  // ones still need it because different paths can collide.
  return record_ == other.record_ || (digest() == other.digest() && path() == other.path());
}

}  // namespace vorn_graphics
