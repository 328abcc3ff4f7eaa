// The PDF output device: pages and their sizes, the file name, the
// pending trim box, taking over the file of a replaced device, pages
// written as they come, and whole documents checked byte for byte and
// structurally.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "graphics/display_list.h"
#include "graphics/pdfmark.h"
#include "pdf_writer/memory_pdf.h"
#include "pdf_writer/metadata.h"
#include "pdf_writer/page_override.h"
#include "pdf_writer/pdf_check.h"
#include "pdf_writer/pdf_device.h"

namespace {

using namespace vorn_graphics;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using pdf_test::MemoryPdf;
using vorn_pdf_writer::PdfDevice;

std::string temp_dir(const std::string& tag) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vorn_pdf_" + tag + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

DisplayList red_square() {
  DisplayElement::Fill f;
  f.params.color = DeviceColor::from_rgb(1, 0, 0);
  f.path = PsPath{MoveTo{10, 10}, LineTo{20, 10}, LineTo{20, 20}};
  DisplayList list;
  list.push(std::move(f));
  return list;
}

TEST(PdfDevice, OutputPaths) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"doc-0001.png", "doc.pdf"},       {"output-0001.png", "output.pdf"}, {"a.b-0012.png", "a.b.pdf"},
      {"scan-12.png", "scan-12.pdf"},    {"page-10000.png", "page-10000.pdf"}, {"noext", "noext.pdf"},
      {"dir.x/name", "dir.pdf"},         {"x-12a4.png", "x-12a4.pdf"},     {"-0001.png", ".pdf"},
      {"0001.png", "0001.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn_pdf_writer::pdf_device::output_path_for(c.name), c.path) << c.name;
}

TEST(PdfDevice, PagesAndTheirSize) {
  MemoryPdf pdf(2550, 3300, 300);
  PdfDevice& dev = pdf.device;
  EXPECT_EQ(dev.page_size(), (std::pair<std::uint32_t, std::uint32_t>{2550, 3300}));
  ASSERT_TRUE(dev.replay_and_show(red_square(), "doc-0001.png").has_value());
  ASSERT_TRUE(dev.replay_and_show(DisplayList{}, "other-0002.png").has_value());
  ASSERT_EQ(dev.pages().size(), 2u);
  EXPECT_EQ(*dev.output_path(), "doc.pdf");  // only the first page names the file
  EXPECT_EQ(dev.pages()[0].width_pt, 612);
  EXPECT_EQ(dev.pages()[0].height_pt, 792);
  EXPECT_EQ(dev.pages()[0].pixel_width, 2550u);
  // The first page's content is in the file already.
  EXPECT_NE(dev.pages()[0].contents, 0u);
  EXPECT_EQ(dev.bytes_written(), pdf.file.size());
  EXPECT_NE(pdf.file.find(std::to_string(dev.pages()[0].contents) + " 0 obj\n"), std::string::npos) << pdf.file;

  // The exact page size in points, not the one the rounded pixels give.
  MemoryPdf a4(2480, 3508, 300);
  a4.device.set_page_size_points(595, 842);
  ASSERT_TRUE(a4.device.replay_and_show(DisplayList{}, "a-0001.png").has_value());
  EXPECT_EQ(a4.device.pages()[0].width_pt, 595);
  EXPECT_EQ(a4.device.pages()[0].height_pt, 842);
  MemoryPdf odd(2480, 3508, 300);
  odd.device.set_page_size_points(-595, std::nan(""));
  ASSERT_TRUE(odd.device.replay_and_show(DisplayList{}, "a-0001.png").has_value());
  EXPECT_DOUBLE_EQ(odd.device.pages()[0].width_pt, 2480 * (72.0 / 300));
  EXPECT_DOUBLE_EQ(odd.device.pages()[0].height_pt, 3508 * (72.0 / 300));
}

