// The procedure loop against the top level: the input chooses a program of
// numbers, variables (values and procedures, redefined and shadowed while
// they run), stack operators, comparisons, if, ifelse, repeat, nested
// procedures and filters over procedures, which must leave the same
// operand stack and write the same error lines whether its objects run one
// by one at the top level, as a procedure, or as a procedure called twice
// through a name (the second call meeting the values the first cached).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>
#include <string>

#include "core/context.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "fuzz_input.h"
#include "ops/op_table.h"

namespace {
namespace procedures_fuzz {

using namespace vorn_core;

class Program {
 public:
  explicit Program(vorn_fuzz::FuzzInput& in) : in_(in) {}

  std::string body(int depth, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
      out += element(depth);
      out += ' ';
    }
    return out;
  }

 private:
  unsigned pick(unsigned n) { return in_.byte() % n; }
  int length() { return 1 + static_cast<int>(pick(5)); }

  std::string element(int depth) {
    static const char* const kNames[] = {"v", "t", "n", "p", "q", "w", "r2", "a", "s"};
    static const char* const kOperators[] = {
        "add",   "sub",    "mul",     "dup",      "exch",  "pop",  "1 index", "2 copy", "lt",      "eq",
        "not",   "gt",     "neg",     "ne",       "cvx",   "exec", "le",      "length", "type",    "cvlit",
        "count", "clear",  "3 1 roll", "2 -1 roll", "roll", "index", "copy",   "abs",    "idiv",    "mod",
        "cvi",   "and",    "or",      "xor",      "ge",    "get",  "put",     "load",   "/v load", "0 index"};
    static const char* const kChanges[] = {"/v 7 def",  "/t false def", "/n 2 store",     "/p {3} def",
                                           "/w {dup} def", "/v /t load def", "/q {v} def", "/v 2.5 def",
                                           "save /v 9 def v exch restore", "save a 0 7 put a 0 get exch restore",
                                           // Filters over procedures, called as they are read, on the stack
                                           // the program left.
                                           "{s} /ASCIIHexDecode filter read",
                                           "{v} 2 () /SubFileDecode filter 3 string readstring",
                                           "s {} /ASCIIHexDecode filter token"};
    switch (pick(depth > 2 ? 5 : 10)) {
      case 0: return std::to_string(static_cast<int>(pick(9)) - 3);
      case 1: return kNames[pick(static_cast<unsigned>(std::size(kNames)))];
      case 2: return kOperators[pick(static_cast<unsigned>(std::size(kOperators)))];
      case 3: return pick(2) ? "true" : "1.5";
      case 4: return kChanges[pick(static_cast<unsigned>(std::size(kChanges)))];
      case 5: return "{ " + body(depth + 1, length()) + "} if";
      case 6: return "{ " + body(depth + 1, length()) + "} { " + body(depth + 1, length()) + "} ifelse";
      case 7: return std::to_string(pick(4)) + " { " + body(depth + 1, length()) + "} repeat";
      case 8: return "{ " + body(depth + 1, length()) + "}";
      default: return "1 dict begin /v 11 def " + body(depth + 1, length()) + "end";
    }
  }

  vorn_fuzz::FuzzInput& in_;
};

constexpr const char* kDefinitions =
    "/v 5 def /t true def /n null def /p {1 add} def /q {t {2} {3} ifelse} def /w {} def /r2 {p q} def "
    "/a [1 2.5 /v] def /s (ab) def ";

std::string shown(const Context& ctx, const PsObject& o) {
  switch (o.type()) {
    case ObjType::Null: return "null";
    case ObjType::Boolean: return o.as_bool() ? "true" : "false";
    case ObjType::Integer: return std::to_string(o.as_int());
    case ObjType::Real: return std::to_string(o.as_real());
    case ObjType::Name:
      return (o.executable() ? "" : "/") + std::string(ctx.names.bytes(o.as_name()).value_or("?"));
    case ObjType::Array:
    case ObjType::PackedArray:
      return (o.executable() ? "{" : "[") + std::to_string(o.view_length()) + (o.executable() ? "}" : "]");
    case ObjType::String: return "(" + std::to_string(o.view_length()) + ")";
    default: return "-" + std::to_string(static_cast<int>(o.type())) + "-";
  }
}

// What a run prints, kept to its first MiB: with errordict emptied a program
// whose failing pushes leave procedures and counts for a loop to take from
// the stack may run away (a tree of loops each starting more), printing one
// line per error for as long as it runs. The run is cancelled once the MiB
// is full, and the comparison needs only the start of what it printed.
class CappedWriter final : public ByteSink {
 public:
  static constexpr std::size_t kLimit = std::size_t{1} << 20;
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    const std::size_t room = kLimit - std::min(kLimit, buffer_->bytes.size());
    buffer_->bytes.insert(buffer_->bytes.end(), bytes.begin(), bytes.begin() + std::min(room, bytes.size()));
    if (bytes.size() >= room) cancel_->store(true, std::memory_order_relaxed);
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  const std::shared_ptr<SharedWriter::Buffer>& buffer() const { return buffer_; }
  const std::shared_ptr<std::atomic<bool>>& cancel() const { return cancel_; }

