// The search for the on-disk resource folder, in scratch folder trees.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/resource_folders.h"

namespace {

namespace fs = std::filesystem;
namespace erd = vorn_cli::embedded_resources;

// Gives each test a new scratch root with a unique name, so tests running at the same time cannot
// see each other's folders.
class ResourceFolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vorn-resdirs-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer and root_
    // can only be taken from tmpl afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // The error_code form keeps a failed removal from throwing out of the clean-up.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Makes missing parents too and accepts a folder that already exists, so overlapping calls such
  // as "f/resources/Font" and "f/b" are fine.
  fs::path dir(const std::string& rel) {
    fs::path p = root_ / rel;
    fs::create_directories(p);
    return p;
  }
  // The program is never run: only its path matters.
  fs::path program_in(const std::string& rel) { return dir(rel) / "vorn"; }

  fs::path root_;
};

// The search starts in the program's own folder and climbs. From l1/l2/l3/l4/l5, l1 is four levels
// up and still tried; from m1/m2/m3/m4/m5, the case's own root is the fifth level and is not. The
// first resources folder met decides both results, even if one higher up has a Font folder.
TEST_F(ResourceFolderTree, FindsTheNearestResourcesFolderAndItsFontFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> dirs;  // folders to make under the root
    std::string program_dir;
    std::string want_res;   // "" for none
    std::string want_font;  // "" for none
  };
  const Case cases[] = {
      {"beside the program", {"a/resources/Font"}, "a", "a/resources", "a/resources/Font"},
      {"grandparent holds resources/Font", {"g/resources/Font"}, "g/p/bin", "g/resources", "g/resources/Font"},
      {"four levels up is the last tried", {"l1/resources"}, "l1/l2/l3/l4/l5", "l1/resources", ""},
      {"five levels up is not found", {"resources/Font"}, "m1/m2/m3/m4/m5", "", ""},
      {"resources without Font ends the search", {"n/x/resources", "n/resources/Font"}, "n/x/bin",
       "n/x/resources", ""},
      {"none anywhere", {}, "q/r/s/t/u", "", ""},
  };
  // Each case has a tree of its own, deep enough that the search never
  // leaves it.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = "case" + std::to_string(n++) + "/";
    for (const auto& d : c.dirs) dir(base + d);
    const auto found = erd::find_resource_folders(program_in(base + c.program_dir));
    if (c.want_res.empty()) {
      EXPECT_FALSE(found.resource_dir);
    } else {
      // The assertion leaves the test before an empty optional could be dereferenced; it also
      // skips the cases that remain.
      ASSERT_TRUE(found.resource_dir);
      EXPECT_EQ(*found.resource_dir, (root_ / (base + c.want_res)).string());
    }
    if (c.want_font.empty()) {
      EXPECT_FALSE(found.font_resource_dir);
    } else {
      ASSERT_TRUE(found.font_resource_dir);
      EXPECT_EQ(*found.font_resource_dir, (root_ / (base + c.want_font)).string());
    }
  }
}

// From f/b/c the search must pass the plain file f/b/resources and go on to f/resources. In the
// second tree a plain file called Font leaves the font folder unset, while its resources folder
// still counts.
TEST_F(ResourceFolderTree, FilesNamedLikeTheFoldersDoNotCount) {
  dir("f/resources/Font");
  dir("f/b");
  std::ofstream(root_ / "f/b/resources") << "not a folder";
  const auto found = erd::find_resource_folders(program_in("f/b/c"));
  ASSERT_TRUE(found.resource_dir);
  EXPECT_EQ(*found.resource_dir, (root_ / "f/resources").string());

  dir("h/resources");
  std::ofstream(root_ / "h/resources/Font") << "not a folder";
  const auto plain = erd::find_resource_folders(program_in("h"));
  ASSERT_TRUE(plain.resource_dir);
  EXPECT_FALSE(plain.font_resource_dir);
}

// The byte FF never occurs in UTF-8, so the text holds U+FFFD (EF BF BD) in its place and no
// longer names the folder on disk.
TEST_F(ResourceFolderTree, PathsThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string odd = "bad\xFFname";
  dir(odd + "/resources/Font");
  const auto found = erd::find_resource_folders(program_in(odd));
  ASSERT_TRUE(found.font_resource_dir);
  EXPECT_EQ(*found.font_resource_dir, root_.string() + "/bad\xEF\xBF\xBDname/resources/Font");
}

TEST(ResourceFolders, PathsWithoutParentFindNothing) {
  EXPECT_FALSE(erd::find_resource_folders("vorn").resource_dir);
  EXPECT_FALSE(erd::find_resource_folders("").resource_dir);
}

// A cut but so far valid prefix such as E2 82 gives one replacement. C0 can never start a sequence
// and A0 cannot follow ED, so there each byte is replaced by itself: two for C0 AF, three for ED
// A0 80.
TEST(ResourceFolders, LossyTextKeepsUtf8AndReplacesEachBrokenSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80", "caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80"},
      {"a\x80z", "a\xEF\xBF\xBDz"},                      // lone continuation byte
      {"a\xC0\xAFz", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},      // overlong form: two bad bytes
      {"a\xED\xA0\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},  // surrogate
      {"a\xE2\x82z", "a\xEF\xBF\xBDz"},                  // cut sequence: one replacement
      {"end\xF0\x9F\x98", "end\xEF\xBF\xBD"},            // cut at the end
      {"a\xF5z", "a\xEF\xBF\xBDz"},                      // past U+10FFFF
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(erd::path_text_lossy(in), want) << in;
}

// The expected file name is that of the test executable, so renaming the executable means changing
// it here too.
TEST(ResourceFolders, ExecutablePathIsThisProgram) {
  const auto p = erd::executable_path();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->is_absolute());
  EXPECT_TRUE(fs::exists(*p));
  EXPECT_EQ(p->filename(), "test_cli");
}

}  // namespace
