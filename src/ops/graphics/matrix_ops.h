#pragma once
// Matrix operators: making, reading and combining transformation matrices,
// and moving points and distances between user and device space.
//
// Computed matrices and points are rounded to ten decimal places (so that
// '90 rotate' gives exact zeros and round numbers stay round); matrices
// stored as given (setmatrix, the matrix forms of translate and scale,
// initmatrix's device matrix) are not. Other operators call concat,
// translate and initmatrix directly.

#include <cstdint>
#include <expected>
#include <span>

#include "core/error.h"
#include "geometry/geometry.h"
#include "ops/op_def.h"

namespace vorn_core {
class PsObject;
}

namespace vorn_ops::matrix_ops {

// The six elements of an array view (the caller has checked the type and
// access): rangecheck when the length is not 6, typecheck for an element
// that is not a number.
std::expected<vorn_geometry::Matrix, vorn_core::PsError> read_matrix_from_array(const Context& ctx,
                                                                             const vorn_core::PsObject& array);
// Stores the six entries as reals into an array of length 6, after the
// copy-on-write step (VMError, nothing written, when the copy cannot be
// made).
vorn_core::PsResult write_matrix_to_array(Context& ctx, const vorn_core::PsObject& array,
                                          const vorn_geometry::Matrix& m);

// The device matrix of the page device, or the default matrix without one,
// as both CTM and default matrix (what `initmatrix` does). Never fails.
void init_matrix(Context& ctx);

// concat, also run by execform with a form's Matrix.
Status op_concat(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::matrix_ops
