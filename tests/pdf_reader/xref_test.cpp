// Cross-reference sections (the integer and header scanners, classic
// tables, cross-reference streams, the section locator) and their assembly
// into one table (startxref, /Prev chains and loops, bytes before the
// header, concatenated documents, orphaned sections, line-start repair and
// the rebuild by scanning), and the sparse table.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pdf_reader/lexer.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/xref.h"

namespace {

using namespace vorn_pdf_reader;
using namespace vorn_pdf_reader::xref;
using vorn_test::PdfFixture;

std::span<const std::uint8_t> xspan(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An entry as text: n(gen)@offset, c(stream)#index, f.
std::string entry_text(const XrefEntry& e) {
  switch (e.kind()) {
    case XrefEntry::Kind::InUse: return "n" + std::to_string(e.generation()) + "@" + std::to_string(e.offset());
    case XrefEntry::Kind::Compressed: return "c" + std::to_string(e.stream()) + "#" + std::to_string(e.index());
    case XrefEntry::Kind::Free: return "f";
  }
  return "?";
}

std::string section_text(const PdfResult<XrefSection>& r) {
  if (!r) return "!" + r.error().message();
  std::string s;
  for (const auto& [num, e] : r->entries) s += std::to_string(num) + ":" + entry_text(e) + " ";
  if (!r->trailer.empty()) s += objects::text_form(PdfObj::make_dict(r->trailer));
  return s;
}

std::string table_text(const XrefTable& t) {
  std::string s;
  t.for_each([&](std::uint32_t num, const XrefEntry& e) { s += std::to_string(num) + ":" + entry_text(e) + " "; });
  return s;
}

// ---------------------------------------------------------------------------
// Scanners

TEST(PdfXrefScan, ParseIntAt) {
  struct Case {
    std::string_view text;
    std::uint64_t offset;
    std::string expect;  // value@end, or !message
  } cases[] = {
      {"  42 ", 0, "42@4"},
      {"\r\n-17x", 0, "-17@5"},
      {"+8", 0, "8@2"},
      {"abc", 1, "!expected integer at offset 1"},
      {"   ", 0, "!expected integer at offset 0"},
      {"12", 5, "!expected integer at offset 5"},
      {" - 3", 0, "!invalid integer '-' at offset 0"},
      {"99999999999999999999", 0, "!invalid integer '99999999999999999999' at offset 0"},
      {"-9223372036854775808", 0, "-9223372036854775808@20"},
  };
  for (const Case& c : cases) {
    auto r = parse_int_at(xspan(c.text), c.offset);
    const std::string got =
        r ? std::to_string(r->first) + "@" + std::to_string(r->second) : "!" + r.error().message();
    EXPECT_EQ(got, c.expect) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().kind(), PdfErrorKind::Other);
    }
  }
}

TEST(PdfXrefScan, StrictObjectHeader) {
  struct Case {
    std::string_view text;
    bool ok;
    std::uint32_t num = 0;
    std::uint16_t gen = 0;
  } cases[] = {
      {"12 0 obj", true, 12, 0},
      {"12  0  obj", true, 12, 0},
      {"1 0obj", true, 1, 0},
      {"7 3 obj<<", true, 7, 3},
      {"7 3 obj(", true, 7, 3},
      {"7 3 obj\n", true, 7, 3},
      {"12\n0 obj", false},
      {"12\t0 obj", false},
      {"12 0 objx", false},
      {"12 0 obj1", false},
      {"12", false},
      {"12 ", false},
      {"4294967296 0 obj", false},
      {"4294967295 0 obj", true, 4294967295u, 0},
      {"5 65536 obj", false},
      {"5 obj", false},
  };
  for (const Case& c : cases) {
    const auto h = try_parse_obj_header(xspan(c.text), 0);
    EXPECT_EQ(h.has_value(), c.ok) << c.text;
    if (h && c.ok) {
      EXPECT_EQ(h->num, c.num) << c.text;
      EXPECT_EQ(h->gen, c.gen) << c.text;
    }
  }
}

