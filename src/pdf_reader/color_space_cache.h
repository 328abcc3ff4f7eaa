#pragma once
// The resolved colour spaces of one page, by resource entry, apart from the
// space records: the interpreter's caches hold it without them.

#include <map>
#include <memory>
#include <string>

#include "pdf_reader/color_space_ref.h"
#include "pdf_reader/error.h"

namespace vorn_pdf_reader {

class PdfDict;
class Resolver;
struct ResolvedColorSpace;

// Resolved spaces of one page, by resource entry: resolving again would give
// the same result, at the price of re-parsing tint transforms and
// re-hashing profiles for every colour operator.
class ColorSpaceCache {
 public:
  using Shared = std::shared_ptr<const ResolvedColorSpace>;

  // As color_space::resolve_color_space, with failures remembered too.
  [[nodiscard]] PdfResult<Shared> resolve(const ColorSpaceRef& ref, const PdfDict& resources,
                                          const Resolver& resolver);
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, PdfResult<Shared>> entries_;
};

}  // namespace vorn_pdf_reader
