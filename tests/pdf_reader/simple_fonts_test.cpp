// Simple PDF fonts: the installed-font lookup with collection members cut
// out, substitution of fonts that are not embedded, and embedded Type 1,
// CFF and TrueType programs with the sfnt helpers.
//
// The process-wide font index of this program walks one folder made here:
// the system's OpenType edition of NimbusSans-Regular (the package that
// also gives the built-in Type 1 programs installs both under one name),
// DejaVuSans, and a collection of three MyFont members built by the test.
// Tests that need other installed fonts hand in an index of their own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fonts/builtin_fonts.h"
#include "fonts/cff_data.h"
#include "fonts/cff_test_builder.h"
#include "fonts/encodings.h"
#include "fonts/font_probe.h"
#include "fonts/system_fonts.h"
#include "fonts/test_font_index.h"
#include "fonts/truetype.h"
#include "fonts/truetype_test_fonts.h"
#include "fonts/type1_test_util.h"
#include "pdf_reader/content/cjk_fallback.h"
#include "pdf_reader/content/font.h"
#include "pdf_reader/content/glyphs.h"
#include "pdf_reader/content/installed_fonts.h"
#include "pdf_reader/content/simple_fonts.h"
#include "pdf_reader/content/substitute.h"
#include "pdf_reader/test_doc.h"
#include "pdf_reader/zlib_test_data.h"

namespace {

namespace fs = std::filesystem;
using namespace vorn_pdf_reader;
using namespace vorn_pdf_reader::font;
using vorn_fonts::SystemFontCache;
using vorn_fonts_test::ByteVec;
namespace ft = vorn_fonts_test;

// ---------------------------------------------------------------------------
// Fixtures

// A font of one head table, named by a Windows name record: small, but a
// member whose bytes can be told apart by its unitsPerEm.
ByteVec named_font(const std::u16string& ps_name, unsigned units_per_em) {
  // The four numbers of the name record are platform 3 (Windows), encoding 1 (Unicode BMP), name
  // ID 6 (the PostScript name) and the text in UTF-16. The name is what ps_name() reads back, so a
  // test can ask a cut font which member it is.
  return ft::build_sfnt({{"head", ft::head_table(units_per_em, false)},
                         {"name", ft::name_table({{3, 1, 6, ft::utf16(ps_name)}})}});
}

// The order matters: MyFont-Bold comes first, and the first member is what the readers give for a
// name the collection lacks. There is no regular member on purpose, since one test needs a plain
// MyFont to find nothing.
ByteVec my_font_collection() {
  return ft::build_collection(
      {named_font(u"MyFont-Bold", 1001), named_font(u"MyFont-Italic", 1002), named_font(u"MyFont-BoldItalic", 1003)});
}

// Parent folders are made on demand, so the scratch folder needs no setup. Binary mode keeps font
// bytes from being changed by newline translation on Windows.
void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// It must stay above kFonts: objects at namespace scope in one source file are initialized from
// top to bottom, and the callback given to kFonts reads this path.
const fs::path kUrwOtf = fs::path(VORN_TEST_URW_OTF_DIR) / "NimbusSans-Regular.otf";

// Set up during static initialization, so the folder is in place before a test body here runs.
// Tests that call a lookup without an index argument depend on exactly these three files; adding a
// font here can change which names they find.
vorn_test::FontIndexFolder* const kFonts = vorn_test::use_font_index_folder([](const fs::path& folder) {
  fs::copy_file(kUrwOtf, folder / "NimbusSans-Regular.otf");
  fs::copy_file(VORN_TEST_DEJAVU_SANS, folder / "DejaVuSans.ttf");
  write_file(folder / "myfont.ttc", my_font_collection());
});

// A file under the run's folder, outside the indexed font folder.
fs::path scratch_file(const std::string& name, std::span<const std::uint8_t> bytes) {
  // Being outside the indexed folder, these files are reached only by path or through an index a
  // test builds itself. Writing a name twice replaces the file, so the tests use different names,
  // and "missing.ttf" must stay unwritten because two tests expect it to be absent.
  const fs::path p = kFonts->root() / "scratch" / name;
  write_file(p, bytes);
  return p;
}

std::optional<std::string> ps_name(std::span<const std::uint8_t> sfnt) {
  return vorn_fonts::system_fonts::extract_ps_name_from_name_table(sfnt);
}

// Uses EXPECT because gtest's ASSERT macros return without a value and work only in void
// functions. An unknown name therefore records a failure and goes on with an empty span.
// InstalledType1Programs takes begin() and end() from two separate calls, which needs both to
// refer to the same storage.
std::span<const std::uint8_t> builtin(std::string_view name) {
  const auto p = vorn_fonts::builtin_fonts::find_program(name);
  EXPECT_TRUE(p.has_value()) << name;
  return p.value_or(std::span<const std::uint8_t>{});
}

// Copies by iterator range, not as a C string, so zero bytes inside a binary font program survive
// into the test document's stream.
std::string as_text(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// Returns a copy of the dictionary because the parsed object that owns it is gone when the
// function ends. Text that is not a dictionary records a failure and gives an empty one.
PdfDict dict_of(std::string_view text) {
  const PdfObj o = vorn_test::TestDoc::parse(text);
  EXPECT_TRUE(o.as_dict() != nullptr) << text;
  return o.as_dict() ? *o.as_dict() : PdfDict{};
}

// The table marks unused codes with ".notdef", while a SimpleEncoding leaves them without a value.
// The two are not the same to the code under test, so an explicit ".notdef" has to be put in by
// hand, as Type1CWidthsFromTheCharstrings does.
SimpleEncoding names_of(const std::array<std::string_view, 256>& table) {
  SimpleEncoding names;
  for (std::size_t c = 0; c < 256; ++c)
    if (table[c] != ".notdef") names[c] = std::string(table[c]);
  return names;
}

const SimpleEncoding kWinAnsi = names_of(vorn_fonts::encoding::WINANSI_ENCODING);
// All zeros, standing for a font without widths of its own. Where substitute_font gets it, the
// flag that follows is false and the advances are taken from the chosen program.
const SimpleWidths kNoWidths{};

// The program split where its binary part begins, as PFB segments.
ByteVec pfb_of(std::span<const std::uint8_t> program) {
  return type1_test::pfb_form(type1_test::Bytes(program.begin(), program.end()));
}

// ---------------------------------------------------------------------------
// Installed font lookup

TEST(InstalledFonts, AliasTableServesANameTheIndexLacks) {
  // The index holds only LiberationSans-Bold, so the request can succeed only if the "ABCDEF+"
  // subset prefix is dropped and "Arial,Bold" is then mapped to that name.
  const ByteVec program = named_font(u"LiberationSans-Bold", 2048);
  const SystemFontCache index(SystemFontCache::Fonts{{"LiberationSans-Bold", scratch_file("lsb.ttf", program)}});
  const auto got = load_system_truetype_font("ABCDEF+Arial,Bold", index);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, program);

  // The message quotes the name with the subset prefix removed but with its style part kept.
  const auto none = load_system_truetype_font("ABCDEF+Nothing,Bold", index);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "font 'Nothing,Bold' not found on system");
}

TEST(InstalledFonts, FamilyAndStyleMatchCutsTheCollectionMember) {
  // The process-wide index: every member of myfont.ttc under its own name.
  const struct {
    // The name as a PDF would give it, with the style after a comma or a hyphen. "Oblique" has to
    // match the Italic member, and plain "Bold" must not settle for BoldItalic, which also
    // contains the word.
    std::string_view pdf_name;
    std::string member;
  } cases[] = {
      {"MyFont,BoldItalic", "MyFont-BoldItalic"},
      {"MyFont,Bold", "MyFont-Bold"},
      {"MyFont-Oblique", "MyFont-Italic"},
  };
  for (const auto& c : cases) {
    const auto got = load_system_truetype_font(c.pdf_name);
    ASSERT_TRUE(got.has_value()) << c.pdf_name << ": " << got.error().message();
    // All three members come from one file, so a successful load alone proves little. The name
    // inside the returned font shows that the right member was cut out.
    EXPECT_EQ(ps_name(*got), c.member) << c.pdf_name;
  }
  // No regular member: a plain MyFont finds nothing.
  EXPECT_FALSE(load_system_truetype_font("MyFont").has_value());
}