TEST(PdfXrefScan, FindIntAfterKey) {
  EXPECT_EQ(find_int_after_key(xspan("<< /Size 3 /Prev  \n 1234 >>"), "/Prev"), 1234u);
  EXPECT_EQ(find_int_after_key(xspan("/Prev\xC2\xA0" "77"), "/Prev"), 77u);  // no-break space
  EXPECT_EQ(find_int_after_key(xspan("/Prev /X"), "/Prev"), std::nullopt);
  EXPECT_EQ(find_int_after_key(xspan("/Prev 12 \xFF"), "/Prev"), std::nullopt);  // not UTF-8
  EXPECT_EQ(find_int_after_key(xspan("/Prev 99999999999999999999"), "/Prev"), std::nullopt);
  EXPECT_EQ(find_int_after_key(xspan("nothing"), "/Prev"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Classic tables

TEST(PdfXrefClassic, EntryLengths) {
  for (std::string_view eol : {"\r\n", "\n", " \n", ""}) {
    std::string t = "xref\n0 3\n";
    t += "0000000000 65535 f" + std::string(eol);
    t += "0000000017 00000 n" + std::string(eol);
    t += "0000000081 00002 n" + std::string(eol);
    t += "trailer\n<< /Size 3 >>";
    EXPECT_EQ(section_text(parse_classic_xref(xspan(t), 0)), "0:f 1:n0@17 2:n2@81 << /Size 3 >>")
        << int(eol.size());
  }
}

TEST(PdfXrefClassic, EdgeCases) {
  struct Case {
    std::string_view text;
    std::string expect;
  } cases[] = {
      {"xref\n3\t1\n0000000010 00000 n\r\ntrailer<<>>", "3:n0@10 "},
      {"xref\n3\n1\n0000000010 00000 n\r\ntrailer<<>>", "3:n0@10 "},
      // More entries announced than held: reading runs into "trailer".
      {"xref\n0 3\n0000000010 00000 n\r\n0000000020 00000 n\r\ntrailer\n<< /Size 3 >>", "0:n0@10 1:n0@20 "},
      {"xref\n0 1\n0000000010 99999 n\r\ntrailer<<>>", "0:n65535@10 "},
      {"xref\n0 2\n0000000010 00000 n\r\n\t\t+1234567 00000 n\r\ntrailer<<>>", "0:n0@10 1:n0@1234567 "},
      {"xref\n0 2\n0000000010 00000 n\r\n-000000020 00000 n\r\ntrailer<<>>", "0:n0@10 "},
      {"xref\n0 1\n-000000020 00000 n\r\ntrailer<<>>", "!malformed xref table at offset 0"},
      {"xref\n0 1\n0000000010 00000 n\r\ntrailer /Size", "!malformed trailer dictionary"},
      {"xref\ntrailer\n<< /Root 1 0 R >>", "<< /Root 1 0 R >>"},
      {"xref\n0 0\n5 1\n0000000099 00000 x\r\ntrailer<<>>", "5:f "},
      {"xref\n4294967295 2\n0000000010 00000 n\r\n0000000020 00000 n\r\ntrailer<<>>",
       "4294967295:n0@10 0:n0@20 "},
      {"xref\nbad", "!malformed xref table at offset 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(section_text(parse_classic_xref(xspan(c.text), 0)), c.expect) << c.text;
}

// ---------------------------------------------------------------------------
// Cross-reference streams

std::string xref_stream_obj(std::string_view dict, std::string_view data) {
  return "9 0 obj\n<< " + std::string(dict) + " >>\nstream\n" + std::string(data) + "\nendstream\nendobj\n";
}

TEST(PdfXrefStream, FieldsAndIndex) {
  const std::string three = std::string("\x01\x00\x10\x00", 4) + std::string("\x00\x00\x00\x00", 4) +
                            std::string("\x02\x00\x09\x03", 4);
  struct Case {
    std::string dict;
    std::string data;
    std::string expect;
  } cases[] = {
      {"/Type /XRef /W [1 2 1] /Size 3 /Length 12", three, "0:n0@16 1:f 2:c9#3 "},
      {"/W [0 2 1] /Size 2 /Length 6", std::string("\x00\x10\x00\x00\x20\x01", 6), "0:n0@16 1:n1@32 "},
      {"/W [1 2 1] /Size 9 /Index [0 2 5 1] /Length 12", three, "0:n0@16 1:f 5:c9#3 "},
      {"/W [1 2 1] /Size 9 /Index [0 2 (x) 1] /Length 12", three, "0:n0@16 1:f "},
      {"/W [1 2] /Size 3 /Length 12", three, "!xref stream /W must have 3 elements"},
      {"/W [0 0 0] /Size 3 /Length 12", three, "!xref stream entry size is 0"},
      {"/W [1 2 1] /Length 12", three, "!missing required key /Size in dictionary"},
      {"/Size 3 /Length 12", three, "!missing required key /W in dictionary"},
      // Announced entries beyond the data: those that fit.
      {"/W [1 2 1] /Size 30 /Length 12", three, "0:n0@16 1:f 2:c9#3 "},
      // A third field of 70000 keeps its low 16 bits.
      {"/W [1 1 3] /Size 1 /Length 5", std::string("\x02\x07\x01\x11\x70", 5), "0:c7#4464 "},
      // Negative widths count as 0.
      {"/W [1 2 -4] /Size 1 /Length 3", std::string("\x01\x00\x10", 3), "0:n0@16 "},
      // An indirect /Length is measured by the search for "endstream".
      {"/W [1 2 1] /Size 3 /Length 77 0 R", three, "0:n0@16 1:f 2:c9#3 "},
  };
  for (const Case& c : cases) {
    const std::string file = xref_stream_obj(c.dict, c.data);
    std::string got = section_text(parse_xref_stream(xspan(file), 0));
    // Only the entries.
    if (const auto at = got.find("<<"); at != std::string::npos) got.resize(at);
    EXPECT_EQ(got, c.expect) << c.dict;
  }
}

TEST(PdfXrefStream, HeaderErrorsAndLength) {
  EXPECT_EQ(section_text(parse_xref_stream(xspan("xref"), 0)),
            "!unexpected token: expected object number, got Keyword([120, 114, 101, 102])");
  EXPECT_EQ(section_text(parse_xref_stream(xspan("9 0 obj [1]"), 0)),
            "!unexpected token: expected <<, got ArrayBegin");
  EXPECT_EQ(section_text(parse_xref_stream(xspan("9 0 obj << /W [1 1 1] >> endobj"), 0)),
            "!unexpected token: expected stream, got Keyword([101, 110, 100, 111, 98, 106])");
  EXPECT_EQ(section_text(parse_xref_stream(xspan("9 0 obj << /W [1 1 1] /Size 1 >> stream\n\x01\x02\x03"), 0)),
            "!stream missing /Length");
  // A /Length past the end of the file is cut there.
  const std::string cut =
      "9 0 obj << /W [1 1 1] /Size 2 /Length 900 >> stream\n" + std::string("\x01\x10\x00\x01\x20", 5);
  EXPECT_EQ(section_text(parse_xref_stream(xspan(cut), 0)).substr(0, 8), "0:n0@16 ");
  // A negative /Length is read as an absent one.
  const std::string neg =
      "9 0 obj << /W [1 1 1] /Size 1 /Length -5 >> stream\n" + std::string("\x01\x10\x00", 3) + "\nendstream";
  EXPECT_EQ(section_text(parse_xref_stream(xspan(neg), 0)).substr(0, 8), "0:n0@16 ");
  // Compressed data.
  PdfFixture f;
  f.object(1, "<< >>");
  const auto at = f.xref_stream(2, {}, {1, 4, 2}, "/Root 1 0 R");
  EXPECT_EQ(section_text(parse_xref_stream(f.span(), at)).substr(0, 19), "0:f 1:n0@0 2:n0@21 ");
}

TEST(PdfXrefSection, NearbyOffsets) {
  const std::string pad = "%PDF-1.4\n% some bytes before the table....\n";
  const std::string table = "xref\n0 1\n0000000010 00000 n\r\ntrailer\n<< /Size 1 >>\n";
  const std::string file = pad + table;
  for (std::uint64_t d = 0; d <= 20; ++d)
    EXPECT_EQ(section_text(parse_xref_section(xspan(file), pad.size() + d)), "0:n0@10 << /Size 1 >>") << d;
  // Before the table: white space is skipped.
  const std::string spaced = "   \r\n" + table;
  EXPECT_EQ(section_text(parse_xref_section(xspan(spaced), 0)), "0:n0@10 << /Size 1 >>");

  const std::string stream = pad + xref_stream_obj("/W [1 2 1] /Size 1 /Length 4", std::string("\x01\x00\x10\x00", 4));
  for (std::uint64_t d : {0, 1, 2, 9, 40, 100}) {
    const std::string got = section_text(parse_xref_section(xspan(stream), pad.size() + d));
    EXPECT_EQ(got.substr(0, 8), "0:n0@16 ") << d;
  }
  EXPECT_FALSE(parse_xref_section(xspan(stream), pad.size() + 300));
  EXPECT_FALSE(parse_xref_section(xspan(stream), std::uint64_t(1) << 40));
}

// ---------------------------------------------------------------------------
// The sparse table

TEST(PdfXrefTable, SparseSubsectionNearTheTop) {
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog >>");
  const std::string t = "xref\n0 2\n0000000000 65535 f\r\n" + [&] {
    char b[32];
    std::snprintf(b, sizeof b, "%010llu 00000 n\r\n", (unsigned long long)f.placed[1].offset());
    return std::string(b);
  }() + "4000000000 1\n0000000015 00000 n\r\ntrailer\n<< /Size 4000000001 /Root 1 0 R >>\n";
  const std::uint64_t at = f.size();
  f.raw(t).startxref(at);
  auto table = parse_xref(f.span());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 4000000001u);
  EXPECT_EQ(table->present(), 3u);
  EXPECT_EQ(table_text(*table), "0:f 1:n0@15 4000000000:n0@15 ");
  EXPECT_EQ(table->get(3999999999u), nullptr);
  ASSERT_NE(table->get(4000000000u), nullptr);

  // An /Index pair at the very top of the number range.
  const std::string s = "9 0 obj << /W [1 2 1] /Size 3 /Index [4294967294 2] /Length 8 >> stream\n" +
                        std::string("\x01\x00\x10\x00\x01\x00\x20\x00", 8) + "\nendstream";
  auto sec = parse_xref_stream(xspan(s), 0);
  EXPECT_EQ(section_text(sec).substr(0, 36), "4294967294:n0@16 4294967295:n0@32 <<");
}

TEST(PdfXrefTable, SetGetAndOrder) {
  XrefTable t;
  EXPECT_EQ(t.size(), 0u);
  t.set(70, XrefEntry::free_entry());
  t.set(3, XrefEntry::in_use(1, 99));
  t.set(64, XrefEntry::compressed(5, 2));
  t.set(3, XrefEntry::in_use(2, 100));
  EXPECT_EQ(t.size(), 71u);
  EXPECT_EQ(t.present(), 3u);
  EXPECT_EQ(table_text(t), "3:n2@100 64:c5#2 70:f ");
  EXPECT_EQ(t.get(4), nullptr);
  EXPECT_EQ(t.get(1000000), nullptr);
}

// ---------------------------------------------------------------------------
// Assembly

// A one-revision document: catalog 1, pages 2, page 3, info 4.
PdfFixture simple_doc(std::string_view eol = "\r\n") {
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R >>");
  f.object(4, "<< /Title (One) >>");
  const auto x = f.classic_xref({{0, 5}}, "/Size 5 /Root 1 0 R /Info 4 0 R", eol);
  f.startxref(x);
  return f;
}

std::string placed_text(const PdfFixture& f) {
  std::string s;
  for (const auto& [n, e] : f.placed) s += std::to_string(n) + ":" + entry_text(e) + " ";
  return s;
}

TEST(PdfXrefAssembly, OneRevision) {
  for (std::string_view eol : {"\r\n", "\n", ""}) {
    PdfFixture f = simple_doc(eol);
    auto t = parse_xref(f.span());
    ASSERT_TRUE(t);
    EXPECT_EQ(table_text(*t), "0:f " + placed_text(f));
    EXPECT_EQ(t->trailer.get_ref("Root"), (PdfRef{1, 0}));
  }
  // Ending exactly with "%%EOF".
  PdfFixture f = simple_doc();
  f.bytes.resize(f.bytes.size() - 1);
  auto t = parse_xref(f.span());
  ASSERT_TRUE(t);
  EXPECT_EQ(table_text(*t), "0:f " + placed_text(f));
}

TEST(PdfXrefAssembly, TwoRevisionsInFileOrder) {
  PdfFixture f = simple_doc();
  const std::uint64_t first = std::stoull(f.bytes.substr(f.bytes.rfind("startxref") + 10));
  f.object(4, "<< /Title (Two) >>");
  f.object(5, "<< /Extra true >>");
  const auto x = f.classic_xref({{4, 2}}, "/Size 6 /Root 1 0 R /Prev " + std::to_string(first) + " /New 1");
  f.startxref(x);
  auto t = parse_xref(f.span());
  ASSERT_TRUE(t);
  EXPECT_EQ(table_text(*t), "0:f " + placed_text(f));
  EXPECT_EQ(t->trailer.get_int("Size"), 6);
  EXPECT_EQ(t->trailer.get_int("New"), 1);
  EXPECT_EQ(t->trailer.get_ref("Info"), (PdfRef{4, 0}));  // only in the first
}

TEST(PdfXrefAssembly, PrevLoops) {
  // A /Prev that points at its own section.
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog >>");
  const std::uint64_t x = f.size();
  f.classic_xref({{0, 2}}, "/Size 2 /Root 1 0 R /Prev " + std::to_string(x));
  f.startxref(x);
  auto t = parse_xref(f.span());
  ASSERT_TRUE(t);
  EXPECT_EQ(table_text(*t), "0:f " + placed_text(f));

  // Two sections pointing at each other: the older one's /Prev is patched
  // to the newer one's offset.
  PdfFixture g;
  g.header();
  g.object(1, "<< /Type /Catalog >>");
  const std::uint64_t a = g.size();
  g.classic_xref({{0, 2}}, "/Size 3 /Root 1 0 R /Prev 0000000000");
  g.object(2, "<< /Second true >>");
  const std::uint64_t b = g.size();
  g.classic_xref({{2, 1}}, "/Size 3 /Root 1 0 R /Prev " + std::to_string(a));
  g.startxref(b);
  char patched[11];
  std::snprintf(patched, sizeof patched, "%010llu", (unsigned long long)b);
  g.bytes.replace(g.bytes.find("/Prev 0000000000") + 6, 10, patched);
  auto u = parse_xref(g.span());
  ASSERT_TRUE(u);
  EXPECT_EQ(table_text(*u), "0:f " + placed_text(g));
}

TEST(PdfXrefAssembly, StartxrefProblems) {
  PdfFixture f = simple_doc();
  // Letters after "startxref", or nothing (a file cut short there): the
  // number is passed over and the last "xref" starts the chain.
  const std::size_t sx = f.bytes.rfind("startxref");
  for (const char* tail : {"startxref\nabc\n%%EOF\n", "startxref\n%%EOF\n", "startxref\n"}) {
    PdfFixture bad = f;
    bad.bytes = bad.bytes.substr(0, sx) + tail;
    auto r = parse_xref(bad.span());
    ASSERT_TRUE(r) << tail;
    EXPECT_EQ(table_text(*r), "0:f " + placed_text(f)) << tail;
    EXPECT_EQ(r->repair, XrefRepair::StartxrefUnreadable) << tail;
  }

  // No "startxref" at all: the last "xref" starts the chain, and the file
  // is a repaired one.
  PdfFixture none = f;
  none.bytes = none.bytes.substr(0, sx) + "%%EOF\n";
  auto t = parse_xref(none.span());
  ASSERT_TRUE(t);
  EXPECT_EQ(table_text(*t), "0:f " + placed_text(f));
  EXPECT_EQ(t->repair, XrefRepair::StartxrefMissing);

  // A broken number: the discovery finds the table.
  for (std::uint64_t wrong : {std::uint64_t(0), std::uint64_t(7), std::uint64_t(123456789)}) {
    PdfFixture w = f;
    w.bytes = w.bytes.substr(0, sx) + "startxref\n" + std::to_string(wrong) + "\n%%EOF\n";
    auto tw = parse_xref(w.span());
    ASSERT_TRUE(tw) << wrong;
    EXPECT_EQ(table_text(*tw), "0:f " + placed_text(f)) << wrong;
    EXPECT_EQ(tw->repair, XrefRepair::SectionsFoundBySearch) << wrong;
  }
  auto sound = parse_xref(f.span());
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->repair, XrefRepair::None);
  EXPECT_TRUE(sound->found_by_scan.empty());
}

TEST(PdfXrefAssembly, JunkBeforeHeader) {
  PdfFixture f;
  f.raw("0123456789");
  PdfFixture body = simple_doc();
  // The offsets of the body are relative to its header.
  f.raw(body.bytes);
  auto t = parse_xref(f.span());
  ASSERT_TRUE(t);
  std::string expect = "0:f ";
  for (const auto& [n, e] : body.placed) expect += std::to_string(n) + ":n0@" + std::to_string(e.offset() + 10) + " ";
  EXPECT_EQ(table_text(*t), expect);
}

TEST(PdfXrefAssembly, TwoConcatenatedDocuments) {
  PdfFixture a = simple_doc();
  PdfFixture b;
  b.header();
  b.object(1, "<< /Type /Catalog /Second true >>");
  b.raw(std::string(900, ' ') + "\n");
  b.object(2, "<< /Other 1 >>");
  const auto x = b.classic_xref({{0, 3}}, "/Size 3 /Root 1 0 R");
  b.startxref(x);
  const std::string file = a.bytes + b.bytes;
  auto t = parse_xref(xspan(file));
  ASSERT_TRUE(t);
  const std::uint64_t base = a.size();
  // The second document's entries, moved by its header's position.
  const XrefEntry* e2 = t->get(2);
  ASSERT_NE(e2, nullptr);
  ASSERT_TRUE(e2->is_in_use());
  EXPECT_EQ(e2->offset(), base + b.placed[2].offset());
  EXPECT_EQ(file.substr(std::size_t(e2->offset()), 7), "2 0 obj");
}

TEST(PdfXrefAssembly, OrphanedSectionFoundByDiscovery) {
  PdfFixture f = simple_doc();
  f.object(5, "<< /Late true >>");
  // The update's /Prev is broken; its own table still lists 5.
  const auto x = f.classic_xref({{5, 1}}, "/Size 6 /Root 1 0 R /Prev 999999");
  f.startxref(x);
  auto t = parse_xref(f.span());
  ASSERT_TRUE(t);
  EXPECT_EQ(table_text(*t), "0:f " + placed_text(f));
  EXPECT_EQ(t->trailer.get_ref("Info"), (PdfRef{4, 0}));

  // An older cross-reference stream named by an older startxref.
  PdfFixture g;
  g.header();
  g.object(1, "<< /Type /Catalog >>");
  const auto s = g.xref_stream(2, {}, {1, 2, 1}, "/Root 1 0 R", false);
  g.startxref(s);
  g.object(3, "<< /Late true >>");
  const auto x2 = g.classic_xref({{3, 1}}, "/Size 4 /Root 1 0 R /Prev 5");
  g.startxref(x2);
  auto u = parse_xref(g.span());
  ASSERT_TRUE(u);
  EXPECT_EQ(table_text(*u), "0:f " + placed_text(g));
}

TEST(PdfXrefAssembly, DiscoveryIgnoresNonUtf8TrailerWindows) {
  // The trailer's /Prev would name offset 30, but its window is not UTF-8:
  // only the "xref" keyword itself becomes a candidate.
  std::vector<PlacedXrefSection> sections;
  std::set<std::uint64_t> visited;
  const std::string file = "trailer << /Prev 30 \xFF >>     xref\n0 1\n0000000010 00000 n\r\ntrailer\n<< >>\n";
  discover_orphaned_xref_sections(xspan(file), sections, visited, 0, {});
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].offset, 29u);
  EXPECT_FALSE(visited.contains(30));
}

TEST(PdfXrefAssembly, LineStartRepair) {
  PdfFixture f = simple_doc();
  // Object 6 at a line start, listed by no table; object 7 listed as free
  // but present; object 8 not at a line start; object 100000 too large.
  PdfFixture g;
  g.header();
  g.object(1, "<< /Type /Catalog >>");
  g.object(6, "<< /Unlisted true >>");
  g.object(7, "<< /FreeButHere true >>");
  g.raw("% 8 0 obj << >> endobj\n");
  g.object(100000, "<< /Big true >>");
  const auto x = g.classic_xref({{0, 2}, {7, 1}}, "/Size 8 /Root 1 0 R");
  g.bytes.replace(g.bytes.rfind(" n\r\ntrailer") - 16, 18, "0000000000 00000 f");
  g.startxref(x);
  auto t = parse_xref(g.span());
  ASSERT_TRUE(t);
  EXPECT_EQ(table_text(*t), "0:f 1:n0@" + std::to_string(g.placed[1].offset()) + " 6:n0@" +
                                std::to_string(g.placed[6].offset()) + " 7:n0@" +
                                std::to_string(g.placed[7].offset()) + " ");
  // Only the object no section lists counts as found by the scan: a free
  // one is an object an update deleted.
  EXPECT_EQ(t->found_by_scan, (std::set<std::uint32_t>{6}));
  EXPECT_EQ(t->repair, XrefRepair::None);
}

TEST(PdfXrefAssembly, NoRootLeadsToRebuild) {
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog >>");
  f.object(2, "<< >>");
  const auto x = f.classic_xref({{0, 1}}, "/Size 3");
  f.startxref(x);
  auto t = parse_xref(f.span());
  ASSERT_TRUE(t);
  EXPECT_EQ(table_text(*t), placed_text(f));
  EXPECT_EQ(t->trailer.get_ref("Root"), (PdfRef{1, 0}));  // found by the root search
}

TEST(PdfXrefRebuild, Scan) {
  // Two headers of object 5: the later one wins.
  PdfFixture f;
  f.header();
  f.object(5, "<< /First true >>");
  f.object(7, "<< /Type /Catalog >>", 2);
  f.object(5, "<< /Second true >>");
  f.raw("trailer\n<< /Size 8 >>\n");
  const XrefTable t = rebuild_xref_from_scan(f.span());
  EXPECT_EQ(table_text(t), placed_text(f));
  // No usable trailer: the catalog of generation 2 gives /Root 7 0 R.
  EXPECT_EQ(t.trailer.get_ref("Root"), (PdfRef{7, 0}));

  // A trailer with /Root is taken as it is.
  PdfFixture g = f;
  g.raw("trailer\n<< /Root 5 0 R /Size 8 >>\n");
  EXPECT_EQ(rebuild_xref_from_scan(g.span()).trailer.get_ref("Root"), (PdfRef{5, 0}));

  // A cross-reference stream: its dictionary is the trailer and its
  // compressed entries fill the absent slots.
  PdfFixture h;
  h.header();
  h.object(1, "<< /Type /Catalog >>");
  h.object_stream(4, {{2, "<< /InStream 2 >>"}, {3, "(three)"}}, false);
  // The stream lists object 1 at a wrong offset: the scan's own find wins.
  h.placed[1] = XrefEntry::in_use(0, 12345);
  h.xref_stream(5, {}, {1, 2, 1}, "/Root 1 0 R", false);
  const XrefTable u = rebuild_xref_from_scan(h.span());
  EXPECT_EQ(u.trailer.get_name("Type"), "XRef");
  ASSERT_NE(u.get(2), nullptr);
  EXPECT_EQ(entry_text(*u.get(2)), "c4#0");
  EXPECT_EQ(entry_text(*u.get(3)), "c4#1");
  EXPECT_NE(u.get(1)->offset(), 12345u);

  // Empty and tiny files.
  EXPECT_EQ(rebuild_xref_from_scan({}).present(), 0u);
  auto tiny = parse_xref(xspan("%PDF"));
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->present(), 0u);
}

