// Binary tokens and binary object sequences, every case through both front
// ends (bytes in memory and a file-table slot).

#include "core/binary_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/context.h"

namespace {

using namespace vorn_core;
using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view h) {
  Bytes out;
  int hi = -1;
  for (char c : h) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// An object as text: "i:5", "r:2.5", "b:true", "s:abc" (x prefix when
// executable), "n:abs" / "x:show" names, "[...]" / "x[...]" arrays, "mark",
// "null", "op:7".
std::string show(const Context& ctx, const PsObject& o) {
  char buf[64];
  switch (o.type()) {
    case ObjType::Integer: return "i:" + std::to_string(o.as_int());
    case ObjType::Real:
      std::snprintf(buf, sizeof buf, "r:%.17g", o.as_real());
      return buf;
    case ObjType::Boolean: return o.as_bool() ? "b:true" : "b:false";
    case ObjType::Null: return "null";
    case ObjType::Mark: return "mark";
    case ObjType::Operator: return "op:" + std::to_string(o.op_index());
    case ObjType::Name: return (o.executable() ? "x:" : "n:") + std::string(*ctx.names.bytes(o.as_name()));
    case ObjType::String: {
      auto b = ctx.strings.view(o);
      return (o.executable() ? "xs:" : "s:") + std::string(b.begin(), b.end());
    }
    case ObjType::Array: {
      std::string out = o.executable() ? "x[" : "[";
      bool first = true;
      for (const PsObject& e : ctx.arrays.view(o)) {
        if (!first) out += ' ';
        first = false;
        out += show(ctx, e);
      }
      return out + "]";
    }
    default: return std::string(o.type_name());
  }
}

struct Outcome {
  std::string text;  // show(), or "E:" and the error name
  std::size_t consumed = 0;
  BinaryToken::Kind kind = BinaryToken::kSingle;
  std::uint8_t attrs = 0;
};

Outcome outcome(const Context& ctx, const BinaryResult& r) {
  if (!r) return {"E:" + std::string(error_name(r.error()))};
  return {show(ctx, r->object), r->consumed, r->kind, r->object.attrs()};
}

// Runs the bytes (lead byte first) through both front ends and checks that
// they agree; after a success the stream's slot must be left just after the
// token.
Outcome parse_both(Context& ctx, const Bytes& bytes) {
  const std::uint8_t lead = bytes.at(0);
  const std::span<const std::uint8_t> after(bytes.data() + 1, bytes.size() - 1);
  Outcome slice = outcome(ctx, binary_token::parse_from_slice(ctx, lead, after));

  const std::uint32_t slot = ctx.files.create_string_source(Bytes(after.begin(), after.end()));
  Outcome stream = outcome(ctx, binary_token::parse_from_stream(ctx, lead, slot));
  EXPECT_EQ(stream.text, slice.text) << "stream front end";
  EXPECT_EQ(stream.kind, slice.kind);
  EXPECT_EQ(stream.attrs, slice.attrs);
  if (slice.text.rfind("E:", 0) != 0) {
    Bytes followed(after.begin(), after.end());
    followed.push_back(0xEE);
    const std::uint32_t again = ctx.files.create_string_source(followed);
    EXPECT_EQ(outcome(ctx, binary_token::parse_from_stream(ctx, lead, again)).text, slice.text);
    auto next = ctx.files.read_byte(again);
    EXPECT_TRUE(next && *next == 0xEE) << "the stream read past the token";
  }
  return slice;
}

struct Case {
  const char* bytes;
  const char* result;
  std::size_t consumed;  // checked for successes
};

TEST(BinaryTokens, SingleTokens) {
  const Case cases[] = {
      {"84 00 00 01 00", "i:256", 4},
      {"85 00 01 00 00", "i:256", 4},
      {"86 FF FE", "i:-2", 2},
      {"87 FE FF", "i:-2", 2},
      {"88 FF", "i:-1", 1},
      {"84 80 00 00 00", "i:-2147483648", 4},
      {"89 00 00 00 00 05", "i:5", 5},
      {"89 01 00 00 00 05", "r:2.5", 5},
      {"89 20 00 05", "i:5", 3},
      {"89 81 05 00 00 00", "r:2.5", 5},
      {"89 A2 FA FF", "r:-1.5", 3},
      {"89 30 3F 80 00 00", "E:syntaxerror", 0},
      {"89 B0 00 00 80 3F", "E:syntaxerror", 0},
      {"89 32 00 00", "E:syntaxerror", 0},
      {"89 01 00 00", "E:syntaxerror", 0},
      {"8A 3F 80 00 00", "r:1", 4},
      {"8B 00 00 80 3F", "r:1", 4},
      {"8C 00 00 C0 3F", "r:1.5", 4},
      {"8A 3F 80 00", "E:syntaxerror", 0},
      {"8D 00", "b:false", 1},
      {"8D 07", "b:true", 1},
      {"8E 03 61 62 63", "s:abc", 4},
      {"8E 05 61 62", "E:syntaxerror", 0},
      {"8E 00", "s:", 1},
      {"8F 00 02 68 69", "s:hi", 4},
      {"90 02 00 68 69", "s:hi", 4},
      {"91 00", "n:abs", 1},
      {"92 A0", "x:show", 1},
      {"91 E1", "n:setpattern", 1},
      {"91 E2", "E:undefined", 0},
      {"92 FF", "E:undefined", 0},
      {"91", "E:syntaxerror", 0},
      {"93 00", "E:syntaxerror", 0},
      {"94 00", "E:syntaxerror", 0},
      {"95 20 00 02 00 01 FF FF", "[i:1 i:-1]", 7},
      {"95 A1 02 00 03 00 05 00", "[r:1.5 r:2.5]", 7},
      {"95 30 00 01 3F 80 00 00", "[r:1]", 7},
      {"95 B0 01 00 00 00 80 3F", "[r:1]", 7},
      {"95 00 00 00", "[]", 3},
      {"95 20 00 03 00 01", "E:syntaxerror", 0},
      {"95 40 00 00", "E:syntaxerror", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Context ctx;
    Outcome o = parse_both(ctx, hex(c.bytes));
    EXPECT_EQ(o.text, c.result);
    if (o.text.rfind("E:", 0) != 0) {
      EXPECT_EQ(o.consumed, c.consumed);
      EXPECT_EQ(o.kind, BinaryToken::kSingle);
    }
  }
  for (int lead = 0x96; lead <= 0x9F; ++lead) {
    Context ctx;
    EXPECT_EQ(parse_both(ctx, Bytes{static_cast<std::uint8_t>(lead), 0, 0, 0, 0}).text, "E:syntaxerror") << lead;
  }
}

TEST(BinaryTokens, AttributesOfNewObjects) {
  Context ctx;
  EXPECT_EQ(parse_both(ctx, hex("84 00 00 00 01")).attrs, 4);
  EXPECT_EQ(parse_both(ctx, hex("92 A0")).attrs, 12);
  EXPECT_EQ(parse_both(ctx, hex("8E 01 61")).attrs, 0x24);
  EXPECT_EQ(parse_both(ctx, hex("95 20 00 01 00 01")).attrs, 0x24);
  ctx.vm_global = true;
  EXPECT_EQ(parse_both(ctx, hex("8E 01 61")).attrs, 0x34);
  EXPECT_EQ(parse_both(ctx, hex("95 20 00 01 00 01")).attrs, 0x34);
}

// A sequence: lead byte, then header and records as given.
TEST(BinarySequences, HeadersAndRecords) {
  const Case cases[] = {
      // Short header, one integer.
      {"80 01 00 0C  01 00 00 00 00 00 00 2A", "x[i:42]", 11},
      // Low-first byte order, extended header.
      {"81 00 01 00 10 00 00 00  01 00 00 00 2A 00 00 00", "x[i:42]", 15},
      {"82 01 00 0C  01 00 00 00 00 00 00 2A", "x[i:42]", 11},
      {"83 01 0C 00  01 00 00 00 2A 00 00 00", "x[i:42]", 11},
      {"80 01 00 03  01 00 00 00 00 00 00 2A", "E:syntaxerror", 0},
      {"80 00 00 01 00 00 00 07", "E:syntaxerror", 0},
      // Declared longer than the bytes there.
      {"80 01 00 0D  01 00 00 00 00 00 00 2A", "E:syntaxerror", 0},
      {"80 00 00 01 FF FF FF FF  01 00 00 00 00 00 00 2A", "E:syntaxerror", 0},
      // Body shorter than its records.
      {"80 02 00 0C  01 00 00 00 00 00 00 2A", "E:syntaxerror", 0},
      {"80 00 00 00 00 00 00 08", "x[]", 7},
      // System names by record: "=" at 256; 226 and 481 are no names; a user
      // name (length 0) is refused.
      {"80 01 00 0C  03 00 FF FF 00 00 01 00", "x[n:=]", 11},
      {"80 01 00 0C  83 00 FF FF 00 00 01 E0", "x[x:DeviceN]", 11},
      {"80 01 00 0C  03 00 FF FF 00 00 00 E2", "E:syntaxerror", 0},
      {"80 01 00 0C  03 00 FF FF 00 00 01 E1", "E:syntaxerror", 0},
      {"80 01 00 0C  03 00 00 00 00 00 00 00", "E:syntaxerror", 0},
      {"80 01 00 0C  03 00 FF FE 00 00 00 00", "E:syntaxerror", 0},
      // Names and strings with their text in the body.
      {"80 01 00 0F  03 00 00 03 00 00 00 08  61 62 63", "x[n:abc]", 14},
      {"80 01 00 0F  83 00 00 03 00 00 00 08  61 62 63", "x[x:abc]", 14},
      {"80 01 00 0F  85 00 00 03 00 00 00 08  61 62 63", "x[xs:abc]", 14},
      {"80 01 00 0F  05 00 00 04 00 00 00 08  61 62 63", "E:syntaxerror", 0},
      {"80 01 00 0C  05 00 00 00 00 00 FF FF", "x[s:]", 11},
      // Bit 7 is ignored for other types.
      {"80 01 00 0C  81 00 00 00 00 00 00 05", "x[i:5]", 11},
      // Reals, booleans, null, mark; refused types.
      {"80 01 00 0C  02 00 00 00 3F C0 00 00", "x[r:1.5]", 11},
      {"80 01 00 0C  02 00 00 02 00 00 00 06", "x[r:1.5]", 11},
      {"80 01 00 0C  02 00 00 41 00 00 00 06", "x[r:3]", 11},
      {"80 02 00 14  04 00 00 00 00 00 00 02  00 00 00 00 00 00 00 00", "x[b:true null]", 19},
      {"80 01 00 0C  0A 00 00 00 00 00 00 00", "x[mark]", 11},
      {"80 01 00 0C  07 00 00 00 00 00 00 00", "E:syntaxerror", 0},
      {"80 01 00 0C  08 00 00 00 00 00 00 00", "E:syntaxerror", 0},
      {"80 01 00 0C  0B 00 00 00 00 00 00 00", "E:syntaxerror", 0},
      {"80 01 00 0C  7F 00 00 00 00 00 00 00", "E:syntaxerror", 0},
      // Arrays: two elements after the top-level record; an empty one.
      {"80 01 00 1C  09 00 00 02 00 00 00 08  01 00 00 00 00 00 00 01  01 00 00 00 00 00 00 02",
       "x[[i:1 i:2]]", 27},
      {"80 01 00 1C  89 00 00 02 00 00 00 08  01 00 00 00 00 00 00 01  01 00 00 00 00 00 00 02",
       "x[x[i:1 i:2]]", 27},
      {"80 01 00 0C  09 00 00 00 00 00 00 00", "x[[]]", 11},
      {"80 01 00 0C  09 00 00 01 00 00 00 08", "E:syntaxerror", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Context ctx;
    Outcome o = parse_both(ctx, hex(c.bytes));
    EXPECT_EQ(o.text, c.result);
    if (o.text.rfind("E:", 0) != 0) {
      EXPECT_EQ(o.consumed, c.consumed);
      EXPECT_EQ(o.kind, BinaryToken::kSequence);
      EXPECT_EQ(o.attrs, 0x2C);
    }
  }
}

TEST(BinarySequences, ImmediatelyEvaluatedNames) {
  Context ctx;
  ctx.dicts.put(ctx.well_known_dicts.systemdict, ctx.names.intern("add"), PsObject::op(3));
  // add is system name 1.
  EXPECT_EQ(parse_both(ctx, hex("80 01 00 0C  06 00 FF FF 00 00 00 01")).text, "x[op:3]");
  EXPECT_EQ(parse_both(ctx, hex("80 01 00 11  06 00 00 05 00 00 00 08  7A 7A 7A 7A 7A")).text, "E:undefined");
}

// Records chained through one-element arrays: `links` arrays, then an
// integer. With `fanout` 2 every array holds two references to the next
// record, which as a tree would be 2^links builds.
Bytes chain(std::uint32_t links, std::uint16_t fanout) {
  Bytes body;
  for (std::uint32_t k = 0; k < links; ++k) {
    const std::uint32_t next = 8 * (k + 1);
    const std::uint8_t rec[8] = {9, 0, static_cast<std::uint8_t>(fanout >> 8), static_cast<std::uint8_t>(fanout),
                                 static_cast<std::uint8_t>(next >> 24), static_cast<std::uint8_t>(next >> 16),
                                 static_cast<std::uint8_t>(next >> 8), static_cast<std::uint8_t>(next)};
    body.insert(body.end(), rec, rec + 8);
  }
  const std::uint8_t last[8] = {1, 0, 0, 0, 0, 0, 0, 7};
  body.insert(body.end(), last, last + 8);
  const std::uint32_t overall = static_cast<std::uint32_t>(body.size()) + 8;
  Bytes seq = {0x80, 0, 0, 1, static_cast<std::uint8_t>(overall >> 24), static_cast<std::uint8_t>(overall >> 16),
               static_cast<std::uint8_t>(overall >> 8), static_cast<std::uint8_t>(overall)};
  seq.insert(seq.end(), body.begin(), body.end());
  return seq;
}

TEST(BinarySequences, NestingStopsAtOneHundredLevels) {
  Context ctx;
  std::string deepest = "i:7";
  for (int i = 0; i < 100; ++i) deepest = "[" + deepest + "]";
  EXPECT_EQ(parse_both(ctx, chain(100, 1)).text, "x[" + deepest + "]");
  EXPECT_EQ(parse_both(ctx, chain(101, 1)).text, "E:syntaxerror");
}

TEST(BinarySequences, SelfReferenceAndSharedRecordsFailFast) {
  Context ctx;
  const auto start = std::chrono::steady_clock::now();
  // An array record whose element is itself.
  EXPECT_EQ(parse_both(ctx, hex("80 01 00 0C  09 00 00 01 00 00 00 00")).text, "E:syntaxerror");
  // An array of 65535 references to itself.
  EXPECT_EQ(parse_both(ctx, hex("80 01 00 0C  09 00 FF FF 00 00 00 00")).text, "E:syntaxerror");
  // Fifty levels of two references each to the next record.
  EXPECT_EQ(parse_both(ctx, chain(50, 2)).text, "E:syntaxerror");
  // The same shape as a tree of distinct records builds.
  EXPECT_EQ(parse_both(ctx, chain(50, 1)).text.substr(0, 4), "x[[[");
  // A guard against a hang, not a timing test: exponential work would take
  // years.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(BinarySequences, SharedTextIsAllowed) {
  // Two string records over the same bytes are two records, not shared ones.
  Context ctx;
  EXPECT_EQ(parse_both(ctx, hex("80 02 00 16  05 00 00 02 00 00 00 10  05 00 00 02 00 00 00 10  68 69")).text,
            "x[s:hi s:hi]");
}

TEST(BinarySequences, SystemNameTable) {
  EXPECT_EQ(binary_token::kSystemNameTable.size(), 481u);
  EXPECT_EQ(binary_token::system_name(0), "abs");
  EXPECT_EQ(binary_token::system_name(225), "setpattern");
  EXPECT_FALSE(binary_token::system_name(226));
  EXPECT_FALSE(binary_token::system_name(255));
  EXPECT_EQ(binary_token::system_name(256), "=");
  EXPECT_EQ(binary_token::system_name(260), "[");
  EXPECT_EQ(binary_token::system_name(429), "<<");
  EXPECT_EQ(binary_token::system_name(430), ">>");
  EXPECT_EQ(binary_token::system_name(480), "DeviceN");
  EXPECT_FALSE(binary_token::system_name(481));
  int named = 0;
  for (std::uint32_t i = 0; i < 481; ++i) named += binary_token::system_name(i).has_value();
  EXPECT_EQ(named, 451);
}

}  // namespace