TEST(InstalledFonts, CollectionMemberIsAStandaloneFont) {
  const ByteVec ttc = my_font_collection();
  // Built from the same arguments as the collection's second member, so it is the expected result
  // down to the last byte.
  const ByteVec second = named_font(u"MyFont-Italic", 1002);
  const fs::path path = scratch_file("three.ttc", ttc);

  const auto got = read_font_file(path, "MyFont-Italic");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Built with aligned tables in record order, the member comes out as it
  // was before it went into the collection.
  EXPECT_EQ(*got, second);
  for (const char* tag : {"head", "name"}) {
    // Offsets in the cut font count from its own start. The sfnt format wants each table on a
    // 4-byte boundary, so the cutter has to keep the alignment when it moves tables.
    const auto t = vorn_fonts::truetype::find_table(*got, tag);
    ASSERT_TRUE(t.has_value()) << tag;
    EXPECT_EQ(t->offset % 4, 0u) << tag;
  }

  // A name that no member carries is not an error: the first member, MyFont-Bold, is returned.
  const auto first = read_font_file(path, "NotInThere");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(ps_name(*first), "MyFont-Bold");

  // Other files come back byte for byte.
  const ByteVec plain = named_font(u"Plain", 1000);
  EXPECT_EQ(read_font_file(scratch_file("plain.ttf", plain), "Plain"), plain);
  // One PFB segment: the 0x80 marker, type 1 (text), the length 4 in little-endian order, then
  // "%!PS". Reading the file leaves the segment header in place; joining segments is the work of
  // join_pfb_segments.
  const ByteVec pfb = {0x80, 0x01, 4, 0, 0, 0, '%', '!', 'P', 'S'};
  EXPECT_EQ(read_font_file(scratch_file("x.pfb", pfb), "X"), pfb);

  EXPECT_FALSE(read_font_file(kFonts->root() / "scratch" / "missing.ttf", "X").has_value());
}

// A file mapped into memory reads as the file read whole: a collection's
// member, seen through its own directory laid over the collection's
// header, has the tables the member cut out of it has; other files are
// their bytes.
TEST(InstalledFonts, MappedFilesReadAsTheFilesReadWhole) {
  const fs::path path = scratch_file("mapped.ttc", my_font_collection());
  // The last name is in no member, so both readers have to fall back to the same one.
  for (const char* wanted : {"MyFont-Bold", "MyFont-Italic", "MyFont-BoldItalic", "NotInThere"}) {
    const auto cut = read_font_file(path, wanted);
    const auto mapped = map_font_file(path, wanted);
    ASSERT_TRUE(cut.has_value() && mapped.has_value()) << wanted;
    // The view borrows its bytes through mapped, so it is used only inside this loop pass, while
    // mapped is alive.
    const std::span<const std::uint8_t> view = (*mapped)->bytes();
    EXPECT_EQ(ps_name(view), ps_name(*cut)) << wanted;
    // The 16-bit value at offset 4 of an sfnt is its table count, so the view must list as many
    // tables as the cut font.
    EXPECT_EQ(vorn_fonts::truetype::detail::read_u16(view, 4), vorn_fonts::truetype::detail::read_u16(*cut, 4)) << wanted;
    // The members have only head and name. The other four tags check that both readers also agree
    // on a table being absent.
    for (const char* tag : {"head", "name", "cmap", "hmtx", "glyf", "loca"}) {
      const auto a = vorn_fonts::truetype::find_table(*cut, tag);
      const auto b = vorn_fonts::truetype::find_table(view, tag);
      ASSERT_EQ(a.has_value(), b.has_value()) << wanted << " " << tag;
      if (!a) continue;
      ASSERT_EQ(a->length, b->length) << wanted << " " << tag;
      // Offsets may differ, because the view still reads from the whole collection, so the
      // contents are compared instead. This form of std::equal takes no end for the second range
      // and relies on the equal lengths asserted just before.
      EXPECT_TRUE(std::equal(cut->begin() + a->offset, cut->begin() + a->offset + a->length, view.begin() + b->offset))
          << wanted << " " << tag;
    }
  }
  const ByteVec plain = named_font(u"Plain", 1000);
  const auto mapped = map_font_file(scratch_file("mapped.ttf", plain), "Plain");
  ASSERT_TRUE(mapped.has_value());
  EXPECT_TRUE(std::ranges::equal((*mapped)->bytes(), plain));
  EXPECT_FALSE(map_font_file(kFonts->root() / "scratch" / "missing.ttf", "X").has_value());
  // An empty file gives an error, not a view of zero bytes.
  EXPECT_FALSE(map_font_file(scratch_file("empty.ttf", {}), "X").has_value());
}

// Both index entries lead to the same path, so the path cannot tell the members apart. The
// collection "GB1" has to choose the SC font, "-Bold" in the font name the weight, and the reader
// has to cut by the chosen name. The JP member comes first, so a mere fall back to the first
// member would be noticed.
TEST(InstalledFonts, CjkFallbackReadsCollectionMembers) {
  // Regions of one collection, as the CJK packages install them.
  const fs::path path = scratch_file(
      "cjk.ttc", ft::build_collection({named_font(u"NotoSansCJKjp-Regular", 1000), named_font(u"NotoSansCJKsc-Bold", 1001)}));
  const SystemFontCache index(
      SystemFontCache::Fonts{{"NotoSansCJKjp-Regular", path}, {"NotoSansCJKsc-Bold", path}});
  const ByteVec gb1 = ft::bytes_of("GB1");
  const auto got = load_cjk_fallback_font(gb1, "SimSun-Bold", index, installed_font_reader());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(ps_name(*got), "NotoSansCJKsc-Bold");
}

TEST(InstalledFonts, DamagedCollections) {
  // 14 bytes in all: the 12-byte collection header and only half of the first 4-byte member
  // offset.
  const ByteVec short_ttc = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(read_font_file(scratch_file("short.ttc", short_ttc), "X").error().message(), "TTC font file too short");
  EXPECT_FALSE(extract_collection_member(short_ttc, "X").has_value());

  // A complete header with version 1.0 and one member, whose offset lies far past the end of this
  // 16-byte file.
  ByteVec no_member = ft::bytes_of("ttcf");
  ft::put32(no_member, 0x00010000);
  ft::put32(no_member, 1);
  ft::put32(no_member, 0x7FFFFFF0);
  const auto outside = extract_collection_member(no_member, "X");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message(), "TTC font offset out of range");

  // Byte 8 starts the member count. With a count of 0 there is no first member to fall back to,
  // and the answer is the same range error as for a bad offset.
  ByteVec empty = no_member;
  ft::set32(empty, 8, 0);
  EXPECT_EQ(extract_collection_member(empty, "X").error().message(), "TTC font offset out of range");
}

