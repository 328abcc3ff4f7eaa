// The object store and the file layout: number hand-out, stream bodies with
// and without compression, the cross-reference table and the trailer.
#include <gtest/gtest.h>

#include <string>

#include "codecs/flate.h"
#include "pdf_writer/pdf_check.h"
#include "pdf_writer/pdf_writer.h"

namespace {

using vorn_pdf_writer::Bytes;
using vorn_pdf_writer::MemorySink;
using vorn_pdf_writer::PdfObj;
using vorn_pdf_writer::PdfWriter;

std::string written(const PdfWriter& w, std::uint32_t root, std::optional<std::uint32_t> info) {
  MemorySink sink;
  EXPECT_TRUE(w.write_pdf(sink, root, info).has_value());
  return std::string(sink.data.begin(), sink.data.end());
}

std::string body_text(const PdfWriter& w, std::uint32_t n) {
  const auto* b = w.body(n);
  if (!b || !*b) return "<none>";
  return std::string((*b)->begin(), (*b)->end());
}

const std::string kHeader = std::string("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");

TEST(PdfWriter, EmptyWriter) {
  PdfWriter w;
  EXPECT_EQ(kHeader.size(), 15u);
  EXPECT_EQ(written(w, 1, std::nullopt),
            kHeader + "xref\n0 1\n0000000000 65535 f\r\ntrailer\n<</Size 1 /Root 1 0 R>>\nstartxref\n15\n%%EOF\n");
}

TEST(PdfWriter, NumbersAreHandedOutInOrder) {
  PdfWriter w;
  EXPECT_EQ(w.alloc_id(), 1u);
  EXPECT_EQ(w.alloc_id(), 2u);
  EXPECT_EQ(w.add_stream({}, {}, false), 3u);
  EXPECT_EQ(w.alloc_id(), 4u);
  EXPECT_EQ(w.next_id(), 5u);
}

TEST(PdfWriter, WorkedLayout) {
  // Bodies of 30, 50 and 20 bytes in objects 1, 2 and 3, root 1, info 3.
  PdfWriter w;
  for (int i = 0; i < 3; ++i) w.alloc_id();
  w.set_object(1, PdfObj::string(std::string(28, 'a')));
  w.set_object(2, PdfObj::string(std::string(48, 'b')));
  w.set_object(3, PdfObj::string(std::string(18, 'c')));
  const std::string f = written(w, 1, 3u);
  EXPECT_EQ(f.compare(15, 8, "1 0 obj\n"), 0);
  EXPECT_EQ(f.compare(61, 8, "2 0 obj\n"), 0);
  EXPECT_EQ(f.compare(127, 8, "3 0 obj\n"), 0);
  EXPECT_EQ(f.substr(163),
            "xref\n0 4\n0000000000 65535 f\r\n0000000015 00000 n\r\n0000000061 00000 n\r\n"
            "0000000127 00000 n\r\ntrailer\n<</Size 4 /Root 1 0 R /Info 3 0 R>>\nstartxref\n163\n%%EOF\n");
}

TEST(PdfWriter, EmptySlotsAreFreeAndTrailingOnesHaveNoEntry) {
  PdfWriter w;
  for (int i = 0; i < 5; ++i) w.alloc_id();
  w.set_object(1, PdfObj::integer(1));
  w.set_object(2, PdfObj::integer(2));
  w.set_object(4, PdfObj::integer(4));
  const std::string f = written(w, 1, std::nullopt);
  EXPECT_EQ(f, kHeader + "1 0 obj\n1\nendobj\n2 0 obj\n2\nendobj\n4 0 obj\n4\nendobj\nxref\n0 5\n"
                         "0000000000 65535 f\r\n0000000015 00000 n\r\n0000000032 00000 n\r\n"
                         "0000000000 00000 f\r\n0000000049 00000 n\r\n"
                         "trailer\n<</Size 5 /Root 1 0 R>>\nstartxref\n66\n%%EOF\n");
}

TEST(PdfWriter, SecondBodyReplacesTheFirst) {
  PdfWriter w;
  const auto n = w.alloc_id();
  w.set_object(n, PdfObj::integer(1));
  w.set_object(n, PdfObj::name("Two"));
  EXPECT_EQ(body_text(w, n), "/Two");
  EXPECT_EQ(written(w, n, std::nullopt).find("\n1\n"), std::string::npos);
}

TEST(PdfWriter, SetObjectGrowsTheTable) {
  PdfWriter w;
  w.set_object(3, PdfObj::boolean(true));
  EXPECT_EQ(body_text(w, 3), "true");
  EXPECT_EQ(body_text(w, 2), "<none>");
  EXPECT_EQ(w.next_id(), 1u);
}

TEST(PdfWriter, StreamBodies) {
  PdfWriter w;
  // Empty data does not shrink: written as is, Length 0, no Filter.
  const auto empty = w.add_stream({}, {}, true);
  EXPECT_EQ(body_text(w, empty), "<</Length 0\n>>\nstream\n\nendstream");
  vorn_pdf_writer::PdfDictEntries e;
  vorn_pdf_writer::push_entry(e, "Type", PdfObj::name("Metadata"));
  const std::string small = "abc";
  const auto plain = w.add_stream(e, Bytes(small.begin(), small.end()), false);
  EXPECT_EQ(body_text(w, plain), "<</Type /Metadata\n/Length 3\n>>\nstream\nabc\nendstream");
  const auto tiny = w.add_stream({}, Bytes(small.begin(), small.end()), true);
  EXPECT_EQ(body_text(w, tiny), "<</Length 3\n>>\nstream\nabc\nendstream");

  const std::string big(1000, 'x');
  const auto packed = w.add_stream(e, Bytes(big.begin(), big.end()), true);
  const Bytes deflated = vorn_pdf_writer::deflate_stream(Bytes(big.begin(), big.end()));
  ASSERT_LT(deflated.size(), big.size());
  EXPECT_EQ(deflated[0], 0x78);
  EXPECT_EQ(deflated[1], 0x9C);  // level 6, a small stream
  // A page's content of some kilobytes is deflated whole into the zlib
  // form, and inflates back, its check included.
  std::string page;
  for (int i = 0; i < 3000; ++i) page += "12 0 0 -12 " + std::to_string(i % 97) + " 700 Tm\n<48656C6C6F> Tj\n";
  const Bytes content(page.begin(), page.end());
  const Bytes whole = vorn_pdf_writer::deflate_stream(content);
  ASSERT_LT(whole.size(), content.size() / 4);
  EXPECT_EQ(whole[0], 0x78);
  EXPECT_EQ(whole[1], 0x9C);
  for (const bool damaged : {false, true}) {
    Bytes input = whole;
    if (damaged) input.back() ^= 1;  // the Adler-32 check
    vorn_codecs::Inflater inflater;
    Bytes back(content.size() + 64);
    const auto r = inflater.inflate(input.data(), input.size(), back.data(), back.size());
    back.resize(r.produced);
    EXPECT_EQ(r.status, damaged ? vorn_codecs::FlateStatus::Error : vorn_codecs::FlateStatus::StreamEnd);
    if (!damaged) EXPECT_EQ(back, content);
  }
  // Large streams of other kinds (the content of a page of a million
  // paths) are deflated fast.
  const Bytes large(vorn_pdf_writer::kSmallStreamBytes + 1, 7);
  const Bytes fast = vorn_pdf_writer::deflate_stream(large);
  ASSERT_GE(fast.size(), 2u);
  EXPECT_EQ(fast[1], 0x01);  // level 1
  const std::string expect = "<</Type /Metadata\n/Length " + std::to_string(deflated.size()) +
                             "\n/Filter /FlateDecode\n>>\nstream\n" +
                             std::string(deflated.begin(), deflated.end()) + "\nendstream";
  EXPECT_EQ(body_text(w, packed), expect);

  w.set_object(w.alloc_id(), PdfObj::dict({}));
  const auto check = pdf_check::check_pdf(written(w, 1, std::nullopt));
  // Object 1 is no catalog here; the streams themselves passed the checks.
  EXPECT_EQ(check.error, "Root is no Catalog");
}

struct FailingSink final : vorn_pdf_writer::ByteSink {
  std::size_t room;
  std::size_t taken = 0;
  explicit FailingSink(std::size_t r) : room(r) {}
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
    if (taken + bytes.size() > room) return std::unexpected(std::string("No space left on device"));
    taken += bytes.size();
    return {};
  }
};

