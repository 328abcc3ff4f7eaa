// The content interpreter made with its caches and ended with them, and
// the colour-space lookup through them: only this source and the sources
// that read a cache's records see them.

#include <memory>
#include <string_view>

#include "pdf_reader/content/content_caches.h"
#include "pdf_reader/content/marked_content.h"
#include "pdf_reader/document.h"

namespace vorn_pdf_reader {

// Takes the profile cache from the document and leaves all set-up to the constructor below.
ContentInterpreter::ContentInterpreter(const Resolver& r, PdfDict res, const Matrix6& pm,
                                       const PdfDocument& document, bool overprint,
                                       const std::unordered_set<std::uint32_t>& off)
    : ContentInterpreter(r, std::move(res), pm, document.icc_cache(), overprint, off) {}

// Members are initialised in the order the class declares them, not the order listed here, so
// caches_ has to be declared ahead of every member initialised through it.
ContentInterpreter::ContentInterpreter(const Resolver& r, PdfDict res, const Matrix6& pm,
                                       const vorn_graphics::IccCache& icc, bool overprint,
                                       const std::unordered_set<std::uint32_t>& off)
    : caches_(std::make_unique<ContentCaches>(icc)),
      resolver(r),
      resources(std::move(res)),
      page_matrix(pm),
      pattern_base_matrix(pm),
      font_cache(caches_->font_cache),
      tiling_patterns(caches_->tiling_patterns),
      shadings(caches_->shadings),
      image_cache(caches_->image_cache),
      color_space_index(caches_->color_space_index),
      color_spaces(caches_->color_spaces),
      icc_cache(caches_->icc_cache),
      apply_overprint(overprint),
      ocg_off(off) {
  gstate.ctm = pm;
}

// Defaulted here rather than in the class because destroying the unique_ptr needs ContentCaches to
// be a complete type.
ContentInterpreter::~ContentInterpreter() = default;

// A direct value comes back as the caller's own object and lives only as long as that does. A
// reference is resolved once and lent from the map, whose nodes keep their address when others are
// inserted.
PdfResult<const PdfObj*> ContentInterpreter::borrowed_object(const PdfObj& value) const {
  const auto ref = value.as_ref();
  if (!ref) return &value;
  auto& objects = caches_->resolved_objects;
  const std::pair key{ref->num, ref->gen};
  if (const auto it = objects.find(key); it != objects.end()) return &it->second;
  // Failures are not kept: the resolver tries again next time, as it does.
  auto resolved = resolver.resolve(ref->num, ref->gen);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return &objects.emplace(key, std::move(*resolved)).first->second;
}

PdfResult<ColorSpaceCache::Shared> ContentInterpreter::resolve_cs_cached(const ColorSpaceRef& ref) {
  if (ref.kind != ColorSpaceRef::Kind::Named) return color_spaces.resolve(ref, resources, resolver);
  // Only named spaces use the index. Its key is the name alone while the answer depends on
  // resources, so its entries hold only as long as resources stays the same.
  if (!color_space_index) color_space_index.emplace();
  if (const auto it = color_space_index->find(std::string_view(ref.name)); it != color_space_index->end())
    return it->second;
  auto r = color_spaces.resolve(ref, resources, resolver);
  // The whole result is stored, error included, so a name that failed returns the same error
  // without another attempt.
  color_space_index->emplace(ref.name, r);
  return r;
}

}  // namespace vorn_pdf_reader
