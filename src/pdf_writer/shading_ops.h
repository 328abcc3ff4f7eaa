#pragma once
// Shading elements as shading objects: ramps sampled into a 256-sample
// function, triangle and patch meshes re-encoded with 16-bit coordinates and
// 8-bit colour components.

#include <cstdint>
#include <vector>

#include "graphics/paint_records.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer::shading_ops {

std::uint32_t build_axial_shading(PdfWriter& w, const vorn_graphics::AxialShadingParams& p);
std::uint32_t build_radial_shading(PdfWriter& w, const vorn_graphics::RadialShadingParams& p);
std::uint32_t build_mesh_shading(PdfWriter& w, const vorn_graphics::MeshShadingParams& p);
std::uint32_t build_patch_shading(PdfWriter& w, const vorn_graphics::PatchShadingParams& p);

std::uint32_t build_sampled_function(PdfWriter& w, const std::vector<vorn_graphics::ColorStop>& stops,
                                     std::size_t n);
std::vector<double> get_stop_components(const vorn_graphics::ColorStop& stop, std::size_t n);
void encode_color_components(Bytes& out, const std::vector<double>& raw, const vorn_graphics::DeviceColor& color,
                             std::size_t n);
PdfObj shading_color_space_to_pdf(PdfWriter& w, const vorn_graphics::ShadingColorSpace& cs);
std::size_t shading_components(const vorn_graphics::ShadingColorSpace& cs);

}  // namespace vorn_pdf_writer::shading_ops
