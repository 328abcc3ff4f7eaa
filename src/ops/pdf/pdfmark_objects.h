#pragma once
// Named objects of pdfmark: /OBJ makes a dictionary, an array or a stream
// under a name ({name}); /PUT fills it (entries, an element, stream data
// from a string or a file), /PUTINTERVAL and /APPEND fill an array, and
// /CLOSE ends a stream. /PUT also adds entries to the predefined objects:
// {Catalog}, {DocInfo} and the pages ({ThisPage}, {Page N}, ...), as
// records the writer applies in queue order. An ANN with /_objdef names
// its annotation, which /PUT can then fill too.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/object.h"
#include "ops/op_def.h"
#include "ops/pdf/pdfmark_values.h"

namespace vorn_ops::pdfmark_objects {

// Runs a kind of named objects; nothing when `kind` is none of them.
std::optional<pdfmark_values::MarkResult<void>> run(Context& ctx, std::string_view kind,
                                                    std::span<const vorn_core::PsObject> args,
                                                    pdfmark_values::MarkScope& scope);

// Gives the annotation that `record` (its index in the queue) will be the
// name; an error when the name is taken.
pdfmark_values::MarkResult<void> name_annotation(Context& ctx, const std::string& name, std::size_t record);

}  // namespace vorn_ops::pdfmark_objects
