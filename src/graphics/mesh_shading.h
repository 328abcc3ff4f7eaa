#pragma once
// Decoding of mesh shadings: free-form (type 4) and lattice (type 5) triangle
// meshes and Coons (type 6) and tensor-product (type 7) patch meshes, from
// packed bits or from arrays of numbers. Nothing here reports an error: a
// parse returns what was complete when the data ended or became unusable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "graphics/paint_records.h"

namespace vorn_graphics {

// Most-significant-bit-first reader of packed data.
struct BitReader {
  const std::uint8_t* data = nullptr;
  std::size_t len = 0;
  std::uint64_t pos = 0;  // bits read so far

  BitReader() = default;
  explicit BitReader(std::span<const std::uint8_t> bytes) : data(bytes.data()), len(bytes.size()) {}

  // w = 0 gives 0 without moving; w > 32 or too few bits left gives nothing.
  std::optional<std::uint32_t> read(unsigned w);
};

namespace mesh_shading {

// The colour of a vertex or corner from its n values (0/2: black, 1: gray,
// 3: RGB, 4: CMYK by formula, 5+: the first three as RGB), and a copy of
// the values.
std::pair<DeviceColor, std::vector<double>> components_to_color(std::span<const double> values);

// The parses of packed data stop after `max_count` triangles or patches.
inline constexpr std::size_t kNoCountLimit = SIZE_MAX;

std::vector<ShadingTriangle> parse_type4_mesh(std::span<const std::uint8_t> data,
                                              unsigned bits_per_coordinate,
                                              unsigned bits_per_component, unsigned bits_per_flag,
                                              std::span<const double> decode, std::size_t n,
                                              std::size_t max_count = kNoCountLimit);
std::vector<ShadingTriangle> parse_type5_mesh(std::span<const std::uint8_t> data,
                                              unsigned bits_per_coordinate,
                                              unsigned bits_per_component,
                                              std::span<const double> decode, std::size_t n,
                                              std::size_t vertices_per_row,
                                              std::size_t max_count = kNoCountLimit);
std::vector<ShadingTriangle> build_type4_from_array(std::span<const double> numbers, std::size_t n);
std::vector<ShadingTriangle> build_type5_from_array(std::span<const double> numbers, std::size_t n,
                                                    std::size_t vertices_per_row);

std::vector<ShadingPatch> parse_type6_patches(std::span<const std::uint8_t> data,
                                              unsigned bits_per_coordinate,
                                              unsigned bits_per_component, unsigned bits_per_flag,
                                              std::span<const double> decode, std::size_t n,
                                              std::size_t max_count = kNoCountLimit);
std::vector<ShadingPatch> parse_type7_patches(std::span<const std::uint8_t> data,
                                              unsigned bits_per_coordinate,
                                              unsigned bits_per_component, unsigned bits_per_flag,
                                              std::span<const double> decode, std::size_t n,
                                              std::size_t max_count = kNoCountLimit);
std::vector<ShadingPatch> build_type6_from_array(std::span<const double> numbers, std::size_t n);
std::vector<ShadingPatch> build_type7_from_array(std::span<const double> numbers, std::size_t n);

}  // namespace mesh_shading
}  // namespace vorn_graphics
