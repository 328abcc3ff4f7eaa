// Digests of frozen font values: values that compare alike have one digest
// (so that only values whose digests agree need comparing), values that
// differ in what the comparison reads have others; a font's program digest
// reads its program but for what the pieces of one program differ in; and
// the store of captures keeps one part for each content.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graphics/captured_font.h"

namespace {
namespace frozen_making {

using vorn_graphics::FrozenArray;
using vorn_graphics::FrozenDict;
using vorn_graphics::FrozenValue;
using Kind = FrozenValue::Kind;

FrozenValue integer(std::int64_t v) {
  FrozenValue f;
  f.kind = Kind::Integer;
  f.integer = v;
  return f;
}
FrozenValue real(double v) {
  FrozenValue f;
  f.kind = Kind::Real;
  f.real = v;
  return f;
}
FrozenValue text(Kind kind, const std::string& bytes) {
  FrozenValue f;
  f.kind = kind;
  f.bytes = std::make_shared<const std::string>(bytes);
  return f;
}
FrozenValue array(std::vector<FrozenValue> items) {
  FrozenValue f;
  f.kind = Kind::Array;
  f.array = std::make_shared<const FrozenArray>(std::move(items));
  return f;
}
FrozenValue dict(std::vector<std::pair<std::string, FrozenValue>> entries) {
  auto d = std::make_shared<FrozenDict>();
  for (auto& [k, v] : entries) d->named.emplace(k, std::move(v));
  FrozenValue f;
  f.kind = Kind::Dict;
  f.dict = std::move(d);
  return f;
}

// A Type 1 font: glyphs, Subrs and a blue zone of its Private dictionary,
// under a name and an Encoding.
FrozenDict font(const std::string& glyph_a, const std::string& subr, std::int64_t blue, const std::string& name,
                const std::string& code_65) {
  FrozenDict d;
  d.named.emplace("CharStrings", dict({{"A", text(Kind::String, glyph_a)}}));
  d.named.emplace("Private",
                  dict({{"Subrs", array({text(Kind::String, subr)})}, {"BlueValues", array({integer(blue)})}}));
  d.named.emplace("FontName", text(Kind::Name, name));
  d.named.emplace("Encoding", array({text(Kind::Name, code_65)}));
  d.named.emplace("FontBBox", array({integer(0), integer(0), integer(1000), integer(1000)}));
  return d;
}

}  // namespace frozen_making
}  // namespace

// Alike values have one digest, whether their parts are shared or copies;
// values that differ in what the comparison reads have others.
TEST(FrozenDigests, DigestsAgreeWhereValuesCompareAlike) {
  using namespace frozen_making;
  const vorn_graphics::frozen_values::FrozenDigests digests;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    FrozenValue a, b;
    bool alike;
  } cases[] = {
      {"equal integers", integer(7), integer(7), true},
      {"the two zeros", real(0.0), real(-0.0), true},
      {"NaNs", real(nan), real(-nan), true},
      {"strings copied apart", text(Kind::String, "abc"), text(Kind::String, "abc"), true},
      {"arrays copied apart", array({integer(1), text(Kind::Name, "n")}), array({integer(1), text(Kind::Name, "n")}),
       true},
      {"nested dictionaries", dict({{"k", dict({{"x", real(0.5)}})}}), dict({{"k", dict({{"x", real(0.5)}})}}), true},
      {"values of no kind the writer reads", FrozenValue{}, FrozenValue{}, true},
      {"integers", integer(7), integer(8), false},
      {"an integer and a real", integer(1), real(1.0), false},
      {"a name and a string of its bytes", text(Kind::Name, "abc"), text(Kind::String, "abc"), false},
      {"strings", text(Kind::String, "abc"), text(Kind::String, "abd"), false},
      {"arrays in another order", array({integer(1), integer(2)}), array({integer(2), integer(1)}), false},
      {"an array one longer", array({integer(1)}), array({integer(1), FrozenValue{}}), false},
      {"a key", dict({{"a", integer(1)}}), dict({{"b", integer(1)}}), false},
      {"a value deep down", dict({{"k", dict({{"x", real(0.5)}})}}), dict({{"k", dict({{"x", real(0.25)}})}}),
       false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(vorn_graphics::frozen_values::same_value(c.a, c.b), c.alike) << c.what;
    EXPECT_EQ(digests.of(c.a) == digests.of(c.b), c.alike) << c.what;
  }
}

// The program digest reads all of the program but the glyphs themselves
// and the Subrs (one program sent in pieces differs there), and nothing of
// what a scaled copy or a re-encoding changes.
TEST(FrozenDigests, AProgramsDigestIsThatOfEachOfItsPieces) {
  using namespace frozen_making;
  const vorn_graphics::frozen_values::FrozenDigests digests;
  const FrozenDict base = font("a1", "s1", -10, "Shared", "A");
  const struct {
    const char* what;
    FrozenDict other;
    bool same_program;
  } cases[] = {
      {"another Encoding, FontName and FontBBox", font("a1", "s1", -10, "Other", "B"), true},
      {"other glyphs and Subrs (another piece)", font("a2", "s2", -10, "Shared", "A"), true},
      {"another blue zone", font("a1", "s1", -12, "Shared", "A"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(digests.of_program(base) == digests.of_program(c.other), c.same_program) << c.what;
  FrozenDict without_subrs = base;
  auto private_dict = std::make_shared<FrozenDict>(*base.dict("Private"));
  private_dict->named.erase("Subrs");
  FrozenValue private_value;
  private_value.kind = Kind::Dict;
  private_value.dict = std::move(private_dict);
  without_subrs.named.insert_or_assign("Private", std::move(private_value));
  EXPECT_NE(digests.of_program(base), digests.of_program(without_subrs)) << "Subrs are there in one only";
  FrozenDict without_glyphs = base;
  without_glyphs.named.erase("CharStrings");
  EXPECT_NE(digests.of_program(base), digests.of_program(without_glyphs)) << "CharStrings are there in one only";
}

// A part frozen again with what an earlier one holds is that one; another
// content is a part of its own, which later parts like it become.
TEST(FontCaptures, OnePartForEachContent) {
  using namespace frozen_making;
  vorn_graphics::FontCaptures captures;
  const auto part = [](std::int64_t v) {
    return std::make_shared<const FrozenDict>(*dict({{"BlueValues", array({integer(v)})}}).dict);
  };
  const auto first = captures.shared_part(part(1));
  EXPECT_EQ(captures.shared_part(part(1)), first);
  const auto other = captures.shared_part(part(2));
  EXPECT_NE(other, first);
  EXPECT_EQ(captures.shared_part(part(2)), other);
  const auto list = [](const std::string& s) {
    return std::make_shared<const FrozenArray>(FrozenArray{text(Kind::String, s)});
  };
  const auto subrs = captures.shared_part(list("s"));
  EXPECT_EQ(captures.shared_part(list("s")), subrs);
  EXPECT_NE(captures.shared_part(list("t")), subrs);
  // A part whose own parts are shared has the digest of one whose parts
  // are copies: the digests of kept parts are those they were made with.
  const auto holder = [&](std::shared_ptr<const FrozenArray> inner) {
    FrozenValue v;
    v.kind = Kind::Array;
    v.array = std::move(inner);
    auto d = std::make_shared<FrozenDict>();
    d->named.emplace("Subrs", std::move(v));
    return std::shared_ptr<const FrozenDict>(std::move(d));
  };
  EXPECT_EQ(captures.digests.of(*holder(subrs)), captures.digests.of(*holder(list("s"))));
}
