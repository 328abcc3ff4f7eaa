#pragma once
// Running PostScript text in tests and checking what it leaves.
//
//   vorn_test::Ps ps;                    // interpreter with every operator
//   ps.run("1 2 add");                   // status of the run
//   EXPECT_EQ(ps.stack(), "3");          // operand stack, bottom first
//   EXPECT_EQ(ps.result("1 0 idiv"), "1 0 !undefinedresult");
//
// By default errordict is empty, so an error writes "Error: <name>" and the
// program goes on: result() shows the operand stack followed by one
// "!<name>" per error, which makes tables of cases compact. Ps::Options
// keeps the '{stop}' handlers of a fresh table instead, or the start-up
// mode on.
//
// Text forms of stack objects: 5, 2.5, 3.0 (reals always show a point or an
// exponent), true, /lit, exe, (str), [1 2], {1 2}, <<>> for a dictionary,
// -mark-, -dictmark-, null, --add-- for an operator, -file-, -save-, and
// -<type>- for the rest.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "ops/op_table.h"

namespace vorn_test {

class Ps {
 public:
  struct Options {
    bool keep_errordict = false;  // keep the '{stop}' handlers
    bool startup_mode = false;    // def and store skip their checks
    // Operator tests read their scratch files wherever the temporary
    // folder is; the limit on what documents may read is tested with it off.
    bool allow_file_reads = true;
  };

  Ps() : Ps(Options{}) {}
  explicit Ps(Options opt) : ctx_(std::make_unique<vorn_core::Context>()) {
    vorn_engine::eval::install(*ctx_);
    vorn_ops::build_system_dict(*ctx_);
    auto writer = std::make_unique<vorn_core::SharedWriter>();
    buffer_ = writer->buffer();
    ctx_->output = std::move(writer);
    ctx_->init_mode = opt.startup_mode;
    ctx_->allow_file_reads = opt.allow_file_reads;
    if (!opt.keep_errordict) {
      const vorn_core::EntityId ed = ctx_->well_known_dicts.errordict;
      for (const auto& k : ctx_->dicts.keys(ed)) ctx_->dicts.remove(ed, k);
    }
  }

  vorn_core::Context& ctx() { return *ctx_; }

  // Calls the handler systemdict's operator of that name has, directly
  // (for states no program can reach, such as an empty dictionary stack).
  vorn_core::Status call(std::string_view op_name) {
    const auto v = ctx_->dicts.get(ctx_->well_known_dicts.systemdict, ctx_->names.intern(op_name));
    if (!v || !v->is(vorn_core::ObjType::Operator)) {
      ADD_FAILURE() << op_name << " is not an operator";
      return vorn_core::to_status(vorn_core::PsError::Undefined);
    }
    return ctx_->operators[v->op_index()].handler(*ctx_);
  }

  // Runs the text; the stacks stay as the run left them.
  vorn_core::Status run(std::string_view text) { return vorn_engine::eval::parse_and_exec(*ctx_, text); }

  // Clears the operand and execution stacks, runs the text, and answers the
  // operand stack followed by " !name" for every "Error: name" line
  // written.
  std::string result(std::string_view text) {
    ctx_->op_stack.clear();
    ctx_->exec_clear();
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
      r += out.substr(pos, end - pos);
    }
    return r;
  }

  // The operand stack, bottom first, space-separated.
  std::string stack() const {
    std::string r;
    for (const auto& o : ctx_->op_stack.items()) {
      if (!r.empty()) r += ' ';
      r += show(o);
    }
    return r;
  }

  // What the interpreter wrote since the last call.
  std::string take_output() {
    std::lock_guard lock(buffer_->mutex);
    std::string s(buffer_->bytes.begin(), buffer_->bytes.end());
    buffer_->bytes.clear();
    return s;
  }

  std::string show(const vorn_core::PsObject& o, int depth = 0) const {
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

  static std::string real_text(double v) {
    if (v != v) return "nan";  // whatever its sign bit
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";  // e: exponent, n: inf and nan
    return s;
  }

 private:
  std::unique_ptr<vorn_core::Context> ctx_;
  std::shared_ptr<vorn_core::SharedWriter::Buffer> buffer_;
};

// One row of a table of programs and what they leave (see Ps::result).
struct PsCase {
  const char* program;
  const char* expected;
};

}  // namespace vorn_test
