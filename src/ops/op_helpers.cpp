/*
 * Writes text unformatted to the standard error stream of the Context's file store, ignoring any
 * write or flush failure.
 */
#include "ops/op_helpers.h"

#include <cstdint>
#include <span>

#include "core/file_store.h"

namespace vorn_ops {

void write_stderr(const Context& ctx, std::string_view text) {
  const auto& err = ctx.files.std_streams().err;
  if (!err) return;
  (void)err->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  (void)err->flush();
}

}  // namespace vorn_ops
