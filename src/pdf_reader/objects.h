#pragma once
// The values of the PDF object syntax as the reader holds them. A value
// owns everything inside it and a copy is deep; references stay references
// (only the resolver follows them). A stream value holds its dictionary and
// where its raw bytes lie in the file, never the bytes themselves.
//
// Values can nest as deep as a program builds them, so copying, destroying
// and printing never recurse into the nesting: each works through its own
// list of pending containers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pdf_reader/bytes.h"

namespace vorn_pdf_reader {

class PdfObj;
struct PdfDictEntry;

using PdfArray = std::vector<PdfObj>;

// The variants of PdfObj, in their fixed order.
enum class PdfKind : std::uint8_t { Null, Bool, Int, Real, Name, String, Array, Dict, Stream, Ref };

struct PdfRef {
  std::uint32_t num = 0;
  std::uint16_t gen = 0;
  friend bool operator==(const PdfRef&, const PdfRef&) = default;
};

// Entries in insertion order (file order for parsed dictionaries); every
// lookup takes the last entry with the key, and none follows a reference.
class PdfDict {
 public:
  std::vector<PdfDictEntry> entries;

  // Below 100 entries an existing key has its value replaced where it is;
  // from then on every insertion is a plain append (the later entry wins
  // because lookups scan backward).
  void insert(Bytes key, PdfObj value);
  void insert(std::string_view key, PdfObj value);

  const PdfObj* get(std::string_view key) const noexcept;
  std::optional<double> get_f64(std::string_view key) const noexcept;  // Int or Real
  std::optional<std::int64_t> get_int(std::string_view key) const noexcept;
  std::optional<PdfRef> get_ref(std::string_view key) const noexcept;
  std::optional<bool> get_bool(std::string_view key) const noexcept;
  // A Dict, or the dictionary of a Stream.
  const PdfDict* get_dict(std::string_view key) const noexcept;
  std::optional<std::string_view> get_name(std::string_view key) const noexcept;
  std::optional<std::span<const PdfObj>> get_array(std::string_view key) const noexcept;

  std::size_t size() const noexcept;
  bool empty() const noexcept;
};

struct PdfStream {
  PdfDict dict;
  std::size_t offset = 0;  // of the raw data in the file bytes
  std::size_t length = 0;  // raw bytes
};

class PdfObj {
  // Alternatives in the order of PdfKind; Name and String are both bytes.
  using V = std::variant<std::monostate, bool, std::int64_t, double, Bytes, Bytes, PdfArray, PdfDict, PdfStream,
                         PdfRef>;

 public:
  PdfObj() noexcept = default;
  PdfObj(const PdfObj& other);
  PdfObj(PdfObj&& other) noexcept = default;
  PdfObj& operator=(const PdfObj& other);
  PdfObj& operator=(PdfObj&& other) noexcept;
  ~PdfObj();

  static PdfObj make_bool(bool b) { return PdfObj(std::in_place_index<1>, b); }
  static PdfObj make_int(std::int64_t v) { return PdfObj(std::in_place_index<2>, v); }
  static PdfObj make_real(double v) { return PdfObj(std::in_place_index<3>, v); }
  static PdfObj make_name(Bytes b) { return PdfObj(std::in_place_index<4>, std::move(b)); }
  static PdfObj make_name(std::string_view s) { return make_name(Bytes(s)); }
  static PdfObj make_string(Bytes b) { return PdfObj(std::in_place_index<5>, std::move(b)); }
  static PdfObj make_string(std::string_view s) { return make_string(Bytes(s)); }
  static PdfObj make_array(PdfArray a) { return PdfObj(std::in_place_index<6>, std::move(a)); }
  static PdfObj make_dict(PdfDict d) { return PdfObj(std::in_place_index<7>, std::move(d)); }
  static PdfObj make_stream(PdfDict d, std::size_t offset, std::size_t length);
  static PdfObj make_ref(std::uint32_t num, std::uint16_t gen) { return PdfObj(std::in_place_index<9>, PdfRef{num, gen}); }

  PdfKind kind() const noexcept { return PdfKind(v_.index()); }
  bool is_null() const noexcept { return v_.index() == 0; }

