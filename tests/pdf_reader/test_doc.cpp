/*
 * Builds an in-memory PDF from numbered objects and resolves it through entries noted while
 * writing, so a test needs no cross-reference section or trailer.
 */
#include "pdf_reader/test_doc.h"

#include <span>
#include <utility>

#include "pdf_reader/lexer.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/xref.h"

namespace vorn_test {

TestDoc::TestDoc() { file.header(); }
// The moves and destructor are defaulted here, where resolver.h is included, because unique_ptr
// needs the complete Resolver to delete it.
TestDoc::TestDoc(TestDoc&& other) noexcept = default;
TestDoc& TestDoc::operator=(TestDoc&& other) noexcept = default;
TestDoc::~TestDoc() = default;

TestDoc& TestDoc::object(std::uint32_t num, std::string_view body) {
  file.object(num, body);
  return *this;
}

TestDoc& TestDoc::stream(std::uint32_t num, std::string_view dict_entries, std::string_view data) {
  file.stream(num, dict_entries, data);
  return *this;
}

const vorn_pdf_reader::Resolver& TestDoc::resolver() {
  if (!resolver_) {
    vorn_pdf_reader::XrefTable t;
    // The table is filled from the fixture's own placements, without parse_xref, so its repair and
    // rebuild steps play no part.
    for (const auto& [n, e] : file.placed) t.set(n, e);
    resolver_ = std::make_unique<vorn_pdf_reader::Resolver>(file.span(), t);
  }
  return *resolver_;
}

vorn_pdf_reader::PdfObj TestDoc::parse(std::string_view text) {
  vorn_pdf_reader::Lexer lx(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Text that fails to parse gives a default PdfObj, not an error.
  auto o = vorn_pdf_reader::parse_object(lx);
  return o ? std::move(*o) : vorn_pdf_reader::PdfObj{};
}

vorn_pdf_reader::PdfObj TestDoc::ref(std::uint32_t num) { return vorn_pdf_reader::PdfObj::make_ref(num, 0); }

}  // namespace vorn_test
