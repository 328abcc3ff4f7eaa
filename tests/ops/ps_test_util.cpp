/*
 * Runs PostScript text in an interpreter that writes to memory, and turns what is left into
 * strings a test can compare. The constructor wires up evaluator, operators and output; programs
 * then go in through run(), or single operators through call(). stack() and take_output() read the
 * two kinds of outcome, and result() joins them into one line. result() resets only the two stacks
 * and the output, so definitions made by one program can still be there for the next.
 */
#include "ops/ps_test_util.h"

#include <gtest/gtest.h>

#include <charconv>
#include <mutex>

#include "core/context.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "ops/op_table.h"

namespace vorn_test {

// Shares ownership of the writer's buffer, so the text can still be read once the context owns the
// writer.
struct Ps::Output {
  std::shared_ptr<vorn_core::SharedWriter::Buffer> buffer;
};

Ps::Ps() : Ps(Options{}) {}

Ps::Ps(Options opt) : ctx_(std::make_unique<vorn_core::Context>()), output_(std::make_unique<Output>()) {
  vorn_engine::eval::install(*ctx_);
  vorn_ops::build_system_dict(*ctx_);
  auto writer = std::make_unique<vorn_core::SharedWriter>();
  // Must come before the move below, which leaves writer null.
  output_->buffer = writer->buffer();
  ctx_->output = std::move(writer);
  ctx_->init_mode = opt.startup_mode;
  ctx_->allow_file_reads = opt.allow_file_reads;
  if (!opt.keep_errordict) {
    const vorn_core::EntityId ed = ctx_->well_known_dicts.errordict;
    for (const auto& k : ctx_->dicts.keys(ed)) ctx_->dicts.remove(ed, k);
  }
}

// Defaulted here because Output is incomplete in the header, and unique_ptr needs the full type to
// delete it.
Ps::Ps(Ps&& other) noexcept = default;
Ps& Ps::operator=(Ps&& other) noexcept = default;
Ps::~Ps() = default;

vorn_core::Status Ps::call(std::string_view op_name) {
  // Looks in systemdict alone, so a redefinition in another dictionary has no effect here.
  const auto v = ctx_->dicts.get(ctx_->well_known_dicts.systemdict, ctx_->names.intern(op_name));
  if (!v || !v->is(vorn_core::ObjType::Operator)) {
    ADD_FAILURE() << op_name << " is not an operator";
    return vorn_core::to_status(vorn_core::PsError::Undefined);
  }
  return ctx_->operators[v->op_index()].handler(*ctx_);
}

vorn_core::Status Ps::run(std::string_view text) { return vorn_engine::eval::parse_and_exec(*ctx_, text); }

std::string Ps::result(std::string_view text) {
  ctx_->op_stack.clear();
  ctx_->exec_clear();
  // Drops output of earlier runs, whose errors would otherwise be counted for this text.
  take_output();
  // The errors show in the text written; a run with no errordict
  // handlers answers Ok for them.
  (void)run(text);
  std::string r = stack();
  const std::string out = take_output();
  std::size_t pos = 0;
  while ((pos = out.find("Error: ", pos)) != std::string::npos) {
    pos += 7;
    const std::size_t end = out.find('\n', pos);
    if (!r.empty()) r += ' ';
    r += '!';
    // With no newline after the name, end is npos and substr stops at the end of the output.
    r += out.substr(pos, end - pos);
  }
  return r;
}

std::string Ps::stack() const {
  std::string r;
  for (const auto& o : ctx_->op_stack.items()) {
    if (!r.empty()) r += ' ';
    r += show(o);
  }
  return r;
}

std::string Ps::take_output() {
  std::lock_guard lock(output_->buffer->mutex);
  std::string s(output_->buffer->bytes.begin(), output_->buffer->bytes.end());
  output_->buffer->bytes.clear();
  return s;
}

std::string Ps::show(const vorn_core::PsObject& o, int depth) const {
  using vorn_core::ObjType;
  const vorn_core::Context& c = *ctx_;
  switch (o.type()) {
    case ObjType::Null: return "null";
    case ObjType::Mark: return "-mark-";
    case ObjType::DictMark: return "-dictmark-";
    case ObjType::Boolean: return o.as_bool() ? "true" : "false";
    case ObjType::Integer: return std::to_string(o.as_int());
    case ObjType::Real: return real_text(o.as_real());
    case ObjType::Name: return (o.executable() ? "" : "/") + std::string(c.names.bytes(o.as_name()).value_or("?"));
    case ObjType::String: {
      const auto b = c.strings.view(o);
      return "(" + std::string(b.begin(), b.end()) + ")";
    }
    case ObjType::Array:
    case ObjType::PackedArray: {
      const bool exe = o.executable();
      std::string r = o.is(ObjType::PackedArray) ? "p" : "";
      r += exe ? "{" : "[";
      // Bounds the recursion, since an array can contain itself: depths 0 to 3 list their
      // elements, and an array at depth 4 prints as [...] or {...}.
      if (depth >= 4) {
        r += "...";
      } else {
        bool first = true;
        for (const auto& e : c.arrays.view(o)) {
          if (!first) r += ' ';
          first = false;
          r += show(e, depth + 1);
        }
      }
      r += exe ? "}" : "]";
      return r;
    }
    case ObjType::Dict: return "<<>>";
    case ObjType::Operator: {
      const auto i = o.op_index();
      const auto n = i < c.operators.size() ? c.names.bytes(c.operators[i].name).value_or("?") : "?";
      return "--" + std::string(n) + "--";
    }
    case ObjType::File: return "-file-";
    case ObjType::Save: return "-save-";
    default: return "-" + std::string(o.type_name()) + "-";
  }
}

std::string Ps::real_text(double v) {
  if (v != v) return "nan";  // whatever its sign bit
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double: 3.0
  // yields "3", which then gains ".0", while 2.5 stays as it is.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";  // e: exponent, n: inf and nan
  return s;
}

}  // namespace vorn_test