TEST(InstalledFonts, CutCollectionWritesWhatItCopied) {
  // One member whose last table runs past the end of the file.
  const ByteVec head = ft::head_table(1000, false);
  // The glyf table is the last thing in the file, so dropping 30 bytes from the end leaves 10 of
  // its 40. The member's directory still claims 40.
  ByteVec ttc = ft::build_collection({ft::build_sfnt({{"head", head}, {"glyf", ByteVec(40, 7)}})});
  ttc.resize(ttc.size() - 30);
  const auto cut = extract_collection_member(ttc, "X");
  ASSERT_TRUE(cut.has_value());
  const auto glyf = vorn_fonts::truetype::find_table(*cut, "glyf");
  ASSERT_TRUE(glyf.has_value());
  // The new directory states the 10 bytes that were copied, not the 40 that were claimed.
  EXPECT_EQ(glyf->length, 10u);
  // 12 bytes of header, two 16-byte records, and the 54-byte head table padded to 56, which puts
  // glyf at 100.
  EXPECT_EQ(glyf->offset, 12u + 32u + 56u);
  // The 10 bytes of glyf are padded to 12, so the file ends at 112 on a 4-byte boundary.
  EXPECT_EQ(cut->size(), glyf->offset + 12u);
  EXPECT_EQ(ByteVec(cut->begin() + glyf->offset, cut->begin() + glyf->offset + 10), ByteVec(10, 7));

  // A directory that claims more records than the file holds: only those
  // inside are written, and the count says so.
  ByteVec member = ft::build_sfnt({{"head", head}});
  // Offset 4 is the table count: the directory now claims 3 records, though one was built.
  ft::set16(member, 4, 3);
  ByteVec lying = ft::build_collection({member});
  // The offset moves of the builder only reach the first record.
  lying.resize(12 + 4 + 12 + 16 + 4);
  // The file is now 48 bytes: 12 of collection header, 4 of member offset, 12 of sfnt header, 16
  // for one record and 4 of head. A second record would start at 44 and need 16 bytes, so it does
  // not fit and is left out.
  const auto fewer = extract_collection_member(lying, "X");
  ASSERT_TRUE(fewer.has_value());
  EXPECT_EQ(vorn_fonts::truetype::detail::read_u16(*fewer, 4), 1u);
  // The head table's first 4 bytes are all the file has of it.
  EXPECT_EQ(fewer->size(), 12u + 16u + 4u);
}

// ---------------------------------------------------------------------------
// Substitution

TEST(Substitution, NameChoices) {
  // Each row shows one rule. The subset prefix is ignored, "Demi" counts as bold, and spaces work
  // like the comma or hyphen before a style. A name that matches nothing comes back as it is, like
  // "Georgia", and in a name with stars the last part goes: "Foo*Bar*1" becomes "Foo*Bar".
  const struct {
    std::string_view pdf_name;
    std::string_view substitute;
  } cases[] = {
      {"Helvetica", "NimbusSans-Regular"},
      {"TimesNewRoman,Bold", "NimbusRoman-Bold"},
      {"ABCDEF+Arial,Bold", "NimbusSans-Bold"},
      {"Verdana-Italic", "NimbusSans-Italic"},
      {"LucidaSans-Demi", "NimbusSans-Bold"},
      {"Times New Roman Bold", "NimbusRoman-Bold"},
      {"MS-SansSerif", "NimbusRoman-Regular"},
      {"CourierStd-Oblique", "NimbusMonoPS-Italic"},
      {"Georgia", "Georgia"},
      {"Foo*Bar*1", "Foo*Bar"},
  };
  for (const auto& c : cases) EXPECT_EQ(substitute_font_name(c.pdf_name), c.substitute) << c.pdf_name;

  // The test is on the exact spelling: the comma form "Times,Bold" counts, lower-case "helvetica"
  // does not. Arial is no alias either, although it gets a Nimbus substitute. WidthRatioStretch
  // depends on this difference.
  const std::pair<std::string_view, bool> standard[] = {
      {"Times,Bold", true}, {"Helvetica", true},  {"ZapfDingbats", true},
      {"Arial", false},     {"Times New Roman", false}, {"helvetica", false},
  };
  for (const auto& [name, want] : standard) EXPECT_EQ(is_standard_14_alias(name), want) << name;
}

std::string substitute_program_name(std::string_view pdf_name, const SubstituteStyle& style) {
  const SystemFontCache none;
  const auto font = substitute_font(pdf_name, kWinAnsi, kNoWidths, false, nullptr, style, 0, 255, none);
  if (!font) return "<none>";
  return std::get<Type1PdfFont>(font->value).program.font_name;
}

TEST(Substitution, ProgramsChosenByNameAndFlags) {
  // Flags are the PDF descriptor bits: 1 fixed pitch, 2 serif, 4 symbolic, 32 nonsymbolic, 64
  // italic, and 1 << 18 force bold. So 34 is a serif font, 98 an italic serif font, and 96 an
  // italic one without serifs. The shift binds tighter than the |, so "34 | 1u << 18" needs no
  // parentheses.
  const struct {
    std::string_view pdf_name;
    std::uint32_t flags;
    std::string_view program;
  } cases[] = {
      {"ABCDEF+Arial,Bold", 0, "NimbusSans-Bold"},
      {"Verdana-Italic", 0, "NimbusSans-Italic"},
      // Not a substitute name: the serif flag picks the family, the name
      // the weight.
      {"Georgia", 34, "NimbusRoman-Regular"},
      {"Georgia-Black", 34, "NimbusRoman-Bold"},
      {"Georgia-HeavyItalic", 32, "NimbusSans-BoldItalic"},
      {"ZapfDingbats", 4, "D050000L"},
      // The italic flag, the fixed-pitch flag and force-bold, where the
      // name does not say.
      {"Georgia", 98, "NimbusRoman-Italic"},
      {"Georgia", 96, "NimbusSans-Italic"},
      {"Georgia", 33, "NimbusMonoPS-Regular"},
      {"Georgia", 34 | 1u << 18, "NimbusRoman-Bold"},
      {"Georgia-Regular", 98 | 1u << 18, "NimbusRoman-Regular"},
      {"Georgia-Light", 98 | 1u << 18, "NimbusRoman-Italic"},
      {"Georgia-Bold", 98, "NimbusRoman-BoldItalic"},
      // A family the name gives by its keywords takes the style it leaves
      // open; an alias entry is a style.
      {"Verdana", 96, "NimbusSans-Italic"},
      {"VerdanaRegular", 96, "NimbusSans-Regular"},
      {"Verdana-Oblique", 32 | 1u << 18, "NimbusSans-BoldItalic"},
      {"Arial", 96 | 1u << 18, "NimbusSans-Regular"},
      {"Times-Italic", 32, "NimbusRoman-Italic"},
  };
  // Name and flags are weighed separately for weight and slant. "Regular" in the name settles
  // both, so flags asking for bold italic change nothing. "Light" settles only the weight, so the
  // italic flag still counts. "Bold" with flags 98 takes its weight from the name and its slant
  // from the flags.
  for (const auto& c : cases) {
    SubstituteStyle style;
    style.flags = c.flags;
    EXPECT_EQ(substitute_program_name(c.pdf_name, style), c.program) << c.pdf_name << " " << c.flags;
  }
}

// The descriptor's weight and slant where its flags are silent: FontWeight
// first, StemV without one, and an ItalicAngle of a degree or more.
TEST(Substitution, WeightAndSlantFromTheDescriptor) {
  // The rows fence in the limits: FontWeight 600 is bold, StemV 110 is bold and 88 is not. A
  // FontWeight of 500 wins over a StemV of 160 that would be bold alone. Slant counts in either
  // direction. A FontWeight given as a reference is not followed, as of_descriptor has no
  // resolver, and acts as if absent.
  const struct {
    std::string_view descriptor;
    std::string_view program;
  } cases[] = {
      {"<< /Flags 34 /FontWeight 700 >>", "NimbusRoman-Bold"},
      {"<< /Flags 34 /FontWeight 600 >>", "NimbusRoman-Bold"},
      {"<< /Flags 34 /FontWeight 500 /StemV 160 >>", "NimbusRoman-Regular"},
      {"<< /Flags 34 /StemV 140 >>", "NimbusRoman-Bold"},
      {"<< /Flags 34 /StemV 110 >>", "NimbusRoman-Bold"},
      {"<< /Flags 34 /StemV 88 >>", "NimbusRoman-Regular"},
      {"<< /Flags 34 /ItalicAngle -12 >>", "NimbusRoman-Italic"},
      {"<< /Flags 34 /ItalicAngle 10.5 /StemV 120 >>", "NimbusRoman-BoldItalic"},
      {"<< /Flags 34 /ItalicAngle -0.5 >>", "NimbusRoman-Regular"},
      {"<< /Flags 32 /ItalicAngle -21 /StemV 56 >>", "NimbusSans-Italic"},
      {"<< /Flags 32 /FontWeight 1 0 R >>", "NimbusSans-Regular"},
  };
  for (const auto& c : cases) {
    const PdfDict d = dict_of(c.descriptor);
    // "Nuptial" says nothing about family or style, so the descriptor alone decides: Flags 34 lead
    // to NimbusRoman, 32 to NimbusSans.
    EXPECT_EQ(substitute_program_name("Nuptial", SubstituteStyle::of_descriptor(&d)), c.program) << c.descriptor;
  }
  EXPECT_EQ(substitute_program_name("Nuptial", SubstituteStyle::of_descriptor(nullptr)), "NimbusSans-Regular");
}

