#pragma once
// A small file of numbered objects for tests that resolve and decode: the
// objects are added as text, then the resolver is made over them; direct
// values are parsed from text with the reader's own parser. Built once in
// the reader tests' support library.

#include <cstdint>
#include <memory>
#include <string_view>

#include "pdf_reader/objects.h"
#include "pdf_reader/pdf_fixture.h"

namespace vorn_pdf_reader {
class Resolver;
}  // namespace vorn_pdf_reader

namespace vorn_test {

class TestDoc {
 public:
  TestDoc();
  TestDoc(TestDoc&& other) noexcept;
  TestDoc& operator=(TestDoc&& other) noexcept;
  ~TestDoc();

  TestDoc& object(std::uint32_t num, std::string_view body);
  TestDoc& stream(std::uint32_t num, std::string_view dict_entries, std::string_view data);

  // Made at the first call; add no objects after it.
  const vorn_pdf_reader::Resolver& resolver();

  static vorn_pdf_reader::PdfObj parse(std::string_view text);
  static vorn_pdf_reader::PdfObj ref(std::uint32_t num);

  PdfFixture file;

 private:
  std::unique_ptr<vorn_pdf_reader::Resolver> resolver_;
};

}  // namespace vorn_test
