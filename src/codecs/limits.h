#pragma once
// The one decoded-size limit of the codecs, shared by the PostScript filters
// and the PDF reader's decode chains so that the same data meets the same
// bound on either side.

#include <cstddef>

namespace vorn_codecs {

// Most bytes one whole-data decode (an image, a fax page, a filter chain)
// produces, and the working memory the codec libraries may take for it.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t(1) << 30;

}  // namespace vorn_codecs
