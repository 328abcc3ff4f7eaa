#pragma once
// Shading elements as shading objects: ramps sampled into a 256-sample
// function, triangle and patch meshes re-encoded with 16-bit coordinates and
// 8-bit colour components.

#include <cstdint>
#include <variant>
#include <vector>

#include "graphics/paint_records.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer {

// A shading element to be written as a shading object; each element
// gets its own.
struct ShadingRef {
  using Variant = std::variant<vorn_graphics::AxialShadingParams, vorn_graphics::RadialShadingParams,
                               vorn_graphics::MeshShadingParams, vorn_graphics::PatchShadingParams>;
  Variant v;

  // Made and copied out of line, in shading_ops.cpp: a shading element
  // copies its whole parameters here, and the variant's members over the
  // four kinds are the heaviest thing a source that builds content makes.
  explicit ShadingRef(const vorn_graphics::AxialShadingParams& params);
  explicit ShadingRef(const vorn_graphics::RadialShadingParams& params);
  explicit ShadingRef(const vorn_graphics::MeshShadingParams& params);
  explicit ShadingRef(const vorn_graphics::PatchShadingParams& params);
  ShadingRef(const ShadingRef& other);
  ShadingRef(ShadingRef&& other) noexcept;
  ShadingRef& operator=(const ShadingRef& other);
  ShadingRef& operator=(ShadingRef&& other) noexcept;
  ~ShadingRef();
};

}  // namespace vorn_pdf_writer

namespace vorn_pdf_writer::shading_ops {

std::uint32_t build_axial_shading(PdfWriter& w, const vorn_graphics::AxialShadingParams& p);
std::uint32_t build_radial_shading(PdfWriter& w, const vorn_graphics::RadialShadingParams& p);
std::uint32_t build_mesh_shading(PdfWriter& w, const vorn_graphics::MeshShadingParams& p);
std::uint32_t build_patch_shading(PdfWriter& w, const vorn_graphics::PatchShadingParams& p);

std::uint32_t build_sampled_function(PdfWriter& w, std::span<const vorn_graphics::ColorStop> stops,
                                     std::size_t n);
std::vector<double> get_stop_components(const vorn_graphics::ColorStop& stop, std::size_t n);
void encode_color_components(Bytes& out, const std::vector<double>& raw, const vorn_graphics::DeviceColor& color,
                             std::size_t n);
PdfObj shading_color_space_to_pdf(PdfWriter& w, const vorn_graphics::ShadingColorSpace& cs);
std::size_t shading_components(const vorn_graphics::ShadingColorSpace& cs);

}  // namespace vorn_pdf_writer::shading_ops
