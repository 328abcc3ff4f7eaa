/*
 * Drives the encoding filters through a file store: bytes written to a filter slot are encoded and
 * passed to the slot beneath, and closing the filter writes its end marker and closes a disk
 * target. The fixture supplies fresh output files and helpers that encode to disk or decode from
 * memory. Results are checked against exact bytes, against zlib and a JPEG decoder, and by round
 * trips through the matching decoders. Further tests cover the ways this can fail: unwritable
 * targets, impossible row sizes, chains that are too deep and oversized images. Output must be
 * read back after the close, since several filters hold data until then.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/file_store.h"
#include "core/filters.h"
#include "codecs/image_codecs.h"
#include "file_test_util.h"

using vorn_core::FileKind;
using vorn_core::FileStore;
using vorn_core::FilterKind;
using vorn_core::kEof;
using namespace vorn_test;

namespace {

// Narrows each int to a byte, so expected output can mix numbers above 127 with character
// literals.
Bytes raw(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(std::uint8_t(x));
  return b;
}

// Decompresses with zlib itself, so the flate tests do not depend on the store's own decoder.
Bytes zlib_inflate(const Bytes& z) {
  z_stream s{};
  if (inflateInit(&s) != Z_OK) std::abort();
  Bytes out(1 << 16);
  Bytes result;
  // zlib declares its input pointer non-const by default, but inflate does not write through it.
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = uInt(z.size());
  int ret;
  // Z_OK means more may follow, so the same 64 KiB buffer is refilled. Truncated input ends the
  // loop with an error code rather than spinning, because inflate reports when it can make no
  // progress.
  do {
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    ret = inflate(&s, Z_NO_FLUSH);
    // avail_out is the part of the buffer left unused, so only the bytes before it are taken.
    result.insert(result.end(), out.data(), out.data() + (out.size() - s.avail_out));
  } while (ret == Z_OK);
  inflateEnd(&s);
  // Reached only when the stream is complete and its checksum matches, so every caller also checks
  // that the filter finished its output.
  EXPECT_EQ(ret, Z_STREAM_END);
  return result;
}

// Gives repeatable data with both short runs and noise: five equal bytes at a time, stepping by 7
// (0 for the first five, then 7, then 14), with about a third of the positions shifted by a random
// amount.
Bytes sample_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t((i / 5) * 7 + (rng() % 3 == 0 ? rng() % 256 : 0));
  return b;
}

class EncodeFilters : public ::testing::Test {
 protected:
  // The order of these members matters: the streams are made inside the directory and the store is
  // built on the streams, and destruction runs in reverse, so the store goes before the directory.
  ScratchDir dir;
  CapturedStreams streams = captured_streams(dir);
  FileStore fs{streams.streams};
  int files = 0;

  // A new disk file for writing: its slot and path.
  std::pair<std::uint32_t, std::string> sink() {
    // The counter gives each sink a path of its own, so one test can open several without
    // overwriting earlier output.
    const std::string path = dir.file("out" + std::to_string(files++));
    auto slot = fs.open(path, "w");
    EXPECT_TRUE(slot.has_value());
    return {*slot, path};
  }

  // Writes `pieces` through a filter of `kind` into a disk file, closes the
  // filter and answers the file's bytes.
  Bytes encode(FilterKind kind, const std::vector<Bytes>& pieces) {
    auto [target, path] = sink();
    const std::uint32_t f = fs.create_encode_filter(target, std::move(kind));
    for (const Bytes& p : pieces) EXPECT_TRUE(fs.write_from(f, p).has_value());
    EXPECT_TRUE(fs.close(f).has_value());
    // Closing the filter must have closed the disk file as well; reading the path before that
    // could miss buffered bytes.
    EXPECT_EQ(fs.entry(target).kind(), FileKind::Closed);
    return ScratchDir::read(path);
  }
  Bytes encode(FilterKind kind, const Bytes& data) { return encode(std::move(kind), std::vector<Bytes>{data}); }

  // `data` written in uneven pieces, some of a single byte.
  static std::vector<Bytes> pieces_of(const Bytes& data) {
    std::vector<Bytes> out;
    std::size_t pos = 0;
    // Piece sizes run 1, 6, 31, 156, 781, 1907, 1540 and so on. They stay between 1 and 1999, so
    // the loop always advances, and they fall at odd places within groups, rows and runs.
    for (std::size_t step = 1; pos < data.size(); step = step * 5 % 1999 + 1) {
      // The last piece is cut to what is left.
      const std::size_t n = std::min(step, data.size() - pos);
      out.emplace_back(data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + n));
      pos += n;
    }
    return out;
  }

  // Runs the bytes through a decoding filter over an in-memory source, the reverse path of encode.
  Bytes decode(const Bytes& data, FilterKind kind) {
    const std::uint32_t f = fs.create_filter(fs.create_string_source(data), std::move(kind));
    auto all = fs.read_all(f);
    EXPECT_TRUE(all.has_value());
    return all ? *all : Bytes{};
  }
};

// ---- the encoded forms ----

TEST_F(EncodeFilters, EncodedForms) {
  struct Case {
    const char* name;
    FilterKind kind;
    Bytes in;
    Bytes want;
  };
  Bytes distinct;
  for (int i = 0; i < 127; ++i) distinct.push_back(std::uint8_t(i));
  Bytes distinct_yyz = distinct;
  distinct_yyz.insert(distinct_yyz.end(), {'y', 'y', 'z'});
  // A literal record holds at most 128 bytes. The 127 distinct bytes and the first y fill one
  // (length byte 127), so the pair yy is split and the rest becomes a two-byte literal (length
  // byte 1) before the end byte 128.
  Bytes distinct_record = raw({127});
  distinct_record.insert(distinct_record.end(), distinct.begin(), distinct.end());
  distinct_record.push_back('y');
  distinct_record.insert(distinct_record.end(), {1, 'y', 'z', 128});

  // In run-length output a length byte n below 128 announces n + 1 literal bytes, and one above
  // 128 repeats the next byte 257 - n times. So 253 means four, and 200 x become 129 and 185, that
  // is 128 + 72. In ASCII85 only a full group of four zeros shortens to z; a partial group of n
  // bytes is written as n + 1 characters, so one zero gives two exclamation marks.
  Case cases[] = {
      {"hex", FilterKind::AsciiHexEncode{}, raw({0xAB, 0x01}), bytes_of("AB01>")},
      {"hex empty", FilterKind::AsciiHexEncode{}, {}, bytes_of(">")},
      {"a85 Hello", FilterKind::ascii85_encode(), bytes_of("Hello"), bytes_of("87cURDZ~>")},
      {"a85 zeros", FilterKind::ascii85_encode(), Bytes(4, 0), bytes_of("z~>")},
      {"a85 one zero", FilterKind::ascii85_encode(), Bytes(1, 0), bytes_of("!!~>")},
      {"a85 three zeros", FilterKind::ascii85_encode(), Bytes(3, 0), bytes_of("!!!!~>")},
      {"a85 empty", FilterKind::ascii85_encode(), {}, bytes_of("~>")},
      {"rle aaaab", FilterKind::RunLengthEncode{}, bytes_of("aaaab"), raw({253, 'a', 0, 'b', 128})},
      {"rle 200 x", FilterKind::RunLengthEncode{}, Bytes(200, 'x'), raw({129, 'x', 185, 'x', 128})},
      {"rle pair stays literal", FilterKind::RunLengthEncode{}, bytes_of("aab"), raw({2, 'a', 'a', 'b', 128})},
      {"rle run at the end", FilterKind::RunLengthEncode{}, bytes_of("abbb"), raw({0, 'a', 254, 'b', 128})},
      {"rle 127 distinct then yyz", FilterKind::RunLengthEncode{}, distinct_yyz, distinct_record},
      {"rle empty", FilterKind::RunLengthEncode{}, {}, raw({128})},
      {"null", FilterKind::NullEncode{}, bytes_of("as is"), bytes_of("as is")},
  };
  // Taken by non-const reference because each kind is moved out of its case and used once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(std::move(c.kind), c.in), c.want);
  }
  // Written one byte at a time the result is the same.
  std::vector<Bytes> singles;
  for (std::uint8_t b : distinct_yyz) singles.push_back({b});
  EXPECT_EQ(encode(FilterKind::RunLengthEncode{}, singles), distinct_record);
  // The first group, Hell, is spread over three writes, so the filter has to carry an incomplete
  // group from one write to the next.
  EXPECT_EQ(encode(FilterKind::ascii85_encode(), std::vector<Bytes>{bytes_of("He"), bytes_of("l"), bytes_of("lo")}),
            bytes_of("87cURDZ~>"));
}

TEST_F(EncodeFilters, Ascii85BreaksLinesAfterColumn74) {
  // Sixty bytes make 15 groups of five characters, which is 75 in all, so the break lands at index
  // 75 and only the end marker follows it.
  const Bytes out = encode(FilterKind::ascii85_encode(), Bytes(60, 0x01));
  ASSERT_GT(out.size(), 76u);
  EXPECT_EQ(out[75], '\n');
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  // The column goes on from one write to the next, and "z" counts as one.
  Bytes mixed(4 * 80, 0);
  for (std::size_t i = 0; i < mixed.size(); i += 8) mixed[i] = 1;  // groups alternate 5 characters and "z"
  const Bytes text = encode(FilterKind::ascii85_encode(), pieces_of(mixed));
  std::size_t col = 0;
  for (std::uint8_t c : text) {
    if (c == '\n') {
      // A line may end only once it is past column 74, and a five-character group added at column
      // 74 reaches 79, hence the two bounds. The last line has no newline and is not measured.
      EXPECT_GT(col, 74u);
      EXPECT_LE(col, 79u);
      col = 0;
    } else {
      ++col;
    }
  }
  EXPECT_EQ(decode(text, FilterKind::Ascii85Decode{}), mixed);
}

TEST_F(EncodeFilters, RunLengthNeverWritesAnEarlyEndByte) {
  // Records alone: walking the output by its length bytes meets 128 only
  // as the last byte.
  std::mt19937 rng(7);
  Bytes data;
  for (int i = 0; i < 5000; ++i) {
    // A quarter of the draws are runs of up to 299 bytes, longer than one record can hold. With
    // only four byte values, neighbouring draws often join into longer runs.
    const int len = rng() % 4 == 0 ? int(rng() % 300) : 1;
    data.insert(data.end(), std::size_t(len), std::uint8_t(rng() % 4));
  }
  const Bytes out = encode(FilterKind::RunLengthEncode{}, pieces_of(data));
  // Starts at the first length byte and jumps from record to record: a literal takes its length
  // byte plus n + 1 data bytes, a repeat takes two bytes. Looking for 128 directly would also hit
  // data bytes.
  std::size_t i = 0;
  while (i < out.size() && out[i] != 128) i += out[i] < 128 ? out[i] + 2u : 2u;
  EXPECT_EQ(i, out.size() - 1);
  EXPECT_EQ(decode(out, FilterKind::RunLengthDecode{}), data);
}

// Arguments are predictor, columns, colors and bits. With two columns, 5 7 9 becomes the rows 5 7
// and 9 0. Each row starts with the tag 1 and then holds differences from the byte to the left, so
// the padding zero is written as 0 - 9, which is 247 modulo 256. TIFF rows carry no tag.
TEST_F(EncodeFilters, FlatePredictors) {
  // PNG: every row is Sub; the last row is completed with a zero byte.
  EXPECT_EQ(zlib_inflate(encode(FilterKind::flate_encode(12, 2, 1, 8), raw({5, 7, 9}))),
            raw({1, 5, 2, 1, 9, 247}));
  // Predictors 10 to 15 all write Sub rows.
  EXPECT_EQ(zlib_inflate(encode(FilterKind::flate_encode(15, 3, 1, 8), raw({1, 2, 4}))), raw({1, 1, 1, 2}));
  // TIFF: differences with the byte one pixel (three bytes) back.
  EXPECT_EQ(zlib_inflate(encode(FilterKind::flate_encode(2, 2, 3, 8), raw({10, 20, 30, 11, 21, 31}))),
            raw({10, 20, 30, 1, 1, 1}));
  // No predictor: the bytes as they are.
  EXPECT_EQ(zlib_inflate(encode(FilterKind::flate_encode(1, 1, 1, 8), bytes_of("plain"))), bytes_of("plain"));
  // Even without input the close must produce a complete zlib stream, not an empty file.
  EXPECT_EQ(zlib_inflate(encode(FilterKind::flate_encode(1, 1, 1, 8), Bytes{})), Bytes{});
}

TEST_F(EncodeFilters, FlatePredictorRowsThatCannotBeHeld) {
  // Rows of no bytes or of more than the predictor limit: writes fail, no
  // row is ever allocated, and the filter still closes.
  struct Case {
    // Together these give the row length in bits, and their product can exceed 32 and even 64
    // bits. The last case needs 2^36 bits, which would wrap to 0 in 32-bit arithmetic and be taken
    // for an empty row.
    std::uint32_t columns, colors, bits;
    const char* message;
  };
  const Case cases[] = {
      {0, 1, 8, "predictor row of no bytes"},
      {1, 0, 8, "predictor row of no bytes"},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "predictor row too long"},
      {1u << 30, 4, 16, "predictor row too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    auto [target, path] = sink();
    // Creating the filter succeeds even with impossible sizes; the error comes with the first
    // write.
    const std::uint32_t f = fs.create_encode_filter(target, FilterKind::flate_encode(12, c.columns, c.colors, c.bits));
    auto w = fs.write_from(f, bytes_of("abc"));
    ASSERT_FALSE(w.has_value());
    // rfind with position 0 tests for a prefix, so the message may go on with details.
    EXPECT_EQ(w.error().message.rfind(c.message, 0), 0u) << w.error().message;
    EXPECT_TRUE(fs.close(f).has_value());
    // None of the refused bytes got through, yet the close still wrote a valid, empty stream.
    EXPECT_EQ(zlib_inflate(ScratchDir::read(path)), Bytes{});
  }
}

// ---- round trips through the decoders ----

TEST_F(EncodeFilters, RoundTripsThroughTheDecoders) {
  // 1000 whole rows of 21 bytes, so the predictor cases need no padding and come back at their
  // original length.
  const Bytes data = sample_bytes(21 * 1000, 11);
  struct Case {
    const char* name;
    // Functions rather than stored filters, because each case needs a new encoder for the whole
    // write and another for the pieces.
    FilterKind (*encoder)();
    FilterKind (*decoder)();
  };
  const Case cases[] = {
      {"hex", [] { return FilterKind(FilterKind::AsciiHexEncode{}); },
       [] { return FilterKind(FilterKind::AsciiHexDecode{}); }},
      {"a85", [] { return FilterKind::ascii85_encode(); }, [] { return FilterKind(FilterKind::Ascii85Decode{}); }},
      {"rle", [] { return FilterKind(FilterKind::RunLengthEncode{}); },
       [] { return FilterKind(FilterKind::RunLengthDecode{}); }},
      {"flate", [] { return FilterKind::flate_encode(1, 1, 1, 8); },
       [] { return FilterKind::flate_decode(1, 1, 1, 8); }},
      {"flate png", [] { return FilterKind::flate_encode(12, 7, 3, 8); },
       [] { return FilterKind::flate_decode(12, 7, 3, 8); }},
      {"flate tiff", [] { return FilterKind::flate_encode(2, 7, 3, 8); },
       [] { return FilterKind::flate_decode(2, 7, 3, 8); }},
      {"lzw early", [] { return FilterKind::lzw_encode(true); }, [] { return FilterKind::lzw_decode(true); }},
      {"lzw late", [] { return FilterKind::lzw_encode(false); }, [] { return FilterKind::lzw_decode(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes whole = encode(c.encoder(), data);
    // How the input is divided between writes must not show in the output, byte for byte.
    EXPECT_EQ(encode(c.encoder(), pieces_of(data)), whole);
    EXPECT_EQ(decode(whole, c.decoder()), data);
  }
  // The data above is whole rows of 7 x 3 bytes; an incomplete last row
  // comes back padded with zeros.
  const Bytes odd(data.begin(), data.begin() + 1000);
  Bytes padded = odd;
  // 1000 bytes fill 47 rows of 21 and leave 13 over; the 48th row is completed, giving 1008 bytes
  // with eight zeros at the end.
  padded.resize(1008, 0);
  EXPECT_EQ(decode(encode(FilterKind::flate_encode(12, 7, 3, 8), odd), FilterKind::flate_decode(12, 7, 3, 8)),
            padded);
  // The two LZW code-width rules give different codes for long data.
  EXPECT_NE(encode(FilterKind::lzw_encode(true), data), encode(FilterKind::lzw_encode(false), data));
}

// ---- closing ----

TEST_F(EncodeFilters, ClosingAChainClosesEveryLink) {
  auto [file, path] = sink();
  const std::uint32_t inner = fs.create_encode_filter(file, FilterKind::flate_encode(1, 1, 1, 8));
  // Data goes in at the ASCII85 filter, then through flate, then to disk, so the file holds
  // compressed ASCII85 text. Reading back undoes flate first.
  const std::uint32_t outer = fs.create_encode_filter(inner, FilterKind::ascii85_encode());
  const Bytes data = sample_bytes(5000, 3);
  ASSERT_TRUE(fs.write_from(outer, data).has_value());
  ASSERT_TRUE(fs.close(outer).has_value());
  EXPECT_EQ(fs.entry(outer).kind(), FileKind::Closed);
  EXPECT_EQ(fs.entry(inner).kind(), FileKind::Closed);
  EXPECT_EQ(fs.entry(file).kind(), FileKind::Closed);
  const std::uint32_t back = fs.create_filter(fs.create_string_source(ScratchDir::read(path)),
                                              FilterKind::flate_decode(1, 1, 1, 8));
  EXPECT_EQ(decode(*fs.read_all(back), FilterKind::Ascii85Decode{}), data);
  // Closed for good.
  auto again = fs.write_from(outer, bytes_of("x"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "file closed");
  // Closing a slot that is already closed succeeds and does nothing, unlike writing to it.
  EXPECT_TRUE(fs.close(outer).has_value());
}

TEST_F(EncodeFilters, StandardOutputStaysOpen) {
  // Closing a filter closes a disk target, but standard output must survive, since later writes go
  // to the same slot.
  const std::uint32_t f = fs.create_encode_filter(FileStore::kStdout, FilterKind::AsciiHexEncode{});
  ASSERT_TRUE(fs.write_from(f, bytes_of("A")).has_value());
  ASSERT_TRUE(fs.close(f).has_value());
  ASSERT_TRUE(fs.write_from(FileStore::kStdout, bytes_of(" after")).has_value());
  // The stream is still open, so its bytes have to be flushed before the file can be read.
  ASSERT_TRUE(fs.flush(FileStore::kStdout).has_value());
  EXPECT_EQ(text_of(ScratchDir::read(streams.out_path)), "41> after");
}

TEST_F(EncodeFilters, ReadingAndFlushingAnEncoder) {
  auto [file, path] = sink();
  const std::uint32_t f = fs.create_encode_filter(file, FilterKind::ascii85_encode());
  EXPECT_EQ(fs.entry(f).mode, "w");
  EXPECT_TRUE(fs.is_encode_filter(f));
  ASSERT_TRUE(fs.write_from(f, bytes_of("Hel")).has_value());
  // Reading a slot that is open for writing reports end of file, not an error.
  EXPECT_EQ(*fs.read_byte(f), kEof);
  // Flushing holds back the incomplete group: only closing finishes it.
  EXPECT_TRUE(fs.flush(f).has_value());
  EXPECT_EQ(ScratchDir::read(path), Bytes{});
  ASSERT_TRUE(fs.write_from(f, bytes_of("lo")).has_value());
  ASSERT_TRUE(fs.close(f).has_value());
  EXPECT_EQ(text_of(ScratchDir::read(path)), "87cURDZ~>");
}

TEST_F(EncodeFilters, AfterTheTargetFails) {
  // A string source cannot be written: every write to it fails.
  struct Case {
    // keeps_state marks filters that stay open after a failed write and will try the target again.
    // The others are closed by the failure itself.
    const char* name;
    FilterKind (*make)();
    bool keeps_state;
  };
  const Case cases[] = {
      {"rle", [] { return FilterKind(FilterKind::RunLengthEncode{}); }, false},
      {"lzw", [] { return FilterKind::lzw_encode(true); }, false},
      {"flate png", [] { return FilterKind::flate_encode(12, 2, 1, 8); }, false},
      {"flate plain", [] { return FilterKind::flate_encode(1, 1, 1, 8); }, true},
      {"a85", [] { return FilterKind::ascii85_encode(); }, true},
      {"hex", [] { return FilterKind(FilterKind::AsciiHexEncode{}); }, true},
  };
  // Large enough that even flate, which collects output before passing it on, reaches the target
  // during the write and not only at the close.
  const Bytes data = sample_bytes(100000, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t target = fs.create_string_source({});
    const std::uint32_t f = fs.create_encode_filter(target, c.make());
    auto w = fs.write_from(f, data);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().message, "not writable");
    EXPECT_EQ(fs.entry(f).kind(), c.keeps_state ? FileKind::Filter : FileKind::Closed);
    auto again = fs.write_from(f, data);
    ASSERT_FALSE(again.has_value());
    // A filter that kept its state tries the target again.
    EXPECT_EQ(again.error().message, c.keeps_state ? "not writable" : "file closed");
    // A filter that stayed open still has its ending to write, so the close fails as well. One
    // that the failed write already closed has nothing left to do, and the close succeeds.
    auto closed = fs.close(f);
    if (c.keeps_state) {
      ASSERT_FALSE(closed.has_value());
      EXPECT_EQ(closed.error().message, "not writable");
    } else {
      EXPECT_TRUE(closed.has_value());
    }
    // Whatever the close reported, the slot ends up closed, so a failing target cannot keep a
    // filter open.
    EXPECT_EQ(fs.entry(f).kind(), FileKind::Closed);
  }
  // An error of the end marker leaves the target open.
  const std::uint32_t target = fs.create_string_source(bytes_of("abc"));
  const std::uint32_t f = fs.create_encode_filter(target, FilterKind::ascii85_encode());
  // No data was written, so the end marker is the first thing sent to the target and the close is
  // where the failure appears.
  auto closed = fs.close(f);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message, "not writable");
  EXPECT_EQ(fs.entry(target).kind(), FileKind::Memory);
  // The source also keeps its content and read position: all three bytes are still there.
  EXPECT_EQ(drain(fs, target), "abc");
}

TEST_F(EncodeFilters, ChainsAreBoundedInDepth) {
  // Writes through more links than the chain limit fail; closing walks any
  // chain without recursion.
  auto [file, path] = sink();
  std::uint32_t top = file;
  for (int i = 0; i < 20000; ++i) top = fs.create_encode_filter(top, FilterKind::NullEncode{});
  // The depth is checked when writing, not when building, so all 20,000 links exist and the write
  // is refused.
  auto w = fs.write_from(top, bytes_of("deep"));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "filter chain too deep");
  EXPECT_TRUE(fs.close(top).has_value());
  EXPECT_EQ(fs.entry(file).kind(), FileKind::Closed);
  // Slots are taken to be numbered in order of creation, so top - 1 is the link directly beneath.
  // Checking it with the file shows the close passed through the chain.
  EXPECT_EQ(fs.entry(top - 1).kind(), FileKind::Closed);

  auto [file2, path2] = sink();
  top = file2;
  // Fifty links are within the limit, so the bytes pass through each of them unchanged.
  for (int i = 0; i < 50; ++i) top = fs.create_encode_filter(top, FilterKind::NullEncode{});
  ASSERT_TRUE(fs.write_from(top, bytes_of("shallow")).has_value());
  EXPECT_TRUE(fs.close(top).has_value());
  EXPECT_EQ(text_of(ScratchDir::read(path2)), "shallow");
}

// ---- DCTEncode ----

TEST_F(EncodeFilters, DctEncodeDecodesWithLibjpeg) {
  struct Case {
    std::uint32_t colors;
    std::uint32_t components_out;
  };
  const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colors);
    const std::uint32_t w = 24, h = 16;
    Bytes samples(w * h * c.colors);
    // A smooth gradient, which JPEG reproduces closely. The largest value is 40 + 92 + 45 + 60 =
    // 237, so no sample wraps around at 255 and makes a sharp edge.
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (std::uint32_t k = 0; k < c.colors; ++k)
          samples[(y * w + x) * c.colors + k] = std::uint8_t(40 + x * 4 + y * 3 + k * 20);
    auto [file, path] = sink();
    const std::uint32_t f = fs.create_dct_encode_filter(file, w, h, c.colors, 95, c.colors > 2);
    // Nothing reaches the target before the close.
    ASSERT_TRUE(fs.write_from(f, Bytes(samples.begin(), samples.begin() + 100)).has_value());
    EXPECT_EQ(ScratchDir::read(path), Bytes{});
    ASSERT_TRUE(fs.write_from(f, Bytes(samples.begin() + 100, samples.end())).has_value());
    ASSERT_TRUE(fs.close(f).has_value());
    const Bytes jpeg = ScratchDir::read(path);
    ASSERT_GE(jpeg.size(), 4u);
    // FF D8 is the marker that starts every JPEG stream.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    auto img = vorn_codecs::image_codecs::decode_jpeg(jpeg);
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_EQ(img->width, w);
    EXPECT_EQ(img->height, h);
    EXPECT_EQ(img->components, c.components_out);
    ASSERT_EQ(img->samples.size(), samples.size());
    // JPEG is lossy, so samples may differ by up to 6. The index is printed to locate the first
    // one that is off.
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(int(img->samples[i]), int(samples[i]), 6) << i;
  }
}

TEST_F(EncodeFilters, DctEncodeShortAndOversizedImages) {
  // Missing samples are zeros; bytes past the image are not kept.
  auto [file, path] = sink();
  const std::uint32_t f = fs.create_dct_encode_filter(file, 16, 16, 1, 100, false);
  // Half of the 256 samples: rows 0 to 7 are 200 and rows 8 to 15 are filled with zeros at the
  // close. The boundary falls between two 8 x 8 blocks, so the sharp step does not blur into
  // either half.
  ASSERT_TRUE(fs.write_from(f, Bytes(16 * 8, 200)).has_value());
  ASSERT_TRUE(fs.close(f).has_value());
  auto img = vorn_codecs::image_codecs::decode_jpeg(ScratchDir::read(path));
  ASSERT_TRUE(img.has_value());
  ASSERT_EQ(img->samples.size(), 256u);
  // Sample rows 2 and 14 lie well inside the written and the filled half.
  EXPECT_NEAR(int(img->samples[16 * 2]), 200, 4);
  EXPECT_NEAR(int(img->samples[16 * 14]), 0, 4);

  // An image beyond the sample limit is refused at the close, before any
  // allocation, and the target stays open.
  auto [file2, path2] = sink();
  // The declared size asks for over 17 billion samples. Writing succeeds because the size is
  // judged at the close, and only 1000 bytes have been supplied by then.
  const std::uint32_t big = fs.create_dct_encode_filter(file2, 65535, 65535, 4, 75, true);
  ASSERT_TRUE(fs.write_from(big, Bytes(1000, 1)).has_value());
  auto closed = fs.close(big);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message.rfind("JPEG encode error: image too large", 0), 0u) << closed.error().message;
  // Kind Disk, not Closed: a failed encode does not take the target down with it.
  EXPECT_EQ(fs.entry(file2).kind(), FileKind::Disk);

  // Width 0 as the encoder sees it (65536 mod 65536): the encoder's message.
  auto [file3, path3] = sink();
  const std::uint32_t empty = fs.create_dct_encode_filter(file3, 65536, 2, 1, 75, false);
  closed = fs.close(empty);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message.rfind("JPEG encode error: ", 0), 0u);
  // Something must follow the prefix, so the encoder's own explanation is passed on.
  EXPECT_GT(closed.error().message.size(), std::string("JPEG encode error: ").size());
}

}  // namespace