TEST(PdfDevice, PendingTrimBoxBelongsToTheNextPage) {
  MemoryPdf pdf(612, 792, 72);
  PdfDevice& dev = pdf.device;
  dev.set_trim_box(1, 2, 3, 4);
  dev.set_trim_box(0, 0, 200, 100);
  ASSERT_TRUE(dev.replay_and_show(DisplayList{}, "t-0001.png").has_value());
  ASSERT_TRUE(dev.replay_and_show(DisplayList{}, "t-0002.png").has_value());
  ASSERT_TRUE(dev.pages()[0].trim_box);
  EXPECT_EQ(*dev.pages()[0].trim_box, (std::array<double, 4>{0, 0, 200, 100}));
  EXPECT_FALSE(dev.pages()[1].trim_box);
  EXPECT_FALSE(dev.pending_trim_box());
}

TEST(PdfDevice, TakesOverTheReplacedDevicesPages) {
  std::string file;
  auto old = std::make_unique<PdfDevice>(612, 792, 72);
  old->set_output(std::make_unique<pdf_test::StringSink>(file));
  ASSERT_TRUE(old->replay_and_show(red_square(), "job-0001.png").has_value());
  old->set_trim_box(0, 0, 10, 10);
  PdfDevice next(595, 842, 72);
  next.take_over(*old);
  EXPECT_TRUE(old->pages().empty());
  EXPECT_FALSE(old->pending_trim_box());
  ASSERT_EQ(next.pages().size(), 1u);
  EXPECT_EQ(*next.output_path(), "job.pdf");
  ASSERT_TRUE(next.pending_trim_box());
  ASSERT_TRUE(next.replay_and_show(DisplayList{}, "job-0002.png").has_value());
  ASSERT_EQ(next.pages().size(), 2u);
  EXPECT_EQ(next.pages()[0].width_pt, 612);
  EXPECT_EQ(next.pages()[1].width_pt, 595);
  EXPECT_TRUE(next.pages()[1].trim_box);
  // Both pages end in the one file.
  ASSERT_TRUE(next.finish().has_value());
  const auto check = pdf_check::check_pdf(file);
  ASSERT_EQ(check.error, "");
  EXPECT_EQ(check.file.page_ids.size(), 2u);

  // A device the end of its job finished keeps its pages to itself.
  const std::string dir = temp_dir("takeover");
  PdfDevice done(612, 792, 72);
  ASSERT_TRUE(done.replay_and_show(DisplayList{}, dir + "/a-0001.png").has_value());
  ASSERT_TRUE(done.finish().has_value());
  PdfDevice later(612, 792, 72);
  later.take_over(done);
  EXPECT_TRUE(later.pages().empty());
  EXPECT_FALSE(later.output_path());
  EXPECT_EQ(done.pages().size(), 1u);
  // Nor does a device of another kind give anything.
  vorn_graphics::NullDevice null_dev(1, 1);
  later.take_over(null_dev);
  EXPECT_TRUE(later.pages().empty());
}

// A page of `width` x `height` gray samples and a run of text.
DisplayList image_page(const SharedBytes& samples, std::uint32_t width, std::uint32_t height, std::string text) {
  DisplayElement::Image im;
  im.params.width = width;
  im.params.height = height;
  im.params.color_space.v = ImageColorSpace::DeviceGray{};
  im.params.ctm = {50, 0, 0, 50, 10, 10};
  im.samples = samples;
  DisplayElement::Text t;
  t.params->codes = std::move(text);
  t.params->font_name = "Helvetica";
  t.params->font_dict = 7;
  t.params->font_type = 1;
  t.params->font_size = 12;
  t.params->font_matrix = {12, 0, 0, 12, 0, 0};
  t.params->origin = {20, 80};
  DisplayList list;
  list.push(std::move(im));
  list.push(std::move(t));
  return list;
}

