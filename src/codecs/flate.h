#pragma once
// Deflate in the zlib format, buffer to buffer, for the Flate filters: the
// coders keep their state between calls so a filter can feed them chunk by
// chunk. zlib itself stays out of this header.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vorn_codecs {

enum class FlateStatus : std::uint8_t {
  Ok,          // progress was made; call again
  NeedMore,    // nothing could be done: more input or more output room
  StreamEnd,   // the end of the compressed stream (inflate) or of finishing (deflate)
  Error,       // `message()` says why; the coder stays failed
};

// The wrapping an inflater expects: the zlib header and Adler-32 trailer, or
// a bare deflate stream (what damaged PDF streams sometimes turn out to be).
enum class FlateFormat : std::uint8_t { Zlib, Raw };

struct FlateResult {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  FlateStatus status = FlateStatus::NeedMore;
};

class Inflater {
 public:
  Inflater();
  explicit Inflater(FlateFormat format);
  ~Inflater();
  Inflater(Inflater&&) noexcept;
  Inflater& operator=(Inflater&&) noexcept;

  // Inflates without flushing. Output the coder could not place yet stays
  // inside it and comes out on the next call, also one with no input.
  FlateResult inflate(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t out_cap);
  const std::string& message() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

class Deflater {
 public:
  explicit Deflater(int level = 6);
  ~Deflater();
  Deflater(Deflater&&) noexcept;
  Deflater& operator=(Deflater&&) noexcept;

  // Deflates without flushing, or, with `finish`, writes out everything
  // held and the stream's end; StreamEnd once the end is written.
  FlateResult deflate(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t out_cap,
                      bool finish);
  // Begins the next stream with the same settings, and writes it as a new
  // deflater of them would, without setting zlib up again (which takes
  // longer than deflating a small stream). False, with the coder failed,
  // when it cannot.
  bool reset();
  const std::string& message() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vorn_codecs
