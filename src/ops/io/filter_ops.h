#pragma once
// The filter operator: makes a decode or encode filter over a file, a
// string or a procedure and pushes it as a file object. This module reads
// and checks the operands and the parameter dictionary and turns strings
// and procedures into sources; the coders run inside the file table.
//
// A procedure source of a decode filter becomes a procedure source slot
// of the file table: it is called as the filter is read, when the filter
// needs more data and has none, on the reader's operand stack, each call's
// string the next piece of data; an empty string, or something that is
// not a string, ends the data. ReusableStreamDecode, which holds all its
// data at once, and an encode filter given a procedure for its target,
// collect the strings before `filter` returns, until the end or until
// kMaxProcedureData bytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "ops/op_def.h"

namespace vorn_ops::filter_ops {

// Collecting from a procedure stops once this much has been gathered.
inline constexpr std::size_t kMaxProcedureData = std::size_t(64) << 20;

std::span<const OpDef> definitions();

// Calls the procedure through Context::call_data_source and gathers the
// strings it returns (see above); the procedure's own failure (an error,
// stop, exit, quit) is the result.
std::expected<std::vector<std::uint8_t>, Status> collect_procedure_data(Context& ctx, vorn_core::PsObject proc);

}  // namespace vorn_ops::filter_ops
