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
//
// Built once in the font tests' support library.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace vorn_test {

class FontIndexFolder : public ::testing::Environment {
 public:
  // Puts the fonts the tests need into the folder.
  using Fill = std::function<void(const std::filesystem::path& fonts)>;

  explicit FontIndexFolder(Fill fill);
  ~FontIndexFolder() override;
  void SetUp() override;
  void TearDown() override;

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
FontIndexFolder* use_font_index_folder(FontIndexFolder::Fill fill);

// An index of no folders and no cache file: empty, and nothing is made on
// disk for it.
bool use_no_system_fonts();

}  // namespace vorn_test
