#pragma once
// A path that nothing changes once it is made, shared by every record that
// holds it, with the digest of its segments taken as it is made: a clip set
// again after each restore is one path however many elements set it, and a
// device that keeps what it made of a path finds it by the digest without
// walking the segments again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "geometry/geometry.h"

namespace vorn_graphics {

using vorn_geometry::PathSegment;
using vorn_geometry::PsPath;

// Equal runs of segments (bit for bit, the tag of each included) have equal
// digests; the digest of runs that differ is another but by chance.
std::uint64_t path_digest(std::span<const PathSegment> segments) noexcept;

class SharedPath {
 public:
  // The empty path, made without an allocation.
  SharedPath() noexcept = default;
  // The path held as it is, its digest taken now. Implicit: a record made
  // from a path shares it from then on.
  SharedPath(PsPath path);  // NOLINT(google-explicit-constructor)

  const PsPath& path() const noexcept { return record_ ? record_->path : empty_path(); }
  operator const PsPath&() const noexcept { return path(); }  // NOLINT(google-explicit-constructor)
  std::uint64_t digest() const noexcept { return record_ ? record_->digest : empty_digest(); }

  // The segments, a read-only contiguous range.
  const PathSegment* data() const noexcept { return path().data(); }
  const PathSegment* begin() const noexcept { return data(); }
  const PathSegment* end() const noexcept { return data() + size(); }
  std::size_t size() const noexcept { return record_ ? record_->path.size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const PathSegment& operator[](std::size_t i) const noexcept { return path()[i]; }
  const PathSegment& front() const noexcept { return path().front(); }
  const PathSegment& back() const noexcept { return path().back(); }
  std::span<const PathSegment> segments() const noexcept { return {data(), size()}; }

  // The same segments, whether or not the two share them.
  bool operator==(const SharedPath& other) const noexcept;

 private:
  struct Record {
    PsPath path;
    std::uint64_t digest = 0;
  };
  static const PsPath& empty_path() noexcept;
  static std::uint64_t empty_digest() noexcept;

  std::shared_ptr<const Record> record_;
};

}  // namespace vorn_graphics