 private:
  std::shared_ptr<SharedWriter::Buffer> buffer_ = std::make_shared<SharedWriter::Buffer>();
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

// What a run left: its operand stack and what it printed, and whether it
// was cancelled at the cap, when the point at which the loop saw the flag
// (and so the stack) depends on how the program was entered.
struct Outcome {
  std::string stack;
  std::string printed;
  bool cut = false;
};

Outcome run(const std::string& text) {
  Context ctx;
  vorn_engine::eval::install(ctx);
  vorn_ops::build_system_dict(ctx);
  auto writer = std::make_unique<CappedWriter>();
  const auto buffer = writer->buffer();
  ctx.cancel = writer->cancel();
  ctx.output = std::move(writer);
  const EntityId errordict = ctx.well_known_dicts.errordict;
  for (const auto& k : ctx.dicts.keys(errordict)) ctx.dicts.remove(errordict, k);
  (void)vorn_engine::eval::parse_and_exec(ctx, std::string(kDefinitions) + text);
  Outcome r;
  for (const auto& o : ctx.op_stack.items()) r.stack += shown(ctx, o) + ' ';
  r.printed.assign(buffer->bytes.begin(), buffer->bytes.end());
  r.cut = ctx.cancel->load(std::memory_order_relaxed);
  return r;
}

// Whether the program may write into its own procedures: put, or copy
// after anything but an integer (the composite form), as the first run at
// the top level leaves procedures that the named procedure meets again.
bool may_write_procedures(const std::string& body) {
  std::string before;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = std::min(body.find(' ', at), body.size());
    const std::string token = body.substr(at, end - at);
    if (token == "put") return true;
    if (token == "copy" && (before.empty() || before.find_first_not_of("-0123456789") != std::string::npos)) return true;
    if (!token.empty()) before = token;
    at = end + 1;
  }
  return false;
}

void expect_same(const std::string& body, const Outcome& a, const Outcome& b) {
  // A run cut at the cap printed the same first MiB as the other, if the
  // two agree, and its stack is wherever the loop saw the flag.
  if (a.printed == b.printed && (a.cut || b.cut || a.stack == b.stack)) return;
  std::fprintf(stderr, "program: %s\nas run: %s|%s\nat the top level: %s|%s\n", body.c_str(), a.stack.c_str(),
               a.printed.c_str(), b.stack.c_str(), b.printed.c_str());
  std::abort();
}

}  // namespace procedures_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn_fuzz::FuzzInput in(data, size);
  procedures_fuzz::Program program(in);
  const std::string body = program.body(0, 1 + static_cast<int>(size % 24));
  const procedures_fuzz::Outcome top = procedures_fuzz::run(body);
  procedures_fuzz::expect_same(body, procedures_fuzz::run("{ " + body + "} exec"), top);
  procedures_fuzz::expect_same(body, procedures_fuzz::run("/r { " + body + "} def r"), top);
  // Twice: unless a full stack made def take whatever lay on top, such as
  // a procedure as a key, or the program may have written into one of its
  // procedures, which the second run at the top level scans anew and the
  // named procedure meets again.
  const procedures_fuzz::Outcome twice = procedures_fuzz::run(body + " clear " + body);
  if (twice.printed.find("stackoverflow") == std::string::npos && !procedures_fuzz::may_write_procedures(body))
    procedures_fuzz::expect_same(body, procedures_fuzz::run("/r { " + body + "} def r clear r"), twice);
  return 0;
}
