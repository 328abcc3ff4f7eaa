/*
 * Checks the table of PostScript resources and fonts built into the program: its names and order,
 * the two names under which a file store opens each entry, and the form of the contents. Most
 * tests read the table directly; the store test first registers it with a FileStore of its own and
 * compares what comes back with the table. The last test takes one FontSet entry apart and
 * compares the font data in it with an OpenType file on disk, so that file must be present when
 * the tests run.
 */
#include "cli/embedded_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_store.h"

namespace {

namespace er = vorn_cli::embedded_resources;

// Compared with the table index by index, so a new resource needs its name at the same position
// here, and the literal counts in the tests below must follow.
const char* const kTableNames[] = {
    "Init/sysdict.ps", "Init/resourcecategories.ps", "Init/fontcategory.ps", "Init/fontmapping.ps",
    "Init/pdfextensions.ps", "Encoding/StandardEncoding.ps", "Encoding/ISOLatin1Encoding.ps",
    "Encoding/SymbolEncoding.ps", "ProcSet/CIDInit.ps", "ProcSet/FontSetInit.ps", "CMap/Identity-H.ps",
    "CMap/Identity-V.ps", "ColorSpace/DefaultCMYK.ps", "ColorSpace/DefaultGray.ps", "ColorSpace/DefaultRGB.ps",
    "OutputDevice/png.ps", "OutputDevice/pdf.ps", "OutputDevice/viewer.ps", "FontSet/NimbusRoman-Regular-CFF.ps",
    "Font/NimbusRoman-Regular.t1", "Font/NimbusRoman-Bold.t1", "Font/NimbusRoman-Italic.t1",
    "Font/NimbusRoman-BoldItalic.t1", "Font/NimbusSans-Regular.t1", "Font/NimbusSans-Bold.t1",
    "Font/NimbusSans-Italic.t1", "Font/NimbusSans-BoldItalic.t1", "Font/NimbusMonoPS-Regular.t1",
    "Font/NimbusMonoPS-Bold.t1", "Font/NimbusMonoPS-Italic.t1", "Font/NimbusMonoPS-BoldItalic.t1",
    "Font/StandardSymbolsPS.t1", "Font/D050000L.t1", "Font/NimbusSansNarrow-Regular.t1",
    "Font/NimbusSansNarrow-Bold.t1", "Font/NimbusSansNarrow-Oblique.t1", "Font/NimbusSansNarrow-BoldOblique.t1",
    "Font/P052-Roman.t1", "Font/P052-Bold.t1", "Font/P052-Italic.t1", "Font/P052-BoldItalic.t1",
    "Font/C059-Roman.t1", "Font/C059-Bold.t1", "Font/C059-Italic.t1", "Font/C059-BdIta.t1",
    "Font/URWBookman-Light.t1", "Font/URWBookman-Demi.t1", "Font/URWBookman-LightItalic.t1",
    "Font/URWBookman-DemiItalic.t1", "Font/URWGothic-Book.t1", "Font/URWGothic-Demi.t1",
    "Font/URWGothic-BookOblique.t1", "Font/URWGothic-DemiOblique.t1", "Font/Z003-MediumItalic.t1",
};

// The view borrows the entry's bytes and takes its length from the span, since an entry may hold
// binary data with zero bytes in it.
std::string_view table_text(const vorn_cli::EmbeddedResource& r) {
  return {reinterpret_cast<const char*>(r.data.data()), r.data.size()};
}

// A missing name records a failure and yields an empty entry, so the calling test carries on with
// a valid reference; the entry is static because it must outlive the call.
const vorn_cli::EmbeddedResource& table_entry(std::string_view name) {
  for (const auto& r : er::table())
    if (r.name == name) return r;
  ADD_FAILURE() << "no entry " << name;
  static const vorn_cli::EmbeddedResource none{};
  return none;
}

// Most significant byte first, as OpenType stores numbers: the bytes 0x01 0x02 give 258. The
// caller must make sure that at + n lies within the span, and n may be at most 4 for the result to
// fit.
std::uint32_t table_read_be(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

TEST(EmbeddedResources, TableHoldsTheEntriesInOrder) {
  const auto t = er::table();
  // Has to stop the test on a mismatch, because the loop uses the table's indices on kTableNames
  // and a longer table would run past its end.
  ASSERT_EQ(t.size(), std::size(kTableNames));
  ASSERT_EQ(t.size(), 54u);
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].name, kTableNames[i]) << i;
    EXPECT_FALSE(t[i].data.empty()) << t[i].name;
  }
  // One table for the whole program: later calls see the same storage.
  EXPECT_EQ(er::table().data(), t.data());
}

