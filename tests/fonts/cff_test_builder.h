#pragma once
// Test helpers for the CFF reader and the Type 2 interpreter: a small CFF
// font-set writer, a Type 2 charstring assembler and a path formatter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/geometry.h"

namespace cff_test {

using Bytes = std::vector<std::uint8_t>;

// The shortest text that reads back as v ("0.5", "-12", "1e+300").
std::string number_text(double v);

// DICT operands and operators. Integers as five bytes (so that offsets can
// be filled in without moving anything), reals in packed decimal from their
// text ("-2.25", "1E-3").
void dict_int(Bytes& out, std::int32_t v);
void dict_real(Bytes& out, std::string_view text);
// op below 100 is a one-byte operator, 1200 + x is the escape 12 x.
void dict_op(Bytes& out, int op);

// An INDEX of the entries; off_size 0 picks the smallest that fits.
Bytes make_index(const std::vector<Bytes>& entries, int off_size = 0);

// Type 2 charstring from text: numbers (shortest encoding; "f:1.5" forces
// the 16.16 form, "s:5" the three-byte form), operator names, and "0xNN"
// for a raw byte.
Bytes t2(std::string_view program);

// "M x,y", "L x,y", "C x1,y1 x2,y2 x3,y3", "Z", separated by single spaces.
std::string path_text(const vorn_geometry::PsPath& path);

struct PrivateSpec {
  double default_width_x = 0;
  double nominal_width_x = 0;
  std::vector<Bytes> subrs;
};

struct FdSpec {
  std::optional<std::vector<double>> font_matrix;
  std::optional<PrivateSpec> priv;
};

struct FontSpec {
  std::string name = "Test";
  // Raw Top DICT bytes written before the keys below.
  Bytes top_prefix;
  std::vector<Bytes> charstrings;
  // The charset key: a predefined value, or a custom charset written into
  // the data (format byte first).
  std::optional<int> charset_value;
  std::optional<Bytes> charset;
  std::optional<int> encoding_value;
  std::optional<Bytes> encoding;
  std::optional<PrivateSpec> priv;
  // CID-keyed: ROS with these SIDs and supplement.
  std::optional<std::vector<int>> ros;
  std::vector<FdSpec> fd_array;
  std::optional<Bytes> fd_select;
};

struct SetSpec {
  std::vector<FontSpec> fonts;
  std::vector<std::string> strings;
  std::vector<Bytes> global_subrs;
};

// Where build_cff put the parts of one font (0 for a part it has not).
struct FontLayout {
  std::size_t charstrings = 0, charset = 0, encoding = 0, priv = 0, priv_subrs = 0, fd_array = 0,
              fd_select = 0;
};

Bytes build_cff(const SetSpec& set, std::vector<FontLayout>* layout = nullptr);

// n charstrings, each a bare endchar.
std::vector<Bytes> endchar_glyphs(std::size_t n);

// SID of the n-th string of the set's String INDEX.
constexpr int custom_sid(int n) { return 391 + n; }

}  // namespace cff_test