TEST(Substitution, LoaderIsAskedFirst) {
  std::vector<std::string> asked;
  // Hands back NimbusRoman whatever it is asked for. A wrong face for Courier is the point: it can
  // only have come from the loader, not from the built-in programs.
  const ResourceLoader loader = [&](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
    asked.emplace_back(name);
    const auto p = builtin("NimbusRoman-Regular");
    return std::vector<std::uint8_t>(p.begin(), p.end());
  };
  const SystemFontCache none;
  const auto font = substitute_font("Courier", kWinAnsi, kNoWidths, false, &loader, {}, 0, 255, none);
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(std::get<Type1PdfFont>(font->value).program.font_name, "NimbusRoman-Regular");
  // The loader is asked once, and for the substitute's name instead of the PDF's "Courier".
  EXPECT_EQ(asked, std::vector<std::string>{"NimbusMonoPS-Regular"});
}

TEST(Substitution, InstalledOpenTypeUnderABuiltInNameFallsBackToTheBuiltIn) {
  // The process-wide index maps NimbusSans-Regular to the OpenType file.
  ASSERT_EQ(vorn_fonts::system_fonts::get_system_font_cache().get_font_path("NimbusSans-Regular"),
            kFonts->fonts() / "NimbusSans-Regular.otf");
  // No index is passed, so the process-wide one is used; the assertion before this makes sure that
  // it really offers the OpenType file.
  const auto font = substitute_font("Helvetica", kWinAnsi, kNoWidths, false, nullptr, {}, 0, 255);
  ASSERT_TRUE(font.has_value());
  // std::get throws if the font holds another kind, so this line also checks that a Type 1 program
  // was chosen and not the CFF outlines of the installed file.
  const auto& t1 = std::get<Type1PdfFont>(font->value);
  EXPECT_EQ(t1.program.font_name, "NimbusSans-Regular");
  EXPECT_FALSE(t1.builtin_encoding_fallback);
  EXPECT_FALSE(t1.stretch_to_widths);

  // A name of no built-in program keeps the answer: an installed file that
  // is not Type 1 gives no substitute.
  EXPECT_FALSE(substitute_font("MyFont-Bold", kWinAnsi, kNoWidths, false, nullptr, {}, 0, 255).has_value());
}

TEST(Substitution, InstalledType1Programs) {
  // Plain and segmented files alike; a name no built-in program has.
  const ByteVec plain(builtin("C059-Italic").begin(), builtin("C059-Italic").end());
  // The files are known only under names of this test, so a hit has to come from the index. The
  // widths then tell which program was read.
  const SystemFontCache index(SystemFontCache::Fonts{
      {"MyPlainFont", scratch_file("plain.t1", plain)},
      {"MyPfbFont", scratch_file("segmented.pfb", pfb_of(builtin("P052-Bold")))},
  });
  // Serves as a fingerprint: two names that give the same 256 widths are taken to have loaded the
  // same program. A failed lookup gives all zeros.
  const auto widths_of = [&](std::string_view name, const vorn_fonts::SystemFontCache& from) {
    const auto font = substitute_font(name, kWinAnsi, kNoWidths, false, nullptr, {}, 0, 255, from);
    EXPECT_TRUE(font.has_value()) << name;
    return font ? std::get<Type1PdfFont>(font->value).widths : SimpleWidths{};
  };
  const SystemFontCache none;
  EXPECT_EQ(widths_of("MyPlainFont", index), widths_of("C059-Italic", none));
  // The segments joined, the charstrings read as they would from the plain
  // program.
  const SimpleWidths pfb = widths_of("ABCDEF+MyPfbFont", index);
  EXPECT_EQ(pfb, widths_of("P052-Bold", none));
  // Guards the comparison above, which would also hold if both sides were all zeros.
  EXPECT_GT(pfb['A'], 0.5);
}

TEST(Substitution, WidthsFromTheProgram) {
  // Makes two kinds of gap: code 200 has a name the program lacks, code 0 has no name at all. Code
  // 0x81 is already without a name in WinAnsi.
  SimpleEncoding names = kWinAnsi;
  names[200] = "nosuchglyph";
  names[0].reset();
  const SystemFontCache none;
  const auto font = substitute_font("Helvetica", names, kNoWidths, false, nullptr, {}, 0, 255, none);
  ASSERT_TRUE(font.has_value());
  const auto& t1 = std::get<Type1PdfFont>(font->value);
  // Widths are in text space, thousandths of the glyph units: an advance of 667 becomes 0.667.
  EXPECT_NEAR(t1.widths['A'], 0.667, 1e-9);
  EXPECT_NEAR(t1.widths['i'], 0.222, 1e-9);
  // Missing glyphs take the .notdef advance, as does a code without a name.
  EXPECT_NEAR(t1.widths[200], 0.278, 1e-9);
  EXPECT_EQ(t1.widths[200], t1.widths[0]);
  EXPECT_EQ(t1.widths[200], t1.widths[0x81]);
  EXPECT_FALSE(t1.stretch_to_widths);
}

TEST(Substitution, WidthRatioStretch) {
  const SystemFontCache none;
  // Run once without PDF widths to learn the substitute's own advances and horizontal scale. The
  // cases below are measured against these, so no font metrics need to be written down here.
  const auto own = substitute_font("Arial", kWinAnsi, kNoWidths, false, nullptr, {}, 0, 255, none);
  ASSERT_TRUE(own.has_value());
  const SimpleWidths advances = std::get<Type1PdfFont>(own->value).widths;
  const double a = std::get<Type1PdfFont>(own->value).font_matrix[0];

  // Codes outside first to last keep a width of 0, as they would in a PDF whose /Widths covers
  // only that range.
  const auto scaled = [&](double factor, std::int64_t first, std::int64_t last) {
    SimpleWidths w{};
    for (std::int64_t c = first; c <= last; ++c) w[std::size_t(c)] = advances[std::size_t(c)] * factor;
    return w;
  };
  // The stretch is for clear, well-supported differences. 2 % stays as it is, 10 % either way is
  // corrected. Two codes are too few to judge by: that row differs from the 10 % one only in its
  // range. Standard 14 names and the symbol font are left alone at the same 10 %.
  const struct {
    const char* what;
    std::string_view name;
    double factor;
    std::int64_t first, last;
    bool stretched;
  } cases[] = {
      {"2 % wider", "Arial", 1.02, 65, 90, false},
      {"10 % wider", "Arial", 1.10, 65, 90, true},
      {"10 % narrower", "Arial", 0.90, 65, 90, true},
      {"standard 14", "Helvetica", 1.10, 65, 90, false},
      {"standard 14 with a comma", "Helvetica,Bold", 1.10, 65, 90, false},
      {"two glyphs", "Arial", 1.10, 65, 66, false},
      {"symbol font", "Wingdings-Regular", 1.10, 65, 90, false},
  };
  for (const auto& c : cases) {
    const auto font = substitute_font(c.name, kWinAnsi, scaled(c.factor, c.first, c.last), true, nullptr, {},
                                      c.first, c.last, none);
    ASSERT_TRUE(font.has_value()) << c.what;
    const auto& t1 = std::get<Type1PdfFont>(font->value);
    EXPECT_EQ(t1.stretch_to_widths, c.stretched) << c.what;
    // Only the horizontal scale of the font matrix takes the factor: with the usual 0.001, text 10
    // % wider gives 0.0011.
    EXPECT_NEAR(t1.font_matrix[0], c.stretched ? a * c.factor : a, 1e-12) << c.what;
    EXPECT_EQ(t1.widths[65], advances[65] * c.factor) << c.what << ": the PDF widths stay";
  }
}

