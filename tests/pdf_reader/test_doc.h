#pragma once
// A small file of numbered objects for tests that resolve and decode: the
// objects are added as text, then the resolver is made over them; direct
// values are parsed from text with the reader's own parser.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pdf_reader/lexer.h"
#include "pdf_reader/objects.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/xref.h"

namespace vorn_test {

class TestDoc {
 public:
  TestDoc() { file.header(); }

  TestDoc& object(std::uint32_t num, std::string_view body) {
    file.object(num, body);
    return *this;
  }
  TestDoc& stream(std::uint32_t num, std::string_view dict_entries, std::string_view data) {
    file.stream(num, dict_entries, data);
    return *this;
  }

  // Made at the first call; add no objects after it.
  const vorn_pdf_reader::Resolver& resolver() {
    if (!resolver_) {
      vorn_pdf_reader::XrefTable t;
      for (const auto& [n, e] : file.placed) t.set(n, e);
      resolver_ = std::make_unique<vorn_pdf_reader::Resolver>(file.span(), t);
    }
    return *resolver_;
  }

  static vorn_pdf_reader::PdfObj parse(std::string_view text) {
    vorn_pdf_reader::Lexer lx(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    auto o = vorn_pdf_reader::parse_object(lx);
    return o ? std::move(*o) : vorn_pdf_reader::PdfObj{};
  }
  static vorn_pdf_reader::PdfObj ref(std::uint32_t num) { return vorn_pdf_reader::PdfObj::make_ref(num, 0); }

  PdfFixture file;

 private:
  std::unique_ptr<vorn_pdf_reader::Resolver> resolver_;
};

}  // namespace vorn_test
