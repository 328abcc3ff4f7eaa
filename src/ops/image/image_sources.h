#pragma once
// The packed sample bytes of an image, read from its data sources: a
// string, a file (a filter streams straight into the sample buffer), or a
// procedure called until it has given enough; one source for all
// components or one per component; and the three ways ImageType 3 images
// share or split their mask and colour data.
//
// Procedures run on the caller's operand stack, through exec_sync: every
// source object is taken by value, and nothing held here points into VM
// across a call. Byte counts come in checked (image_samples::image_size).

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "graphics/shared_types.h"
#include "ops/op_def.h"

namespace vorn_ops::image_sources {

using vorn_core::PsError;
using vorn_core::PsObject;
using vorn_graphics::Bytes;

// A string (all its bytes, at least `count`; a shorter one is ioerror), a
// file (up to `count` bytes, fewer at its end) or a procedure
// (collect_proc_data); anything else typecheck.
std::expected<Bytes, PsError> read_image_data(Context& ctx, PsObject source, std::size_t count);
// Exactly `count` bytes from the strings the procedure leaves, call after
// call (Context::call_data_source); a call that leaves no string, or an
// empty one, ends the data and the rest is zeros.
std::expected<Bytes, PsError> collect_proc_data(Context& ctx, PsObject proc, std::size_t count);
// Whether reading the source runs PostScript: a procedure, or a file that
// a procedure data source stands behind (a filter over one). The
// operators take their operands off the stack before they read such a
// source: the procedure runs on the program's stack, not on theirs.
bool reading_runs_postscript(const Context& ctx, const PsObject& source);
// A rectangle of packed sample data: rows [first_row, first_row + rows),
// and of each the bytes [first_byte, first_byte + bytes).
struct SampleWindow {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  std::size_t first_byte = 0;
  std::size_t bytes = 0;
};

// The window of an image whose data are `height` rows of `row_bytes`
// bytes: the source is read, a procedure called, as read_image_data and
// collect_proc_data do for all the data, but only the window is kept
// (rows × bytes, zeros where the data end first), so that a mask far
// larger than the part of it that can be seen holds only that part.
std::expected<Bytes, PsError> read_image_window(Context& ctx, PsObject source, std::size_t row_bytes,
                                                std::uint32_t height, const SampleWindow& window);
// One plane per procedure: for each of the rows every procedure is called
// once, in order, whatever its strings hold. A plane keeps at most
// plane_bytes bytes.
std::expected<std::vector<Bytes>, PsError> read_planes_by_rows(Context& ctx, std::span<const PsObject> procs,
                                                               std::uint32_t rows, std::size_t plane_bytes);
// The first n elements of the array, one source per component, merged into
// interleaved rows.
std::expected<Bytes, PsError> read_multi_source_data(Context& ctx, PsObject sources, std::uint32_t n,
                                                     std::uint32_t w, std::uint32_t h, std::uint32_t bits);

struct ColorAndMask {
  Bytes color;
  Bytes mask;
};

// Sample-interleaved: each pixel is its mask sample, then its n colour
// samples, all of `bits` bits.
std::expected<ColorAndMask, PsError> read_type3_interleave1(Context& ctx, PsObject source, bool multiple,
                                                            std::uint32_t w, std::uint32_t h, std::uint32_t bits,
                                                            std::uint32_t n);
// Row-interleaved: blocks of one-bit mask rows and colour rows.
std::expected<ColorAndMask, PsError> read_type3_interleave2(Context& ctx, PsObject source, std::uint32_t w,
                                                            std::uint32_t h, std::uint32_t bits, std::uint32_t n,
                                                            std::uint32_t mw, std::uint32_t mh);
// Separate sources: the colour data, then the mask data.
std::expected<ColorAndMask, PsError> read_type3_interleave3(Context& ctx, PsObject source, bool multiple,
                                                            PsObject mask_source, std::uint32_t w, std::uint32_t h,
                                                            std::uint32_t bits, std::uint32_t n, std::uint32_t mw,
                                                            std::uint32_t mh, std::int64_t mbits);

}  // namespace vorn_ops::image_sources