// The writer deflates stream after stream with coders it keeps: each
// stream, small (a short page's content, level 6) or large (level 1), in
// any order, is what a new coder of its level writes.
TEST(PdfWriter, StreamsDeflatedOneAfterAnotherAreEachWhatANewCoderWrites) {
  const auto fresh = [](const Bytes& data, int level) {
    vorn_codecs::Deflater d(level);
    Bytes out(data.size() + 1024);
    const auto r = d.deflate(data.data(), data.size(), out.data(), out.size(), true);
    EXPECT_EQ(r.status, vorn_codecs::FlateStatus::StreamEnd);
    out.resize(r.produced);
    return out;
  };
  std::vector<Bytes> streams;
  for (int i = 0; i < 6; ++i) {
    std::string page;
    for (int line = 0; line <= i * 7; ++line) page += "BT /F" + std::to_string(line % 3) + " 1 Tf <4869> Tj ET\n";
    streams.emplace_back(page.begin(), page.end());
    Bytes samples(vorn_pdf_writer::kSmallStreamBytes + 1 + static_cast<std::size_t>(i) * 999);
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<std::uint8_t>((k * (i + 3)) % 253);
    streams.push_back(std::move(samples));
  }
  for (const Bytes& data : streams) {
    // (Streams between 4 KiB and the large size take another coder.)
    ASSERT_TRUE(data.size() < 4096 || data.size() > vorn_pdf_writer::kSmallStreamBytes) << data.size();
    const int level = data.size() <= vorn_pdf_writer::kSmallStreamBytes ? 6 : 1;
    EXPECT_EQ(vorn_pdf_writer::deflate_stream(data), fresh(data, level)) << data.size() << " bytes";
  }
}

