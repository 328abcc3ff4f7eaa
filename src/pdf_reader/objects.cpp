/*
 * Copies, destroys, looks up and writes out nested PDF values. Copying, destruction and output
 * each keep their pending work in a vector, so deep nesting uses heap rather than call stack.
 * PdfObjTree holds the steps for copying and destroying: a copy grows from empty shells filled one
 * level at a time, and a destructor detaches nested containers before they die. For output, one
 * walk drives two visitors, a readable text form and a binary content key. PdfDict is a vector of
 * entries in insertion order, searched from the back.
 */
#include "pdf_reader/objects.h"

#include <bit>
#include <charconv>

#include "common/text.h"

namespace vorn_pdf_reader {

// The non-recursive walks over nested values.
struct PdfObjTree {
  using V = PdfObj::V;

  // A leaf copied, or an empty container of the same kind (a stream keeps
  // its offset and length).
  static V shell(const V& s) {
    // Containers come back empty on purpose: copying their members here would run the PdfObj copy
    // constructor for each one and bring the recursion back.
    switch (s.index()) {
      case 0: return V();
      case 1: return V(std::in_place_index<1>, *std::get_if<1>(&s));
      case 2: return V(std::in_place_index<2>, *std::get_if<2>(&s));
      case 3: return V(std::in_place_index<3>, *std::get_if<3>(&s));
      case 4: return V(std::in_place_index<4>, *std::get_if<4>(&s));
      case 5: return V(std::in_place_index<5>, *std::get_if<5>(&s));
      case 6: return V(std::in_place_index<6>);
      case 7: return V(std::in_place_index<7>);
      case 8: {
        const PdfStream& st = *std::get_if<8>(&s);
        return V(std::in_place_index<8>, PdfStream{PdfDict{}, st.offset, st.length});
      }
      default: return V(std::in_place_index<9>, *std::get_if<9>(&s));
    }
  }

  using Work = std::vector<std::pair<const PdfObj*, PdfObj*>>;

  // Copies the keys and gives each value a shell, for a dictionary or the dictionary of a stream.
  static void fill_entries(const PdfDict& src, PdfDict& dst, Work& work) {
    // Reserved once, so the addresses handed to `work` stay valid.
    dst.entries.reserve(src.entries.size());
    for (const PdfDictEntry& e : src.entries) {
      dst.entries.push_back(PdfDictEntry{e.key, PdfObj()});
      PdfObj& d = dst.entries.back().value;
      d.v_ = shell(e.value.v_);
      // Leaves and empty containers are already complete as shells, so only values with members
      // are queued.
      if (e.value.has_children()) work.emplace_back(&e.value, &d);
    }
  }

  // Fills the shell `dst` with the children of `src`, each child a shell
  // itself; children with children of their own go to `work`.
  static void fill(const PdfObj& src, PdfObj& dst, Work& work) {
    // `dst` was made by shell from `src`, so it holds the same kind and the pointers taken from it
    // are not null.
    if (const PdfArray* a = src.as_array()) {
      PdfArray& d = *dst.as_array();
      // As with the entries, growing later would move elements whose addresses `work` already
      // holds.
      d.reserve(a->size());
      for (const PdfObj& e : *a) {
        d.emplace_back();
        d.back().v_ = shell(e.v_);
        if (e.has_children()) work.emplace_back(&e, &d.back());
      }
    } else if (const PdfDict* dict = src.as_dict()) {
      fill_entries(*dict, *dst.as_dict(), work);
    } else if (const PdfStream* s = src.as_stream()) {
      fill_entries(s->dict, dst.as_stream()->dict, work);
    }
  }

  // Looks one level down only, for a dictionary and for a stream's dictionary alike.
  static bool any_deep(const PdfDict& d) {
    for (const PdfDictEntry& e : d.entries)
      if (e.value.has_children()) return true;
    return false;
  }