std::size_t count_of(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Each page goes into the file when it is shown, and the device keeps
// nothing of its list; what the end needs is written then: the one font,
// with the codes of every page, and the page dictionaries. An image that
// two pages show is written once.
TEST(PdfDevice, PagesAreWrittenAsTheyCome) {
  MemoryPdf pdf(100, 100, 72);
  PdfDevice& dev = pdf.device;
  std::vector<std::uint8_t> own(64 * 64);
  for (std::size_t i = 0; i < own.size(); ++i) own[i] = static_cast<std::uint8_t>(i * 7);
  auto first = std::make_shared<const std::vector<std::uint8_t>>(own);
  const std::weak_ptr<const std::vector<std::uint8_t>> first_seen = first;
  ASSERT_TRUE(dev.replay_and_show(image_page(first, 64, 64, "a"), "w-0001.png").has_value());
  first.reset();
  EXPECT_TRUE(first_seen.expired()) << "the device holds on to the page's samples";
  const std::size_t after_first = pdf.file.size();
  EXPECT_EQ(dev.bytes_written(), after_first);
  EXPECT_NE(pdf.file.find("/Subtype /Image\n/Width 64\n"), std::string::npos) << pdf.file.substr(0, 400);
  EXPECT_EQ(pdf.file.find("/Type /Font"), std::string::npos);  // the font waits for the end

  // The second page shows other samples, the third those of the second.
  for (auto& v : own) v = static_cast<std::uint8_t>(v ^ 0x5A);
  const auto second = std::make_shared<const std::vector<std::uint8_t>>(own);
  ASSERT_TRUE(dev.replay_and_show(image_page(second, 64, 64, "b"), "w-0002.png").has_value());
  const std::size_t after_second = pdf.file.size();
  EXPECT_GT(after_second, after_first);
  const auto again = std::make_shared<const std::vector<std::uint8_t>>(own);
  ASSERT_TRUE(dev.replay_and_show(image_page(again, 64, 64, "c"), "w-0003.png").has_value());
  EXPECT_GT(pdf.file.size(), after_second);
  EXPECT_EQ(pdf.file.find("%%EOF"), std::string::npos);

  const std::string f = pdf.ended();
  EXPECT_EQ(f.compare(0, after_first, pdf.file, 0, after_first), 0);
  const auto check = pdf_check::check_pdf(f);
  ASSERT_EQ(check.error, "");
  ASSERT_EQ(check.file.page_ids.size(), 3u);
  EXPECT_EQ(count_of(f, "/Subtype /Image\n"), 2u);
  EXPECT_EQ(count_of(f, "/Type /Font\n"), 1u);
  const auto& o = check.file.objects;
  std::vector<std::uint32_t> images, fonts;
  for (const std::uint32_t page : check.file.page_ids) {
    images.push_back(pdf_check::ref_of(o.at(page).body, "Im0"));
    fonts.push_back(pdf_check::ref_of(o.at(page).body, "F0"));
  }
  EXPECT_NE(images[0], images[1]);
  EXPECT_EQ(images[1], images[2]);
  EXPECT_EQ(fonts[0], fonts[1]);
  EXPECT_EQ(fonts[1], fonts[2]);
  // The font is numbered below the first page's content, which names it,
  // and its ToUnicode map holds the codes of all three pages.
  EXPECT_LT(fonts[0], pdf_check::ref_of(o.at(check.file.page_ids[0]).body, "Contents"));
  const std::uint32_t tounicode = pdf_check::ref_of(o.at(fonts[0]).body, "ToUnicode");
  ASSERT_TRUE(o.contains(tounicode));
  for (const char* code : {"<61> <0061>", "<62> <0062>", "<63> <0063>"})
    EXPECT_NE(o.at(tounicode).stream->find(code), std::string::npos) << *o.at(tounicode).stream;
}

// The working directory for a scope, where relative output names land.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

TEST(PdfDevice, NoPageWritesNothing) {
  const std::string dir = temp_dir("nopage");
  // A device never given a page has no name from one: anything it wrote
  // would be named relative to the working directory.
  {
    const InDirectory in(dir);
    PdfDevice dev(612, 792, 72);
    EXPECT_TRUE(dev.finish().has_value());
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  // A device whose page went to the device that replaced it still has its
  // file name, but writes nothing more there (the page went into the file
  // when it was shown); its successor ends the file.
  auto old = std::make_unique<PdfDevice>(612, 792, 72);
  ASSERT_TRUE(old->replay_and_show(DisplayList{}, dir + "/job-0001.png").has_value());
  PdfDevice next(612, 792, 72);
  next.take_over(*old);
  ASSERT_EQ(old->output_path().value_or(""), dir + "/job.pdf");
  const std::string begun = read_all(dir + "/job.pdf");
  EXPECT_EQ(begun.find("%%EOF"), std::string::npos);
  EXPECT_TRUE(old->finish().has_value());
  EXPECT_EQ(read_all(dir + "/job.pdf"), begun);
  ASSERT_TRUE(next.finish().has_value());
  const std::string ended = read_all(dir + "/job.pdf");
  EXPECT_EQ(ended.compare(0, begun.size(), begun), 0);
  EXPECT_EQ(pdf_check::check_pdf(ended).error, "");
}

TEST(PdfDevice, FileErrors) {
  const std::string dir = temp_dir("errors");
  PdfDevice dev(612, 792, 72);
  ASSERT_TRUE(dev.replay_and_show(DisplayList{}, dir + "/missing/doc-0001.png").has_value());
  const auto r = dev.finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "create " + dir + "/missing/doc.pdf: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));

  // An existing file is replaced; a second finish leaves the file as it is.
  PdfDevice again(612, 792, 72);
  again.set_clock([] { return std::int64_t{0}; });
  { std::ofstream(dir + "/doc.pdf") << std::string(100000, 'x'); }
  ASSERT_TRUE(again.replay_and_show(DisplayList{}, dir + "/doc-0001.png").has_value());
  ASSERT_TRUE(again.finish().has_value());
  const std::string first = read_all(dir + "/doc.pdf");
  EXPECT_TRUE(pdf_check::check_pdf(first).error.empty());
  ASSERT_TRUE(again.finish().has_value());
  EXPECT_EQ(read_all(dir + "/doc.pdf"), first);
}

// A one-page job that paints nothing, without pdfmarks, byte for byte: the
// page's content stream goes out when the page is shown, everything else
// at the end.
TEST(PdfDevice, GoldenEmptyPage) {
  MemoryPdf pdf(612, 792, 72);
  PdfDevice& dev = pdf.device;
  dev.set_clock([] { return std::int64_t{1700000000}; });
  ASSERT_TRUE(dev.replay_and_show(DisplayList{}, "out/report-0001.png").has_value());
  const std::string f = pdf.ended();
  // The content stream shrinks a little under deflate; its bytes come from
  // the same coder, everything else is fixed text.
  const std::string content = "1 0 0 -1 0 792 cm\n0 0 612 792 re W n\n";
  const vorn_pdf_writer::Bytes packed = vorn_pdf_writer::deflate_stream(vorn_pdf_writer::Bytes(content.begin(), content.end()));
  ASSERT_LT(packed.size(), content.size());
  const std::string stream = "4 0 obj\n<</Length " + std::to_string(packed.size()) +
                             "\n/Filter /FlateDecode\n>>\nstream\n" + std::string(packed.begin(), packed.end()) +
                             "\nendstream\nendobj\n";
  // The objects written at the end follow the content stream.
  const std::size_t s = stream.size();
  const std::size_t xref_at = 15 + s + 206 + 87;
  std::string offsets;
  for (const std::size_t at : {15 + s, 63 + s, 119 + s, std::size_t{15}, 221 + s}) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", at);
    offsets += entry;
  }
  const std::string expect =
      std::string("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") + stream +
      "1 0 obj\n<</Type /Catalog\n/Pages 2 0 R\n>>\nendobj\n"
      "2 0 obj\n<</Type /Pages\n/Kids [3 0 R]\n/Count 1\n>>\nendobj\n"
      "3 0 obj\n<</Type /Page\n/Parent 2 0 R\n/MediaBox [0 0 612 792]\n/Contents 4 0 R\n/Resources <<>>\n>>\nendobj\n"
      "5 0 obj\n<</Producer (vorn)\n/Title (report)\n/CreationDate (D:20231114221320Z)\n>>\nendobj\n"
      "xref\n0 6\n0000000000 65535 f\r\n" +
      offsets + "trailer\n<</Size 6 /Root 1 0 R /Info 5 0 R>>\nstartxref\n" + std::to_string(xref_at) +
      "\n%%EOF\n";
  EXPECT_EQ(f, expect);
  EXPECT_EQ(pdf_check::check_pdf(f).error, "");
}

// Each page takes its number when it is shown, then its objects follow.
TEST(PdfDevice, TwoPagesObjectOrder) {
  MemoryPdf pdf(2550, 3300, 300);
  PdfDevice& dev = pdf.device;
  dev.set_trim_box(0, 0, 200, 100.5);
  ASSERT_TRUE(dev.replay_and_show(red_square(), "two-0001.png").has_value());
  ASSERT_TRUE(dev.replay_and_show(red_square(), "two-0002.png").has_value());
  const auto check = pdf_check::check_pdf(pdf.ended());
  ASSERT_EQ(check.error, "");
  EXPECT_EQ(check.file.root, 1u);
  EXPECT_EQ(check.file.info, 7u);
  const auto& objs = check.file.objects;
  EXPECT_EQ(check.file.page_ids, (std::vector<std::uint32_t>{3, 5}));
  EXPECT_EQ(pdf_check::ref_of(objs.at(3).body, "Contents"), 4u);
  EXPECT_EQ(pdf_check::ref_of(objs.at(5).body, "Contents"), 6u);
  EXPECT_EQ(pdf_check::entry_text(objs.at(3).body, "MediaBox"), "[0 0 612 792]");
  EXPECT_EQ(pdf_check::entry_text(objs.at(3).body, "TrimBox"), "[0 0 200 100.5]");
  EXPECT_EQ(pdf_check::entry_text(objs.at(5).body, "TrimBox"), "");
  EXPECT_EQ(*objs.at(4).stream,
            "0.24 0 0 -0.24 0 792 cm\n0 0 2550 3300 re W n\n1 0 0 rg\n10 10 m\n20 10 l\n20 20 l\nf\n");
  EXPECT_EQ(check.file.size, 8u);
}

vorn_graphics::PageOverrideRecord page_record(std::int32_t page, bool all) {
  vorn_graphics::PageOverrideRecord r;
  r.page = page;
  r.all_pages = all;
  return r;
}

TEST(PdfDevice, PageSettingsFromTheMarks) {
  vorn_graphics::PdfMarkBuffer marks;
  auto pages = page_record(0, true);
  pages.crop_box = vorn_graphics::Quad{0, 0, 300, 400};
  pages.rotate = 90;
  auto second = page_record(2, false);
  second.rotate = 180;
  second.trim_box = vorn_graphics::Quad{1, 1, 2, 2};
  auto odd = page_record(3, false);
  odd.rotate = 45;
  auto beyond = page_record(4, false);
  beyond.art_box = vorn_graphics::Quad{5, 5, 6, 6};
  auto before = page_record(0, false);
  before.bleed_box = vorn_graphics::Quad{5, 5, 6, 6};
  // The PAGE record comes first: it wins over PAGES all the same.
  for (const auto& r : {second, pages, odd, beyond, before}) marks.push(r);

  MemoryPdf pdf(612, 792, 72);
  PdfDevice& dev = pdf.device;
  dev.set_trim_box(0, 0, 9, 9);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(dev.replay_and_show(DisplayList{}, "p-0001.png").has_value());
  dev.set_trim_box(0, 0, 9, 9);
  const auto check = pdf_check::check_pdf(pdf.ended(&marks));
  ASSERT_EQ(check.error, "");
  const auto& o = check.file.objects;
  const auto& ids = check.file.page_ids;
  ASSERT_EQ(ids.size(), 3u);
  const std::string p1 = o.at(ids[0]).body, p2 = o.at(ids[1]).body, p3 = o.at(ids[2]).body;
  EXPECT_EQ(pdf_check::entry_text(p1, "CropBox"), "[0 0 300 400]");
  EXPECT_EQ(pdf_check::entry_text(p1, "Rotate"), "90");
  EXPECT_EQ(pdf_check::entry_text(p1, "TrimBox"), "[0 0 9 9]");
  EXPECT_EQ(pdf_check::entry_text(p2, "CropBox"), "[0 0 300 400]");
  EXPECT_EQ(pdf_check::entry_text(p2, "Rotate"), "180");
  EXPECT_EQ(pdf_check::entry_text(p2, "TrimBox"), "[1 1 2 2]");
  EXPECT_EQ(pdf_check::entry_text(p3, "Rotate"), "");  // 45 is no rotation a page takes
  for (const auto& p : {p1, p2, p3}) {
    EXPECT_EQ(pdf_check::entry_text(p, "ArtBox"), "");
    EXPECT_EQ(pdf_check::entry_text(p, "BleedBox"), "");
  }
  // Key order of a page with every box.
  EXPECT_LT(p2.find("/Resources"), p2.find("/CropBox"));
  EXPECT_LT(p2.find("/CropBox"), p2.find("/TrimBox"));
  EXPECT_LT(p2.find("/TrimBox"), p2.find("/Rotate"));

  const auto rotations = vorn_pdf_writer::pdf_device::page_overrides(marks.records, 3);
  EXPECT_EQ(rotations[2].rotate, 45);
}

TEST(PdfDevice, DocumentInformationPreferencesAndMetadata) {
  vorn_graphics::PdfMarkBuffer marks;
  vorn_graphics::DocInfoRecord a;
  a.title = "First";
  a.author = "A(uthor)";
  a.producer = "Maker";
  vorn_graphics::DocInfoRecord b;
  b.title = "Second\rline";
  b.creation_date = vorn_graphics::DocDate{"D:20200101"};
  b.mod_date = vorn_graphics::DocDate{"D:20210101"};
  b.trapped = vorn_graphics::Trapped::False;
  marks.push(a);
  marks.push(b);
  vorn_graphics::ViewerPrefsRecord v1;
  v1.hide_toolbar = false;
  v1.direction = "r2l";
  v1.page_mode = "UseAttachments";
  vorn_graphics::ViewerPrefsRecord v2;
  v2.direction = "R2L";
  v2.non_full_screen_page_mode = "UseAttachments";
  v2.page_layout = "TwoPageLeft";
  marks.push(v1);
  marks.push(v2);
  marks.push(vorn_graphics::MetadataRecord{{'o', 'l', 'd'}});
  marks.push(vorn_graphics::MetadataRecord{{'<', 'x', '/', '>'}});

  MemoryPdf pdf(612, 792, 72);
  ASSERT_TRUE(pdf.device.replay_and_show(DisplayList{}, "m-0001.png").has_value());
  const auto check = pdf_check::check_pdf(pdf.ended(&marks));
  ASSERT_EQ(check.error, "");
  const auto& o = check.file.objects;
  ASSERT_TRUE(check.file.info);
  EXPECT_EQ(o.at(*check.file.info).body,
            "<</Producer (Maker)\n/Title (Second\\rline)\n/Author (A\\(uthor\\))\n/CreationDate (D:20200101)\n"
            "/ModDate (D:20210101)\n/Trapped /False\n>>");
  EXPECT_EQ(o.at(1).body,
            "<</Type /Catalog\n/Pages 2 0 R\n/ViewerPreferences 5 0 R\n/PageLayout /TwoPageLeft\n"
            "/PageMode /UseAttachments\n/Metadata 6 0 R\n>>");
  EXPECT_EQ(o.at(5).body, "<</HideToolbar false\n/Direction /R2L\n>>");
  EXPECT_EQ(o.at(6).body, "<</Type /Metadata\n/Subtype /XML\n/Length 4\n>>\nstream\n<x/>\nendstream");
  EXPECT_EQ(check.file.info, 7u);

  // Only a PageMode: no preferences object; an unknown name is dropped.
  vorn_graphics::PdfMarkBuffer marks2;
  vorn_graphics::ViewerPrefsRecord only_mode;
  only_mode.page_mode = "UseOutlines";
  only_mode.page_layout = "Spread";
  marks2.push(only_mode);
  MemoryPdf pdf2(612, 792, 72);
  ASSERT_TRUE(pdf2.device.replay_and_show(DisplayList{}, "m-0001.png").has_value());
  const auto check2 = pdf_check::check_pdf(pdf2.ended(&marks2));
  ASSERT_EQ(check2.error, "");
  EXPECT_EQ(check2.file.objects.at(1).body, "<</Type /Catalog\n/Pages 2 0 R\n/PageMode /UseOutlines\n>>");
  EXPECT_EQ(check2.file.info, 5u);
}

TEST(PdfDevice, CreationDateFromTheClock) {
  const struct {
    std::int64_t seconds;
    const char* date;
  } cases[] = {
      {1700000000, "D:20231114221320Z"}, {0, "D:19700101000000Z"},   {-5, "D:19700101000000Z"},
      {951782400, "D:20000229000000Z"},  {4102444799, "D:20991231235959Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn_pdf_writer::metadata::pdf_date_utc(c.seconds), c.date);
}

}  // namespace
