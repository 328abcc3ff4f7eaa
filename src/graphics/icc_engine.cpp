/*
 * Wraps Little CMS: opens ICC profiles, answers questions about them and builds transforms that
 * run over byte or double pixels. Small owning objects release the engine's handles when
 * destroyed. Profiles and transforms are created in one shared context, whose log handler gathers
 * messages in a buffer per thread. An operation clears that buffer before it calls the engine, so
 * after a failure error_text has to be read on the same thread and before the next operation
 * starts.
 */
#include "graphics/icc_engine.h"

#include <lcms2_plugin.h>

#include <algorithm>
#include <limits>

namespace vorn_graphics {

EngineProfile::~EngineProfile() {
  // The body runs before the members are destroyed, so a profile parsed in place is closed while
  // its source bytes are still held.
  if (handle) cmsCloseProfile(handle);
}

cmsColorSpaceSignature EngineProfile::color_space() const { return cmsGetColorSpace(handle); }
cmsColorSpaceSignature EngineProfile::pcs() const { return cmsGetPCS(handle); }
bool EngineProfile::has_tag(cmsTagSignature sig) const { return cmsIsTag(handle, sig) != 0; }

EngineToneCurve::~EngineToneCurve() {
  if (curve) cmsFreeToneCurve(curve);
}

float EngineToneCurve::eval(float v) const { return cmsEvalToneCurveFloat(curve, v); }

namespace icc::engine {

namespace {

// Messages of one failing call rarely exceed a line or two; the bound keeps a
// thread that never asks for its errors from growing the buffer forever.
constexpr std::size_t kErrorBufferLimit = 4096;

// The context is shared but the buffer is per thread, so messages of calls running at the same
// time elsewhere do not mix.
thread_local std::string t_errors;

void log_handler(cmsContext, cmsUInt32Number, const char* text) {
  if (!text) return;
  // Once the buffer is full, later messages are dropped and the earliest stay.
  if (t_errors.size() >= kErrorBufferLimit) return;
  if (!t_errors.empty()) t_errors += "; ";
  t_errors.append(text, std::min(std::char_traits<char>::length(text),
                                 kErrorBufferLimit - t_errors.size()));
}

// Executor over an engine transform. The transform was made without the
// one-pixel cache, which is the engine's only mutable transform state.
class EngineTransform final : public Executor8, public ExecutorF64 {
 public:
  EngineTransform(cmsHTRANSFORM t, std::uint32_t in, std::uint32_t out)
      : transform_(t), in_(in), out_(out) {}
  // The object owns the engine transform, and a copy would delete it a second time.
  EngineTransform(const EngineTransform&) = delete;
  EngineTransform& operator=(const EngineTransform&) = delete;
  ~EngineTransform() override { cmsDeleteTransform(transform_); }

  EngineResult run_u8(std::span<const std::uint8_t> src,
                      std::span<std::uint8_t> dst) const override {
    // The element size has to match the format given when the transform was created, as run uses
    // it to advance both pointers.
    return run(src.data(), src.size(), dst.data(), dst.size(), 1);
  }
  EngineResult run_f64(std::span<const double> src, std::span<double> dst) const override {
    return run(src.data(), src.size(), dst.data(), dst.size(), sizeof(double));
  }

 private:
  EngineResult run(const void* src, std::size_t src_len, void* dst, std::size_t dst_len,
                   std::size_t elem) const {
    // Lengths count elements, not bytes, and the destination decides how much is converted. 250563
    // output bytes at 3 channels make 83521 pixels, which need 334084 input bytes at 4 channels.
    // Surplus source pixels are ignored, and an empty destination succeeds without an engine call.
    const std::size_t pixels = dst_len / out_;
    if (src_len / in_ < pixels) {
      return std::unexpected(std::string("source buffer holds fewer pixels than the destination"));
    }
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    // cmsDoTransform takes a 32-bit pixel count, so long runs are split into pieces of at most
    // 268435455 pixels and the cast below loses nothing.
    constexpr std::size_t kChunk = std::numeric_limits<cmsUInt32Number>::max() / 16;
    for (std::size_t done = 0; done < pixels;) {
      const std::size_t n = std::min(kChunk, pixels - done);
      cmsDoTransform(transform_, s + done * in_ * elem, d + done * out_ * elem,
                     static_cast<cmsUInt32Number>(n));
      done += n;
    }
    return {};
  }