// A page mostly of text is deflated by the quicker parse, its header
// saying so, and inflates back; a stream below 4 KiB, which zlib
// deflates, and one of another kind are as before.
TEST(PdfWriter, APageOfTextIsDeflatedAsText) {
  std::string page;
  for (int i = 0; i < 400; ++i)
    page += "/F" + std::to_string(i % 3) + " 1 Tf\n[-" + std::to_string(300 + i % 41) + "<706172616D65746572>-" +
            std::to_string(326 + i % 13) + "<" + std::string(2 + 2 * (i % 5), "6F3B"[i % 4]) + ">] TJ\n";
  const Bytes content(page.begin(), page.end());
  const Bytes text = vorn_pdf_writer::deflate_stream(content, vorn_pdf_writer::StreamContent::MostlyText);
  const Bytes mixed = vorn_pdf_writer::deflate_stream(content);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text[0], 0x78);
  EXPECT_EQ(text[1], 0x5E);  // the fast level
  EXPECT_EQ(mixed[1], 0x9C);
  EXPECT_NE(text, mixed);
  vorn_codecs::Inflater inflater;
  Bytes back(content.size() + 64);
  const auto r = inflater.inflate(text.data(), text.size(), back.data(), back.size());
  back.resize(r.produced);
  EXPECT_EQ(r.status, vorn_codecs::FlateStatus::StreamEnd);
  EXPECT_EQ(back, content);
  // The stream holds what deflate_stream makes of it as text.
  PdfWriter w;
  const auto id = w.add_stream({}, content, true, vorn_pdf_writer::StreamContent::MostlyText);
  const auto* body = w.body(id);
  ASSERT_TRUE(body && *body);
  const std::string b((*body)->begin(), (*body)->end());
  EXPECT_NE(b.find("stream\n" + std::string(text.begin(), text.end()) + "\nendstream"), std::string::npos);
  const Bytes small(content.begin(), content.begin() + 4000);
  EXPECT_EQ(vorn_pdf_writer::deflate_stream(small, vorn_pdf_writer::StreamContent::MostlyText),
            vorn_pdf_writer::deflate_stream(small));
}

// Samples like a photograph's: smooth, with grain.
Bytes photo_samples(std::uint32_t w, std::uint32_t h, std::uint32_t comps) {
  Bytes s;
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < comps; ++c) {
        seed = seed * 1103515245u + 12345u;
        s.push_back(static_cast<std::uint8_t>(40 + (x * 3 + y * 2 + c * 50) % 160 + (seed >> 16) % 7));
      }
  return s;
}

