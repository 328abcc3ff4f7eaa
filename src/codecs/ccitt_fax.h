#pragma once
// CCITT facsimile decoding: Group 3 one-dimensional (K = 0), Group 3 mixed
// one- and two-dimensional (K > 0) and Group 4 (K < 0), bits read most
// significant first.
//
// `ccitt_fax::decode` reports each decoded row to a sink as the positions
// where the pixel colour changes; `decode_packed` and `decode_filter_data`
// build the usual one-bit rows from them; `decode_pixels` reports the
// pixels of the strict form one by one (whole bytes of one colour at a
// time) with the row ends. Decoding never throws and never
// fails as a whole: damaged data ends with the rows decoded so far and a
// status saying why it stopped.
//
// Two forms share one decoder:
// - Strict stops at the first damaged row, except that with EndOfLine and
//   K >= 0 it steps over up to DamagedRowsBeforeError damaged rows.
// - Tolerant steps over every damaged Group 3 row it can resynchronise on
//   (the next end-of-line code) and clamps impossible positions instead of
//   stopping; Group 4 data, which has no resynchronisation point, still ends
//   at a damaged row.
// A damaged row that is stepped over is replaced by the row before it when
// that one was sound, otherwise by a white row. A row cut short by the end of
// the data or by a damaged code that ends decoding is delivered as far as it
// was decoded, the rest white.
//
// Limits: Columns above `kMaxColumns` or of 0 decode nothing; decoding stops
// quietly before the row that would take the decoded size (rows times
// ceil(Columns / 8)) past `CcittParams::max_decoded_bytes`, 1 GiB unless the
// caller sets less.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codecs/limits.h"

namespace vorn_codecs {

namespace ccitt_fax {
inline constexpr uint32_t kMaxColumns = 65535;
inline constexpr size_t kMaxDecodedBytes = vorn_codecs::kMaxDecodedBytes;
}  // namespace ccitt_fax

enum class CcittMode : uint8_t { Strict, Tolerant };

struct CcittParams {
  int32_t k = 0;
  uint32_t columns = 1728;
  // 0: unknown. Otherwise decoding stops after this many rows.
  uint32_t rows = 0;
  // Rows are expected to start with end-of-line codes. They are recognised
  // whether or not this is set; it enables DamagedRowsBeforeError and, when
  // clear, EncodedByteAlign aligns every row rather than every end-of-line.
  bool end_of_line = false;
  bool encoded_byte_align = false;
  // Kept for the callers' row policies; end-of-block and return-to-control
  // marks end decoding either way.
  bool end_of_block = true;
  // Used only where rows are packed into bytes.
  bool black_is_1 = false;
  uint32_t damaged_rows_before_error = 0;
  size_t max_decoded_bytes = ccitt_fax::kMaxDecodedBytes;
};

enum class CcittStatus : uint8_t {
  EndOfData,      // the data ran out between rows (trailing fill included)
  EndOfBlock,     // an end-of-block or return-to-control mark was read
  RowLimit,       // `CcittParams::rows` rows were decoded
  Stopped,        // the sink asked to stop
  SizeCap,        // the next row would have passed `max_decoded_bytes`
  PrematureEnd,   // the data ran out inside a row
  InvalidCode,    // damaged data that could not be stepped over
  BadParameters,  // Columns of 0 or above kMaxColumns: nothing decoded
};

// True for the two statuses that mean the data itself was cut or damaged.
inline bool ccitt_status_is_damage(CcittStatus s) {
  return s == CcittStatus::PrematureEnd || s == CcittStatus::InvalidCode;
}

class CcittLineSink {
 public:
  virtual ~CcittLineSink() = default;
  // One decoded row. `changes` holds, in non-decreasing order and each below
  // Columns, the positions where the colour changes; the row starts white,
  // so the first position starts a black run, the second a white one, and
  // so on; the colour after the last position runs to the end of the row.
  // Return false to stop decoding.
  virtual bool line(std::span<const uint32_t> changes) = 0;
};

// Pixels in reading order. `byte_run` stands for 8 x `bytes` pixels of one
// colour; `end_row` follows the last pixel of every row, a row cut short by
// damage included (its missing pixels white).
class CcittPixelSink {
 public:
  virtual ~CcittPixelSink() = default;
  virtual void pixel(bool black) = 0;
  virtual void byte_run(bool black, uint32_t bytes) = 0;
  virtual void end_row() = 0;
};

struct CcittOutcome {
  CcittStatus status = CcittStatus::EndOfData;
  uint32_t rows = 0;     // rows delivered to the sink
  std::string message;   // what went wrong, for the damage statuses
  // Bits of the data read when decoding stopped; with EndOfBlock, those
  // before the end mark's first 1 bit.
  uint64_t bits_read = 0;
};

struct CcittPackedRows {
  std::vector<uint8_t> data;  // rows of ceil(Columns / 8) bytes
  uint32_t rows = 0;
  CcittStatus status = CcittStatus::EndOfData;
  std::string message;
};

namespace ccitt_fax {

CcittOutcome decode(std::span<const uint8_t> data, const CcittParams& params, CcittMode mode,
                    CcittLineSink& sink);

// Strict decoding reported to a pixel sink; the outcome as from `decode`.
CcittOutcome decode_pixels(std::span<const uint8_t> data, const CcittParams& params, CcittPixelSink& sink);

// One row of ceil(columns / 8) bytes into `out`: the leftmost pixel in the
// most significant bit, black as 1 when `black_is_1` and 0 otherwise, the
// bits after the last pixel white.
void pack_row(std::span<const uint32_t> changes, uint32_t columns, bool black_is_1, uint8_t* out);

// `decode` with every row packed by `pack_row` (with `params.black_is_1`).
CcittPackedRows decode_packed(std::span<const uint8_t> data, const CcittParams& params,
                              CcittMode mode);

// The whole-source decode of the PostScript CCITTFaxDecode filter: tolerant;
// Columns taken modulo 65536; Rows limits the rows only when EndOfBlock is
// false (with EndOfBlock, rows past Rows are kept up to the end mark or
// the end of the data); never an error.
std::vector<uint8_t> decode_filter_data(std::span<const uint8_t> data, const CcittParams& params);

}  // namespace ccitt_fax
}  // namespace vorn_codecs
