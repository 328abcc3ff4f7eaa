// The system font index over folders made by each test: what the walk
// finds, the cache file's exact text, when a cache file is used as it
// stands and when it is rebuilt. Nothing here looks at the machine's own
// font folders or at the developer's home folder.

#include "fonts/system_fonts.h"

#include "common/scoped_environment.h"
#include "fonts/truetype_test_fonts.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace vorn_fonts;
namespace sf = vorn_fonts::system_fonts;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

void set_mtime(const fs::path& p, long seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

std::string pfb_segment(std::uint8_t type, const std::string& body) {
  std::string s = {'\x80', static_cast<char>(type)};
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return s + body;
}

// Two system folders, one user folder and a cache file, all in a fresh
// temporary folder that HOME points at too.
class SystemFontIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = (fs::temp_directory_path() / "vorn-sysfonts-XXXXXX").string();
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    root = fs::canonical(base);
    setenv("HOME", root.c_str(), 1);
    sys1 = root / "sys1";
    sys2 = root / "sys2";
    user = root / "user";
    fs::create_directories(sys1);
    fs::create_directories(sys2);
    fs::create_directories(user);
    settings.system_folders = {sys1.string(), sys2.string()};
    settings.user_folders = {user.string()};
    settings.cache_file = root / ".cache" / "vorn" / "system_fonts.json";
  }
  void TearDown() override { fs::remove_all(root); }

  // Folder times fixed, so that the expected cache text is known.
  void pin_times() {
    set_mtime(sys1, 1000);
    set_mtime(sys2, 2000);
  }

  fs::path root, sys1, sys2, user;
  IndexSettings settings;
};

TEST_F(SystemFontIndex, FindsFontsByKindAndKeepsTheFirst) {
  fs::create_directories(sys1 / "deep");
  fs::copy_file(VORN_TEST_DEJAVU_SANS, sys1 / "deep" / "DejaVuSans.TTF");
  fs::copy_file(VORN_TEST_DEJAVU_SANS, user / "DejaVuSans.ttf");
  fs::copy_file(VORN_TEST_DEJAVU_SANS, sys2 / "Other.ttf.bak");
  fs::copy_file(std::string(VORN_TEST_URW_OTF_DIR) + "/NimbusSans-Regular.otf", sys2 / "ns.otf");
  spit(sys2 / "Upper.PFA", "%!PS-AdobeFont-1.0: UpperPfa\n/FontName /UpperPfa def\n");
  spit(sys2 / "late.pfa", std::string(5000, '%') + "\n/FontName /TooLate def\n");
  spit(sys2 / "bad.t1", "%!\n\xff\xfe\n/FontName /AfterBadBytes def\n");
  spit(sys2 / "two.pfb", pfb_segment(2, std::string(40, '\x01')) +
                             pfb_segment(1, "%!FontType1\r\n/FontName /PfbSecond def\r\n") + pfb_segment(3, ""));
  spit(user / "nodot", "/FontName /NoExtension def\n");

  const SystemFontCache index = SystemFontCache::load_or_build(settings);
  const SystemFontCache::Fonts want = {
      {"DejaVuSans", sys1 / "deep" / "DejaVuSans.TTF"},
      {"NimbusSans-Regular", sys2 / "ns.otf"},
      {"PfbSecond", sys2 / "two.pfb"},
      {"UpperPfa", sys2 / "Upper.PFA"},
  };
  EXPECT_EQ(index.fonts, want);
  EXPECT_EQ(index.get_font_path("UpperPfa"), sys2 / "Upper.PFA");
  EXPECT_EQ(index.get_font_path("TooLate"), std::nullopt);
}

// A font with only a name table holding the Macintosh PostScript name.
vorn_fonts_test::ByteVec name_only_font(const std::string& ps_name) {
  using namespace vorn_fonts_test;
  ByteVec name;
  for (unsigned v : {0u, 1u, 6u + 12u, 1u, 0u, 0u, 6u}) put16(name, v);
  put16(name, static_cast<unsigned>(ps_name.size()));
  put16(name, 0);
  append(name, bytes_of(ps_name));
  return build_sfnt({{"name", name}});
}