// ---------------------------------------------------------------------------
// Embedded Type 1

TEST(EmbeddedType1, PfbSegmentsAreJoined) {
  const auto program = builtin("NimbusSans-Bold");
  // Cuts the program into segments so that joining them again must give the original bytes, with
  // no segment header left between them.
  const ByteVec pfb = pfb_of(program);
  EXPECT_EQ(join_pfb_segments(pfb), ByteVec(program.begin(), program.end()));

  // A length past the end takes what is there; a header without the 0x80
  // marker ends the joining; too short for a header gives nothing.
  EXPECT_EQ(join_pfb_segments(ByteVec{0x80, 1, 9, 0, 0, 0, 'a', 'b'}), ft::bytes_of("ab"));
  // The first segment gives 'a'. The next header starts with 0x81, so joining stops there and 'b'
  // is not taken.
  EXPECT_EQ(join_pfb_segments(ByteVec{0x80, 1, 1, 0, 0, 0, 'a', 0x81, 1, 1, 0, 0, 0, 'b'}), ft::bytes_of("a"));
  EXPECT_EQ(join_pfb_segments(ByteVec{0x80, 1, 1, 0}), ByteVec{});
  // Data that does not start with the marker is no PFB and comes back unchanged, unlike the line
  // above, where the marker is there but the 6-byte header is incomplete.
  EXPECT_EQ(join_pfb_segments(ft::bytes_of("%!PS")), ft::bytes_of("%!PS"));

  vorn_test::TestDoc doc;
  doc.stream(5, "", as_text(pfb));
  // The resolver is given the segmented stream, so a name and widths like those of the plain
  // program show that it joins the segments before parsing.
  const auto font = resolve_type1(doc.resolver(), dict_of("<< /FontFile 5 0 R /Flags 32 >>"), kWinAnsi, kNoWidths,
                                  true, false, {}, false);
  ASSERT_TRUE(font.has_value()) << font.error().message();
  const auto& t1 = std::get<Type1PdfFont>(font->value);
  EXPECT_EQ(t1.program.font_name, "NimbusSans-Bold");
  EXPECT_NEAR(t1.widths['A'], 0.722, 1e-9);
  EXPECT_EQ(t1.encoding, kWinAnsi);
}

TEST(EmbeddedType1, SymbolicProgramsUseTheirOwnEncoding) {
  vorn_test::TestDoc doc;
  doc.stream(5, "", as_text(builtin("D050000L")));
  // "space" is the one WinAnsi name that the dingbats program has as well. Without it no given
  // name matches a glyph, which is the condition the fallback flag reports.
  SimpleEncoding no_space = kWinAnsi;
  no_space[32].reset();
  SimpleEncoding one_glyph = no_space;
  // "a1" is a glyph of the program, and this one match is enough to keep the fallback flag off.
  one_glyph[65] = "a1";
  const struct {
    const char* what;
    int flags;
    bool has_encoding;
    // A reference, so the encodings above have to outlive the table, which they do as locals of
    // the same test.
    const SimpleEncoding& names;
    // Code 33 tells the two sources apart: WinAnsi calls it "exclam", the program itself "a1".
    std::optional<std::string> code_33;
    // Expected only when the font is symbolic, has an encoding, and none of its names is in the
    // program. The given names stay in place even then; only the flag is raised. Where the
    // program's names were already taken there is nothing to fall back to.
    bool fallback;
  } cases[] = {
      {"symbolic, no encoding: the program's names", 4, false, kWinAnsi, "a1", false},
      {"symbolic, names the program lacks", 4, true, no_space, "exclam", true},
      {"symbolic, one name it has", 4, true, one_glyph, "exclam", false},
      {"symbolic, space is a glyph", 4, true, kWinAnsi, "exclam", false},
      {"nonsymbolic, no encoding: the program's names", 32, false, no_space, "a1", false},
      {"nonsymbolic with an encoding", 32, true, no_space, "exclam", false},
  };
  for (const auto& c : cases) {
    const PdfDict descriptor = dict_of("<< /FontFile 5 0 R /Flags " + std::to_string(c.flags) + " >>");
    const auto font = resolve_type1(doc.resolver(), descriptor, c.names, kNoWidths, c.has_encoding, true, {}, false);
    ASSERT_TRUE(font.has_value()) << c.what << ": " << font.error().message();
    const auto& t1 = std::get<Type1PdfFont>(font->value);
    EXPECT_EQ(t1.encoding[33], c.code_33) << c.what;
    EXPECT_EQ(t1.builtin_encoding_fallback, c.fallback) << c.what;
  }
}

TEST(EmbeddedType1, DifferencesOnTheProgramsEncoding) {
  vorn_test::TestDoc doc;
  doc.stream(5, "", as_text(builtin("NimbusRoman-Regular")));
  // The font has no encoding of its own, only one difference, so the base must be the program's
  // encoding and not the WinAnsi names passed in.
  const auto font = resolve_type1(doc.resolver(), dict_of("<< /FontFile 5 0 R >>"), kWinAnsi, kNoWidths, false,
                                  false, {{65, "B"}}, true);
  ASSERT_TRUE(font.has_value());
  const auto& t1 = std::get<Type1PdfFont>(font->value);
  EXPECT_EQ(t1.encoding[65], "B");
  EXPECT_EQ(t1.encoding[66], "B");
  // StandardEncoding (the program's own) at 0x27, not WinAnsi's quotesingle.
  EXPECT_EQ(t1.encoding[0x27], "quoteright");
  // StandardEncoding has no glyph at 0x80, while WinAnsi has Euro there.
  EXPECT_EQ(t1.encoding[0x80], std::nullopt);
  // Widths follow the final names: both codes now stand for "B", so the difference was applied
  // before the widths were read.
  EXPECT_EQ(t1.widths[65], t1.widths[66]);
}

TEST(EmbeddedType1, Errors) {
  vorn_test::TestDoc doc;
  doc.stream(5, "", "not a font");
  const auto& r = doc.resolver();
  // Turns each outcome into text. An unexpected success reads "<font>", so it fails the comparison
  // instead of reading an error that is not there.
  const auto msg = [&](const std::optional<PdfDict>& d) {
    auto f = resolve_type1(r, d, kWinAnsi, kNoWidths, true, true, {}, false);
    return f ? std::string("<font>") : f.error().message();
  };
  EXPECT_EQ(msg(std::nullopt), "Type1 font missing FontDescriptor");
  EXPECT_EQ(msg(dict_of("<< /Flags 32 >>")), "Type1 font missing FontFile");
  // rfind with position 0 tests for a prefix; the rest of the message comes from the parser and is
  // not fixed here.
  EXPECT_EQ(msg(dict_of("<< /FontFile 5 0 R >>")).rfind("Type1 parse error: ", 0), 0u);
  // Object 9 is not in the document. The resolver's own message comes through without a Type1
  // prefix.
  EXPECT_EQ(msg(dict_of("<< /FontFile 9 0 R >>")), "object 9 0 not found");
}