  // True when some child has children: only then can destruction nest.
  static bool has_grandchildren(const PdfObj& o) {
    // An array of a thousand numbers gives false, while [[1]] gives true, because its inner array
    // has a member.
    if (const PdfArray* a = o.as_array()) {
      for (const PdfObj& e : *a)
        if (e.has_children()) return true;
      return false;
    }
    if (const PdfDict* d = o.as_dict()) return any_deep(*d);
    if (const PdfStream* s = o.as_stream()) return any_deep(s->dict);
    return false;
  }

  // Childless values stay where they are, since the parent can destroy them without nesting.
  static void take(PdfObj& child, std::vector<PdfObj>& pending) {
    if (!child.has_children()) return;
    pending.push_back(std::move(child));
    // Set to null explicitly, so the parent's destructor finds nothing below this slot whatever
    // the move left in it.
    child.v_.emplace<0>();
  }

  // Moves every child that has children of its own into `pending`.
  static void take_children(PdfObj& o, std::vector<PdfObj>& pending) {
    if (PdfArray* a = o.as_array()) {
      for (PdfObj& e : *a) take(e, pending);
    } else if (PdfDict* d = o.as_dict()) {
      for (PdfDictEntry& e : d->entries) take(e.value, pending);
    } else if (PdfStream* s = o.as_stream()) {
      for (PdfDictEntry& e : s->dict.entries) take(e.value, pending);
    }
  }
};

// The root becomes a shell first and the loop fills it. For [1 [2 3]], the first round writes 1
// and an empty array and queues that array; the second round puts 2 and 3 into it.
PdfObj::PdfObj(const PdfObj& other) : v_(PdfObjTree::shell(other.v_)) {
  if (!other.has_children()) return;
  PdfObjTree::Work work{{&other, this}};
  while (!work.empty()) {
    // Taken by value, because the pop destroys the pair and fill pushes new ones.
    const auto [src, dst] = work.back();
    work.pop_back();
    PdfObjTree::fill(*src, *dst, work);
  }
}

PdfObj& PdfObj::operator=(const PdfObj& other) {
  if (this != &other) {
    // The copy is finished before this value changes, so a failed allocation leaves it as it was,
    // and `other` may sit inside it. The old value dies with `copy`.
    PdfObj copy(other);
    v_.swap(copy.v_);
  }
  return *this;
}

PdfObj& PdfObj::operator=(PdfObj&& other) noexcept {
  // Taken out first: `other` may live inside the value being replaced.
  PdfObj taken(std::move(other));
  // The old value moves into `taken` and is destroyed on return, by way of the loop in the
  // destructor.
  v_.swap(taken.v_);
  return *this;
}

PdfObj::~PdfObj() {
  // Flat values leave here without touching the vector. For [[[1]]] the loop runs twice: first
  // [[1]] gives up [1], then [1] has nothing left to detach.
  if (!PdfObjTree::has_grandchildren(*this)) return;
  // Children are detached level by level, so every destructor that runs
  // below this one finds no grandchildren and returns at once.
  std::vector<PdfObj> pending;
  PdfObjTree::take_children(*this, pending);
  while (!pending.empty()) {
    // Moved out before its children are added, since the pop and any growth of `pending` would
    // invalidate a reference to the element.
    PdfObj o = std::move(pending.back());
    pending.pop_back();
    PdfObjTree::take_children(o, pending);
  }
}

// An empty container counts as a leaf. The copy and the destructor both rely on this to decide
// what needs a further round.
bool PdfObj::has_children() const noexcept {
  switch (v_.index()) {
    case 6: return !std::get_if<6>(&v_)->empty();
    case 7: return !std::get_if<7>(&v_)->entries.empty();
    case 8: return !std::get_if<8>(&v_)->dict.entries.empty();
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// PdfDict

void PdfDict::insert(Bytes key, PdfObj value) {
  const std::size_t n = entries.size();
  // A dictionary of up to 99 entries replaces the value in place and keeps the entry's position.
  // From 100 on the entry is appended without a search, so filling a large one does not take
  // quadratic time, but a repeated key then stays in `entries` twice.
  if (n >= 1 && n <= 99) {
    for (PdfDictEntry& e : entries) {
      if (e.key == key) {
        e.value = std::move(value);
        return;
      }
    }
  }
  entries.push_back(PdfDictEntry{std::move(key), std::move(value)});
}

void PdfDict::insert(std::string_view key, PdfObj value) { insert(Bytes(key), std::move(value)); }

const PdfObj* PdfDict::get(std::string_view key) const noexcept {
  // From the back, so that a key appended twice gives its newest value. The pointer leads into
  // `entries`, and an insert that grows the vector invalidates it.
  for (std::size_t i = entries.size(); i-- > 0;)
    if (entries[i].key == key) return &entries[i].value;
  return nullptr;
}

// Like the typed getters below, looks only at the newest entry for the key and does not follow a
// reference. A missing key and a value of the wrong kind look the same to the caller.
std::optional<double> PdfDict::get_f64(std::string_view key) const noexcept {
  const PdfObj* o = get(key);
  return o ? o->as_number() : std::nullopt;
}

std::optional<std::int64_t> PdfDict::get_int(std::string_view key) const noexcept {
  const PdfObj* o = get(key);
  return o ? o->as_int() : std::nullopt;
}

std::optional<PdfRef> PdfDict::get_ref(std::string_view key) const noexcept {
  const PdfObj* o = get(key);
  return o ? o->as_ref() : std::nullopt;
}

std::optional<bool> PdfDict::get_bool(std::string_view key) const noexcept {
  const PdfObj* o = get(key);
  return o ? o->as_bool() : std::nullopt;
}

// Also accepts a stream, giving its dictionary.
const PdfDict* PdfDict::get_dict(std::string_view key) const noexcept {
  const PdfObj* o = get(key);
  return o ? o->dict_or_stream_dict() : nullptr;
}

std::optional<std::string_view> PdfDict::get_name(std::string_view key) const noexcept {
  const PdfObj* o = get(key);
  if (!o) return std::nullopt;
  // The view borrows the entry's bytes and must not outlive the entry.
  if (const Bytes* n = o->as_name()) return n->view();
  return std::nullopt;
}

std::optional<std::span<const PdfObj>> PdfDict::get_array(std::string_view key) const noexcept {
  const PdfObj* o = get(key);
  if (!o) return std::nullopt;
  // An empty array gives an empty span, which differs from the nullopt of a missing key. The span
  // borrows the elements.
  if (const PdfArray* a = o->as_array()) return std::span<const PdfObj>(*a);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Array functions

namespace objects {

// Skips what is not a number, so positions can shift: [1 /A 3] gives 1, 3. Use array_four_numbers
// where the place matters.
std::vector<double> array_numbers(std::span<const PdfObj> a) {
  std::vector<double> out;
  out.reserve(a.size());
  for (const PdfObj& e : a)
    if (auto v = e.as_number()) out.push_back(*v);
  return out;
}

// All or nothing: one non-number among the first four fails the whole, and elements after the
// fourth are ignored.
std::optional<std::array<double, 4>> array_four_numbers(std::span<const PdfObj> a) {
  if (a.size() < 4) return std::nullopt;
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto n = a[i].as_number();
    if (!n) return std::nullopt;
    out[i] = *n;
  }
  return out;
}

// The views borrow the bytes of the names, so the array must outlive the result.
std::vector<std::string_view> array_name_refs(std::span<const PdfObj> a) {
  std::vector<std::string_view> out;
  for (const PdfObj& e : a)
    if (const Bytes* n = e.as_name()) out.push_back(n->view());
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> array_int_pairs(std::span<const PdfObj> a) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  // Steps by two whatever the elements are, so a bad pair does not shift later ones; a last
  // element without a partner is dropped. [0 5 /X 7 9] gives only (0, 5).
  for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
    const auto first = a[i].as_int(), second = a[i + 1].as_int();
    // Keeps the low 32 bits, so -1 becomes 4294967295.
    if (first && second) out.emplace_back(std::uint32_t(std::uint64_t(*first)), std::uint32_t(std::uint64_t(*second)));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Text form

namespace {

void text_form_real(std::string& out, double v) {
  // Positional notation of the shortest round-trip digits: a subnormal
  // needs about 330 characters.
  char buf[512];
  // Fixed format writes no exponent, and a whole number gets no point: 2.0 comes out as 2, the
  // same text as the integer.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec == std::errc{}) out.append(buf, r.ptr);
}

void text_form_hex_escape(std::string& out, std::uint32_t cp) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  // Collects the digits lowest first and writes them back reversed, 0x1B giving 1b. The test comes
  // last so that zero still yields one digit.
  do {
    buf[n++] = kDigits[cp & 15];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += buf[--n];
  out += '}';
}

// The string's bytes as lossy UTF-8 between double quotes, with the quote,
// the backslash and the control characters escaped.
void text_form_string(std::string& out, const Bytes& b) {
  const std::string text = vorn_common::lossy_utf8(b.span());
  out += "(\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // Each `continue` belongs to the for loop, so an escaped character skips the copying below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      text_form_hex_escape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F, the second control block.
      text_form_hex_escape(out, static_cast<unsigned char>(text[i + 1]));
      // After the lead byte C2 the second byte equals the code point (C2 85 is U+0085), so it was
      // passed on as it stands and is skipped here.
      ++i;
    } else {
      out += char(c);
    }
  }
  out += "\")";
}

}  // namespace

namespace {
namespace object_walk {

// Visits a value depth first without recursion, so that a deeply nested
// file cannot exhaust the stack. The visitor's scalar(o) writes a value
// whole or the head of a container, and returns whether o is one to open;
// array_item(i), dict_key(key), array_end() and dict_end(o) come between
// and after its members.
template <typename Visitor>
void walk(const PdfObj& root, Visitor& visit) {
  struct Frame {
    const PdfObj* obj;
    std::size_t next;
  };
  std::vector<Frame> open;
  if (visit.scalar(root)) open.push_back({&root, 0});
  while (!open.empty()) {
    const PdfObj& o = *open.back().obj;
    // Advanced before the member is opened, so this frame goes on with the next member when it is
    // on top again.
    const std::size_t i = open.back().next++;
    const PdfObj* member = nullptr;
    if (const PdfArray* a = o.as_array()) {
      if (i >= a->size()) {
        visit.array_end();
        open.pop_back();
        continue;
      }
      visit.array_item(i);
      member = &(*a)[i];
    } else {
      // Only a value for which scalar returned true gets a frame; both visitors do that for
      // arrays, dictionaries and streams alone, so this pointer is not null.
      const PdfDict& d = *o.dict_or_stream_dict();
      if (i >= d.entries.size()) {
        visit.dict_end(o);
        open.pop_back();
        continue;
      }
      visit.dict_key(d.entries[i].key);
      member = &d.entries[i].value;
    }
    // `o` and `member` point into the value and not into `open`, so growth of the vector does not
    // harm them.
    if (visit.scalar(*member)) open.push_back({member, 0});
  }
}

// Writes text for people, for example [1, << /A 2 >>] or 5 0 R. Names go out without escapes, so
// the result is not meant to be parsed again.
struct TextFormWriter {
  std::string& out;
  bool scalar(const PdfObj& o) {
    switch (o.kind()) {
      case PdfKind::Null: out += "null"; break;
      case PdfKind::Bool: out += *o.as_bool() ? "true" : "false"; break;
      case PdfKind::Int: out += std::to_string(*o.as_int()); break;
      case PdfKind::Real: text_form_real(out, *o.as_real()); break;
      case PdfKind::Name:
        out += '/';
        vorn_common::append_lossy_utf8(out, o.as_name()->span());
        break;
      case PdfKind::String: text_form_string(out, *o.as_string()); break;
      case PdfKind::Array: out += '['; return true;
      case PdfKind::Dict:
      case PdfKind::Stream: out += "<<"; return true;
      case PdfKind::Ref: {
        const PdfRef r = *o.as_ref();
        out += std::to_string(r.num);
        out += ' ';
        out += std::to_string(r.gen);
        out += " R";
        break;
      }
    }
    return false;
  }
  void array_item(std::size_t i) {
    if (i > 0) out += ", ";
  }
  void array_end() { out += ']'; }
  void dict_key(const Bytes& key) {
    out += " /";
    vorn_common::append_lossy_utf8(out, key.span());
    out += ' ';
  }
  void dict_end(const PdfObj& o) {
    out += " >>";
    // Gives the stream's recorded length only; its data is not read.
    if (const PdfStream* s = o.as_stream()) {
      out += " stream(";
      out += std::to_string(s->length);
      out += " bytes)";
    }
  }
};

// Fixed-width numbers, least significant byte first, so that every field
// has a known end and no two values share their bytes.
template <typename Unsigned>
void append_fixed(std::string& out, Unsigned v) {
  // A 32-bit 258 becomes the bytes 02 01 00 00.
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void append_bytes(std::string& out, std::span<const std::uint8_t> b) {
  // The length goes first, so that "ab" then "c" differs from "a" then "bc".
  append_fixed(out, std::uint64_t{b.size()});
  out.append(reinterpret_cast<const char*>(b.data()), b.size());
}

// A scalar whole, or a container's kind and size (its members follow).
struct ContentKeyWriter {
  std::string& out;
  bool scalar(const PdfObj& o) {
    // The kind leads, which keeps the integer 1 and the real 1.0 apart.
    out += static_cast<char>(o.kind());
    switch (o.kind()) {
      case PdfKind::Null: break;
      case PdfKind::Bool: out += *o.as_bool() ? '\1' : '\0'; break;
      case PdfKind::Int: append_fixed(out, static_cast<std::uint64_t>(*o.as_int())); break;
      // Compares by bits, so 0.0 and -0.0 give different keys.
      case PdfKind::Real: append_fixed(out, std::bit_cast<std::uint64_t>(*o.as_real())); break;
      case PdfKind::Name: append_bytes(out, o.as_name()->span()); break;
      case PdfKind::String: append_bytes(out, o.as_string()->span()); break;
      case PdfKind::Array: append_fixed(out, std::uint64_t{o.as_array()->size()}); return true;
      case PdfKind::Stream:
        // A stream is identified by where its data lies and not by its content, so equal data at
        // two offsets gives two keys.
        append_fixed(out, std::uint64_t{o.as_stream()->offset});
        append_fixed(out, std::uint64_t{o.as_stream()->length});
        [[fallthrough]];
      case PdfKind::Dict: append_fixed(out, std::uint64_t{o.dict_or_stream_dict()->entries.size()}); return true;
      case PdfKind::Ref: {
        const PdfRef r = *o.as_ref();
        append_fixed(out, r.num);
        append_fixed(out, r.gen);
        break;
      }
    }
    return false;
  }
  void array_item(std::size_t) {}
  // Nothing to write at the end, because the member count written with the head already marks it.
  void array_end() {}
  void dict_key(const Bytes& key) { append_bytes(out, key.span()); }
  void dict_end(const PdfObj&) {}
};

}  // namespace object_walk
}  // namespace

void append_text_form(std::string& out, const PdfObj& root) {
  object_walk::TextFormWriter writer{out};
  object_walk::walk(root, writer);
}

std::string text_form(const PdfObj& obj) {
  std::string s;
  append_text_form(s, obj);
  return s;
}

// The result is binary and may hold zero bytes. Dictionary entries go in as stored, so the same
// entries in another order give another key.
std::string content_key(const PdfObj& root) {
  std::string out;
  object_walk::ContentKeyWriter writer{out};
  object_walk::walk(root, writer);
  return out;
}

}  // namespace objects
}  // namespace vorn_pdf_reader