// Image samples are deflated at level 6 whatever their size; their rows
// go through the PNG predictors where that makes the stream smaller, and
// a reader that undoes them finds the samples.
TEST(PdfWriter, ImageSamplesThroughThePredictorsWhereTheyPay) {
  const Bytes large(vorn_pdf_writer::kSmallStreamBytes + 1, 7);
  const Bytes deflated = vorn_pdf_writer::deflate_stream(large, vorn_pdf_writer::StreamContent::Samples);
  ASSERT_GE(deflated.size(), 2u);
  EXPECT_EQ(deflated[1], 0x9C);
  struct Case {
    const char* what;
    std::uint32_t w, h, comps;
    Bytes samples;
    bool predicted;
  };
  Bytes noise(200 * 100 * 3);
  std::uint32_t seed = 99;
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  const Case cases[] = {
      {"a small photograph, judged whole", 100, 60, 3, photo_samples(100, 60, 3), true},
      {"a large photograph, judged by its middle", 600, 400, 3, photo_samples(600, 400, 3), true},
      {"grey", 500, 300, 1, photo_samples(500, 300, 1), true},
      {"noise", 200, 100, 3, noise, false},
      {"a few bytes", 4, 4, 3, photo_samples(4, 4, 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfWriter w;
    vorn_pdf_writer::PdfDictEntries e;
    vorn_pdf_writer::push_entry(e, "Subtype", PdfObj::name("Image"));
    const auto id = w.add_image_stream(e, c.samples, vorn_pdf_writer::SampleRows{c.w, c.comps, 8});
    const auto pages = w.alloc_id(), root = w.alloc_id();
    vorn_pdf_writer::PdfDictEntries node, catalog;
    vorn_pdf_writer::push_entry(node, "Type", PdfObj::name("Pages"));
    vorn_pdf_writer::push_entry(node, "Kids", PdfObj::array({}));
    vorn_pdf_writer::push_entry(node, "Count", PdfObj::integer(0));
    w.set_object(pages, PdfObj::dict(std::move(node)));
    vorn_pdf_writer::push_entry(catalog, "Type", PdfObj::name("Catalog"));
    vorn_pdf_writer::push_entry(catalog, "Pages", PdfObj::ref(pages));
    w.set_object(root, PdfObj::dict(std::move(catalog)));
    const auto check = pdf_check::check_pdf(written(w, root, std::nullopt));
    ASSERT_EQ(check.error, "");
    const auto& object = check.file.objects.at(id);
    ASSERT_TRUE(object.stream);
    EXPECT_TRUE(pdf_check::decoded_data(object) == std::string(c.samples.begin(), c.samples.end()));
    const std::string parms = "/DecodeParms <</Predictor 15\n/Colors " + std::to_string(c.comps) +
                              "\n/BitsPerComponent 8\n/Columns " + std::to_string(c.w) + "\n>>";
    EXPECT_EQ(object.dict.find(parms) != std::string::npos, c.predicted) << object.dict;
    const std::size_t plain = vorn_pdf_writer::deflate_stream(c.samples, vorn_pdf_writer::StreamContent::Samples).size();
    if (c.predicted) EXPECT_LT(std::stoul(pdf_check::entry_text(object.dict, "Length")), plain * 9 / 10);
  }
  // Shared by the samples and their rows: the same bytes in other rows are
  // another image.
  PdfWriter w;
  const PdfWriter::SharingScope sharing(w);
  const Bytes samples = photo_samples(64, 64, 3);
  const auto first = w.add_image_stream({}, samples, vorn_pdf_writer::SampleRows{64, 3, 8});
  EXPECT_EQ(w.add_image_stream({}, samples, vorn_pdf_writer::SampleRows{64, 3, 8}), first);
  EXPECT_NE(w.add_image_stream({}, samples, vorn_pdf_writer::SampleRows{192, 1, 8}), first);
}

TEST(PdfWriter, FirstFailingWriteEndsTheFile) {
  PdfWriter w;
  w.set_object(w.alloc_id(), PdfObj::integer(1));
  FailingSink sink(20);
  const auto r = w.write_pdf(sink, 1, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No space left on device");
  EXPECT_EQ(sink.taken, 15u);
}

}  // namespace

namespace {

// A file written in pieces: each flush writes what was stored since, in
// number order, and lets go of it; the table at the end points at every
// object wherever it went, and numbers never given a body are free.
TEST(PdfWriterInPieces, FlushesInNumberOrderAndLetsGo) {
  PdfWriter w;
  MemorySink sink;
  ASSERT_TRUE(w.begin_file(sink).has_value());
  EXPECT_EQ(std::string(sink.data.begin(), sink.data.end()), kHeader);
  const auto root = w.alloc_id();      // 1, written last
  const auto reserved = w.alloc_id();  // 2, never written
  const auto page = w.alloc_id();      // 3
  w.set_object(page, PdfObj::integer(3));
  const auto stream = w.add_stream({}, Bytes{'x', 'y'}, false);  // 4
  ASSERT_TRUE(w.flush_objects().has_value());
  EXPECT_EQ(body_text(w, page), "<none>");
  EXPECT_EQ(body_text(w, stream), "<none>");
  const std::string first_flush = kHeader + "3 0 obj\n3\nendobj\n4 0 obj\n<</Length 2\n>>\nstream\nxy\nendstream\nendobj\n";
  EXPECT_EQ(std::string(sink.data.begin(), sink.data.end()), first_flush);
  EXPECT_EQ(w.file_size(), first_flush.size());
  // Flushing again with nothing new writes nothing.
  ASSERT_TRUE(w.flush_objects().has_value());
  EXPECT_EQ(sink.data.size(), first_flush.size());

  w.set_object(root, PdfObj::dict({{vorn_pdf_writer::to_bytes("Type"), PdfObj::name("Catalog")}}));
  (void)reserved;
  ASSERT_TRUE(w.finish_file(root, std::nullopt).has_value());
  const std::string f(sink.data.begin(), sink.data.end());
  const std::size_t root_at = first_flush.size();
  const std::size_t xref_at = root_at + std::string("1 0 obj\n<</Type /Catalog\n>>\nendobj\n").size();
  char table[256];
  std::snprintf(table, sizeof table,
                "xref\n0 5\n0000000000 65535 f\r\n%010zu 00000 n\r\n0000000000 00000 f\r\n"
                "0000000015 00000 n\r\n0000000032 00000 n\r\ntrailer\n<</Size 5 /Root 1 0 R>>\nstartxref\n%zu\n%%%%EOF\n",
                root_at, xref_at);
  EXPECT_EQ(f, first_flush + "1 0 obj\n<</Type /Catalog\n>>\nendobj\n" + table);
}

TEST(PdfWriterInPieces, TheFirstFailureEndsTheFile) {
  PdfWriter w;
  FailingSink sink(40);
  ASSERT_TRUE(w.begin_file(sink).has_value());
  w.set_object(w.alloc_id(), PdfObj::string(std::string(10, 'a')));
  w.set_object(w.alloc_id(), PdfObj::string(std::string(40, 'b')));
  const auto r = w.flush_objects();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No space left on device");
  // The bodies are let go all the same, and every later call fails alike.
  EXPECT_EQ(body_text(w, 2), "<none>");
  w.set_object(w.alloc_id(), PdfObj::integer(3));
  EXPECT_FALSE(w.flush_objects().has_value());
  const auto end = w.finish_file(1, std::nullopt);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), "No space left on device");
  EXPECT_LE(sink.taken, 40u);
}

// Under a sharing scope, what was added before with the same bytes is
// given back; outside one, every object is its own.
TEST(PdfWriterInPieces, SharedObjectsAreWrittenOnce) {
  PdfWriter w;
  vorn_pdf_writer::PdfDictEntries e;
  vorn_pdf_writer::push_entry(e, "Type", PdfObj::name("XObject"));
  const Bytes data(300, 'z');
  std::uint32_t packed = 0, plain = 0, other = 0, dict = 0;
  {
    const PdfWriter::SharingScope sharing(w);
    packed = w.add_stream(e, data, true);
    EXPECT_EQ(w.add_stream(e, data, true), packed);
    plain = w.add_stream(e, data, false);
    EXPECT_NE(plain, packed);
    vorn_pdf_writer::PdfDictEntries e2;
    vorn_pdf_writer::push_entry(e2, "Type", PdfObj::name("Other"));
    other = w.add_stream(e2, data, true);
    EXPECT_NE(other, packed);
    dict = w.add_object(PdfObj::dict(e));
    {
      const PdfWriter::SharingScope nested(w);
      EXPECT_EQ(w.add_object(PdfObj::dict(e)), dict);
    }
    EXPECT_EQ(w.add_object(PdfObj::dict(e)), dict);
    // A stream whose data begins where the other's entries end is another
    // stream.
    EXPECT_NE(w.add_stream({}, Bytes{'<', '<', '>', '>'}, false), w.add_stream({}, {}, false));
  }
  EXPECT_EQ(w.next_id(), dict + 3);
  EXPECT_NE(w.add_stream(e, data, true), packed);
  EXPECT_NE(w.add_object(PdfObj::dict(e)), dict);
  // Sharing goes on across flushes: a resource of a later page is the
  // object an earlier page's flush wrote.
  MemorySink sink;
  ASSERT_TRUE(w.begin_file(sink).has_value());
  ASSERT_TRUE(w.flush_objects().has_value());
  const PdfWriter::SharingScope sharing(w);
  EXPECT_EQ(w.add_stream(e, data, true), packed);
}

}  // namespace
