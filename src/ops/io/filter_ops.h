#pragma once
// The filter operator: makes a decode or encode filter over a file, a
// string or a procedure and pushes it as a file object. This module reads
// and checks the operands and the parameter dictionary and turns strings
// and procedures into in-memory sources; the coders run inside the file
// table.
//
// A procedure source is called until it returns an empty string or
// something that is not a string, or until kMaxProcedureData bytes have
// been collected, all before `filter` returns; for FlateDecode also until
// the collected data hold a complete zlib stream, which one inflater fed
// with each new piece tells (the data are never inflated twice), and for
// SubFileDecode until they hold all the filter will deliver (its byte
// count, or the occurrence of its EODString that ends it).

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

// Where collecting may stop before the procedure's data end.
struct ProcedureDataEnd {
  enum class Kind : std::uint8_t { None, Deflate, SubFile };
  Kind kind = Kind::None;
  // SubFileDecode's operands.
  std::int32_t eod_count = 0;
  std::vector<std::uint8_t> eod_string;
};

// Calls the procedure through Context::exec_sync and gathers the strings it
// returns (see above); the procedure's own failure (an error, stop, exit,
// quit) is the result.
std::expected<std::vector<std::uint8_t>, Status> collect_procedure_data(Context& ctx, vorn_core::PsObject proc,
                                                                        const ProcedureDataEnd& end);

}  // namespace vorn_ops::filter_ops