// ---------------------------------------------------------------------------
// Embedded CFF

int sid_of(std::string_view name) {
  // A charset names glyphs by string ID. The fonts built here carry no strings of their own, so a
  // name must be among the standard ones. A miss records a failure and gives 0, the ID of .notdef.
  for (int sid = 0; sid < vorn_fonts::cff_data::kStandardStringCount; ++sid)
    if (vorn_fonts::cff_data::standard_string(std::uint16_t(sid)) == name) return sid;
  ADD_FAILURE() << name << " is no standard string";
  return 0;
}

// A font set of one font: the glyphs after .notdef with their advances,
// encoded at the given codes (format 0).
ByteVec cff_font(const std::vector<std::pair<std::string_view, int>>& glyphs, const std::vector<int>& codes) {
  cff_test::FontSpec f;
  // Glyph 0 has to be .notdef. In a Type 2 charstring a number before endchar that no operator
  // needs is the width, so "500 endchar" is an empty glyph with advance 500.
  f.charstrings.push_back(cff_test::t2("0 endchar"));
  // Starts with format 0; after that come two bytes of string ID for each glyph. .notdef is
  // implied and must not be listed, or the names would shift by one glyph. A and B give 0, 0 34, 0
  // 35.
  ByteVec charset{0};
  for (const auto& [name, advance] : glyphs) {
    f.charstrings.push_back(cff_test::t2(std::to_string(advance) + " endchar"));
    ft::put16(charset, unsigned(sid_of(name)));
  }
  f.charset = charset;
  // Format 0 is a count followed by codes, where the first code belongs to glyph 1. Codes 65 and
  // 66 give 0, 2, 65, 66. An empty list gives a valid encoding that maps nothing.
  ByteVec encoding{0, std::uint8_t(codes.size())};
  for (int c : codes) encoding.push_back(std::uint8_t(c));
  f.encoding = encoding;
  f.priv = cff_test::PrivateSpec{};
  return cff_test::build_cff({{f}, {}, {}});
}

TEST(EmbeddedCff, Type1CWidthsFromTheCharstrings) {
  vorn_test::TestDoc doc;
  doc.stream(5, "/Subtype /Type1C", as_text(cff_font({{"A", 500}, {"B", 620}}, {65, 66})));
  const PdfDict descriptor = dict_of("<< /FontFile3 5 0 R /Flags 32 >>");
  SimpleEncoding names = kWinAnsi;
  // An explicit ".notdef" is a different case from a code without a name, and it must survive in
  // the resulting encoding.
  names[70] = ".notdef";

  const auto font = resolve_cff(doc.resolver(), descriptor, names, kNoWidths, true, false, {}, false);
  ASSERT_TRUE(font.has_value()) << font.error().message();
  const auto& cff = std::get<CffPdfFont>(font->value);
  // The charstring width 500 is scaled by a thousandth, as 620 is for B.
  EXPECT_EQ(cff.widths[65], 0.5);
  EXPECT_EQ(cff.widths[66], 0.62);
  EXPECT_EQ(cff.widths[67], 0.0) << "a glyph the font lacks";
  EXPECT_EQ(cff.widths[70], 0.0) << ".notdef";
  EXPECT_EQ(cff.encoding, names);

  // Without an encoding the font's own names serve.
  const auto own = resolve_cff(doc.resolver(), descriptor, kWinAnsi, kNoWidths, false, false, {}, false);
  ASSERT_TRUE(own.has_value());
  const auto& own_cff = std::get<CffPdfFont>(own->value);
  EXPECT_EQ(own_cff.encoding[65], "A");
  EXPECT_EQ(own_cff.encoding[67], std::nullopt);
  EXPECT_EQ(own_cff.widths[66], 0.62);

  // Through the Type 1 resolver a Type1C program keeps the given names and
  // widths.
  SimpleWidths given{};
  given[65] = 0.25;
  // The encoding flag is false here too, yet the names stay, unlike in the direct call above. The
  // widths also stay as given: code 66 keeps 0 although the program says 0.62.
  const auto via_type1 = resolve_type1(doc.resolver(), descriptor, names, given, false, false, {}, false);
  ASSERT_TRUE(via_type1.has_value());
  const auto& t1c = std::get<CffPdfFont>(via_type1->value);
  EXPECT_EQ(t1c.widths, given);
  EXPECT_EQ(t1c.encoding, names);
}

TEST(EmbeddedCff, OpenTypeProgramThroughTheType1Resolver) {
  std::ifstream in(kUrwOtf, std::ios::binary);
  const std::string otf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  vorn_test::TestDoc doc;
  doc.stream(5, "/Subtype /OpenType", otf);
  // The OpenType file sits under FontFile3, so the resolver must find the CFF table inside the
  // sfnt wrapper and return a CffPdfFont, not a Type 1 font.
  const auto font = resolve_type1(doc.resolver(), dict_of("<< /FontFile3 5 0 R >>"), kWinAnsi, kNoWidths, true,
                                  true, {}, false);
  ASSERT_TRUE(font.has_value()) << font.error().message();
  const auto& cff = std::get<CffPdfFont>(font->value);
  EXPECT_EQ(cff.cff.name, "NimbusSans-Regular");
  EXPECT_EQ(cff.font_matrix, cff.cff.font_matrix);
  // A full font is expected; the count shows that the glyph index was read through and not only
  // the header and name.
  EXPECT_GT(cff.cff.charstrings.size(), 500u);
}

TEST(EmbeddedCff, SmallCapitalsFillTheExpertCodes) {
  const auto built = [](const std::vector<std::pair<std::string_view, int>>& glyphs) {
    // No codes are encoded, so whatever appears in the result was placed there by glyph name.
    auto set = vorn_fonts::cff_parser::parse_cff(cff_font(glyphs, {}));
    EXPECT_TRUE(set.has_value());
    return cff_builtin_encoding(set->front());
  };
  // A small capital goes to the code of its lower-case letter, "Asmall" to 'a', and "exclamsmall"
  // to '!'. There is no Csmall, so 'c' stays empty.
  const SimpleEncoding small = built({{"Asmall", 500}, {"Bsmall", 500}, {"exclamsmall", 300}});
  EXPECT_EQ(small['a'], "Asmall");
  EXPECT_EQ(small['b'], "Bsmall");
  EXPECT_EQ(small['!'], "exclamsmall");
  EXPECT_EQ(small['c'], std::nullopt);

  // Without an Asmall glyph the codes stay empty.
  const SimpleEncoding plain = built({{"Bsmall", 500}, {"exclamsmall", 300}});
  EXPECT_EQ(plain['b'], std::nullopt);
  EXPECT_EQ(plain['!'], std::nullopt);
}

TEST(EmbeddedCff, Errors) {
  const auto msg = [](std::span<const std::uint8_t> program) {
    auto f = build_cff_font(program, kWinAnsi, kNoWidths, true, true, {}, false);
    return f ? std::string("<font>") : f.error().message();
  };
  // The first four bytes are overwritten with OTTO, the signature of CFF outlines, so the missing
  // CFF table is what is noticed.
  ByteVec otto = ft::build_sfnt({{"head", ft::head_table(1000, false)}});
  std::copy_n("OTTO", 4, otto.begin());
  EXPECT_EQ(msg(otto), "OpenType font has no CFF table");
  // A good 4-byte header followed by an index that claims 0xFFFF entries with an offset size of 9,
  // while CFF allows only 1 to 4.
  EXPECT_EQ(msg(ByteVec{1, 0, 4, 1, 0xFF, 0xFF, 9}).rfind("CFF parse error: ", 0), 0u);
  // An empty font set parses without an error, so it needs a message of its own.
  EXPECT_EQ(msg(cff_test::build_cff({})), "CFF contains no fonts");
  // The temporary document lives until the end of the full expression, so its resolver is still
  // valid when the message is read.
  EXPECT_EQ(resolve_cff(vorn_test::TestDoc().resolver(), std::nullopt, kWinAnsi, kNoWidths, true, true, {}, false)
                .error()
                .message(),
            "CFF font missing FontDescriptor");
}

