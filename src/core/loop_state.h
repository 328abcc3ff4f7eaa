#pragma once
// The record of one running loop, for the loop operators, the execution
// loop's round of a loop and the collector. The Context holds the records
// (Context::loop_states) and names them only, so that the sources that
// never look into a loop do not parse a path or a list of dictionary keys;
// Context::loop_state and live_loop_count need this header.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/dict.h"
#include "core/object.h"
#include "geometry/geometry.h"

namespace vorn_core {

enum class LoopKind : std::uint8_t { For = 0, Repeat = 1, Loop = 2, Forall = 3, PathForall = 4 };

// One running for, repeat, loop, forall or pathforall, named by the index
// that its Loop entry on the execution stack carries. The loop operators
// give the counters their meaning; the fields are the union of what the
// kinds need.
struct LoopState {
  LoopKind kind = LoopKind::Loop;
  PsObject proc;  // the body procedure (array view)

  // for: control value, increment and limit, and whether all three
  // started as integers. Integers are counted as such (the control is
  // pushed as an integer; the three stay within 33 bits, so the count is
  // the one reals would make), reals as doubles.
  bool all_integer = false;
  std::int64_t integer_control = 0;
  std::int64_t integer_increment = 0;
  std::int64_t integer_limit = 0;
  double control = 0;
  double increment = 0;
  double limit = 0;
  // repeat: iterations left; forall: position of the next element.
  std::uint64_t count = 0;
  // forall: the array, packed array, string or dictionary walked.
  PsObject target;
  // forall over a dictionary: its keys when the loop began.
  std::optional<std::vector<DictKey>> dict_keys;
  // pathforall: the path when the loop began, and the moveto, lineto,
  // curveto and closepath procedures.
  std::optional<std::vector<vorn_geometry::PathSegment>> path;
  std::array<PsObject, 4> path_procs{};
  // pathforall: maps the path's device points back to user space; none
  // hands them out as they are.
  std::optional<vorn_geometry::Matrix> path_matrix;
};

}  // namespace vorn_core
