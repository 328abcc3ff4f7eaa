/*
 * Packs bytes with one zlib stream, unpacks them with another, and holds a reused Deflater to the
 * exact bytes a new one writes. The stream helpers fill in the z_stream that get() gives and make
 * a single finishing call, so the round-trip test checks ready() first and sets up a new stream
 * for each pass. The Deflater is driven in chunks instead, with reset() called between two
 * streams. Both classes are also given set-ups that zlib refuses.
 */
#include "codecs/zlib_stream.h"

#include "codecs/flate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vorn_codecs::DeflateSetup;
using vorn_codecs::InflateSetup;
using vorn_codecs::ZlibStream;

// The remainder repeats every 251 bytes, which gives deflate matches to find, and the XOR changes
// the pattern every 300 bytes: byte 300 is 2100 % 251 = 92, XOR 1, so 93.
std::vector<std::uint8_t> sample_bytes() {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < 5000; ++i) v.push_back(static_cast<std::uint8_t>((i * 7) % 251 ^ (i / 300)));
  return v;
}

std::vector<std::uint8_t> deflate_all(ZlibStream& s, const std::vector<std::uint8_t>& in) {
  // deflateBound takes the stream's own settings into account, so one call with Z_FINISH has room
  // to reach the end of the stream, even for stored data.
  std::vector<std::uint8_t> out(deflateBound(&s.get(), in.size()));
  z_stream& z = s.get();
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  return out;
}

// The caller sizes `out` as the room allowed; it comes back cut to the bytes written, also when
// inflate fails part-way. The code is returned unchecked because one caller expects an error.
int inflate_all(ZlibStream& s, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  z_stream& z = s.get();
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  return rc;
}

// Each wrapping and strategy round-trips, and a stream set up for one
// wrapping refuses the other with zlib's words for why.
TEST(ZlibStream, SetsUpEachWrappingAndEndsItself) {
  struct Case {
    const char* name;
    DeflateSetup deflate;
    // Window bits for the unpacking side: positive expects the zlib header and checksum, negative
    // a bare deflate stream.
    int inflate_bits;
  };
  const Case cases[] = {
      {"zlib wrapper, default level", DeflateSetup{}, MAX_WBITS},
      {"bare stream, fastest level", DeflateSetup{1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY}, -MAX_WBITS},
      {"bare stream, run-length strategy", DeflateSetup{6, -15, 8, Z_RLE}, -15},
      {"zlib wrapper, stored", DeflateSetup{0, MAX_WBITS, 9, Z_DEFAULT_STRATEGY}, MAX_WBITS},
  };
  const std::vector<std::uint8_t> data = sample_bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZlibStream d(c.deflate);
    ASSERT_TRUE(d.ready()) << d.setup_message();
    const std::vector<std::uint8_t> packed = deflate_all(d, data);
    ASSERT_FALSE(packed.empty());

    ZlibStream i(InflateSetup{c.inflate_bits});
    ASSERT_TRUE(i.ready());
    // The 16 spare bytes let surplus output show as a wrong size instead of being cut off at the
    // expected length.
    std::vector<std::uint8_t> back(data.size() + 16);
    EXPECT_EQ(inflate_all(i, packed, back), Z_STREAM_END);
    EXPECT_EQ(back, data);

    // The other wrapping sees a broken stream.
    ZlibStream wrong(InflateSetup{-c.inflate_bits});
    std::vector<std::uint8_t> junk(data.size() + 16);
    const int rc = inflate_all(wrong, packed, junk);
    EXPECT_EQ(rc, Z_DATA_ERROR);
    EXPECT_FALSE(wrong.message(rc).empty());
  }
}

TEST(ZlibStream, RefusedSetUpIsNotReadyAndSaysWhy) {
  ZlibStream bad_level(DeflateSetup{42});
  EXPECT_FALSE(bad_level.ready());
  EXPECT_EQ(bad_level.setup_message(), std::string(zError(Z_STREAM_ERROR)));
  ZlibStream bad_window(InflateSetup{3});
  EXPECT_FALSE(bad_window.ready());
  EXPECT_EQ(bad_window.setup_message(), std::string(zError(Z_STREAM_ERROR)));
}

// What a Deflater writes whole, in chunks of `room` output bytes.
std::vector<std::uint8_t> deflate_whole(vorn_codecs::Deflater& d, const std::vector<std::uint8_t>& in,
                                        std::size_t room = 4096) {
  std::vector<std::uint8_t> out, chunk(room);
  std::size_t at = 0;
  // Finish is asked for on every call, also once the input is used up and only pending output
  // remains. The limit on calls ends the loop if a deflater never reports an end or an error.
  for (int calls = 0; calls < 10000; ++calls) {
    const auto r = d.deflate(in.data() + at, in.size() - at, chunk.data(), chunk.size(), true);
    at += r.consumed;
    // Taken before the status is looked at, since the call that ends the stream can also produce
    // its last bytes.
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(r.produced));
    if (r.status == vorn_codecs::FlateStatus::StreamEnd || r.status == vorn_codecs::FlateStatus::Error) break;
  }
  return out;
}

// A deflater begun again writes each stream as a new one of its level does:
// after a stream it finished, after one it left half-way, and after a
// stream of other bytes; one whose set-up failed stays failed.
TEST(Deflater, ABegunAgainDeflaterWritesWhatANewOneWrites) {
  const std::vector<std::uint8_t> text = sample_bytes();
  std::vector<std::uint8_t> other(3000);
  // The literal has 23 characters, so the index wraps before its terminating null.
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>("BT /F1 1 Tf <48> Tj ET\n"[i % 23]);
  for (const int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    vorn_codecs::Deflater fresh_text(level), fresh_other(level);
    const auto want_text = deflate_whole(fresh_text, text);
    const auto want_other = deflate_whole(fresh_other, other);
    ASSERT_FALSE(want_text.empty());

    vorn_codecs::Deflater kept(level);
    EXPECT_EQ(deflate_whole(kept, other), want_other);
    ASSERT_TRUE(kept.reset());
    EXPECT_EQ(deflate_whole(kept, text), want_text);
    ASSERT_TRUE(kept.reset());
    // Half a stream, with no room for all it holds, then begun again.
    std::vector<std::uint8_t> small(16);
    (void)kept.deflate(text.data(), text.size() / 2, small.data(), small.size(), false);
    ASSERT_TRUE(kept.reset());
    // Room for 7 bytes a call forces many calls; the joined output must still equal that of
    // 4096-byte chunks.
    EXPECT_EQ(deflate_whole(kept, other, 7), want_other);
    ASSERT_TRUE(kept.reset());
    EXPECT_EQ(deflate_whole(kept, text), want_text);
  }
  // zlib's levels end at 9, so this set-up fails, and reset() must not make the deflater usable.
  vorn_codecs::Deflater refused(42);
  EXPECT_FALSE(refused.reset());
  std::vector<std::uint8_t> out(64);
  EXPECT_EQ(refused.deflate(text.data(), text.size(), out.data(), out.size(), true).status,
            vorn_codecs::FlateStatus::Error);
}

}  // namespace