TEST(EmbeddedResources, BothNamesOpenTheSameBytes) {
  vorn_core::FileStore files;
  er::register_all(files);
  for (const auto& r : er::table()) {
    const std::string name(r.name);
    for (const std::string& n : {name, "resources/" + name}) {
      auto span = files.get_embedded_file(n);
      ASSERT_TRUE(span) << n;
      // The same address, not just equal content: neither name may lead to a copy of the table's
      // bytes.
      EXPECT_EQ(span->data(), r.data.data()) << n;
      EXPECT_EQ(span->size(), r.data.size()) << n;
      auto slot = files.open(n, "r");
      ASSERT_TRUE(slot) << n;
      auto bytes = files.read_all(*slot);
      ASSERT_TRUE(bytes) << n;
      // The sizes must agree before memcmp, which would otherwise read past a shorter buffer.
      ASSERT_EQ(bytes->size(), r.data.size()) << n;
      EXPECT_EQ(std::memcmp(bytes->data(), r.data.data(), r.data.size()), 0) << n;
      // Closing each slot at once keeps the opens, two for every entry, from piling up in the
      // store.
      ASSERT_TRUE(files.close(*slot));
    }
  }
  // Only the registered names are built in.
  EXPECT_FALSE(files.get_embedded_file("Font/NoSuchFont.t1"));
  // The prefix belongs to the registered name and is not stripped repeatedly, so doubling it finds
  // nothing.
  EXPECT_FALSE(files.get_embedded_file("resources/resources/Init/sysdict.ps"));
  EXPECT_FALSE(files.open("resources/ProcSet/NoSuch.ps", "r"));
}

TEST(EmbeddedResources, PostScriptFilesBeginWithTheHeader) {
  for (const auto& r : er::table()) {
    // Fonts have a header of their own, tested below. "FontSet/" does not match this prefix, so
    // that entry is still checked here.
    if (r.name.starts_with("Font/")) continue;
    EXPECT_TRUE(table_text(r).starts_with("%!PS-Adobe-3.0")) << r.name;
  }
  // The start-up program uses CR LF line ends.
  EXPECT_TRUE(table_text(table_entry("Init/sysdict.ps")).starts_with("%!PS-Adobe-3.0\r\n"));
}

TEST(EmbeddedResources, FontsAreTheType1ProgramsOfTheirNames) {
  int fonts = 0;
  for (const auto& r : er::table()) {
    if (!r.name.starts_with("Font/")) continue;
    ++fonts;
    const std::string_view text = table_text(r);
    EXPECT_TRUE(text.starts_with("%!PS-AdobeFont-1.0: ")) << r.name;
    // Dropping the folder and the extension leaves the PostScript name: "Font/C059-BdIta.t1"
    // becomes "C059-BdIta".
    std::string stem(r.name.substr(5));
    stem.resize(stem.size() - 3);  // ".t1"
    EXPECT_NE(text.find("/FontName /" + stem + " def"), std::string_view::npos) << r.name;
    // In a Type 1 program the encrypted part follows this operator; /FontName stands in the clear
    // text before it, which is why a plain search finds it.
    EXPECT_NE(text.find("currentfile eexec"), std::string_view::npos) << r.name;
  }
  // Without the count, the loop would pass even if no entry had the prefix.
  EXPECT_EQ(fonts, 35);
}

