#pragma once
// The process-wide system font index of a test executable, built from what
// the test chooses instead of the machine's font folders and HOME: what a
// test finds cannot depend on the fonts the machine happens to have, and a
// run started by hand never writes under the developer's home. The index
// is built once per process, so each executable whose tests can reach it
// registers one of the two, at namespace scope, before any test runs:
//
//   [[maybe_unused]] const bool kNoFonts = vorn_test::use_no_system_fonts();
//   vorn_test::FontIndexFolder* const kFonts = vorn_test::use_font_index_folder(fill);

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "fonts/system_fonts.h"

namespace vorn_test {

class FontIndexFolder : public ::testing::Environment {
 public:
  // Puts the fonts the tests need into the folder.
  using Fill = std::function<void(const std::filesystem::path& fonts)>;

  explicit FontIndexFolder(Fill fill) : fill_(std::move(fill)) {}

  void SetUp() override {
    std::string base = (std::filesystem::temp_directory_path() / "vorn-font-index-XXXXXX").string();
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    root_ = std::filesystem::canonical(base);
    ::setenv("HOME", root_.c_str(), 1);
    fonts_ = root_ / "fonts";
    std::filesystem::create_directories(fonts_);
    fill_(fonts_);
    vorn_fonts::IndexSettings settings;
    settings.system_folders = {fonts_.string()};
    settings.cache_file = root_ / ".cache" / "vorn" / "system_fonts.json";
    ASSERT_TRUE(vorn_fonts::system_fonts::set_system_font_settings(std::move(settings)))
        << "the system font index was built before its test folder was set";
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // The run's folder (HOME) and the font folder below it that the index walks.
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& fonts() const { return fonts_; }

 private:
  Fill fill_;
  std::filesystem::path root_;
  std::filesystem::path fonts_;
};

// Registers the folder with the test program; gtest owns it. A death
// test's child process sets the folder up but never tears it down, so an
// executable with death tests takes use_no_system_fonts instead.
inline FontIndexFolder* use_font_index_folder(FontIndexFolder::Fill fill) {
  auto* folder = new FontIndexFolder(std::move(fill));
  ::testing::AddGlobalTestEnvironment(folder);
  return folder;
}

// An index of no folders and no cache file: empty, and nothing is made on
// disk for it.
class NoSystemFonts : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(vorn_fonts::system_fonts::set_system_font_settings(vorn_fonts::IndexSettings{}))
        << "the system font index was built before it was emptied";
  }
};

inline bool use_no_system_fonts() {
  ::testing::AddGlobalTestEnvironment(new NoSystemFonts);
  return true;
}

}  // namespace vorn_test
