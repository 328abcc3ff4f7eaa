#pragma once
// A zlib stream that is ended on every way out of its scope: set up for
// inflating or deflating, with zlib's reason for a failure in words. zlib
// keeps a pointer back to the z_stream it was set up on, so the stream
// neither moves nor copies; hold it in place or behind a pointer.
//
// Only the files that drive zlib themselves include this header; the Flate
// coders of flate.h keep zlib out of their callers' sight.

#include <zlib.h>

#include <cstdint>
#include <string>

namespace vorn_codecs {

// Window bits as zlib takes them: positive with the zlib header and Adler-32
// trailer, negative for a bare deflate stream.
struct InflateSetup {
  int window_bits = MAX_WBITS;
};

struct DeflateSetup {
  int level = Z_DEFAULT_COMPRESSION;
  int window_bits = MAX_WBITS;
  int memory_level = 8;
  int strategy = Z_DEFAULT_STRATEGY;
};

class ZlibStream {
 public:
  explicit ZlibStream(const InflateSetup& setup) noexcept : inflating_(true) {
    setup_code_ = inflateInit2(&z_, setup.window_bits);
  }
  explicit ZlibStream(const DeflateSetup& setup) noexcept : inflating_(false) {
    setup_code_ = deflateInit2(&z_, setup.level, Z_DEFLATED, setup.window_bits, setup.memory_level, setup.strategy);
  }
  ~ZlibStream() {
    if (!ready()) return;
    if (inflating_) {
      inflateEnd(&z_);
    } else {
      deflateEnd(&z_);
    }
  }
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

  // False when zlib refused the set-up; setup_message() says why.
  bool ready() const noexcept { return setup_code_ == Z_OK; }
  std::string setup_message() const { return message(setup_code_); }

  z_stream& get() noexcept { return z_; }
  const z_stream& get() const noexcept { return z_; }

  // The stream's own message for a failed call, or zlib's words for its code.
  std::string message(int code) const {
    if (z_.msg != nullptr) return z_.msg;
    const char* e = zError(code);
    return e ? e : "unknown error";
  }

 private:
  z_stream z_{};
  bool inflating_;
  int setup_code_ = Z_OK;
};

}  // namespace vorn_codecs
