#pragma once
// PDF functions (sampled, exponential, stitching and calculator), parsed
// once with their sample data decoded, and evaluated with Domain and Range
// clamping. Evaluation never fails: inputs and tables the data does not
// cover give defined values.
//
// Everything a file controls is bounded here: sample tables keep only the
// samples the data holds, nested functions stop at a depth and one parse at
// a count of functions and array entries, calculator programs at a block
// depth and their stack at a height. A sub-function named several times
// through one indirect object is parsed once and shared, so a graph of
// functions costs its object count, not the size of the tree it unfolds to.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

class Resolver;

using FnPair = std::array<double, 2>;

// One list of the calculator's operators: kind, program word.
#define VORN_CALC_OPERATORS(X)                                                                               \
  X(Add, "add") X(Sub, "sub") X(Mul, "mul") X(Div, "div") X(Idiv, "idiv") X(Mod, "mod") X(Neg, "neg")        \
  X(Abs, "abs") X(Ceiling, "ceiling") X(Floor, "floor") X(Round, "round") X(Truncate, "truncate")            \
  X(Sqrt, "sqrt") X(Exp, "exp") X(Ln, "ln") X(Log, "log") X(Sin, "sin") X(Cos, "cos") X(Atan, "atan")        \
  X(Eq, "eq") X(Ne, "ne") X(Gt, "gt") X(Ge, "ge") X(Lt, "lt") X(Le, "le") X(And, "and") X(Or, "or")          \
  X(Xor, "xor") X(Not, "not") X(Bitshift, "bitshift") X(Dup, "dup") X(Exch, "exch") X(Pop, "pop")            \
  X(Copy, "copy") X(Index, "index") X(Roll, "roll")

#define VORN_CALC_LATE_OPERATORS(X) X(Cvi, "cvi") X(Cvr, "cvr") X(True, "true") X(False, "false")

enum class CalcKind : std::uint8_t {
  Number,
#define VORN_CALC_KIND(kind, word) kind,
  VORN_CALC_OPERATORS(VORN_CALC_KIND)
#undef VORN_CALC_KIND
  If,
  IfElse,
#define VORN_CALC_KIND(kind, word) kind,
  VORN_CALC_LATE_OPERATORS(VORN_CALC_KIND)
#undef VORN_CALC_KIND
};

struct CalcToken {
  CalcKind kind = CalcKind::Number;
  double value = 0;  // Number
  std::vector<CalcToken> block;  // If, and the first block of IfElse
  std::vector<CalcToken> else_block;  // IfElse

  static CalcToken number(double v) { return {CalcKind::Number, v, {}, {}}; }
  static CalcToken op(CalcKind k) { return {k, 0, {}, {}}; }
  bool operator==(const CalcToken&) const = default;
};

namespace calc {

// Blocks nest at most this deep; a deeper program does not parse.
inline constexpr unsigned kMaxBlockDepth = 100;
// The operand stack holds at most this many values; an operator that would
// grow it further does nothing.
inline constexpr std::size_t kMaxStack = 1000;

// The operator a program word names, if any (case-sensitive; "if" and
// "ifelse" are not operators).
std::optional<CalcKind> word_to_token(std::string_view word) noexcept;
// The program text (trimmed, outer braces removed) as tokens.
[[nodiscard]] PdfResult<std::vector<CalcToken>> parse_token_sequence(std::string_view text);
void execute_calc_tokens(std::vector<double>& stack, std::span<const CalcToken> tokens);

}  // namespace calc

struct PdfFunction {
  struct Sampled {
    std::vector<FnPair> domain, range;
    std::vector<std::uint32_t> size;
    std::uint32_t bits_per_sample = 0;
    std::vector<FnPair> encode, decode;
    // The samples the data holds, normalised; a table index past them reads
    // 0. Never longer than the product of `size` times `output_count`.
    std::vector<double> samples;
    std::size_t output_count = 0;
  };
  struct Exponential {
    std::vector<FnPair> domain, range;
    std::vector<double> c0, c1;
    double exponent = 1;
  };
  struct Stitching {
    std::vector<FnPair> domain, range;
    // Never null; shared between every place that names the same object.
    std::vector<std::shared_ptr<const PdfFunction>> functions;
    std::vector<double> bounds;
    std::vector<FnPair> encode;
  };
  struct Calculator {
    std::vector<FnPair> domain, range;
    std::vector<CalcToken> program;
  };
  // One function per output group (shadings with an array of functions).
  struct Array {
    std::vector<PdfFunction> functions;
  };

  using Variant = std::variant<Sampled, Exponential, Stitching, Calculator, Array>;
  Variant v;

  // From one kind of function, and the copy, move and destroy code: made
  // once in function.cpp (for every kind moved or copied in), as a
  // function is parsed once and then only evaluated, and inline they would
  // make the variant's code in every source that holds one.
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, PdfFunction>)
  PdfFunction(T&& function);  // NOLINT: implicit by design
  PdfFunction(const PdfFunction& other);
  PdfFunction(PdfFunction&& other) noexcept;
  PdfFunction& operator=(const PdfFunction& other);
  PdfFunction& operator=(PdfFunction&& other) noexcept;
  ~PdfFunction();

  // Stitching functions nest at most this deep (counting the outermost as
  // 0); deeper, or leading back to themselves, they do not parse.
  static constexpr unsigned kMaxDepth = 16;
  // One parse builds at most this many functions plus entries of their
  // /Functions, /Bounds and /Encode arrays (counted at every function that
  // holds them, shared or not); a larger function does not parse.
  static constexpr std::size_t kMaxParseEntries = std::size_t(1) << 18;
  // The inputs a sampled function interpolates over at most.
  static constexpr std::size_t kMaxSampledInputs = 32;

  // What one parse did.
  struct ParseStats {
    std::size_t functions_built = 0;  // dictionaries and streams parsed
  };

  [[nodiscard]] static PdfResult<PdfFunction> parse(const PdfObj& object, const Resolver& resolver,
                                                    ParseStats* stats = nullptr);
  std::vector<double> evaluate(std::span<const double> inputs) const;
  // The same into `out`, whose storage is reused: a shading evaluates its
  // function for every pixel, and a sampled, exponential or stitching
  // function then allocates nothing once `out` has grown.
  void evaluate_into(std::span<const double> inputs, std::vector<double>& out) const;
  unsigned min_samples() const;
  // Walks at most kMaxParseEntries functions and bounds of the tree that
  // shared sub-functions unfold to (all of any function whose unfolded tree
  // would parse by itself) and drops what lies beyond.
  void collect_discontinuities(std::vector<double>& out) const;
};

namespace function {

// /Domain, /Range, /Encode and /Decode: numbers two at a time, a lone last
// number x as [x, x]. The value must be a direct array.
[[nodiscard]] PdfResult<std::vector<FnPair>> parse_domain_range(const PdfDict& dict, std::string_view key);

}  // namespace function
}  // namespace vorn_pdf_reader