// ---------------------------------------------------------------------------
// Embedded TrueType

ByteVec square_font(unsigned units_per_em = 2048) {
  // Glyph 0 is empty and glyph 1 has an outline of three points. There is no cmap table; a test
  // that needs one adds it through with_table.
  return ft::glyph_font({{}, ft::simple_glyph({{{0, 0}, {100, 0}, {100, 100}}})}, true, units_per_em);
}

TEST(EmbeddedTrueType, Resolved) {
  const ByteVec program = square_font();
  vorn_test::TestDoc doc;
  doc.stream(5, "", as_text(program));
  const PdfDict descriptor = dict_of("<< /FontFile2 5 0 R /Flags 4 >>");
  SimpleEncoding names = kWinAnsi;
  // Reads as a glyph index written in hexadecimal: the F after the 'g' rules out decimal digits,
  // which is what sets gid_names_hex.
  names[1] = "g1F";
  const auto font = resolve_truetype(doc.resolver(), descriptor, names, kNoWidths, dict_of("<< >>"));
  ASSERT_TRUE(font.has_value()) << font.error().message();
  const auto& tt = std::get<TrueTypePdfFont>(font->value);
  EXPECT_EQ(tt.font_data, program);
  EXPECT_EQ(tt.units_per_em, 2048);
  EXPECT_EQ(tt.widths, kNoWidths) << "no widths are read from the program";
  EXPECT_TRUE(tt.gid_names_hex);
  EXPECT_FALSE(tt.symbolic_direct) << "no Unicode cmap";
}

// The font with one more table, the directory rebuilt.
ByteVec with_table(const ByteVec& font, const char* tag, const ByteVec& data) {
  // Another record makes the directory 16 bytes longer and moves every table, so the font is taken
  // apart and built again. The new table goes last. Tags are not compared, so the font must not
  // have the table already.
  std::vector<ft::Table> tables;
  const unsigned count = vorn_fonts::truetype::detail::read_u16(font, 4);
  for (unsigned i = 0; i < count; ++i) {
    // Records follow the 12-byte header and are 16 bytes long: tag, checksum, offset at 8 and
    // length at 12. The second record starts at 28.
    const std::size_t rec = 12 + 16 * i;
    const std::uint32_t off = vorn_fonts::truetype::read_u32(font, rec + 8);
    const std::uint32_t len = vorn_fonts::truetype::read_u32(font, rec + 12);
    tables.push_back({std::string(font.begin() + std::ptrdiff_t(rec), font.begin() + std::ptrdiff_t(rec + 4)),
                      ByteVec(font.begin() + off, font.begin() + off + len)});
  }
  tables.push_back({tag, data});
  return ft::build_sfnt(tables);
}

// In a format 4 subtable the delta is added modulo 65536. For 'A' it is 1 - 65, stored as 0xFFC0,
// and 65 + 65472 = 65537 gives glyph 1. The closing segment 0xFFFF with delta 1 wraps to glyph 0.
TEST(EmbeddedTrueType, UnicodeCmapAndToUnicode) {
  // 'A' is glyph 1 in a (3,1) subtable.
  const ByteVec program = with_table(
      square_font(), "cmap",
      ft::cmap_table({{3, 1, ft::format4({{65, 65, (1u - 65u) & 0xFFFF}, {0xFFFF, 0xFFFF, 1}})}}));
  vorn_test::TestDoc doc;
  doc.stream(5, "", as_text(program));
  // Maps code 0x41 to 0x42 and not to its own letter, so the expected map can only have come from
  // this stream.
  doc.stream(8, "", "1 beginbfchar\n<41> <0042>\nendbfchar\n");
  const auto resolve = [&](std::string_view descriptor, std::string_view font_dict) {
    auto font = resolve_truetype(doc.resolver(), dict_of(descriptor), kWinAnsi, kNoWidths, dict_of(font_dict));
    EXPECT_TRUE(font.has_value());
    return font ? std::get<TrueTypePdfFont>(font->value) : TrueTypePdfFont{};
  };
  const TrueTypePdfFont symbolic = resolve("<< /FontFile2 5 0 R /Flags 4 >>", "<< /ToUnicode 8 0 R >>");
  EXPECT_TRUE(symbolic.has_unicode_cmap);
  // This needs three things together: the symbolic flag, a Unicode cmap and no /Encoding in the
  // font dictionary. The two calls below each take one away, and the Resolved test covers the
  // missing cmap.
  EXPECT_TRUE(symbolic.symbolic_direct);
  EXPECT_EQ(symbolic.cmap.lookup(65), 1);
  EXPECT_EQ(symbolic.to_unicode, (ToUnicodeMap{{0x41, 0x42}}));

  EXPECT_FALSE(resolve("<< /FontFile2 5 0 R /Flags 4 >>", "<< /Encoding /WinAnsiEncoding >>").symbolic_direct);
  EXPECT_FALSE(resolve("<< /FontFile2 5 0 R /Flags 32 >>", "<< >>").symbolic_direct);
  // An unreadable ToUnicode stream leaves the map empty.
  EXPECT_TRUE(resolve("<< /FontFile2 5 0 R >>", "<< /ToUnicode 99 0 R >>").to_unicode.empty());
}

TEST(EmbeddedTrueType, Errors) {
  ByteVec tiny_em = square_font(8);
  ByteVec no_glyphs = ft::build_sfnt({{"head", ft::head_table(1000, false)}});
  // The head table is put last so that the cut below falls into it. The directory still claims its
  // full length, which now reaches past the end of the data.
  ByteVec cut_head = ft::build_sfnt({{"glyf", {}}, {"head", ft::head_table(1000, false)}});
  cut_head.resize(cut_head.size() - 10);
  vorn_test::TestDoc doc;
  doc.stream(5, "", as_text(tiny_em));
  doc.stream(6, "", as_text(no_glyphs));
  doc.stream(7, "", as_text(cut_head));
  const auto msg = [&](const std::optional<PdfDict>& d) {
    auto f = resolve_truetype(doc.resolver(), d, kWinAnsi, kNoWidths, PdfDict{});
    return f ? std::string("<font>") : f.error().message();
  };
  EXPECT_EQ(msg(std::nullopt), "TrueType font missing FontDescriptor");
  EXPECT_EQ(msg(dict_of("<< >>")), "TrueType font missing FontFile2");
  EXPECT_EQ(msg(dict_of("<< /FontFile2 5 0 R >>")), "TrueType font has degenerate unitsPerEm (placeholder outlines)");
  EXPECT_EQ(msg(dict_of("<< /FontFile2 6 0 R >>")), "TrueType font has no usable glyph outline data");
  EXPECT_EQ(msg(dict_of("<< /FontFile2 7 0 R >>")), "TrueType font head table is out of bounds (truncated data)");
}

TEST(EmbeddedTrueType, CffOutlinesMakeACffFont) {
  // The tag is four characters long, so the space in "CFF " belongs to it.
  ByteVec otto = ft::build_sfnt({{"CFF ", cff_font({{"A", 500}}, {65})}});
  std::copy_n("OTTO", 4, otto.begin());
  vorn_test::TestDoc doc;
  doc.stream(5, "", as_text(otto));
  // The program is under FontFile2, yet its outlines are CFF. The resolver goes by the contents,
  // so the result is a CffPdfFont.
  const auto font = resolve_truetype(doc.resolver(), dict_of("<< /FontFile2 5 0 R >>"), kWinAnsi, kNoWidths,
                                     dict_of("<< /Encoding /WinAnsiEncoding >>"));
  ASSERT_TRUE(font.has_value()) << font.error().message();
  const auto& cff = std::get<CffPdfFont>(font->value);
  EXPECT_EQ(cff.widths[65], 0.5) << "no /Widths key: widths from the program";
  EXPECT_EQ(cff.encoding, kWinAnsi);
  EXPECT_FALSE(is_cff_cid_keyed(otto));
}