TEST(PdfXrefRebuild, ObjectStreamsFoundByTheScan) {
  // No cross-reference section at all: the objects packed in the object
  // streams the scan finds are placed there. Object 2 is written out
  // before stream 9 packs it again (the packed one is the later), object 3
  // after it (the one written out is the later); object 6 is only packed,
  // and packed again by stream 8, later in the file though lower in number.
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 6 0 R >>");
  f.object(2, "<< /Old true >>");
  f.object_stream(9, {{2, "<< /New true >>"}, {3, "(packed three)"}, {6, "<< /Type /Pages /Kids [] >>"}}, true);
  f.object(3, "(three)");
  f.object_stream(8, {{7, "(seven)"}, {6, "<< /Type /Pages /Kids [] /Count 0 >>"}}, false);
  auto t = parse_xref(f.span());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->repair, XrefRepair::Rebuilt);
  ASSERT_NE(t->get(6), nullptr);
  EXPECT_EQ(entry_text(*t->get(2)), "c9#0");
  EXPECT_EQ(entry_text(*t->get(3)), "n0@" + std::to_string(f.placed[3].offset()));
  EXPECT_EQ(entry_text(*t->get(6)), "c8#1");
  EXPECT_EQ(entry_text(*t->get(7)), "c8#0");
  EXPECT_EQ(t->trailer.get_ref("Root"), (PdfRef{1, 0}));

  // In an encrypted file the streams' headers are enciphered: none is read.
  PdfFixture g = f;
  g.raw("trailer\n<< /Root 1 0 R /Encrypt 5 0 R >>\n");
  auto u = parse_xref(g.span());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->get(6), nullptr);
}