  std::optional<bool> as_bool() const noexcept { return pick<1>(); }
  std::optional<std::int64_t> as_int() const noexcept { return pick<2>(); }
  std::optional<double> as_real() const noexcept { return pick<3>(); }
  // Int converted to floating point, or the Real.
  std::optional<double> as_number() const noexcept {
    if (auto i = std::get_if<2>(&v_)) return double(*i);
    return pick<3>();
  }
  const Bytes* as_name() const noexcept { return std::get_if<4>(&v_); }
  const Bytes* as_string() const noexcept { return std::get_if<5>(&v_); }
  const PdfArray* as_array() const noexcept { return std::get_if<6>(&v_); }
  PdfArray* as_array() noexcept { return std::get_if<6>(&v_); }
  const PdfDict* as_dict() const noexcept { return std::get_if<7>(&v_); }
  PdfDict* as_dict() noexcept { return std::get_if<7>(&v_); }
  const PdfStream* as_stream() const noexcept { return std::get_if<8>(&v_); }
  PdfStream* as_stream() noexcept { return std::get_if<8>(&v_); }
  std::optional<PdfRef> as_ref() const noexcept { return pick<9>(); }

  // A Dict, or the dictionary of a Stream.
  const PdfDict* dict_or_stream_dict() const noexcept {
    if (auto d = as_dict()) return d;
    if (auto s = as_stream()) return &s->dict;
    return nullptr;
  }

  // True for an Array, Dict or Stream that holds anything.
  bool has_children() const noexcept;

 private:
  template <std::size_t I, class... A>
  explicit PdfObj(std::in_place_index_t<I> i, A&&... a) : v_(i, std::forward<A>(a)...) {}

  template <std::size_t I>
  std::optional<std::variant_alternative_t<I, V>> pick() const noexcept {
    if (auto p = std::get_if<I>(&v_)) return *p;
    return std::nullopt;
  }

  V v_;

  friend struct PdfObjTree;
};

struct PdfDictEntry {
  Bytes key;
  PdfObj value;
};

// Here, where a dictionary's entries are a complete type.
inline std::size_t PdfDict::size() const noexcept { return entries.size(); }
inline bool PdfDict::empty() const noexcept { return entries.empty(); }
inline PdfObj PdfObj::make_stream(PdfDict d, std::size_t offset, std::size_t length) {
  return PdfObj(std::in_place_index<8>, PdfStream{std::move(d), offset, length});
}

static_assert(sizeof(PdfObj) == 48, "PdfObj grew: every array element and dictionary entry pays for it");
static_assert(std::is_nothrow_move_constructible_v<PdfObj>);

namespace objects {

// Int and Real elements as floating point, in order; others skipped.
std::vector<double> array_numbers(std::span<const PdfObj> a);
// The first four elements as a box, all direct numbers (more elements are
// ignored); nothing when there are fewer or one is not a number.
std::optional<std::array<double, 4>> array_four_numbers(std::span<const PdfObj> a);
// The bytes of the Name elements, borrowed, in order.
std::vector<std::string_view> array_name_refs(std::span<const PdfObj> a);
// Elements two at a time from the start; a pair of two Int gives their low
// 32 bits as unsigned, any other pair (and a lone last element) is skipped.
std::vector<std::pair<std::uint32_t, std::uint32_t>> array_int_pairs(std::span<const PdfObj> a);

// The debugging text form quoted by messages: null, true, 12, 0.5, /Name,
// ("text"), [1, 2], << /A 1 >>, << /Length 5 >> stream(5 bytes), 12 0 R.
std::string text_form(const PdfObj& obj);
void append_text_form(std::string& out, const PdfObj& obj);

// The whole value as bytes that no other value gives: two values have the
// same content key exactly when they hold the same entries and elements in
// the same order with the same bytes and bits (a reference as its number
// and generation, a stream as its dictionary and the place of its data).
// For caches of what a direct value resolves to, which the text form, with
// its lossy text, cannot key.
std::string content_key(const PdfObj& obj);

}  // namespace objects
}  // namespace vorn_pdf_reader
