#pragma once
// The state of a filter slot of the file table: the filter kind with its
// parameters and coder state, and the decoded bytes waiting to be read.
// Decode kinds come first, encode kinds after them; a slot is an encode
// filter exactly when its kind is an encode kind. The variant index of
// `FilterKind::Variant` is the kind number.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "codecs/flate.h"
#include "codecs/image_codecs.h"
#include "codecs/limits.h"
#include "codecs/lzw.h"
#include "codecs/predictors.h"
#include "core/io_error.h"

namespace vorn_core {

// The filters are the PostScript face of the codec cores.
using vorn_codecs::Deflater;
using vorn_codecs::FlateResult;
using vorn_codecs::FlateStatus;
using vorn_codecs::Inflater;
using vorn_codecs::LzwDecoder;
using vorn_codecs::LzwEncoder;
using vorn_codecs::LzwResult;
using vorn_codecs::LzwStatus;

class FileStore;

// Decoded bytes made per refill by the text and run-length decoders, and the
// most source bytes one SubFileDecode refill passes on.
inline constexpr std::size_t kTextFilterChunk = 4096;
// Decoded bytes made per refill by Flate and LZW, and the source bytes they
// gather before decoding.
inline constexpr std::size_t kCodecFilterChunk = 16384;
inline constexpr std::size_t kCodecFilterInput = 8192;
// Longest predictor row a Flate filter accepts. The row length comes from
// the filter's parameters; anything longer is refused with an I/O error.
inline constexpr std::uint64_t kMaxPredictorRow = std::uint64_t(1) << 24;
// Most bytes a whole-data decoder (DCT, JPX, JBIG2, CCITT fax) takes from its
// source or delivers, and most samples a DCTEncode filter holds. Past it the
// DCT, JPX and JBIG2 decoders and DCTEncode fail with a "too large" message;
// CCITT fax decoding stops quietly.
inline constexpr std::size_t kMaxWholeDataBytes = vorn_codecs::kMaxDecodedBytes;
// The eexec cipher's starting key.
inline constexpr std::uint16_t kEexecKey = 55665;

// The JPEG data a DCTDecode filter decoded, as its source gave it, with
// what the decode found of it.
struct KeptJpeg {
  // None when the data was larger than the filter was to keep.
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  std::size_t bytes = 0;
  // What it decoded to, and what the decode found of it (its samples
  // left out).
  std::size_t decoded_bytes = 0;
  vorn_codecs::image_codecs::Image decoded;
  // The ColorTransform the filter was given: 0, 1, or 2 when not given.
  std::uint8_t color_transform = 2;
};

struct FilterKind {
  // ---- decode kinds ----
  struct AsciiHexDecode {};
  struct Ascii85Decode {
    // Digits (value 0 to 84) of the group being read.
    std::uint8_t digits[5] = {};
    std::uint8_t count = 0;
  };
  struct RunLengthDecode {
    enum class Phase : std::uint8_t { LengthNext, CopyingLiterals, Repeating, Ended };
    Phase phase = Phase::LengthNext;
    std::uint8_t byte = 0;   // the repeated byte
    std::uint16_t left = 0;  // bytes left in the record
  };
  struct FlateDecode {
    // Compressed bytes gathered from the source: [input_pos, input_end) of
    // `input` are still to be taken. The buffer keeps its size between
    // gathers, which a procedure source may make a few bytes each.
    std::vector<std::uint8_t> input;
    std::size_t input_pos = 0;
    std::size_t input_end = 0;
    std::vector<std::uint8_t> prev_row;  // previous decoded PNG row; empty means all zero
    Inflater inflater;
    std::uint32_t columns = 1;
    std::uint32_t colors = 1;
    std::uint32_t bits_per_component = 8;
    std::uint32_t predictor = 1;  // only the low byte is used
    // PNG: the bytes of an incomplete row (type byte first). TIFF: the
    // decoded bytes of the current row so far.
    std::vector<std::uint8_t> partial_row;
    // Derived from the parameters on the first refill.
    bool geometry_ready = false;
    std::uint64_t row_length = 0;
    std::uint64_t pixel_distance = 0;
    // The last inflate call filled its chunk, so the inflater may hold
    // output for a call without new input.
    bool inflater_full = false;
    std::vector<std::uint8_t> chunk;  // scratch the inflater writes into
  };
  struct LzwDecode {
    std::vector<std::uint8_t> input;  // as FlateDecode's
    std::size_t input_pos = 0;
    std::size_t input_end = 0;
    LzwDecoder decoder;
    std::vector<std::uint8_t> chunk;  // scratch the decoder writes into
  };
  struct DctDecode {
    bool done = false;
    std::uint8_t color_transform = 2;  // 0, 1, or 2 when not given
    // Asked of a filter not yet read by a reader that may write the image
    // as its JPEG data: the data decoded, kept when it is no larger.
    std::size_t keep_up_to = 0;
    std::optional<KeptJpeg> kept;
  };
  struct Jbig2Decode {
    std::optional<std::vector<std::uint8_t>> globals;
    bool done = false;
  };
  struct JpxDecode {
    bool done = false;
  };
  struct SubFileDecode {
    bool count_set = false;
    std::int64_t left = 0;
    std::vector<std::uint8_t> eod_string;
    std::int32_t eod_count = 0;
    std::size_t match_len = 0;      // bytes of `eod_string` matched so far
    std::int64_t occurrences = 0;   // complete matches so far
  };
  struct CcittFaxDecode {
    std::int32_t k = 0;
    std::int32_t columns = 1728;
    std::int32_t rows = 0;
    bool done = false;
    bool end_of_line = false;
    bool encoded_byte_align = false;
    bool end_of_block = true;
    bool black_is_1 = false;
  };
  struct EexecDecode {
    std::uint32_t skipped = 0;  // leading plaintext bytes dropped, up to 4
    bool held = false;          // a hex digit waits for its partner
    std::uint8_t held_digit = 0;
    std::uint16_t r = kEexecKey;
    enum class Form : std::uint8_t { Raw, Hexadecimal, Undecided };
    Form form = Form::Undecided;
  };

