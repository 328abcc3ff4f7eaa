#include "codecs/flate.h"

#include <zlib.h>

#include <climits>
#include <cstring>

namespace vorn_codecs {

namespace {

std::string zlib_message(const z_stream& z, int ret) {
  if (z.msg != nullptr) return z.msg;
  const char* e = zError(ret);
  return e ? e : "unknown error";
}

// zlib counts in 32 bits; longer buffers are fed in pieces by the caller's
// loop, which sees a short count and calls again.
inline uInt clamp_len(std::size_t n) { return n > UINT_MAX ? UINT_MAX : uInt(n); }

}  // namespace

struct Inflater::State {
  z_stream z{};
  bool ready = false;
  bool failed = false;
  bool ended = false;
  std::string message;
  explicit State(FlateFormat format) {
    // Negative window bits select a bare deflate stream.
    int ret = format == FlateFormat::Raw ? inflateInit2(&z, -MAX_WBITS) : inflateInit(&z);
    if (ret == Z_OK) {
      ready = true;
    } else {
      failed = true;
      message = zlib_message(z, ret);
    }
  }
  ~State() {
    if (ready) inflateEnd(&z);
  }
};

Inflater::Inflater() : s_(std::make_unique<State>(FlateFormat::Zlib)) {}
Inflater::Inflater(FlateFormat format) : s_(std::make_unique<State>(format)) {}
Inflater::~Inflater() = default;
Inflater::Inflater(Inflater&&) noexcept = default;
Inflater& Inflater::operator=(Inflater&&) noexcept = default;

const std::string& Inflater::message() const { return s_->message; }

FlateResult Inflater::inflate(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                              std::size_t out_cap) {
  FlateResult r;
  State& s = *s_;
  if (s.failed) {
    r.status = FlateStatus::Error;
    return r;
  }
  if (s.ended) {
    r.status = FlateStatus::StreamEnd;
    return r;
  }
  s.z.next_in = const_cast<Bytef*>(in);
  s.z.avail_in = clamp_len(in_len);
  s.z.next_out = out;
  s.z.avail_out = clamp_len(out_cap);
  const uInt in0 = s.z.avail_in, out0 = s.z.avail_out;
  int ret = ::inflate(&s.z, Z_NO_FLUSH);
  r.consumed = in0 - s.z.avail_in;
  r.produced = out0 - s.z.avail_out;
  switch (ret) {
    case Z_OK: r.status = FlateStatus::Ok; break;
    case Z_STREAM_END:
      s.ended = true;
      r.status = FlateStatus::StreamEnd;
      break;
    case Z_BUF_ERROR: r.status = (r.consumed || r.produced) ? FlateStatus::Ok : FlateStatus::NeedMore; break;
    case Z_NEED_DICT:
      s.failed = true;
      s.message = "a preset dictionary is required";
      r.status = FlateStatus::Error;
      break;
    default:
      s.failed = true;
      s.message = zlib_message(s.z, ret);
      r.status = FlateStatus::Error;
      break;
  }
  s.z.next_in = nullptr;
  s.z.next_out = nullptr;
  return r;
}

struct Deflater::State {
  z_stream z{};
  bool ready = false;
  bool failed = false;
  bool ended = false;
  std::string message;
  explicit State(int level) {
    int ret = deflateInit(&z, level);
    if (ret == Z_OK) {
      ready = true;
    } else {
      failed = true;
      message = zlib_message(z, ret);
    }
  }
  ~State() {
    if (ready) deflateEnd(&z);
  }
};

Deflater::Deflater(int level) : s_(std::make_unique<State>(level)) {}
Deflater::~Deflater() = default;
Deflater::Deflater(Deflater&&) noexcept = default;
Deflater& Deflater::operator=(Deflater&&) noexcept = default;

const std::string& Deflater::message() const { return s_->message; }

FlateResult Deflater::deflate(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                              std::size_t out_cap, bool finish) {
  FlateResult r;
  State& s = *s_;
  if (s.failed) {
    r.status = FlateStatus::Error;
    return r;
  }
  if (s.ended) {
    r.status = FlateStatus::StreamEnd;
    return r;
  }
  s.z.next_in = const_cast<Bytef*>(in);
  s.z.avail_in = clamp_len(in_len);
  s.z.next_out = out;
  s.z.avail_out = clamp_len(out_cap);
  const uInt in0 = s.z.avail_in, out0 = s.z.avail_out;
  int ret = ::deflate(&s.z, finish ? Z_FINISH : Z_NO_FLUSH);
  r.consumed = in0 - s.z.avail_in;
  r.produced = out0 - s.z.avail_out;
  switch (ret) {
    case Z_OK: r.status = FlateStatus::Ok; break;
    case Z_STREAM_END:
      s.ended = true;
      r.status = FlateStatus::StreamEnd;
      break;
    case Z_BUF_ERROR: r.status = (r.consumed || r.produced) ? FlateStatus::Ok : FlateStatus::NeedMore; break;
    default:
      s.failed = true;
      s.message = zlib_message(s.z, ret);
      r.status = FlateStatus::Error;
      break;
  }
  s.z.next_in = nullptr;
  s.z.next_out = nullptr;
  return r;
}

}  // namespace vorn_codecs
