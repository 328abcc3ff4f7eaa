#pragma once
// Private to the colour-management sources: the colour engine itself. No
// public header may include this file.

#include <lcms2.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "graphics/icc.h"

namespace vorn_graphics {

// Owns an engine profile handle. Tag reads inside the engine are guarded by
// the profile's own mutex, so clones of a cache may share profiles.
struct EngineProfile {
  cmsHPROFILE handle = nullptr;
  // The bytes the engine reads its tags from, for a profile parsed in place
  // (released after the handle is closed).
  SharedBytes source;
  explicit EngineProfile(cmsHPROFILE h) : handle(h) {}
  EngineProfile(const EngineProfile&) = delete;
  EngineProfile& operator=(const EngineProfile&) = delete;
  ~EngineProfile();

  cmsColorSpaceSignature color_space() const;
  cmsColorSpaceSignature pcs() const;
  bool has_tag(cmsTagSignature sig) const;
};

// A tone curve copied out of a profile; evaluation is pure.
struct EngineToneCurve {
  cmsToneCurve* curve = nullptr;
  explicit EngineToneCurve(cmsToneCurve* c) : curve(c) {}
  EngineToneCurve(const EngineToneCurve&) = delete;
  EngineToneCurve& operator=(const EngineToneCurve&) = delete;
  ~EngineToneCurve();
  float eval(float v) const;
};

namespace icc::engine {

// The program's engine context; its log handler collects error texts into a
// buffer of the calling thread.
cmsContext context();
// Empties this thread's error buffer.
void clear_errors();
// This thread's collected error text, or `fallback` when nothing was logged.
std::string error_text(const char* fallback);

std::expected<SharedProfile, std::string> parse_profile(std::span<const std::uint8_t> bytes);
// The same without the engine's copy of the bytes: the profile keeps them
// and reads its tags from them. Fails where parse_profile fails, though the
// error text may differ.
std::expected<SharedProfile, std::string> parse_profile_in_place(SharedBytes bytes);
SharedProfile create_srgb();

// Sample layouts: `channels` interleaved samples with no colour-space check,
// so double samples are always 0..1 (ink spaces would otherwise take 0..100).
cmsUInt32Number format_u8(std::uint32_t channels);
cmsUInt32Number format_f64(std::uint32_t channels);

// The first intent of `intents` that the engine accepts; null when none.
// Every transform is made without the engine's one-pixel cache so that
// concurrent calls on one transform are safe, and without the engine's own
// black-point compensation (ours is applied separately).
SharedExecutor8 make_transform_u8(EngineProfile& src, std::uint32_t src_channels,
                                  EngineProfile& dst, std::uint32_t dst_channels,
                                  std::span<const IccIntent> intents);
SharedExecutorF64 make_transform_f64(EngineProfile& src, std::uint32_t src_channels,
                                     EngineProfile& dst, std::uint32_t dst_channels,
                                     std::span<const IccIntent> intents);

// Whether the engine finds what it needs to take the profile as a source
// under one of the intents: a device profile with a table (or, for gray and
// RGB, the curves and colorants) for that intent. Reads the header and the
// tag directory only.
bool usable_as_source(const EngineProfile& profile, std::span<const IccIntent> intents);

// The tag's bytes as stored (type signature first); none when absent.
std::optional<Bytes> read_raw_tag(EngineProfile& profile, cmsTagSignature sig);

// Data colour space name as written in the messages: Rgb, Cmyk, Gray, Lab,
// Xyz, Luv, YCbr, Yxy, Hsv, Hls, Cmy, Color2 ... Color15.
std::string color_space_name(cmsColorSpaceSignature space);

// Short name of the engine for the verification line.
inline constexpr const char* kEngineName = "lcms2";

}  // namespace icc::engine
}  // namespace vorn_graphics