  // ---- encode kinds ----
  struct AsciiHexEncode {};
  struct Ascii85Encode {
    std::vector<std::uint8_t> group;
    std::uint64_t column = 0;
  };
  struct RunLengthEncode {
    std::vector<std::uint8_t> literals;
    std::uint64_t run_count = 0;
    bool in_run = false;
    std::uint8_t run_byte = 0;
  };
  struct FlateEncode {
    std::vector<std::uint8_t> pending_row;
    std::vector<std::uint8_t> prev_row;
    Deflater deflater;
    std::uint64_t row_length = 0;
    std::uint64_t pixel_distance = 1;
    std::uint32_t columns = 1;
    std::uint32_t colors = 1;
    std::uint32_t bits_per_component = 8;
    std::uint8_t predictor = 1;
  };
  struct LzwEncode {
    LzwEncoder encoder;
  };
  struct NullEncode {};
  struct DctEncode {
    std::vector<std::uint8_t> samples;
    std::uint32_t columns = 1;
    std::uint32_t rows = 1;
    std::uint32_t colors = 1;
    bool color_transform = false;
    std::uint8_t quality = 75;
  };

  using Variant =
      std::variant<AsciiHexDecode, Ascii85Decode, RunLengthDecode, FlateDecode, LzwDecode, DctDecode,
                   Jbig2Decode, JpxDecode, SubFileDecode, CcittFaxDecode, EexecDecode, AsciiHexEncode,
                   Ascii85Encode, RunLengthEncode, FlateEncode, LzwEncode, NullEncode, DctEncode>;
  // Kind numbers below this are decode kinds.
  static constexpr std::size_t kFirstEncodeKind = 11;

  Variant v;

  FilterKind() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, FilterKind>)
  FilterKind(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  std::size_t index() const { return v.index(); }
  bool is_encode() const { return v.index() >= kFirstEncodeKind; }

  // Constructors of the decode kinds with parameters. None validates: bad
  // predictor parameters are reported by the filter's first read.
  static FilterKind flate_decode(std::uint32_t predictor, std::uint32_t columns, std::uint32_t colors,
                                 std::uint32_t bits_per_component);
  static FilterKind lzw_decode(bool early_change);
  // The filter operator's SubFileDecode: with an empty EOD string the count
  // is a byte count, and only when it is above 0.
  static FilterKind subfile_decode(std::int32_t eod_count, std::vector<std::uint8_t> eod_string);
  static FilterKind eexec_decode() { return EexecDecode{}; }

  // Constructors of the encode kinds with state. FlateEncode derives its row
  // length and pixel distance here; parameters whose rows cannot be held are
  // reported by the first write.
  static FilterKind ascii85_encode();
  static FilterKind flate_encode(std::uint8_t predictor, std::uint32_t columns, std::uint32_t colors,
                                 std::uint32_t bits_per_component);
  static FilterKind lzw_encode(bool early_change);
};

struct FilterState {
  std::vector<std::uint8_t> output;    // decoded bytes of the last refill
  std::vector<std::uint8_t> pushback;  // put-back stack, delivered from its end
  FilterKind kind;
  std::uint64_t read_pos = 0;   // next byte of `output` to deliver
  std::uint64_t delivered = 0;  // bytes delivered to readers
  std::uint32_t slot = 0;       // source (decode) or target (encode) slot
  bool at_end = false;
  // A refill runs: a read of the filter from inside it (its procedure data
  // source reading the filter) fails, and a close retires the state.
  bool refilling = false;
};

namespace filters {

// The predictor geometry and the PNG row filter are the codec layer's
// (shared with the PDF reader), as is the ASCII85 group arithmetic.
using vorn_codecs::PredictorGeometry;
using vorn_codecs::predictors::apply_png_predictor;
using vorn_codecs::predictors::predictor_geometry;

// The encoded form of one raw predictor row, appended to `out`: PNG Sub (the
// type byte 1, then each byte less the byte `pixel_distance` before it) and
// TIFF (the same differences, no type byte, the first bytes kept).
void encode_png_row(std::span<const std::uint8_t> row, std::size_t pixel_distance, std::vector<std::uint8_t>& out);
void encode_tiff_row(std::span<const std::uint8_t> row, std::size_t pixel_distance, std::vector<std::uint8_t>& out);

// One RunLength literal record for 1 to 128 bytes, appended to `out`.
void rle_emit_literals(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

// Deflates `bytes` without flushing and writes what comes out to `target`.
IoResult<void> flate_compress_data(Deflater& deflater, std::span<const std::uint8_t> bytes, FileStore& files,
                                   std::uint32_t target);

// One step of the eexec cipher: the plain byte of `c`, advancing the key.
inline std::uint8_t eexec_decrypt(std::uint8_t c, std::uint16_t& r) {
  std::uint8_t p = std::uint8_t(c ^ (r >> 8));
  r = std::uint16_t((c + r) * 52845u + 22719u);
  return p;
}

}  // namespace filters
}  // namespace vorn_core