  cmsHTRANSFORM transform_;
  std::uint32_t in_;
  std::uint32_t out_;
};

cmsHTRANSFORM create(EngineProfile& src, cmsUInt32Number in_fmt, EngineProfile& dst,
                     cmsUInt32Number out_fmt, std::span<const IccIntent> intents) {
  // Intents are tried in the given order and the first that yields a transform wins. Clearing on
  // each round leaves only the last attempt's messages after a failure. The enum values are passed
  // straight on, so they have to equal the engine's intent numbers.
  for (IccIntent intent : intents) {
    clear_errors();
    cmsHTRANSFORM t = cmsCreateTransformTHR(context(), src.handle, in_fmt, dst.handle, out_fmt,
                                            static_cast<cmsUInt32Number>(intent),
                                            cmsFLAGS_NOCACHE);
    if (t) return t;
  }
  return nullptr;
}

// A read-only stream over bytes owned elsewhere, with the bounds and
// messages of the engine's own memory stream.
struct BorrowedStream {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  // Stays at or below size, since reads and seeks beyond the end are refused. The subtraction size
  // - at depends on this.
  std::uint32_t at = 0;
};

cmsUInt32Number borrowed_read(cmsIOHANDLER* io, void* buffer, cmsUInt32Number size, cmsUInt32Number count) {
  auto* s = static_cast<BorrowedStream*>(io->stream);
  // Multiplied in 64 bits, as two 32-bit factors could wrap and slip under the bound. A read is
  // all or nothing: 3 items of 4 bytes with 10 bytes left return 0 and leave the position alone.
  const std::uint64_t len = std::uint64_t{size} * count;
  if (len > s->size - s->at) {
    cmsSignalError(io->ContextID, cmsERROR_READ, "Read from memory error. Got %u bytes, block should be of %llu bytes",
                   static_cast<unsigned>(s->size - s->at), static_cast<unsigned long long>(len));
    return 0;
  }
  std::copy_n(s->data + s->at, static_cast<std::size_t>(len), static_cast<std::uint8_t*>(buffer));
  s->at += static_cast<std::uint32_t>(len);
  // The engine expects the number of items here, not of bytes.
  return count;
}

cmsBool borrowed_seek(cmsIOHANDLER* io, cmsUInt32Number offset) {
  auto* s = static_cast<BorrowedStream*>(io->stream);
  // Moving exactly to the end is allowed; a later read of one or more bytes then fails.
  if (offset > s->size) {
    cmsSignalError(io->ContextID, cmsERROR_SEEK, "Too few data; probably corrupted profile");
    return FALSE;
  }
  s->at = offset;
  return TRUE;
}

cmsUInt32Number borrowed_tell(cmsIOHANDLER* io) { return static_cast<BorrowedStream*>(io->stream)->at; }

cmsBool borrowed_write(cmsIOHANDLER*, cmsUInt32Number, const void*) { return FALSE; }

cmsBool borrowed_close(cmsIOHANDLER* io) {
  // Frees the two objects that parse_profile_in_place made with new. The profile bytes belong to
  // someone else and are left alone.
  delete static_cast<BorrowedStream*>(io->stream);
  delete io;
  return TRUE;
}

}  // namespace

cmsContext context() {
  // Created once, on first use, with the handler set before the context is handed out. It is not
  // deleted here.
  static cmsContext ctx = [] {
    cmsContext c = cmsCreateContext(nullptr, nullptr);
    cmsSetLogErrorHandlerTHR(c, log_handler);
    return c;
  }();
  return ctx;
}

void clear_errors() { t_errors.clear(); }

std::string error_text(const char* fallback) {
  // The fallback covers an engine failure that came without a message. Reading does not empty the
  // buffer.
  if (t_errors.empty()) return fallback;
  return t_errors;
}

std::expected<SharedProfile, std::string> parse_profile(std::span<const std::uint8_t> bytes) {
  clear_errors();
  if (bytes.size() > std::numeric_limits<cmsUInt32Number>::max()) {
    return std::unexpected(std::string("profile too large"));
  }
  // The engine's memory stream copies a block opened for reading, so the caller may release the
  // bytes after this returns.
  cmsHPROFILE h = cmsOpenProfileFromMemTHR(context(), bytes.data(),
                                           static_cast<cmsUInt32Number>(bytes.size()));
  if (!h) return std::unexpected(error_text("not a readable ICC profile"));
  return std::make_shared<EngineProfile>(h);
}

std::expected<SharedProfile, std::string> parse_profile_in_place(SharedBytes bytes) {
  clear_errors();
  if (!bytes) return std::unexpected(std::string("not a readable ICC profile"));
  if (bytes->size() > std::numeric_limits<cmsUInt32Number>::max()) {
    return std::unexpected(std::string("profile too large"));
  }
  // Value-initialised, so the handler fields not set below start at zero. Both objects are on the
  // heap because the profile keeps using them until borrowed_close runs.
  auto* io = new cmsIOHANDLER{};
  io->stream = new BorrowedStream{bytes->data(), static_cast<std::uint32_t>(bytes->size()), 0};
  io->ContextID = context();
  // The engine uses this as the real length when it judges the size and tag offsets stated in the
  // header.
  io->ReportedSize = static_cast<cmsUInt32Number>(bytes->size());
  io->Read = borrowed_read;
  io->Seek = borrowed_seek;
  io->Close = borrowed_close;
  io->Tell = borrowed_tell;
  io->Write = borrowed_write;
  // The engine closes the stream itself, also when the header is refused.
  cmsHPROFILE h = cmsOpenProfileFromIOhandlerTHR(context(), io);
  if (!h) return std::unexpected(error_text("not a readable ICC profile"));
  auto profile = std::make_shared<EngineProfile>(h);
  // The engine reads tags on demand, long after opening, so the profile has to hold the bytes for
  // as long as it lives. They must not be resized or changed meanwhile, as the stream keeps a bare
  // pointer.
  profile->source = std::move(bytes);
  return profile;
}

SharedProfile create_srgb() {
  cmsHPROFILE h = cmsCreate_sRGBProfileTHR(context());
  if (!h) std::abort();  // the built-in profile failing means no memory
  // The engine forces its own black-point compensation on perceptual links
  // into version-4 profiles; compensation is ours, so sRGB is kept at 2.1.
  cmsSetProfileVersion(h, 2.1);
  return std::make_shared<EngineProfile>(h);
}

cmsUInt32Number format_u8(std::uint32_t channels) {
  // PT_ANY leaves the colour space unchecked, so the channel count is what has to fit the profile.
  return COLORSPACE_SH(PT_ANY) | CHANNELS_SH(channels) | BYTES_SH(1);
}

cmsUInt32Number format_f64(std::uint32_t channels) {
  // The byte-size field has three bits and cannot hold 8; 0 together with the float flag means
  // double.
  return FLOAT_SH(1) | COLORSPACE_SH(PT_ANY) | CHANNELS_SH(channels) | BYTES_SH(0);
}

SharedExecutor8 make_transform_u8(EngineProfile& src, std::uint32_t src_channels,
                                  EngineProfile& dst, std::uint32_t dst_channels,
                                  std::span<const IccIntent> intents) {
  cmsHTRANSFORM t =
      create(src, format_u8(src_channels), dst, format_u8(dst_channels), intents);
  // Null means that no intent worked. The engine's reason for the last one can still be read with
  // error_text.
  if (!t) return nullptr;
  return std::make_shared<EngineTransform>(t, src_channels, dst_channels);
}

SharedExecutorF64 make_transform_f64(EngineProfile& src, std::uint32_t src_channels,
                                     EngineProfile& dst, std::uint32_t dst_channels,
                                     std::span<const IccIntent> intents) {
  cmsHTRANSFORM t =
      create(src, format_f64(src_channels), dst, format_f64(dst_channels), intents);
  if (!t) return nullptr;
  return std::make_shared<EngineTransform>(t, src_channels, dst_channels);
}

bool usable_as_source(const EngineProfile& profile, std::span<const IccIntent> intents) {
  // Device links, abstract and named-colour profiles are turned away here, as they do not describe
  // a plain device to connection-space conversion.
  switch (cmsGetDeviceClass(profile.handle)) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
      break;
    default:
      return false;
  }
  // One supported intent is enough, in line with create trying them in turn. An empty list gives
  // false.
  return std::any_of(intents.begin(), intents.end(), [&](IccIntent intent) {
    return cmsIsIntentSupported(profile.handle, static_cast<cmsUInt32Number>(intent), LCMS_USED_AS_INPUT) != 0;
  });
}

std::optional<Bytes> read_raw_tag(EngineProfile& profile, cmsTagSignature sig) {
  if (!cmsIsTag(profile.handle, sig)) return std::nullopt;
  clear_errors();
  // With a null buffer the call only reports the size, which sets the buffer for the second, real
  // read. An absent, empty or unreadable tag gives none.
  const cmsUInt32Number size = cmsReadRawTag(profile.handle, sig, nullptr, 0);
  if (size == 0) return std::nullopt;
  Bytes out(size);
  const cmsUInt32Number got = cmsReadRawTag(profile.handle, sig, out.data(), size);
  if (got == 0) return std::nullopt;
  out.resize(std::min<std::size_t>(got, size));
  return out;
}

std::string color_space_name(cmsColorSpaceSignature space) {
  switch (space) {
    case cmsSigXYZData: return "Xyz";
    case cmsSigLabData: return "Lab";
    case cmsSigLuvData: return "Luv";
    case cmsSigYCbCrData: return "YCbr";
    case cmsSigYxyData: return "Yxy";
    case cmsSigRgbData: return "Rgb";
    case cmsSigGrayData: return "Gray";
    case cmsSigHsvData: return "Hsv";
    case cmsSigHlsData: return "Hls";
    case cmsSigCmykData: return "Cmyk";
    case cmsSigCmyData: return "Cmy";
    default: break;
  }
  const auto v = static_cast<std::uint32_t>(space);
  // 'nCLR' (n = 2..9, A..F) and 'MCHn' both name an n-colour space.
  auto digit = [](std::uint32_t ch) -> int {
    if (ch >= '1' && ch <= '9') return static_cast<int>(ch - '0');
    if (ch >= 'A' && ch <= 'F') return static_cast<int>(ch - 'A' + 10);
    return -1;
  };
  // The count is the first character here and the last in the form below. '6CLR' gives "Color6",
  // and 'MCHA' gives "Color10" because letters continue from 10. A character that is no such digit
  // falls through to "Unknown".
  if ((v & 0x00FFFFFFu) == 0x00434C52u) {  // "?CLR"
    const int n = digit(v >> 24);
    if (n >= 1) return "Color" + std::to_string(n);
  }
  if ((v & 0xFFFFFF00u) == 0x4D434800u) {  // "MCH?"
    const int n = digit(v & 0xFFu);
    if (n >= 1) return "Color" + std::to_string(n);
  }
  return "Unknown";
}

}  // namespace icc::engine
}  // namespace vorn_graphics
