// The whole-data decoders (DCT, JPX, JBIG2, CCITT fax) of the file table.
// Until their codecs are wired in, such a filter fails on its first read.

#include "core/file_store.h"
#include "core/filters.h"

namespace vorn_core {

IoResult<void> FileStore::refill_whole_data(FilterState& st) {
  static constexpr const char* kNames[] = {"", "", "", "", "", "DCTDecode", "JBIG2Decode", "JPXDecode", "",
                                           "CCITTFaxDecode"};
  const std::size_t k = st.kind.index();
  const char* name = k < std::size(kNames) ? kNames[k] : "";
  return io_fail(IoErrorKind::Other, std::string(name) + " is not available");
}

}  // namespace vorn_core