TEST(PdfXrefRebuild, ObjectStreamHeadersAreReadAsFarAsTheStreamGoes) {
  // Thousands of object streams whose /First claims some 60 MB each: the
  // scan reads each header only as far as its stream goes (it had taken a
  // buffer of /First bytes for every one, minutes of work for this file),
  // and the objects they pack are still placed.
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  constexpr std::uint32_t kStreams = 3000;
  for (std::uint32_t k = 0; k < kStreams; ++k) {
    const std::string body = std::to_string(10000 + k) + " 0 ";
    f.raw(std::to_string(100 + k) + " 0 obj\n<< /Type /ObjStm /N 1 /First 60000000 /Length " +
          std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream\nendobj\n");
  }
  const XrefTable t = rebuild_xref_from_scan(f.span());
  ASSERT_NE(t.get(10000), nullptr);
  EXPECT_EQ(entry_text(*t.get(10000)), "c100#0");
  ASSERT_NE(t.get(10000 + kStreams - 1), nullptr);
  EXPECT_EQ(entry_text(*t.get(10000 + kStreams - 1)), "c" + std::to_string(100 + kStreams - 1) + "#0");
}

TEST(PdfXrefRebuild, ObjectsThatDoNotStartALine) {
  // Objects only, run together on lines, with neither a cross-reference
  // section nor a trailer: every header behind white space is found, and
  // the catalog gives the root. A header at a line start keeps its number
  // against one inside a line; "endobj2 0 obj" and "3 0 R" are no headers.
  const std::string file =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj 2 0 obj << /Type /Pages /Kids [3 0 R] >> "
      "endobj\t3 0 obj << /Type /Page /Parent 2 0 R >> endobj 4 0 obj (inside) endobj\n"
      "4 0 obj (line start) endobj endobj5 0 obj (glued) endobj";
  auto t = parse_xref(xspan(file));
  ASSERT_TRUE(t);
  auto at = [&](std::string_view header) { return "n0@" + std::to_string(file.find(header)); };
  ASSERT_NE(t->get(2), nullptr);
  EXPECT_EQ(entry_text(*t->get(1)), at("1 0 obj"));
  EXPECT_EQ(entry_text(*t->get(2)), at("2 0 obj"));
  EXPECT_EQ(entry_text(*t->get(3)), at("3 0 obj"));
  EXPECT_EQ(entry_text(*t->get(4)), at("4 0 obj (line"));
  EXPECT_EQ(t->get(5), nullptr);
  EXPECT_EQ(t->trailer.get_ref("Root"), (PdfRef{1, 0}));
}

TEST(PdfXrefRebuild, TheCatalogIsTheObjectThatSaysSo) {
  // No trailer: the root is the dictionary of /Type /Catalog, wherever it
  // stands (referred to as generation 0, as before), not an object whose neighbours
  // name a catalog, nor a catalog without a page tree when one with it
  // is there. Objects run together on one line, and the file is cut.
  struct Case {
    const char* name;
    std::string file;
    PdfRef root;
  };
  const Case cases[] = {
      {"one line, catalog last",
       "%PDF-1.4\n1 0 obj << /Type /Page /Parent 2 0 R >> endobj 2 0 obj << /Type /Pages /Kids [1 0 R] >> endobj "
       "3 0 obj (a /Type /Catalog in a string) endobj 7 1 obj << /Type /Catalog /Pages 2 0 R >> endobj",
       {7, 0}},
      {"a key named like it",
       "%PDF-1.4\n1 0 obj << /Type /Pages /Catalog 3 /Kids [] >> endobj\n"
       "2 0 obj << /Pages 1 0 R /Type/Catalog >> endobj\n",
       {2, 0}},
      {"one without pages first",
       "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n2 0 obj << /Type /Pages /Kids [] >> endobj\n"
       "3 0 obj << /Type /Catalog /Pages 2 0 R /Outlines",
       {3, 0}},
      {"only one without pages", "%PDF-1.4\n4 0 obj << /Type /Catalog /Lang (en) >> endobj\n", {4, 0}},
  };
  for (const Case& c : cases) {
    const XrefTable t = rebuild_xref_from_scan(xspan(c.file));
    EXPECT_EQ(t.trailer.get_ref("Root"), c.root) << c.name;
  }
  // No catalog at all: no root.
  const XrefTable none = rebuild_xref_from_scan(xspan("%PDF-1.4\n1 0 obj << /Type /Pages >> endobj\n"));
  EXPECT_EQ(none.trailer.get("Root"), nullptr);
}

TEST(PdfXrefRebuild, FullyDamagedTable) {
  PdfFixture f = simple_doc();
  const std::size_t x = f.bytes.find("xref\n");
  for (std::size_t i = x; i < f.bytes.find("trailer"); ++i)
    if (f.bytes[i] >= '0' && f.bytes[i] <= '9') f.bytes[i] = '#';
  auto t = parse_xref(f.span());
  ASSERT_TRUE(t);
  EXPECT_EQ(table_text(*t), placed_text(f));
  EXPECT_EQ(t->trailer.get_ref("Root"), (PdfRef{1, 0}));
  EXPECT_EQ(t->trailer.get_ref("Info"), (PdfRef{4, 0}));
}

}  // namespace
