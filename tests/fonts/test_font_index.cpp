/*
 * Two gtest environments settle what the process-wide font index may see before it is built:
 * NoSystemFonts hands it empty settings, FontIndexFolder a temporary folder filled by the test's
 * callback. gtest runs SetUp after registration and before the first test, so nothing may use the
 * index earlier, or the assertions fail.
 */
#include "fonts/test_font_index.h"

#include <stdlib.h>

#include <system_error>
#include <utility>

#include "fonts/system_fonts.h"

namespace vorn_test {

namespace {
namespace font_index_settings {

class NoSystemFonts : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(vorn_fonts::system_fonts::set_system_font_settings(vorn_fonts::IndexSettings{}))
        << "the system font index was built before it was emptied";
  }
};

}  // namespace font_index_settings
}  // namespace

FontIndexFolder::FontIndexFolder(Fill fill) : fill_(std::move(fill)) {}
FontIndexFolder::~FontIndexFolder() = default;

void FontIndexFolder::SetUp() {
  std::string base = (std::filesystem::temp_directory_path() / "vorn-font-index-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in base, so the string must be writable.
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  root_ = std::filesystem::canonical(base);
  ::setenv("HOME", root_.c_str(), 1);
  fonts_ = root_ / "fonts";
  std::filesystem::create_directories(fonts_);
  // Filled before the settings are handed over, so the index cannot be built from a half-filled
  // folder.
  fill_(fonts_);
  vorn_fonts::IndexSettings settings;
  settings.system_folders = {fonts_.string()};
  settings.cache_file = root_ / ".cache" / "vorn" / "system_fonts.json";
  ASSERT_TRUE(vorn_fonts::system_fonts::set_system_font_settings(std::move(settings)))
      << "the system font index was built before its test folder was set";
}

void FontIndexFolder::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

FontIndexFolder* use_font_index_folder(FontIndexFolder::Fill fill) {
  auto* folder = new FontIndexFolder(std::move(fill));
  ::testing::AddGlobalTestEnvironment(folder);
  return folder;
}

bool use_no_system_fonts() {
  ::testing::AddGlobalTestEnvironment(new font_index_settings::NoSystemFonts);
  return true;
}

}  // namespace vorn_test