TEST(EmbeddedTrueType, TruncatedProgramRepairedFromTheRawStream) {
  const ByteVec whole = square_font();
  // Half the file keeps the start of the font but loses tables that its directory still lists,
  // which is how the repair can tell that data is missing.
  const ByteVec cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
  const auto repair = [](const ByteVec& data, const ByteVec& raw) {
    return repair_truncated_sfnt(data, std::span<const std::uint8_t>(raw));
  };
  const auto zlib = [](const ByteVec& b) { return vorn_test::zlib_compress(b); };

  EXPECT_EQ(repair(cut, zlib(whole)), whole);
  // Without raw stream data there is nothing to repair from, and the cut font comes back as it
  // was.
  EXPECT_EQ(repair_truncated_sfnt(cut, std::nullopt), cut);
  EXPECT_EQ(repair(cut, whole), cut) << "not a zlib stream";
  ByteVec small_window = zlib(whole);
  // The upper half of this byte gives the window as a power of two, 8 added: 0x28 declares 1024
  // bytes, where the usual 0x78 declares 32 KiB.
  small_window[0] = 0x28;
  EXPECT_EQ(repair(cut, small_window), whole) << "any window size";
  EXPECT_EQ(repair(whole, zlib(cut)), whole) << "nothing to repair";
  // The raw data holds no more than the decoded data.
  EXPECT_EQ(repair(cut, zlib(ByteVec(cut.begin(), cut.end() - 1))), cut);

  // A stream that inflates far past the font stops at twice the
  // directory's extent; what came before it still serves.
  std::uint64_t extent = 0;
  // The extent is the furthest table end in the directory. The loop covers the 6 records that
  // square_font() has, and must change if the builder adds a table.
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t rec = 12 + 16 * i;
    extent = std::max<std::uint64_t>(extent, std::uint64_t{vorn_fonts::truetype::read_u32(whole, rec + 8)} +
                                                 vorn_fonts::truetype::read_u32(whole, rec + 12));
  }
  ByteVec bomb = whole;
  // Adds 8 MiB of zeros, which compress to very little, so a short raw stream inflates far past
  // the font.
  bomb.resize(whole.size() + (std::size_t(8) << 20), 0);
  const ByteVec capped = repair(cut, zlib(bomb));
  ASSERT_EQ(capped.size(), 2 * extent);
  // Reads as many bytes of capped as whole has. That fits because whole ends at the extent, apart
  // from padding, and capped is twice the extent.
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), capped.begin()));
}

TEST(SfntHelpers, IndexToLocFormatFromTheLocaSize) {
  const auto font = [](unsigned format, std::size_t loca_bytes, bool with_maxp) {
    ByteVec head = ft::head_table(1000, false);
    // Offset 50 of head holds indexToLocFormat: 0 for 2-byte loca entries, 1 for 4-byte ones.
    ft::set16(head, 50, format);
    std::vector<ft::Table> tables = {{"head", head}, {"loca", ByteVec(loca_bytes, 0)}};
    if (with_maxp) tables.push_back({"maxp", ft::maxp_table(3)});
    // A size of 0 means no loca table at all, not an empty one. It is the second entry whether or
    // not maxp was added.
    if (loca_bytes == 0) tables.erase(tables.begin() + 1);
    return ft::build_sfnt(tables);
  };
  // loca has one entry more than there are glyphs, so 3 glyphs take 16 bytes in the long form and
  // 8 in the short. Where loca or maxp is missing the size proves nothing, and the answer is 1. A
  // stored 0 or 1 is valid and stays, even though the last two rows give it a loca of the other
  // size.
  const struct {
    const char* what;
    ByteVec data;
    unsigned want;
  } cases[] = {
      {"long loca", font(2, 3 * 4 + 4, true), 1},
      {"short loca", font(2, 3 * 2 + 2, true), 0},
      {"no loca", font(0x1234, 0, true), 1},
      {"no maxp", font(7, 8, false), 1},
      {"0 stays", font(0, 3 * 4 + 4, true), 0},
      {"1 stays", font(1, 3 * 2 + 2, true), 1},
  };
  // Copies each case because the function edits the font in place and the table is const.
  for (auto c : cases) {
    sanitize_index_to_loc_format(c.data);
    const auto head = vorn_fonts::truetype::find_table(c.data, "head");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(vorn_fonts::truetype::detail::read_u16(c.data, head->offset + 50), c.want) << c.what;
  }
  // 40 bytes of head end before offset 50, so there is no field to correct, and nothing may be
  // written past the table.
  ByteVec short_head = ft::build_sfnt({{"head", ByteVec(40, 0xFF)}});
  const ByteVec before = short_head;
  sanitize_index_to_loc_format(short_head);
  EXPECT_EQ(short_head, before);
}

TEST(SfntHelpers, HmtxAdvances) {
  const ByteVec font =
      ft::build_sfnt({{"hhea", ft::hhea_table(2)}, {"hmtx", ft::hmtx_table({1000, 512})}});
  EXPECT_EQ(hmtx_advance_width(font, 0, 1000), 1000.0);
  EXPECT_EQ(hmtx_advance_width(font, 1, 1000), 512.0);
  EXPECT_EQ(hmtx_advance_width(font, 40, 1000), 512.0) << "past numberOfHMetrics: the last advance";
  // The last argument is unitsPerEm, and the result is in thousandths of the em: 512 * 1000 / 2048
  // = 250.
  EXPECT_EQ(hmtx_advance_width(font, 1, 2048), 250.0);
  EXPECT_EQ(hmtx_advance_width(ft::build_sfnt({{"hhea", ft::hhea_table(0)}, {"hmtx", {}}}), 0, 1000),
            std::nullopt);
  // Without hhea the number of advances in hmtx is unknown, so no width is given.
  EXPECT_EQ(hmtx_advance_width(ft::build_sfnt({{"hmtx", ft::hmtx_table({1000})}}), 0, 1000), std::nullopt);
  ByteVec cut = font;
  // Removes both 4-byte entries of hmtx while the directory still lists the table. The bounds have
  // to be checked against the data, not against the directory.
  cut.resize(cut.size() - 8);
  EXPECT_EQ(hmtx_advance_width(cut, 1, 1000), std::nullopt);
}

TEST(SfntHelpers, CidKeyedCff) {
  cff_test::FontSpec cid;
  // Registry, ordering and supplement make a CFF font CID-keyed. The first two are strings 0 and 1
  // of the list given to build_cff, "Adobe" and "Identity".
  cid.ros = {cff_test::custom_sid(0), cff_test::custom_sid(1), 0};
  cid.charstrings = cff_test::endchar_glyphs(2);
  cid.fd_array = {cff_test::FdSpec{std::nullopt, cff_test::PrivateSpec{}}};
  // Format 0, then one font-dictionary index for each of the two glyphs; both use the single entry
  // of fd_array.
  cid.fd_select = ByteVec{0, 0, 0};
  const ByteVec cff = cff_test::build_cff({{cid}, {"Adobe", "Identity"}, {}});
  EXPECT_TRUE(is_cff_cid_keyed(ft::build_sfnt({{"CFF ", cff}})));
  // The same program without an sfnt directory around it gives false, so the answer says nothing
  // about bare CFF data.
  EXPECT_FALSE(is_cff_cid_keyed(cff)) << "a bare program";
  ByteVec beyond = ft::build_sfnt({{"CFF ", cff}});
  // The CFF table now runs past the end of the file, and a table that is not wholly there is not
  // looked into.
  beyond.resize(beyond.size() - 8);
  EXPECT_FALSE(is_cff_cid_keyed(beyond));
}

}  // namespace