// The 'CFF ' table of the package's OpenType file, found through its table
// directory, to compare the FontSet's data with.
std::vector<std::uint8_t> package_cff_table() {
  // A file that cannot be opened reads as empty and returns an empty table, which the size
  // comparison in the test then reports.
  std::ifstream in(VORN_URW_CFF_OTF, std::ios::binary);
  const std::vector<std::uint8_t> otf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (otf.size() < 12) return {};
  const std::uint32_t tables = table_read_be(otf, 4, 2);
  // The 16-byte records follow a 12-byte header, and a record is read only if it lies wholly in
  // the file: with 40 bytes the first ends at 28 and is read, the second would end at 44 and is
  // not.
  for (std::uint32_t i = 0; i < tables && 12 + (i + 1) * 16 <= otf.size(); ++i) {
    const std::size_t rec = 12 + i * 16;
    if (std::memcmp(&otf[rec], "CFF ", 4) != 0) continue;
    // A record holds tag, checksum, offset and length, four bytes each; the offset counts from the
    // start of the file.
    const std::size_t off = table_read_be(otf, rec + 8, 4), len = table_read_be(otf, rec + 12, 4);
    if (off + len > otf.size()) return {};
    return {otf.begin() + std::ptrdiff_t(off), otf.begin() + std::ptrdiff_t(off + len)};
  }
  return {};
}

TEST(EmbeddedResources, FontSetWrapsTheCffTableInTheFontSetInitHeader) {
  const auto& r = table_entry("FontSet/NimbusRoman-Regular-CFF.ps");
  const std::string_view text = table_text(r);
  ASSERT_TRUE(text.starts_with("%!PS-Adobe-3.0 Resource-FontSet\n"));

  const std::string_view begin = "\n/FontSetInit /ProcSet findresource begin\n%%BeginData: ";
  const std::size_t at = text.find(begin);
  ASSERT_NE(at, std::string_view::npos);
  // From here p marks the next unread position: first the byte count declared by %%BeginData, then
  // the StartData line.
  std::size_t p = at + begin.size();
  const std::size_t data_line = text.find(" Binary Bytes\n", p);
  ASSERT_NE(data_line, std::string_view::npos);
  const std::size_t declared = std::stoul(std::string(text.substr(p, data_line - p)));
  p = data_line + std::strlen(" Binary Bytes\n");

  const std::string_view start = "/NimbusRoman-Regular-CFF ";
  ASSERT_EQ(text.substr(p, start.size()), start);
  const std::size_t count_at = p + start.size();
  const std::size_t count_end = text.find(' ', count_at);
  ASSERT_NE(count_end, std::string_view::npos);
  const std::size_t count = std::stoul(std::string(text.substr(count_at, count_end - count_at)));
  ASSERT_EQ(text.substr(count_end, 11), " StartData ");
  // The 11 characters include the single space after StartData, so the data begins right behind
  // it. With a five-digit count the line takes 25 + 5 + 11 = 41 bytes, and the declared size must
  // be 41 more than the count.
  const std::size_t data_at = count_end + 11;
  // Guards the subspan below, which must not reach past the entry's end.
  ASSERT_LE(data_at + count, text.size());
  // %%BeginData counts the StartData line and the data.
  EXPECT_EQ(declared, data_at - p + count);

  // The data is the package's CFF table byte for byte: major version 1,
  // a header of at least 4 bytes, offsets of 1 to 4 bytes.
  const auto cff = r.data.subspan(data_at, count);
  ASSERT_GE(cff.size(), 4u);
  EXPECT_EQ(cff[0], 1);
  EXPECT_EQ(cff[1], 0);
  EXPECT_GE(cff[2], 4);
  EXPECT_GE(cff[3], 1);
  EXPECT_LE(cff[3], 4);
  const auto package = package_cff_table();
  // Stops before memcmp when the lengths differ, including when no table was found in the
  // package's file.
  ASSERT_EQ(package.size(), cff.size());
  EXPECT_EQ(std::memcmp(package.data(), cff.data(), cff.size()), 0);

  // After the data the scanner meets a comment, the end of the procedure
  // set's dictionary and the instance left for the category.
  EXPECT_EQ(text.substr(data_at + count),
            "\n%%EndData\nend\n% The instance: the names of the fonts the data defined.\n"
            "<< /FontNames [ /NimbusRoman-Regular ] >>\n%%EndResource\n%%EOF\n");
}

}  // namespace
