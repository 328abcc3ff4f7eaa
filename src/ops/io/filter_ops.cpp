/*
 * Builds filter file objects from operands on the stack. The operator reads the filter name on
 * top, hands two names to routines of their own, and for the others checks the parameters, turns
 * the source or target into a file slot and sets the named coder over it. Operands are only peeked
 * until the source is taken up, so an error found before then leaves the stack as it was; CCITT
 * and JBIG2 parameters are read later, with the operands already popped. Each successful path ends
 * in the one routine that sets the VM of the new slots and pushes the file object.
 */
#include "ops/io/filter_ops.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_store.h"
#include "core/filters.h"
#include "ops/op_helpers.h"

namespace vorn_ops::filter_ops {

using vorn_core::FilterKind;

namespace {
namespace filter_making {

constexpr Status kIoError = fail(PsError::IOError);

// Pieces in which file sources are read to their end, and the most a
// ReusableStreamDecode filter or a JBIG2Globals file may hold: the data are
// kept in memory.
constexpr std::size_t kReadPiece = 8192;
constexpr std::size_t kMaxWholeSource = vorn_core::kMaxWholeDataBytes;

// The executable attribute is what makes an array a source. A literal array fails here and in
// resolve_source too, and so ends as a typecheck.
bool is_procedure(const PsObject& o) { return o.is_array_like() && o.executable(); }

// A dictionary entry by its key's text; nothing without a dictionary or
// when the name was never interned (then no dictionary can hold it).
std::optional<PsObject> param(const Context& ctx, const std::optional<PsObject>& dict, std::string_view key) {
  if (!dict) return std::nullopt;
  return ctx.dicts.get(dict->entity(), ctx.names, key);
}

// An integer entry; entries of other types are ignored.
std::int32_t int_param(const Context& ctx, const std::optional<PsObject>& dict, std::string_view key,
                       std::int32_t fallback) {
  const auto v = param(ctx, dict, key);
  return v && v->is(ObjType::Integer) ? v->as_int() : fallback;
}

// The remaining data of a file slot, read to its end; ioerror when reading
// fails or the data pass the limit.
std::expected<std::vector<std::uint8_t>, Status> read_whole(Context& ctx, std::uint32_t slot) {
  // A slot number outside the table counts as an empty source, not as an error.
  if (slot >= ctx.files.size()) return std::vector<std::uint8_t>{};
  // The data go into blocks of kFilterBlock bytes (the first grows up to
  // that size), which are joined into one buffer at the end, each freed as
  // soon as it is copied. Growing one vector instead would hold the old and
  // the new buffer together at every reallocation: twice the data at the
  // peak. Blocks this large are mapped on their own, so freeing one hands
  // its memory back at once.
  constexpr std::size_t kFilterBlock = std::size_t{64} << 20;
  std::vector<std::vector<std::uint8_t>> blocks(1);
  std::size_t total = 0;
  for (;;) {
    // Checked before each read, so a source of exactly the limit still passes and the buffers
    // overshoot it by at most one piece.
    if (total > kMaxWholeSource) return std::unexpected(kIoError);
    std::vector<std::uint8_t>* b = &blocks.back();
    // Later blocks reserve their full size at once and so do not reallocate; the first does not,
    // which keeps small files cheap. The pointer is taken again because emplace_back may move the
    // vectors.
    if (b->size() == kFilterBlock) {
      blocks.emplace_back();
      b = &blocks.back();
      b->reserve(kFilterBlock);
    }
    const std::size_t old = b->size();
    // Short reads can leave a block at any fill, so the last piece is trimmed: with 100 bytes left
    // in the block, 100 are asked for, not 8192. The room is never zero here, so a read of zero
    // bytes means the end of the data.
    b->resize(std::min(old + kReadPiece, kFilterBlock));
    auto got = ctx.files.read_into(slot, std::span(*b).subspan(old));
    if (!got) return std::unexpected(fail(vorn_core::read_error(got.error())));
    // Cuts the block back to what arrived; without this, a short read would leave zero bytes in
    // the middle of the data.
    b->resize(old + *got);
    total += *got;
    if (*got == 0) break;
  }
  // With a single block nothing needs joining. The explicit move is needed because an element of a
  // vector, unlike a local variable, would be copied on return.
  if (blocks.size() == 1) return std::move(blocks.front());
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (auto& b : blocks) {
    out.insert(out.end(), b.begin(), b.end());
    // Swapping with an empty temporary releases the block's memory, where clear() would keep its
    // capacity.
    std::vector<std::uint8_t>().swap(b);
  }
  return out;
}

// A file as it is, a string copied into a new in-memory slot; anything
// else is no source.
std::optional<std::uint32_t> resolve_source(Context& ctx, const PsObject& o) {
  // The file's own slot is used, so the filter reads on from wherever that file stands.
  if (o.is(ObjType::File)) return o.index();
  if (o.is(ObjType::String)) {
    const auto b = ctx.strings.view(o);
    return ctx.files.create_string_source(std::vector<std::uint8_t>(b.begin(), b.end()));
  }
  return std::nullopt;
}

// Lets the operator turn down an unknown name before it pops anything or makes a slot. The list
// has to agree with the names compared in create_filter_by_name: a name added only there is never
// reached, and one added only here ends as undefined after the operands are gone. SubFileDecode
// and ReusableStreamDecode are absent because they branch off earlier.
bool name_accepted(std::string_view n) {
  static constexpr std::string_view kNames[] = {
      "ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode", "LZWDecode",      "FlateDecode",
      "DCTDecode",      "JPXDecode",     "JBIG2Decode",     "CCITTFaxDecode", "ASCIIHexEncode",
      "ASCII85Encode",  "RunLengthEncode", "LZWEncode",     "FlateEncode",    "DCTEncode",
      "NullEncode",
  };
  for (std::string_view k : kNames)
    if (k == n) return true;
  return false;
}

// ---- parameter records ----

struct DctEncodeParams {
  std::uint32_t columns = 1;
  std::uint32_t rows = 1;
  std::uint32_t colors = 1;
  // The same value that a QFactor of 1 yields: 50 / 1 = 50.
  std::uint8_t quality = 50;
  bool color_transform = false;
};

// Checks HSamples or VSamples: one integer from 1 to 4 for each color component. An absent array
// is accepted.
Status validate_sample_array(const Context& ctx, const std::optional<PsObject>& v, std::int32_t colors) {
  if (!v) return kStatusOk;
  if (!v->is_array_like()) return kTypeCheck;
  const auto els = ctx.arrays.view(*v);
  // Types are checked in a pass of their own before the length, so a string inside an array of the
  // wrong length gives typecheck, not rangecheck.
  for (const PsObject& e : els)
    if (!e.is(ObjType::Integer)) return kTypeCheck;
  if (els.size() != static_cast<std::size_t>(colors)) return kRangeCheck;
  for (const PsObject& e : els)
    if (e.as_int() < 1 || e.as_int() > 4) return kRangeCheck;
  return kStatusOk;
}

// Columns, Rows and Colors must be present; the other entries have defaults. The first failing
// entry decides the error, so the order of the checks decides what a program sees when several are
// wrong.
std::expected<DctEncodeParams, Status> extract_dct_encode_params(const Context& ctx, const std::optional<PsObject>& dict) {
  DctEncodeParams p;
  // A missing key gives the same rangecheck as a value outside lo to hi, both ends included; a
  // value of another type gives typecheck.
  auto required = [&](std::string_view key, std::int32_t lo, std::int32_t hi) -> std::expected<std::int32_t, Status> {
    const auto v = param(ctx, dict, key);
    if (!v) return std::unexpected(kRangeCheck);
    if (!v->is(ObjType::Integer)) return std::unexpected(kTypeCheck);
    if (v->as_int() < lo || v->as_int() > hi) return std::unexpected(kRangeCheck);
    return v->as_int();
  };
  auto columns = required("Columns", 1, INT32_MAX);
  if (!columns) return std::unexpected(columns.error());
  auto rows = required("Rows", 1, INT32_MAX);
  if (!rows) return std::unexpected(rows.error());
  auto colors = required("Colors", 1, 4);
  if (!colors) return std::unexpected(colors.error());
  p.columns = static_cast<std::uint32_t>(*columns);
  p.rows = static_cast<std::uint32_t>(*rows);
  p.colors = static_cast<std::uint32_t>(*colors);

  double qfactor = 1.0;
  if (const auto q = param(ctx, dict, "QFactor")) {
    if (!q->is_number()) return std::unexpected(kTypeCheck);
    qfactor = q->number();
    // Written as a negation so that NaN is refused along with zero and negative values; the factor
    // is a divisor below.
    if (!(qfactor > 0)) return std::unexpected(kRangeCheck);
  }
  // The default follows the color count: on for 3 or 4 components, off for 1 or 2. An explicit
  // ColorTransform entry overrides it either way.
  p.color_transform = *colors >= 3;
  if (const auto ct = param(ctx, dict, "ColorTransform")) {
    if (!ct->is(ObjType::Integer)) return std::unexpected(kTypeCheck);
    if (ct->as_int() != 0 && ct->as_int() != 1) return std::unexpected(kRangeCheck);
    p.color_transform = ct->as_int() == 1;
  }
  if (Status s = validate_sample_array(ctx, param(ctx, dict, "HSamples"), *colors); s != kStatusOk)
    return std::unexpected(s);
  if (Status s = validate_sample_array(ctx, param(ctx, dict, "VSamples"), *colors); s != kStatusOk)
    return std::unexpected(s);
  // std::round rounds halves away from zero.
  const double quality = std::round(50.0 / qfactor);
  // QFactor 0.5 gives 100 and 2 gives 25; 0.4 gives 125, held to 100, and 200 gives 0.25, which
  // rounds to 0 and is raised to 1. The clamp must come before the cast, since converting a double
  // that does not fit the integer type is undefined.
  p.quality = static_cast<std::uint8_t>(quality < 1 ? 1 : quality > 100 ? 100 : quality);
  return p;
}

// ColorTransform of DCTDecode: 0 or 1, 2 (automatic) when absent.
std::expected<std::uint8_t, Status> validate_dct_decode_params(const Context& ctx, const std::optional<PsObject>& dict) {
  const auto ct = param(ctx, dict, "ColorTransform");
  if (!ct) return std::uint8_t{2};
  if (!ct->is(ObjType::Integer)) return std::unexpected(kTypeCheck);
  if (ct->as_int() != 0 && ct->as_int() != 1) return std::unexpected(kRangeCheck);
  return static_cast<std::uint8_t>(ct->as_int());
}

// Starts from the record's own defaults and overwrites only what the dictionary holds. K may be
// any integer, Columns must be at least 1, and Rows may be 0.
std::expected<FilterKind::CcittFaxDecode, Status> extract_ccitt_params(const Context& ctx,
                                                                       const std::optional<PsObject>& dict) {
  FilterKind::CcittFaxDecode p;
  if (!dict) return p;
  if (const auto v = param(ctx, dict, "K")) {
    if (!v->is(ObjType::Integer)) return std::unexpected(kTypeCheck);
    p.k = v->as_int();
  }
  if (const auto v = param(ctx, dict, "Columns")) {
    if (!v->is(ObjType::Integer)) return std::unexpected(kTypeCheck);
    if (v->as_int() < 1) return std::unexpected(kRangeCheck);
    p.columns = v->as_int();
  }
  if (const auto v = param(ctx, dict, "Rows")) {
    if (!v->is(ObjType::Integer)) return std::unexpected(kTypeCheck);
    if (v->as_int() < 0) return std::unexpected(kRangeCheck);
    p.rows = v->as_int();
  }
  struct Flag {
    std::string_view key;
    bool* field;
  };
  // Ties each key to the member it sets, so the four booleans share one type check. The pointers
  // lead into p, which has to stay in place until the loop ends.
  const Flag flags[] = {{"EndOfLine", &p.end_of_line},
                        {"EncodedByteAlign", &p.encoded_byte_align},
                        {"EndOfBlock", &p.end_of_block},
                        {"BlackIs1", &p.black_is_1}};
  for (const Flag& f : flags) {
    if (const auto v = param(ctx, dict, f.key)) {
      if (!v->is(ObjType::Boolean)) return std::unexpected(kTypeCheck);
      *f.field = v->as_bool();
    }
  }
  return p;
}

// The result has three forms: an error, no globals at all, or the bytes. An entry that is present
// but holds no data still gives an engaged optional with an empty vector.
std::expected<std::optional<std::vector<std::uint8_t>>, Status> read_jbig2_globals(Context& ctx,
                                                                                   const std::optional<PsObject>& dict) {
  const auto g = param(ctx, dict, "JBIG2Globals");
  if (!g) return std::optional<std::vector<std::uint8_t>>{};
  if (g->is(ObjType::String)) {
    const auto b = ctx.strings.view(*g);
    return std::optional(std::vector<std::uint8_t>(b.begin(), b.end()));
  }
  if (g->is(ObjType::File)) {
    // The file is read to its end while the filter is being made, so its position has moved by the
    // time the filter exists.
    auto data = read_whole(ctx, g->index());
    if (!data) return std::unexpected(data.error());
    return std::optional(std::move(*data));
  }
  return std::unexpected(kTypeCheck);
}

// Filled in for each name that reaches the general path, whether the filter uses it or not: the
// Flate pair takes the first four values, the LZW pair the last.
struct FilterNumbers {
  std::int32_t predictor = 1;
  std::int32_t columns = 1;
  std::int32_t colors = 1;
  std::int32_t bits_per_component = 8;
  std::int32_t early_change = 1;
};

// Maps a name to the matching FileStore call. For a decoder, src is the slot read from; for an
// encoder, it is the slot of the target.
std::expected<std::uint32_t, Status> create_filter_by_name(Context& ctx, std::string_view name, std::uint32_t src,
                                                           const FilterNumbers& n, const std::optional<PsObject>& dict,
                                                           const std::optional<DctEncodeParams>& dct_encode,
                                                           std::uint8_t dct_decode_transform) {
  vorn_core::FileStore& fs = ctx.files;
  const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  if (name == "ASCIIHexDecode") return fs.create_filter(src, FilterKind::AsciiHexDecode{});
  if (name == "ASCII85Decode") return fs.create_filter(src, FilterKind::Ascii85Decode{});
  if (name == "RunLengthDecode") return fs.create_filter(src, FilterKind::RunLengthDecode{});
  if (name == "JPXDecode") return fs.create_filter(src, FilterKind::JpxDecode{});
  if (name == "LZWDecode") return fs.create_filter(src, FilterKind::lzw_decode(n.early_change != 0));
  // The predictor is cut to its low byte, so 15 stays 15 and 257 becomes 1.
  if (name == "FlateDecode")
    return fs.create_filter(src, FilterKind::flate_decode(u(n.predictor) & 0xFF, u(n.columns), u(n.colors),
                                                          u(n.bits_per_component)));
  if (name == "CCITTFaxDecode") {
    auto p = extract_ccitt_params(ctx, dict);
    if (!p) return std::unexpected(p.error());
    return fs.create_filter(src, FilterKind(*p));
  }
  if (name == "JBIG2Decode") {
    auto g = read_jbig2_globals(ctx, dict);
    if (!g) return std::unexpected(g.error());
    FilterKind::Jbig2Decode k;
    // Moved, not copied, as the globals can be large.
    k.globals = std::move(*g);
    return fs.create_filter(src, FilterKind(std::move(k)));
  }
  if (name == "DCTDecode") return fs.create_dct_filter(src, dct_decode_transform);
  if (name == "ASCIIHexEncode") return fs.create_encode_filter(src, FilterKind::AsciiHexEncode{});
  if (name == "ASCII85Encode") return fs.create_encode_filter(src, FilterKind::ascii85_encode());
  if (name == "RunLengthEncode") return fs.create_encode_filter(src, FilterKind::RunLengthEncode{});
  if (name == "NullEncode") return fs.create_encode_filter(src, FilterKind::NullEncode{});
  if (name == "LZWEncode") return fs.create_encode_filter(src, FilterKind::lzw_encode(n.early_change != 0));
  if (name == "FlateEncode")
    return fs.create_encode_filter(src, FilterKind::flate_encode(static_cast<std::uint8_t>(u(n.predictor) & 0xFF),
                                                                 u(n.columns), u(n.colors), u(n.bits_per_component)));
  // op_filter fills dct_encode whenever the name is DCTEncode; the test keeps the dereference from
  // depending on that.
  if (name == "DCTEncode" && dct_encode)
    return fs.create_dct_encode_filter(src, dct_encode->columns, dct_encode->rows, dct_encode->colors,
                                       dct_encode->quality, dct_encode->color_transform);
  return std::unexpected(fail(PsError::Undefined));
}

// The filter's slot, with the source the filter made for a string or a
// procedure: both are in the VM of the filter, so that a restore that
// keeps the filter keeps its data.
Status push(Context& ctx, std::uint32_t slot, std::optional<std::uint32_t> own_source = std::nullopt) {
  ctx.files.entry(slot).global = ctx.vm_global;
  // Only a slot made for this filter is passed in. A file the program supplied keeps the VM
  // setting it already had.
  if (own_source) ctx.files.entry(*own_source).global = ctx.vm_global;
  return ctx.op_stack.push(PsObject::file(slot, ctx.vm_global)) ? kStatusOk : kStackOverflow;
}

// source EODCount EODString /SubFileDecode
Status subfile(Context& ctx) {
  Stack& st = ctx.op_stack;
  // Four operands, counting the filter name itself at depth 0.
  if (st.size() < 4) return kStackUnderflow;
  const PsObject eod_string = st.peek(1);
  const PsObject eod_count = st.peek(2);
  const PsObject src = st.peek(3);
  if (!eod_string.is(ObjType::String)) return kTypeCheck;
  if (!eod_count.is(ObjType::Integer)) return kTypeCheck;
  const bool procedure = is_procedure(src);
  if (!src.is(ObjType::File) && !src.is(ObjType::String) && !procedure) return kTypeCheck;
  const auto eb = ctx.strings.view(eod_string);
  // The filter gets its own copy of the marker, so later writes to the string do not change where
  // the data end.
  std::vector<std::uint8_t> eod(eb.begin(), eb.end());
  // The type check above leaves only files and strings for resolve_source, so its result is
  // engaged and can be dereferenced.
  const std::uint32_t slot = procedure ? ctx.files.create_procedure_source(src) : *resolve_source(ctx, src);
  st.pop_n(4);
  return push(ctx, ctx.files.create_filter(slot, FilterKind::subfile_decode(eod_count.as_int(), std::move(eod))),
              src.is(ObjType::File) ? std::nullopt : std::optional(slot));
}

// source [dict] /ReusableStreamDecode: all the data at once, in memory.
Status reusable(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  // A dictionary between the name and the source moves the source one place down, to depth 2;
  // three operands are then needed, which the next check ensures.
  const std::size_t src_depth = st.peek(1).is(ObjType::Dict) ? 2 : 1;
  if (st.size() <= src_depth) return kStackUnderflow;
  const PsObject src = st.peek(src_depth);
  std::vector<std::uint8_t> data;
  if (is_procedure(src)) {
    // Popped before the procedure runs, because it works on this same stack and must find what lay
    // beneath the operands. If it fails, they stay gone.
    st.pop_n(src_depth + 1);
    auto d = collect_procedure_data(ctx, src);
    if (!d) return d.error();
    data = std::move(*d);
  } else if (src.is(ObjType::String)) {
    const auto b = ctx.strings.view(src);
    data.assign(b.begin(), b.end());
    st.pop_n(src_depth + 1);
  } else if (src.is(ObjType::File)) {
    // A procedure behind the file runs on the stack below the operands.
    const bool runs = src.index() < ctx.files.size() && ctx.files.runs_procedures(src.index());
    if (runs) st.pop_n(src_depth + 1);
    auto d = read_whole(ctx, src.index());
    if (!d) return d.error();
    data = std::move(*d);
    // With no procedure involved the pop waits for the read to succeed, so an ioerror leaves the
    // operands in place.
    if (!runs) st.pop_n(src_depth + 1);
  } else {
    return kTypeCheck;
  }
  // The in-memory slot is itself the result, with no filter over it, so there is no second slot to
  // pass along.
  return push(ctx, ctx.files.create_string_source(std::move(data)));
}

}  // namespace filter_making
}  // namespace

std::expected<std::vector<std::uint8_t>, Status> collect_procedure_data(Context& ctx, PsObject proc) {
  std::vector<std::uint8_t> data;
  // The limit is tested before each call and pieces are not cut, so the last string may carry the
  // total past it.
  while (data.size() < kMaxProcedureData) {
    auto piece = ctx.call_data_source(proc);
    if (!piece) return std::unexpected(fail(piece.error()));
    if (!*piece) break;
    // Copied straight after each call, which lets the procedure refill and return the same string
    // every time.
    const auto bytes = ctx.strings.view(**piece);
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  return data;
}

Status op_filter(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject nm = st.peek(0);
  if (!nm.is(ObjType::Name)) return kTypeCheck;
  // An owned copy, since a target procedure may run before the name is compared for the last time.
  const std::string name(ctx.names.bytes(nm.as_name()).value_or(""));
  if (name == "SubFileDecode") return filter_making::subfile(ctx);
  if (name == "ReusableStreamDecode") return filter_making::reusable(ctx);

  if (st.size() < 2) return kStackUnderflow;
  std::optional<PsObject> dict;
  std::size_t src_depth = 1;
  if (st.peek(1).is(ObjType::Dict)) {
    if (st.size() < 3) return kStackUnderflow;
    dict = st.peek(1);
    src_depth = 2;
  }
  filter_making::FilterNumbers n;
  n.predictor = filter_making::int_param(ctx, dict, "Predictor", 1);
  n.columns = filter_making::int_param(ctx, dict, "Columns", 1);
  n.colors = filter_making::int_param(ctx, dict, "Colors", 1);
  n.bits_per_component = filter_making::int_param(ctx, dict, "BitsPerComponent", 8);
  n.early_change = filter_making::int_param(ctx, dict, "EarlyChange", 1);

  std::optional<filter_making::DctEncodeParams> dct_encode;
  std::uint8_t dct_decode_transform = 2;
  if (name == "DCTEncode") {
    // The same error that a dictionary without the required entries would give.
    if (!dict) return kRangeCheck;
    auto p = filter_making::extract_dct_encode_params(ctx, dict);
    if (!p) return p.error();
    dct_encode = *p;
  } else if (name == "DCTDecode" && dict) {
    auto t = filter_making::validate_dct_decode_params(ctx, dict);
    if (!t) return t.error();
    dct_decode_transform = *t;
  }
  // Has to stay ahead of the source handling below, which pops operands, creates slots and may run
  // a procedure.
  if (!filter_making::name_accepted(name)) return fail(PsError::Undefined);

  const PsObject src = st.peek(src_depth);
  std::uint32_t slot;
  if (filter_making::is_procedure(src) && name.ends_with("Encode")) {
    // A target given as a procedure takes its collected data, as a
    // string target is copied: the encoded bytes reach neither.
    st.pop_n(src_depth + 1);
    auto data = collect_procedure_data(ctx, src);
    if (!data) return data.error();
    slot = ctx.files.create_string_source(std::move(*data));
  } else if (filter_making::is_procedure(src)) {
    // Called as the filter is read, for as much as the reader takes.
    slot = ctx.files.create_procedure_source(src);
    st.pop_n(src_depth + 1);
  } else {
    // Resolved before the pop, so a source of the wrong type is reported with the operands still
    // on the stack.
    const auto s = filter_making::resolve_source(ctx, src);
    if (!s) return kTypeCheck;
    st.pop_n(src_depth + 1);
    slot = *s;
  }
  // dict is a copy of the stack's object, so the CCITT and JBIG2 entries can still be looked up
  // after the pop.
  auto made = filter_making::create_filter_by_name(ctx, name, slot, n, dict, dct_encode, dct_decode_transform);
  if (!made) return made.error();
  return filter_making::push(ctx, *made, src.is(ObjType::File) ? std::nullopt : std::optional(slot));
}

namespace {
constexpr OpDef kFilterDefs[] = {
    {"filter", op_filter},
};
}  // namespace

std::span<const OpDef> definitions() { return kFilterDefs; }

}  // namespace vorn_ops::filter_ops