std::string collection_of(const std::vector<vorn_fonts_test::ByteVec>& fonts) {
  const auto bytes = vorn_fonts_test::build_collection(fonts);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(SystemFontIndex, CollectionGivesEveryFont) {
  spit(sys1 / "three.TTC", collection_of({name_only_font("One"), name_only_font("Two"), name_only_font("Three")}));
  // A font whose header lies past the end is passed over.
  std::string cut = collection_of({name_only_font("Kept")});
  cut[11] = 2;  // two fonts, one offset
  spit(sys1 / "cut.ttc", cut);
  const SystemFontCache index = SystemFontCache::load_or_build(settings);
  const SystemFontCache::Fonts want = {
      {"Kept", sys1 / "cut.ttc"},
      {"One", sys1 / "three.TTC"},
      {"Three", sys1 / "three.TTC"},
      {"Two", sys1 / "three.TTC"},
  };
  EXPECT_EQ(index.fonts, want);
}

// A CFF table of one font named `name`: the header and the Name INDEX,
// all the probe reads.
vorn_fonts_test::ByteVec cff_named(const std::string& name) {
  using namespace vorn_fonts_test;
  ByteVec cff = {1, 0, 4, 1, 0, 1, 1, 1, static_cast<std::uint8_t>(1 + name.size())};
  append(cff, bytes_of(name));
  return cff;
}

// An OpenType/CFF font: its CFF table named `cff_name`, and a name table
// with the PostScript name `ps_name` unless that is empty.
vorn_fonts_test::ByteVec cff_face(const std::string& cff_name, const std::string& ps_name) {
  using namespace vorn_fonts_test;
  std::vector<Table> tables{{"CFF ", cff_named(cff_name)}};
  if (!ps_name.empty()) {
    const ByteVec named = name_only_font(ps_name);
    // name_only_font's one table starts after its 12-byte header and one record.
    tables.push_back({"name", ByteVec(named.begin() + 28, named.end())});
  }
  ByteVec font = build_sfnt(tables);
  std::copy_n("OTTO", 4, font.begin());
  return font;
}

// The fonts of a CJK collection share one CFF table, so its name is the
// first font's: each font is entered by its own name table, the CFF name
// serving only a font without one.
TEST_F(SystemFontIndex, CffCollectionGivesEveryFontByItsOwnName) {
  spit(sys1 / "cjk.ttc", collection_of({cff_face("RegionJP", "RegionJP"), cff_face("RegionJP", "RegionSC"),
                                        cff_face("RegionJP", "RegionKR"), cff_face("Unnamed", "")}));
  const SystemFontCache index = SystemFontCache::load_or_build(settings);
  const SystemFontCache::Fonts want = {
      {"RegionJP", sys1 / "cjk.ttc"},
      {"RegionKR", sys1 / "cjk.ttc"},
      {"RegionSC", sys1 / "cjk.ttc"},
      {"Unnamed", sys1 / "cjk.ttc"},
  };
  EXPECT_EQ(index.fonts, want);
}

// A collection font that lists 65,535 name tables, all one table of 65,535
// records none of which is a PostScript name: the font's name table is
// read once (it was read for every record, minutes of work), and the font,
// nameless, is left out while the next font of the file is entered.
TEST_F(SystemFontIndex, CollectionFontListingItsNameTableOverAndOverIsReadOnce) {
  using namespace vorn_fonts_test;
  constexpr std::uint32_t kMany = 0xFFFF;
  const ByteVec good = cff_face("Sound", "Sound");
  ByteVec file = {'t', 't', 'c', 'f', 0, 1, 0, 0};
  put32(file, 2);
  put32(file, 20);
  const std::uint32_t table_at = 20 + 12 + 16 * kMany, table_length = 6 + 12 * kMany;
  put32(file, table_at + table_length);
  put32(file, 0x00010000);
  put16(file, kMany);
  for (int k = 0; k < 3; ++k) put16(file, 0);
  for (std::uint32_t k = 0; k < kMany; ++k) {
    for (const char c : std::string_view("name")) file.push_back(std::uint8_t(c));
    put32(file, 0);
    put32(file, table_at);
    put32(file, table_length);
  }
  put16(file, 0);
  put16(file, kMany);
  put16(file, 0);
  for (std::uint32_t k = 0; k < kMany; ++k)
    for (const std::uint32_t v : {3u, 1u, 0x409u, 1u, 0u, 0u}) put16(file, v);
  // The second font's own offsets count from the start of the file.
  ByteVec second = good;
  const std::uint32_t base = std::uint32_t(file.size());
  const std::uint16_t tables = std::uint16_t(second[4] << 8 | second[5]);
  for (std::uint32_t t = 0; t < tables; ++t) {
    const std::size_t at = 12 + 16 * t + 8;
    const std::uint32_t was = std::uint32_t(second[at]) << 24 | std::uint32_t(second[at + 1]) << 16 |
                              std::uint32_t(second[at + 2]) << 8 | second[at + 3];
    for (int k = 0; k < 4; ++k) second[at + k] = std::uint8_t((was + base) >> (24 - 8 * k));
  }
  file.insert(file.end(), second.begin(), second.end());
  spit(sys1 / "damaged.ttc", std::string(file.begin(), file.end()));
  const SystemFontCache index = SystemFontCache::load_or_build(settings);
  const SystemFontCache::Fonts want = {{"Sound", sys1 / "damaged.ttc"}};
  EXPECT_EQ(index.fonts, want);
}

TEST_F(SystemFontIndex, SymlinkLoopIsWalkedOnce) {
  fs::create_directories(sys1 / "a" / "b");
  fs::copy_file(VORN_TEST_DEJAVU_SANS, sys1 / "a" / "b" / "DejaVuSans.ttf");
  fs::create_directory_symlink(sys1, sys1 / "a" / "b" / "up");
  fs::create_directory_symlink(sys1 / "a", sys1 / "again");
  fs::create_directory_symlink(sys1, user / "link-to-sys1");
  SystemFontCache::Fonts fonts;
  sf::scan_directory(sys1, fonts);
  ASSERT_EQ(fonts.size(), 1u);
  const fs::path found = fonts.at("DejaVuSans");
  EXPECT_TRUE(found == sys1 / "a" / "b" / "DejaVuSans.ttf" || found == sys1 / "again" / "b" / "DejaVuSans.ttf")
      << found;
  // The whole build ends too, with the user folder's link back into a
  // system folder.
  const SystemFontCache index = SystemFontCache::load_or_build(settings);
  EXPECT_EQ(index.fonts.size(), 1u);
}

TEST_F(SystemFontIndex, CacheFileLayout) {
  fs::copy_file(VORN_TEST_DEJAVU_SANS, sys1 / "DejaVuSans.ttf");
  spit(user / "q.pfa", "/FontName /Quote\"Back\\slash def\n");
  pin_times();
  SystemFontCache::load_or_build(settings);
  const std::string want = "{\n  \"version\": 1,\n  \"dir_mtimes\": {\n    \"" + sys1.string() +
                           "\": 1000,\n    \"" + sys2.string() + "\": 2000\n  },\n  \"fonts\": {\n" +
                           "    \"DejaVuSans\": \"" + (sys1 / "DejaVuSans.ttf").string() + "\",\n" +
                           "    \"Quote\\\"Back\\\\slash\": \"" + (user / "q.pfa").string() + "\"\n  }\n}";
  EXPECT_EQ(slurp(*settings.cache_file), want);
  // Written beside the file and renamed: nothing else is left there.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(settings.cache_file->parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A package installs its fonts in a new folder below one that exists: the
// time of the top folder stays, that of the one below changes, and the
// cache is rebuilt with the new font in it.
TEST_F(SystemFontIndex, AFolderChangedBelowMakesTheCacheStale) {
  fs::create_directories(sys1 / "opentype" / "first");
  set_mtime(sys1 / "opentype" / "first", 1000);
  set_mtime(sys1 / "opentype", 1000);
  pin_times();
  EXPECT_TRUE(SystemFontCache::load_or_build(settings).fonts.empty());
  fs::create_directories(sys1 / "opentype" / "second");
  fs::copy_file(VORN_TEST_DEJAVU_SANS, sys1 / "opentype" / "second" / "DejaVuSans.ttf");
  set_mtime(sys1 / "opentype" / "second", 1000);
  pin_times();
  const SystemFontCache index = SystemFontCache::load_or_build(settings);
  EXPECT_EQ(index.get_font_path("DejaVuSans"), sys1 / "opentype" / "second" / "DejaVuSans.ttf");
  EXPECT_EQ(slurp(*settings.cache_file).find("\"" + sys1.string() + "\": 1000"), std::string::npos)
      << "the newest time below is kept";
}

TEST_F(SystemFontIndex, EmptyIndexAndMissingFolder) {
  fs::remove(sys2);
  set_mtime(sys1, 7);
  SystemFontCache::load_or_build(settings);
  EXPECT_EQ(slurp(*settings.cache_file),
            "{\n  \"version\": 1,\n  \"dir_mtimes\": {\n    \"" + sys1.string() + "\": 7\n  },\n  \"fonts\": {}\n}");
}

TEST_F(SystemFontIndex, ValidCacheIsUsedAsItStands) {
  pin_times();
  SystemFontCache::load_or_build(settings);
  const std::string times = "{\"" + sys1.string() + "\": 1000, \"" + sys2.string() + "\": 2000}";
  const std::string fonts = "{\"Listed\": \"/no/such/file.ttf\"}";
  const std::string cases[] = {
      "{\"version\": 1, \"dir_mtimes\": " + times + ", \"fonts\": " + fonts + "}",
      "{\"fonts\": " + fonts + ", \"extra\": [1, {\"x\": null}], \"dir_mtimes\": " + times + ", \"version\": 1}",
      "[1, " + times + ", " + fonts + "]",
  };
  for (const std::string& text : cases) {
    spit(*settings.cache_file, text);
    const SystemFontCache index = SystemFontCache::load_or_build(settings);
    EXPECT_EQ(index.get_font_path("Listed"), fs::path("/no/such/file.ttf")) << text;
    EXPECT_EQ(slurp(*settings.cache_file), text) << "not written back";
  }
}

TEST_F(SystemFontIndex, UnusableCacheIsRebuilt) {
  fs::copy_file(VORN_TEST_DEJAVU_SANS, sys1 / "DejaVuSans.ttf");
  pin_times();
  SystemFontCache::load_or_build(settings);
  const std::string fresh = slurp(*settings.cache_file);
  const std::string s1 = "\"" + sys1.string() + "\"", s2 = "\"" + sys2.string() + "\"";
  const std::string times = "{" + s1 + ": 1000, " + s2 + ": 2000}";
  const std::string fonts = "{\"Listed\": \"/x.ttf\"}";
  const std::string cases[] = {
      "{\"version\": 2, \"dir_mtimes\": " + times + ", \"fonts\": " + fonts + "}",
      "{\"version\": 1, \"version\": 1, \"dir_mtimes\": " + times + ", \"fonts\": " + fonts + "}",
      "{\"version\": 1, \"dir_mtimes\": " + times + ", \"fonts\": " + fonts + ", \"fonts\": " + fonts + "}",
      "{\"version\": 1, \"dir_mtimes\": " + times + ", \"fonts\": [\"Listed\"]}",
      "{\"version\": 1, \"dir_mtimes\": " + times + "}",
      "{\"version\": 1.0, \"dir_mtimes\": " + times + ", \"fonts\": " + fonts + "}",
      "{\"version\": 4294967297, \"dir_mtimes\": " + times + ", \"fonts\": " + fonts + "}",
      "{\"version\": 1, \"dir_mtimes\": {" + s1 + ": 1000, " + s2 + ": -1}, \"fonts\": " + fonts + "}",
      "{\"version\": 1, \"dir_mtimes\": {" + s1 + ": 1000, " + s2 + ": 2001}, \"fonts\": " + fonts + "}",
      "{\"version\": 1, \"dir_mtimes\": {" + s1 + ": 1000}, \"fonts\": " + fonts + "}",
      "{\"version\": 1, \"dir_mtimes\": {" + s1 + ": 1000, " + s2 + ": 2000, \"/gone\": 5}, \"fonts\": " + fonts + "}",
      "{\"version\": 1, \"dir_mtimes\": " + times + ", \"fonts\": {\"Listed\": 3}}",
      "{\"version\": 1, \"dir_mtimes\": " + times + ", \"fonts\": {\"Li\xff\": \"/x.ttf\"}}",
      "[1, " + times + "]",
      "[1, " + times + ", " + fonts + ", 4]",
      "{\"version\": 1, \"dir_mtimes\": " + times + ", \"fonts\": " + fonts,
      "{\"version\": 1, \"dir_mtimes\": " + times + ", \"fonts\": " + fonts + "} x",
      "1",
      "",
  };
  for (const std::string& text : cases) {
    spit(*settings.cache_file, text);
    const SystemFontCache index = SystemFontCache::load_or_build(settings);
    EXPECT_EQ(index.get_font_path("Listed"), std::nullopt) << text;
    EXPECT_TRUE(index.get_font_path("DejaVuSans")) << text;
    EXPECT_EQ(slurp(*settings.cache_file), fresh) << text;
  }
}

TEST_F(SystemFontIndex, FolderTimeChangeRebuilds) {
  fs::create_directories(sys1 / "sub");
  set_mtime(sys1 / "sub", 1500);
  pin_times();
  SystemFontCache::load_or_build(settings);
  // A font added below a system folder is not seen while the times of the
  // folders stay ...
  fs::copy_file(VORN_TEST_DEJAVU_SANS, sys1 / "sub" / "DejaVuSans.ttf");
  set_mtime(sys1 / "sub", 1500);
  pin_times();
  EXPECT_FALSE(SystemFontCache::load_or_build(settings).get_font_path("DejaVuSans"));
  // ... and is once the time changes.
  set_mtime(sys2, 2500);
  EXPECT_TRUE(SystemFontCache::load_or_build(settings).get_font_path("DejaVuSans"));
  EXPECT_NE(slurp(*settings.cache_file).find("\": 2500\n"), std::string::npos);
}

TEST_F(SystemFontIndex, NoCacheFileWithoutOne) {
  fs::copy_file(VORN_TEST_DEJAVU_SANS, user / "DejaVuSans.ttf");
  settings.cache_file.reset();
  EXPECT_TRUE(SystemFontCache::load_or_build(settings).get_font_path("DejaVuSans"));
  EXPECT_FALSE(fs::exists(root / ".cache"));
}

TEST(SystemFontSettings, FromEnvironment) {
  const vorn_test::ScopedEnvironment machine_folders("VORN_SYSTEM_FONT_DIRS", nullptr);
  const char* saved = std::getenv("HOME");
  const std::string keep = saved ? saved : "";
  setenv("HOME", "/h", 1);
  const IndexSettings s = IndexSettings::from_environment();
  EXPECT_EQ(s.system_folders, (std::vector<std::string>{"/usr/share/fonts", "/usr/local/share/fonts"}));
  EXPECT_EQ(s.user_folders, (std::vector<std::string>{"/h/.local/share/fonts", "/h/.fonts"}));
  EXPECT_EQ(s.cache_file, fs::path("/h/.cache/vorn/system_fonts.json"));
  unsetenv("HOME");
  const IndexSettings none = IndexSettings::from_environment();
  EXPECT_TRUE(none.user_folders.empty());
  EXPECT_FALSE(none.cache_file);
  if (saved) setenv("HOME", keep.c_str(), 1);
}

// The system folders can be set for a run, as the tests do to keep the
// machine's installed fonts out of their results.
TEST(SystemFontSettings, SystemFoldersFromTheVariable) {
  const struct {
    const char* value;
    std::vector<std::string> folders;
  } cases[] = {
      {"/a/fonts", {"/a/fonts"}},
      {"/a:/b c::/d:", {"/a", "/b c", "/d"}},
      {"", {}},
      {":", {}},
  };
  for (const auto& c : cases) {
    const vorn_test::ScopedEnvironment folders("VORN_SYSTEM_FONT_DIRS", c.value);
    const vorn_test::ScopedEnvironment home("HOME", "/h");
    const IndexSettings s = IndexSettings::from_environment();
    EXPECT_EQ(s.system_folders, c.folders) << c.value;
    EXPECT_EQ(s.user_folders, (std::vector<std::string>{"/h/.local/share/fonts", "/h/.fonts"})) << c.value;
  }
}

}  // namespace
