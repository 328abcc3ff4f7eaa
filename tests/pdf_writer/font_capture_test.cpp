// What the pdf device freezes of the fonts a program shows, read back from
// its store of captures: a dictionary made from another (scalefont,
// makefont) shares the other's capture while what it froze holds, and the
// parts of a font frozen again after a collection are those frozen first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "cli/startup_harness.h"
#include "core/context.h"
#include "graphics/captured_font.h"
#include "pdf_writer/pdf_device.h"

namespace {
namespace capture_reading {

using vorn_graphics::CapturedFont;
using vorn_graphics::FontCaptures;
using vorn_graphics::FrozenDict;

// An interpreter whose device is the pdf device; nothing is written, as no
// page is shown.
struct Capturing {
  vorn_test::StartedPs ps;
  FontCaptures* captures = nullptr;

  Capturing() {
    auto device = std::make_unique<vorn_pdf_writer::PdfDevice>(612, 792, 72);
    ps.ctx().device = std::move(device);
    captures = &vorn_graphics::font_capture_holder_of(ps.ctx().device.get())->font_captures();
  }
  void run(std::string_view text) {
    const vorn_core::Status status = ps.run(text);
    const std::string out = ps.take_output();
    EXPECT_EQ(status, vorn_core::kStatusOk) << text << out;
  }
  // The capture made last (ids grow with every capture).
  const CapturedFont& last() const {
    const CapturedFont* found = nullptr;
    for (const auto& [id, c] : captures->by_id)
      if (!found || id > found->id) found = c.get();
    EXPECT_NE(found, nullptr);
    return *found;
  }
};

std::string glyph_at(const FrozenDict& font, std::size_t code) {
  const auto* encoding = font.array("Encoding");
  return encoding && code < encoding->size() ? std::string((*encoding)[code].text()) : std::string();
}

// Times-Roman under the name /G with an Encoding array of its own.
constexpr std::string_view kOwnEncoding =
    "/F /Times-Roman findfont def\n"
    "/G F dup length dict copy dup /Encoding F /Encoding get dup length array copy put /G exch definefont def\n";

}  // namespace capture_reading
}  // namespace

// Each scaled copy is a capture of its own (its own id) of what the
// original froze; a copy made after a part of the font was written (its
// Encoding array written in place) freezes what the font holds then.
TEST(FontCaptures, CopiesShareTheirOriginalsCaptureWhileItHolds) {
  using namespace capture_reading;
  Capturing c;
  c.run(kOwnEncoding);
  c.run("G 10 scalefont setfont 72 700 moveto (a) show");
  const CapturedFont first = c.last();
  c.run("G 12 scalefont setfont (a) show");
  const CapturedFont copy = c.last();
  c.run("G [8 0 2 8 0 0] makefont setfont (a) show");
  const CapturedFont made = c.last();
  EXPECT_NE(copy.id, first.id);
  EXPECT_NE(made.id, copy.id);
  EXPECT_EQ(copy.dict, first.dict);
  EXPECT_EQ(made.dict, first.dict);
  EXPECT_EQ(copy.program_digest, first.program_digest);
  ASSERT_TRUE(first.program_digest.has_value());
  EXPECT_EQ(glyph_at(*first.dict, 97), "a");

  c.run("G /Encoding get 97 /b put G 14 scalefont setfont (a) show");
  const CapturedFont written = c.last();
  EXPECT_NE(written.dict, first.dict);
  EXPECT_EQ(glyph_at(*written.dict, 97), "b");
  // The program did not change.
  EXPECT_EQ(written.program_digest, first.program_digest);
  EXPECT_EQ(written.dict->dict("CharStrings"), first.dict->dict("CharStrings"));
}

// A font frozen again after a collection emptied the tables by place (here
// a copy of it re-encoded) is made of the parts frozen before, so that its
// program compares by pointers.
TEST(FontCaptures, PartsFrozenAfterACollectionAreThoseFrozenBefore) {
  using namespace capture_reading;
  Capturing c;
  c.run(kOwnEncoding);
  c.run("G 10 scalefont setfont 72 700 moveto (a) show");
  const CapturedFont first = c.last();
  const std::uint64_t collections = c.ps.ctx().gc_runs();
  c.run("1 vmreclaim");
  ASSERT_GT(c.ps.ctx().gc_runs(), collections);
  c.run("/H G dup length dict copy dup /Encoding G /Encoding get dup length array copy dup 97 /c put put\n"
        "/H exch definefont 10 scalefont setfont (a) show");
  const CapturedFont after = c.last();
  EXPECT_NE(after.dict, first.dict);
  EXPECT_EQ(glyph_at(*after.dict, 97), "c");
  EXPECT_EQ(after.dict->dict("CharStrings"), first.dict->dict("CharStrings"));
  EXPECT_EQ(after.dict->dict("Private"), first.dict->dict("Private"));
  EXPECT_EQ(after.program_digest, first.program_digest);
}

// A font whose own string (a program's data) was made again where a restore
// freed the first: a copy of the second font is not taken for a copy of the
// first, whose capture held the other bytes.
TEST(FontCaptures, AStringMadeAgainInAFreedPlaceIsItsOwn) {
  using namespace capture_reading;
  Capturing c;
  c.run(kOwnEncoding);
  const auto data_of = [&](std::string_view bytes) {
    return "/K G dup length 1 add dict copy dup /FontFile (" + std::string(bytes) + ") put def\n";
  };
  c.run("/S save def\n" + data_of("first") + "K 10 scalefont setfont 72 700 moveto (a) show\n");
  const CapturedFont first = c.last();
  c.run("S restore\n" + data_of("again") + "K 10 scalefont setfont 72 680 moveto (a) show\n");
  const CapturedFont again = c.last();
  const auto* data = again.dict->get("FontFile");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), "again");
  EXPECT_EQ(first.dict->get("FontFile")->text(), "first");
}
