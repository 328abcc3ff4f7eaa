#pragma once
// The program of an installed font as the PDF fonts use it: a file mapped
// into memory, whose pages are read as the program's tables are touched
// (a CJK collection is some 20 MB, of which a page reads a few tables and
// the glyphs it shows), or bytes. Shared by every font it serves and never
// changed.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vorn_pdf_reader::font {

class InstalledProgram {
 public:
  virtual ~InstalledProgram() = default;
  virtual std::span<const std::uint8_t> bytes() const = 0;
};

using SharedProgram = std::shared_ptr<const InstalledProgram>;

// A program held as bytes: a collection's member cut out of its file.
class HeldProgram final : public InstalledProgram {
 public:
  explicit HeldProgram(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::span<const std::uint8_t> bytes() const override { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace vorn_pdf_reader::font
