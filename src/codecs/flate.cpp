#include "codecs/flate.h"

#include <climits>
#include <cstring>

#include "codecs/zlib_stream.h"

namespace vorn_codecs {

// What an inflater and a deflater share: the stream, and whether it has
// failed (and why) or reached its end. Outside the anonymous namespace, as
// the coders' State types derive from it.
namespace flate_coding {
struct Coder {
  explicit Coder(const InflateSetup& setup) : stream(setup) { note_setup(); }
  explicit Coder(const DeflateSetup& setup) : stream(setup) { note_setup(); }
  void note_setup() {
    if (stream.ready()) return;
    failed = true;
    message = stream.setup_message();
  }
  ZlibStream stream;
  bool failed = false;
  bool ended = false;
  std::string message;
};
}  // namespace flate_coding

namespace {
namespace flate_steps {

using flate_coding::Coder;

// zlib counts in 32 bits; longer buffers are fed in pieces by the caller's
// loop, which sees a short count and calls again.
inline uInt clamp_len(std::size_t n) { return n > UINT_MAX ? UINT_MAX : uInt(n); }

// One call of inflate or deflate over the two buffers, its return code
// turned into a FlateStatus; a failure sticks to the coder.
template <class Call>
FlateResult step(Coder& c, const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t out_cap,
                 Call&& call) {
  FlateResult r;
  if (c.failed) {
    r.status = FlateStatus::Error;
    return r;
  }
  if (c.ended) {
    r.status = FlateStatus::StreamEnd;
    return r;
  }
  z_stream& z = c.stream.get();
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = clamp_len(in_len);
  z.next_out = out;
  z.avail_out = clamp_len(out_cap);
  const uInt in0 = z.avail_in, out0 = z.avail_out;
  const int ret = call(z);
  r.consumed = in0 - z.avail_in;
  r.produced = out0 - z.avail_out;
  switch (ret) {
    case Z_OK: r.status = FlateStatus::Ok; break;
    case Z_STREAM_END:
      c.ended = true;
      r.status = FlateStatus::StreamEnd;
      break;
    case Z_BUF_ERROR: r.status = (r.consumed || r.produced) ? FlateStatus::Ok : FlateStatus::NeedMore; break;
    case Z_NEED_DICT:
      c.failed = true;
      c.message = "a preset dictionary is required";
      r.status = FlateStatus::Error;
      break;
    default:
      c.failed = true;
      c.message = c.stream.message(ret);
      r.status = FlateStatus::Error;
      break;
  }
  z.next_in = nullptr;
  z.next_out = nullptr;
  return r;
}

}  // namespace flate_steps
}  // namespace

struct Inflater::State : flate_coding::Coder {
  // Negative window bits select a bare deflate stream.
  explicit State(FlateFormat format) : Coder(InflateSetup{format == FlateFormat::Raw ? -MAX_WBITS : MAX_WBITS}) {}
};

Inflater::Inflater() : s_(std::make_unique<State>(FlateFormat::Zlib)) {}
Inflater::Inflater(FlateFormat format) : s_(std::make_unique<State>(format)) {}
Inflater::~Inflater() = default;
Inflater::Inflater(Inflater&&) noexcept = default;
Inflater& Inflater::operator=(Inflater&&) noexcept = default;

const std::string& Inflater::message() const { return s_->message; }

FlateResult Inflater::inflate(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t out_cap) {
  return flate_steps::step(*s_, in, in_len, out, out_cap, [](z_stream& z) { return ::inflate(&z, Z_NO_FLUSH); });
}

struct Deflater::State : flate_coding::Coder {
  explicit State(int level) : Coder(DeflateSetup{level}) {}
};

Deflater::Deflater(int level) : s_(std::make_unique<State>(level)) {}
Deflater::~Deflater() = default;
Deflater::Deflater(Deflater&&) noexcept = default;
Deflater& Deflater::operator=(Deflater&&) noexcept = default;

const std::string& Deflater::message() const { return s_->message; }

bool Deflater::reset() {
  // A coder whose set-up failed has no stream to begin again.
  if (!s_->stream.ready()) return false;
  if (const int ret = ::deflateReset(&s_->stream.get()); ret != Z_OK) {
    s_->failed = true;
    s_->message = s_->stream.message(ret);
    return false;
  }
  s_->failed = false;
  s_->ended = false;
  s_->message.clear();
  return true;
}

FlateResult Deflater::deflate(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                              std::size_t out_cap, bool finish) {
  const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
  return flate_steps::step(*s_, in, in_len, out, out_cap, [flush](z_stream& z) { return ::deflate(&z, flush); });
}

}  // namespace vorn_codecs
