#include "pdf_reader/xref.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "common/text.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/stream_reader.h"

namespace vorn_pdf_reader {

// ---------------------------------------------------------------------------
// XrefTable

const XrefEntry* XrefTable::get(std::uint32_t num) const noexcept {
  const auto it = pages_.find(num >> kPageBits);
  if (it == pages_.end()) return nullptr;
  const unsigned bit = num & ((1u << kPageBits) - 1);
  return (it->second.mask >> bit & 1) ? &it->second.slots[bit] : nullptr;
}

XrefEntry* XrefTable::get(std::uint32_t num) noexcept {
  return const_cast<XrefEntry*>(static_cast<const XrefTable*>(this)->get(num));
}

void XrefTable::set(std::uint32_t num, XrefEntry e) {
  Page& p = pages_[num >> kPageBits];
  const unsigned bit = num & ((1u << kPageBits) - 1);
  if (!(p.mask >> bit & 1)) {
    p.mask |= std::uint64_t(1) << bit;
    ++count_;
  }
  p.slots[bit] = e;
  size_ = std::max<std::uint64_t>(size_, std::uint64_t(num) + 1);
}

namespace xref {

namespace {

using Data = std::span<const std::uint8_t>;

bool xref_white(std::uint8_t c) { return lexer::is_white(c); }
bool xref_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

std::size_t skip_white(Data d, std::size_t p) {
  while (p < d.size() && xref_white(d[p])) ++p;
  return p;
}

bool bytes_at(Data d, std::uint64_t p, std::string_view s) {
  return p <= d.size() && d.size() - p >= s.size() && std::memcmp(d.data() + p, s.data(), s.size()) == 0;
}

std::string_view as_text(Data d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

// First occurrence of `s` at or after `from`, or npos.
std::size_t find_from(Data d, std::string_view s, std::size_t from) {
  if (from > d.size()) return std::string_view::npos;
  return as_text(d).find(s, from);
}

// Last occurrence of `s` that begins in [lo, hi) and ends by `end`.
std::size_t rfind_in(Data d, std::string_view s, std::size_t lo, std::size_t end) {
  if (end > d.size() || end < lo || end - lo < s.size()) return std::string_view::npos;
  const std::size_t at = as_text(d.subspan(lo, end - lo)).rfind(s);
  return at == std::string_view::npos ? at : lo + at;
}

// State shared by the readers during one assembly: the budget that keeps
// cross-reference streams from inflating without bound, and the streams
// already read (the backward searches and the discovery can reach one
// stream from many offsets), keyed by where its dictionary begins.
struct XrefReadState {
  std::size_t entries_left = kMaxStreamEntries;
  std::size_t bytes_left = kMaxStreamBytes;
  std::unordered_map<std::size_t, PdfResult<XrefSection>> streams;
};

PdfResult<XrefSection> read_xref_stream(Data data, std::uint64_t offset, XrefReadState& st);
PdfResult<XrefSection> read_xref_section(Data data, std::uint64_t offset, XrefReadState& st);

// Strips TAB, LF, VT, FF, CR and SP at both ends and reads an optional
// plus sign and decimal digits that fit `max`.
std::optional<std::uint64_t> entry_field(Data f, std::uint64_t max) {
  auto space = [](std::uint8_t c) { return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32; };
  std::size_t b = 0, e = f.size();
  while (b < e && space(f[b])) ++b;
  while (e > b && space(f[e - 1])) --e;
  if (b < e && f[b] == '+') ++b;
  if (b == e) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (!xref_digit(f[i])) return std::nullopt;
    const std::uint64_t digit = f[i] - '0';
    if (v > (max - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Digits from p as an unsigned number up to `max`; nothing when there is
// no digit or the value does not fit. `p` moves behind the digits.
std::optional<std::uint64_t> digits_at(Data d, std::size_t& p, std::uint64_t max) {
  const std::size_t start = p;
  std::uint64_t v = 0;
  bool fits = true;
  while (p < d.size() && xref_digit(d[p])) {
    const std::uint64_t digit = d[p] - '0';
    if (fits && v > (max - digit) / 10) fits = false;
    if (fits) v = v * 10 + digit;
    ++p;
  }
  if (p == start || !fits) return std::nullopt;
  return v;
}

// The last "Prev" entry as an integer.
std::optional<std::int64_t> prev_of(const XrefSection& s) { return s.trailer.get_int("Prev"); }

void add_to_in_use_offsets(XrefSection& s, std::uint64_t delta) {
  for (auto& [num, e] : s.entries)
    if (e.is_in_use()) e.set_offset(e.offset() + delta);
}

// Every "%PDF-", matches not overlapping.
std::vector<std::uint64_t> header_positions(Data d) {
  std::vector<std::uint64_t> out;
  if (d.size() < 5) return out;
  for (std::size_t p = find_from(d, "%PDF-", 0); p != std::string_view::npos; p = find_from(d, "%PDF-", p + 5))
    out.push_back(p);
  return out;
}

// Calls f(line start) for position 0 and every position behind an LF or
// a CR (a CR LF pair ending one line) that holds a digit.
template <class F>
void for_each_digit_line_start(Data d, F&& f) {
  const std::size_t n = d.size();
  if (n > 0 && xref_digit(d[0])) f(std::size_t(0));
  const auto* base = d.data();
  // The next LF and the next CR, found a block at a time.
  auto next_of = [&](std::uint8_t c, std::size_t from) -> std::size_t {
    if (from >= n) return n;
    const void* p = std::memchr(base + from, c, n - from);
    return p ? std::size_t(static_cast<const std::uint8_t*>(p) - base) : n;
  };
  std::size_t lf = next_of('\n', 0), cr = next_of('\r', 0);
  while (lf < n || cr < n) {
    const std::size_t e = std::min(lf, cr);
    const std::size_t p = e + 1;
    if (p < n && xref_digit(d[p]) && !(d[e] == '\r' && d[p] == '\n')) f(p);
    if (e == lf) lf = next_of('\n', p);
    if (e == cr) cr = next_of('\r', p);
  }
}

// ---------------------------------------------------------------------------
// Cross-reference streams

PdfError unexpected(std::string_view expected, const Token& t) {
  return PdfError::unexpected_token(expected, t.debug_text());
}

// Reads the next token and checks its kind; a lexer error passes through.
PdfResult<Token> expect_token(Lexer& lx, std::string_view expected, TokenKind kind, std::string_view keyword = {}) {
  auto t = lx.next_token();
  if (!t) return pdf_fail(std::move(t.error()));
  if (t->kind() != kind || (!keyword.empty() && !(t->bytes() == keyword))) return pdf_fail(unexpected(expected, *t));
  return t;
}

// Field widths of /W: negative or non-integer elements count as 0; a width
// beyond 2^32 is taken as 2^32 (a field keeps its low-order bytes anyway,
// and the sum stays exact).
std::uint64_t width_of(const PdfObj& o) {
  const auto v = o.as_int();
  if (!v || *v < 0) return 0;
  return std::min<std::uint64_t>(std::uint64_t(*v), std::uint64_t(1) << 32);
}

std::uint64_t read_field(Data d, std::size_t& p, std::uint64_t width) {
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < width; ++i) v = v << 8 | d[p++];
  return v;
}

// The stored bytes of the stream whose dictionary the lexer has just read:
// from behind "stream" and its end of line, for /Length bytes (cut at the
// end of the file), or up to "endstream" when /Length is no usable integer
// (an indirect /Length cannot be followed while the table is being made).
PdfResult<Data> stored_stream_bytes(Data data, Lexer& lx, const PdfDict& dict) {
  {
    auto t = expect_token(lx, "stream", TokenKind::Keyword, "stream");
    if (!t) return pdf_fail(std::move(t.error()));
  }
  std::size_t start = lx.pos;
  if (start < data.size() && data[start] == '\r') ++start;
  if (start < data.size() && data[start] == '\n') ++start;
  start = std::min(start, data.size());

  // A negative /Length is read as an absent one.
  std::size_t end;
  const auto declared = dict.get_int("Length");
  if (declared && *declared >= 0) {
    end = std::uint64_t(*declared) < data.size() - start ? start + std::size_t(*declared) : data.size();
  } else {
    const std::size_t at = find_from(data, "endstream", start);
    if (at == std::string_view::npos) return pdf_fail(PdfError::missing_length());
    end = at;
    while (end > start && (data[end - 1] == ' ' || data[end - 1] == '\r' || data[end - 1] == '\n')) --end;
  }
  return data.subspan(start, end - start);
}

PdfResult<XrefSection> decode_xref_stream(Data data, Lexer& lx, XrefReadState& st) {
  PdfDict dict = parse_dict_body(lx);
  auto stored = stored_stream_bytes(data, lx, dict);
  if (!stored) return pdf_fail(std::move(stored.error()));

  auto fl = filters::parse_filters(dict, nullptr);
  if (!fl) return pdf_fail(std::move(fl.error()));

  // The keys are checked before decoding (a stream without them is of no
  // use), so that only the bytes the entries need are inflated.
  const auto w = dict.get_array("W");
  if (!w) return pdf_fail(PdfError::missing_key("W"));
  if (w->size() != 3) return pdf_fail(PdfError::other("xref stream /W must have 3 elements"));
  const std::uint64_t w1 = width_of((*w)[0]), w2 = width_of((*w)[1]), w3 = width_of((*w)[2]);
  const std::uint64_t entry_size = w1 + w2 + w3;
  if (entry_size == 0) return pdf_fail(PdfError::other("xref stream entry size is 0"));
  const auto size = dict.get_int("Size");
  if (!size) return pdf_fail(PdfError::missing_key("Size"));

  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  if (const auto index = dict.get_array("Index")) {
    pairs = objects::array_int_pairs(*index);
  } else {
    pairs.emplace_back(0, std::uint32_t(std::uint64_t(*size)));
  }
  std::uint64_t wanted = 0;
  for (const auto& [first, count] : pairs) wanted += count;
  wanted = std::min<std::uint64_t>(wanted, st.entries_left);

  const Data raw = *stored;
  std::vector<std::uint8_t> decoded;
  Data body = raw;
  if (!fl->filters.empty()) {
    // Room for the entries asked for and a little trailing padding.
    const std::uint64_t need = wanted > (std::uint64_t(1) << 40) / entry_size ? std::uint64_t(1) << 40
                                                                              : wanted * entry_size + 4096;
    const std::size_t cap = std::size_t(std::min<std::uint64_t>({need, st.bytes_left, kMaxDecodedBytes}));
    auto out = filters::decode_stream(raw, fl->filters, fl->params, std::nullopt, cap);
    if (!out) return pdf_fail(std::move(out.error()));
    decoded = std::move(*out);
    st.bytes_left -= std::min(st.bytes_left, decoded.size());
    body = decoded;
  }

  XrefSection s;
  const std::uint64_t fit = body.size() / entry_size;
  s.entries.reserve(std::size_t(std::min<std::uint64_t>(fit, wanted)));
  std::size_t p = 0;
  bool stop = false;
  for (const auto& [first, count] : pairs) {
    for (std::uint32_t k = 0; k != count && !stop; ++k) {
      if (body.size() - p < entry_size || s.entries.size() >= wanted) {
        stop = true;
        break;
      }
      const std::uint64_t f1 = read_field(body, p, w1);
      const std::uint64_t f2 = read_field(body, p, w2);
      const std::uint32_t f3 = std::uint32_t(read_field(body, p, w3));
      const std::uint64_t type = w1 == 0 ? 1 : f1;
      XrefEntry e;
      if (type == 1) {
        e = XrefEntry::in_use(std::uint16_t(f3), f2);
      } else if (type == 2) {
        e = XrefEntry::compressed(std::uint32_t(f2), std::uint16_t(f3));
      } else {
        e = XrefEntry::free_entry();
      }
      s.entries.emplace_back(first + k, e);
    }
    if (stop) break;
  }
  s.trailer = std::move(dict);
  return s;
}

PdfResult<XrefSection> read_xref_stream(Data data, std::uint64_t offset, XrefReadState& st) {
  Lexer lx(data, std::size_t(std::min<std::uint64_t>(offset, data.size())));
  if (auto t = expect_token(lx, "object number", TokenKind::Int); !t) return pdf_fail(std::move(t.error()));
  if (auto t = expect_token(lx, "generation number", TokenKind::Int); !t) return pdf_fail(std::move(t.error()));
  if (auto t = expect_token(lx, "obj", TokenKind::Keyword, "obj"); !t) return pdf_fail(std::move(t.error()));
  if (auto t = expect_token(lx, "<<", TokenKind::DictBegin); !t) return pdf_fail(std::move(t.error()));
  const std::size_t key = lx.pos;
  auto it = st.streams.find(key);
  if (it == st.streams.end()) it = st.streams.emplace(key, decode_xref_stream(data, lx, st)).first;
  if (!it->second) return pdf_fail(it->second.error());
  // Every copy handed out counts against the budget.
  XrefSection s = *it->second;
  if (s.entries.size() > st.entries_left) s.entries.resize(st.entries_left);
  st.entries_left -= s.entries.size();
  return s;
}

// ---------------------------------------------------------------------------
// Section locator

PdfResult<XrefSection> read_xref_section(Data data, std::uint64_t offset, XrefReadState& st) {
  const std::size_t n = data.size();
  if (offset < n) {
    const std::size_t p = skip_white(data, std::size_t(offset));
    if (bytes_at(data, p, "xref")) return parse_classic_xref(data, p);
  }
  for (std::uint64_t back = 1; back <= 20 && back <= offset; ++back) {
    const std::uint64_t p = offset - back;
    if (bytes_at(data, p, "xref")) return parse_classic_xref(data, p);
  }
  auto at_offset = read_xref_stream(data, offset, st);
  if (at_offset) return at_offset;
  const std::uint64_t top = std::min<std::uint64_t>(offset, n);
  const std::uint64_t low = offset >= 256 ? offset - 256 : 0;
  for (std::uint64_t p = top; p-- > low;) {
    if (!xref_digit(data[std::size_t(p)]) || !try_parse_obj_header(data, p)) continue;
    auto r = read_xref_stream(data, p, st);
    if (r) return r;
  }
  return at_offset;
}

// ---------------------------------------------------------------------------
// Assembly

struct Assembly {
  Data data;
  XrefReadState st;
  std::vector<PlacedXrefSection> sections;
  std::set<std::uint64_t> visited;
  std::uint64_t header = 0;
  std::vector<std::uint64_t> headers;
};

std::optional<std::uint64_t> find_startxref(Data d) {
  const std::size_t n = d.size();
  std::size_t sx = std::string_view::npos;
  const std::size_t eof = as_text(d).rfind("%%EOF");
  if (eof != std::string_view::npos) {
    // Followed by at least one more byte inside the window.
    const std::size_t lo = eof > 1024 ? eof - 1024 : 0;
    if (eof > lo) sx = rfind_in(d, "startxref", lo, eof - 1);
  }
  if (sx == std::string_view::npos && n > 0) {
    const std::size_t lo = n > 1024 ? n - 1024 : 0;
    sx = rfind_in(d, "startxref", lo, n - 1);
  }
  if (sx == std::string_view::npos) return std::nullopt;
  return sx;
}

void discover(Assembly& a) {
  const Data d = a.data;
  const std::size_t n = d.size();
  // The three markers are found with fast substring searches, then taken
  // in the order they appear (a position holds at most one of them).
  enum Mark : std::uint8_t { kTrailer, kStartxref, kXref };
  std::vector<std::pair<std::size_t, Mark>> marks;
  const std::string_view text = as_text(d);
  auto collect = [&](std::string_view word, Mark m) {
    for (std::size_t i = text.find(word); i != std::string_view::npos && i + 8 <= n; i = text.find(word, i + 1))
      marks.emplace_back(i, m);
  };
  collect("trailer", kTrailer);
  collect("startxref", kStartxref);
  collect("xref", kXref);
  std::sort(marks.begin(), marks.end());
  std::vector<std::uint64_t> candidates;
  for (const auto& [i, m] : marks) {
    if (m == kTrailer) {
      if (auto v = find_int_after_key(d.subspan(i, std::min<std::size_t>(500, n - i)), "/Prev"))
        candidates.push_back(*v + a.header);
    } else if (m == kStartxref) {
      if (i + 9 >= n) continue;
      const auto v = find_int_after_key(d.subspan(i, std::min<std::size_t>(50, n - i)), "startxref");
      if (v && *v != 0) {
        candidates.push_back(*v + a.header);
        for (std::size_t h = 1; h < a.headers.size(); ++h)
          if (*v + a.headers[h] < n) candidates.push_back(*v + a.headers[h]);
      }
    } else if (i == 0 || d[i - 1] != 't') {
      candidates.push_back(i);
    }
  }
  for (std::uint64_t c : candidates) {
    for (;;) {
      if (!a.visited.insert(c).second) break;
      auto r = read_xref_section(d, c, a.st);
      if (!r) break;
      auto last = std::upper_bound(a.headers.begin(), a.headers.end(), c);
      if (last != a.headers.begin()) {
        --last;
        const std::uint64_t p = *last;
        if (last != a.headers.begin() && p != 0 && !r->entries.empty()) add_to_in_use_offsets(*r, p);
      }
      const auto prev = prev_of(*r);
      a.sections.push_back({std::move(*r), c});
      if (!prev) break;
      c = std::uint64_t(*prev) + a.header;
    }
  }
}

// Adds an InUse entry for each object header at a line start that no
// section gives a place (absent or free).
void repair_from_line_starts(Data d, XrefTable& t) {
  for_each_digit_line_start(d, [&](std::size_t p) {
    const auto h = try_parse_obj_header(d, p);
    if (!h || h->num > kMaxScannedObjectNumber) return;
    const XrefEntry* e = t.get(h->num);
    if (e && !e->is_free()) return;
    // A free entry is an object deleted by an update, whose old text may
    // well stay in the file; an object no section lists at all is damage.
    if (!e) t.found_by_scan.insert(h->num);
    t.set(h->num, XrefEntry::in_use(h->gen, p));
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Public readers

PdfResult<std::pair<std::int64_t, std::size_t>> parse_int_at(Data data, std::uint64_t offset) {
  const std::string at = std::to_string(offset);
  std::size_t p = offset < data.size() ? skip_white(data, std::size_t(offset)) : data.size();
  if (p >= data.size()) return pdf_fail(PdfError::other("expected integer at offset " + at));
  const std::size_t start = p;
  if (data[p] == '+' || data[p] == '-') ++p;
  while (p < data.size() && xref_digit(data[p])) ++p;
  const std::string_view text = as_text(data.subspan(start, p - start));
  if (text.empty()) return pdf_fail(PdfError::other("expected integer at offset " + at));
  const bool negative = text[0] == '-';
  const std::size_t first_digit = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  std::uint64_t v = 0;
  bool ok = text.size() > first_digit;
  for (std::size_t i = first_digit; ok && i < text.size(); ++i) {
    const std::uint64_t digit = std::uint64_t(text[i] - '0');
    if (v > (limit - digit) / 10) ok = false;
    else v = v * 10 + digit;
  }
  if (!ok) return pdf_fail(PdfError::other("invalid integer '" + std::string(text) + "' at offset " + at));
  return std::pair{negative ? std::int64_t(0 - v) : std::int64_t(v), p};
}

std::optional<ObjHeader> try_parse_obj_header(Data data, std::uint64_t offset) {
  if (offset >= data.size()) return std::nullopt;
  std::size_t p = std::size_t(offset);
  const auto num = digits_at(data, p, 0xFFFFFFFFu);
  if (!num || p >= data.size()) return std::nullopt;
  const std::size_t spaces = p;
  while (p < data.size() && data[p] == ' ') ++p;
  if (p == spaces) return std::nullopt;
  const auto gen = digits_at(data, p, 65535);
  if (!gen) return std::nullopt;
  while (p < data.size() && data[p] == ' ') ++p;
  if (!bytes_at(data, p, "obj")) return std::nullopt;
  p += 3;
  if (p < data.size()) {
    const std::uint8_t c = data[p];
    const bool ok = c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == '(' || c == '/' ||
                    c == '<' || c == '[';
    if (!ok) return std::nullopt;
  }
  return ObjHeader{std::uint32_t(*num), std::uint16_t(*gen), offset};
}

PdfResult<XrefSection> parse_classic_xref(Data data, std::uint64_t x) {
  const std::size_t n = data.size();
  XrefSection s;
  auto end_table = [&]() -> PdfResult<XrefSection> {
    if (s.entries.empty()) return pdf_fail(PdfError::malformed_xref(x));
    s.trailer = PdfDict{};
    return std::move(s);
  };
  std::size_t p = skip_white(data, std::size_t(std::min<std::uint64_t>(x + 4, n)));
  for (;;) {
    if (bytes_at(data, p, "trailer")) {
      Lexer lx(data, p + 7);
      auto t = lx.next_token();
      if (!t) return pdf_fail(std::move(t.error()));
      if (t->kind() != TokenKind::DictBegin) return pdf_fail(PdfError::malformed_trailer());
      s.trailer = parse_dict_body(lx);
      return s;
    }
    const auto first = parse_int_at(data, p);
    if (!first) return end_table();
    const auto count = parse_int_at(data, first->second);
    if (!count) return end_table();
    p = skip_white(data, count->second);
    const std::uint32_t entries = std::uint32_t(std::uint64_t(count->first));
    const std::uint32_t base = std::uint32_t(std::uint64_t(first->first));
    for (std::uint32_t k = 0; k != entries; ++k) {
      if (n - p < 18) break;
      const auto offset = entry_field(data.subspan(p, 10), UINT64_MAX);
      if (!offset) return end_table();
      const auto gen = entry_field(data.subspan(p + 11, 5), 0xFFFFFFFFu);
      if (!gen) return end_table();
      const XrefEntry e = data[p + 17] == 'n'
                              ? XrefEntry::in_use(std::uint16_t(std::min<std::uint64_t>(*gen, 65535)), *offset)
                              : XrefEntry::free_entry();
      s.entries.emplace_back(base + k, e);
      p += 18;
      while (p < n && (data[p] == ' ' || data[p] == '\r' || data[p] == '\n')) ++p;
    }
    p = skip_white(data, p);
  }
}

PdfResult<XrefSection> parse_xref_stream(Data data, std::uint64_t offset) {
  XrefReadState st;
  return read_xref_stream(data, offset, st);
}

PdfResult<XrefSection> parse_xref_section(Data data, std::uint64_t offset) {
  XrefReadState st;
  return read_xref_section(data, offset, st);
}

std::optional<std::uint64_t> find_int_after_key(Data window, std::string_view key) {
  if (!vorn_common::is_valid_utf8(window)) return std::nullopt;
  const std::size_t at = as_text(window).find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t p = at + key.size();
  while (p < window.size()) {
    const auto cp = vorn_common::decode_utf8(window, p);
    if (!cp || !vorn_common::is_unicode_white_space(cp->first)) break;
    p += cp->second;
  }
  return digits_at(window, p, UINT64_MAX);
}

void discover_orphaned_xref_sections(Data data, std::vector<PlacedXrefSection>& sections,
                                     std::set<std::uint64_t>& visited, std::uint64_t header,
                                     std::span<const std::uint64_t> headers) {
  Assembly a{data, {}, std::move(sections), std::move(visited), header, {headers.begin(), headers.end()}};
  discover(a);
  sections = std::move(a.sections);
  visited = std::move(a.visited);
}

PdfResult<XrefTable> parse_xref(Data data) {
  const std::size_t n = data.size();
  if (n < 5) return rebuild_xref_from_scan(data);

  Assembly a{data, {}, {}, {}, 0, header_positions(data)};
  a.header = a.headers.empty() ? 0 : a.headers.front();

  // Offsets count from the header; a "startxref" whose number cannot be
  // read (a file cut short behind it) is passed over, as is a missing one,
  // and the sections are searched for.
  XrefRepair repair = XrefRepair::None;
  std::optional<std::uint64_t> named;
  if (const auto sx = find_startxref(data)) {
    if (auto v = parse_int_at(data, skip_white(data, *sx + 9))) named = std::uint64_t(v->first);
    else repair = XrefRepair::StartxrefUnreadable;
  } else {
    repair = XrefRepair::StartxrefMissing;
  }
  std::uint64_t start;
  if (named) {
    start = *named;
  } else {
    // The last "xref" at the start of the file or behind white space, with
    // a byte after it.
    std::size_t at = std::string_view::npos;
    for (std::size_t p = as_text(data).rfind("xref"); p != std::string_view::npos;
         p = p == 0 ? std::string_view::npos : as_text(data).rfind("xref", p - 1)) {
      if ((p == 0 || xref_white(data[p - 1])) && p + 4 < n) {
        at = p;
        break;
      }
    }
    if (at == std::string_view::npos) return rebuild_xref_from_scan(data);
    start = at >= a.header ? at - a.header : at;
  }

  // Probe: does the start lead to a section relative to the first header,
  // or else relative to a later one (documents written one after another)?
  std::uint64_t next = a.header + start;
  std::optional<PdfResult<XrefSection>> first_read;
  if (next < n) {
    first_read = read_xref_section(data, next, a.st);
    if (!*first_read && a.headers.size() >= 2) {
      first_read.reset();
      for (std::size_t h = a.headers.size() - 1; h >= 1; --h) {
        const std::uint64_t p = a.headers[h];
        if (p + start >= n) continue;
        auto r = read_xref_section(data, p + start, a.st);
        if (!r) continue;
        add_to_in_use_offsets(*r, p);
        a.visited.insert(p + start);
        if (const auto prev = prev_of(*r)) next = std::uint64_t(*prev) + p;
        a.sections.push_back({std::move(*r), p + start});
        break;
      }
    }
  }

  // The /Prev chain.
  for (;;) {
    if (!a.visited.insert(next).second) break;
    PdfResult<XrefSection> r = first_read && next == a.header + start ? std::move(*first_read)
                                                                      : read_xref_section(data, next, a.st);
    first_read.reset();
    if (!r) {
      if (!a.sections.empty()) break;
      discover(a);
      if (a.sections.empty()) return rebuild_xref_from_scan(data);
      if (repair == XrefRepair::None) repair = XrefRepair::SectionsFoundBySearch;
      break;
    }
    const auto prev = prev_of(*r);
    a.sections.push_back({std::move(*r), next});
    if (!prev) break;
    next = std::uint64_t(*prev) + a.header;
  }
  discover(a);

  std::stable_sort(a.sections.begin(), a.sections.end(),
                   [](const PlacedXrefSection& x, const PlacedXrefSection& y) { return x.offset < y.offset; });
  XrefTable t;
  for (PlacedXrefSection& ps : a.sections) {
    for (const auto& [num, e] : ps.section.entries) t.set(num, e);
    for (PdfDictEntry& e : ps.section.trailer.entries) t.trailer.insert(std::move(e.key), std::move(e.value));
  }
  if (!t.trailer.get("Root")) return rebuild_xref_from_scan(data);
  if (a.header != 0)
    t.for_each_mut([&](std::uint32_t, XrefEntry& e) {
      if (e.is_in_use()) e.set_offset(e.offset() + a.header);
    });
  repair_from_line_starts(data, t);
  t.repair = repair;
  return t;
}

namespace {

// For the object whose header is at `offset`: none when it is no
// dictionary of /Type /Catalog, else whether it names a page tree. Only
// the object's first bytes, up to its endobj, are read, so that objects
// run together on a line are told apart.
std::optional<bool> scanned_catalog(Data data, std::uint64_t offset) {
  constexpr std::size_t kCatalogWindow = 4096;
  if (offset >= data.size()) return std::nullopt;
  Data w = data.subspan(std::size_t(offset), std::min<std::size_t>(kCatalogWindow, data.size() - std::size_t(offset)));
  if (const std::size_t end = as_text(w).find("endobj"); end != std::string_view::npos) w = w.first(end);
  if (as_text(w).find("Catalog") == std::string_view::npos) return std::nullopt;
  const std::size_t obj = as_text(w).find("obj");
  if (obj == std::string_view::npos) return std::nullopt;
  Lexer lx(w, obj + 3);
  const auto tok = lx.next_token();
  if (!tok || tok->kind() != TokenKind::DictBegin) return std::nullopt;
  const PdfDict d = parse_dict_body(lx);
  if (d.get_name("Type") != std::optional<std::string_view>("Catalog")) return std::nullopt;
  return d.get("Pages") != nullptr;
}

// The object numbers the header of an object stream lists, in order, for
// the stream whose object header is at `offset`; none when it is no object
// stream that can be read. Only the header, the first /First bytes, is
// decoded, and that counts against the assembly's budget.
std::optional<std::vector<std::uint32_t>> object_stream_numbers(Data data, std::uint64_t offset, XrefReadState& st) {
  Lexer lx(data, std::size_t(std::min<std::uint64_t>(offset, data.size())));
  if (!expect_token(lx, "object number", TokenKind::Int) || !expect_token(lx, "generation number", TokenKind::Int) ||
      !expect_token(lx, "obj", TokenKind::Keyword, "obj") || !expect_token(lx, "<<", TokenKind::DictBegin))
    return std::nullopt;
  const PdfDict dict = parse_dict_body(lx);
  if (dict.get_name("Type") != std::optional<std::string_view>("ObjStm")) return std::nullopt;
  const auto count = dict.get_int("N");
  const auto first = dict.get_int("First");
  if (!count || !first || *count <= 0 || *first <= 0) return std::nullopt;
  const auto stored = stored_stream_bytes(data, lx, dict);
  if (!stored) return std::nullopt;
  const auto fl = filters::parse_filters(dict, nullptr);
  if (!fl) return std::nullopt;
  // The header is read in pieces, as far as the stream goes: /First is
  // the file's word and may be far larger than the stream. A chain that
  // cannot be read piece by piece from its first stage is decoded whole
  // here, all of it counting against the budget (a failure ends the budget),
  // so that many such streams cannot each decode up to the filters' own cap.
  const std::size_t want = std::size_t(std::min<std::uint64_t>(std::uint64_t(*first), st.bytes_left));
  std::vector<std::uint8_t> head;
  const bool piecewise = fl->filters.empty() || (stream_reader::can_stream(*fl) &&
                                                  (fl->filters.front() == Filter::FlateDecode ||
                                                   fl->filters.front() == Filter::LZWDecode));
  if (!piecewise) {
    auto whole = filters::decode_stream(*stored, fl->filters, fl->params, std::nullopt, st.bytes_left);
    if (!whole) {
      st.bytes_left = 0;
      return std::nullopt;
    }
    st.bytes_left -= std::min(st.bytes_left, whole->size());
    head = std::move(*whole);
    if (head.size() > want) head.resize(want);
  } else {
    auto source = stream_reader::open(*stored, *fl);
    if (!source) return std::nullopt;
    head = stream_reader::read_up_to(**source, want);
    st.bytes_left -= head.size();
  }
  std::vector<std::uint32_t> numbers;
  Lexer pairs(head, 0);
  for (std::int64_t k = 0; k < *count && numbers.size() < st.entries_left; ++k) {
    const auto num = pairs.next_token();
    const auto at = num ? pairs.next_token() : num;
    if (!num || !at || num->kind() != TokenKind::Int || at->kind() != TokenKind::Int) break;
    numbers.push_back(std::uint32_t(std::uint64_t(num->integer())));
  }
  st.entries_left -= numbers.size();
  return numbers;
}

}  // namespace

std::string_view repair_text(XrefRepair repair) noexcept {
  switch (repair) {
    case XrefRepair::None: break;
    case XrefRepair::Rebuilt: return "no usable cross-reference table";
    case XrefRepair::StartxrefMissing: return "the file has no startxref";
    case XrefRepair::StartxrefUnreadable: return "the offset after startxref cannot be read";
    case XrefRepair::SectionsFoundBySearch: return "startxref does not lead to a cross-reference section";
  }
  return {};
}

XrefTable rebuild_xref_from_scan(Data data) {
  const std::size_t n = data.size();
  XrefTable t;
  for_each_digit_line_start(data, [&](std::size_t p) {
    const auto h = try_parse_obj_header(data, p);
    if (h && h->num <= kMaxScannedObjectNumber) t.set(h->num, XrefEntry::in_use(h->gen, p));
  });
  // Objects written one after another on a line ("endobj 2 0 obj"), as
  // some writers and truncated files have them, are found behind white
  // space; they only fill numbers no line start gave.
  for (std::size_t p = 1; p < n; ++p) {
    if (!xref_digit(data[p]) || !xref_white(data[p - 1]) || data[p - 1] == '\n' || data[p - 1] == '\r') continue;
    const auto h = try_parse_obj_header(data, p);
    if (h && h->num <= kMaxScannedObjectNumber && !t.get(h->num)) t.set(h->num, XrefEntry::in_use(h->gen, p));
  }

  auto window_at = [&](const XrefEntry& e) -> Data {
    if (e.offset() >= n) return {};
    return data.subspan(std::size_t(e.offset()), std::min<std::size_t>(512, n - std::size_t(e.offset())));
  };
  auto contains = [](Data w, std::string_view s) { return as_text(w).find(s) != std::string_view::npos; };

  // A cross-reference stream among the objects gives the trailer and the
  // places of the compressed objects.
  std::vector<std::pair<std::uint32_t, XrefEntry>> in_use;
  t.for_each([&](std::uint32_t num, const XrefEntry& e) {
    if (e.is_in_use()) in_use.emplace_back(num, e);
  });
  XrefReadState st;
  t.repair = XrefRepair::Rebuilt;

  // The objects packed in the object streams the scan found, the streams
  // taken in file order. Where an object is packed or written out more than
  // once, the last in the file is the one an update left, unless a
  // cross-reference stream placed it. The headers of an encrypted file's
  // streams cannot be read before its key is known, and are not guessed at.
  const bool encrypted = as_text(data).find("/Encrypt") != std::string_view::npos;
  auto add_packed_objects = [&](bool replace_earlier) {
    if (encrypted) return;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> streams;
    for (const auto& [num, e] : in_use) {
      const Data w = window_at(e);
      if (w.size() >= 10 && (contains(w, "/Type/ObjStm") || contains(w, "/Type /ObjStm")))
        streams.emplace_back(e.offset(), num);
    }
    std::sort(streams.begin(), streams.end());
    for (const auto& [offset, num] : streams) {
      const auto numbers = object_stream_numbers(data, offset, st);
      if (!numbers) continue;
      // A place past 65,535 keeps its low 16 bits, as a 2-byte index field
      // would: the resolver looks an object up by its number when the
      // place does not lead to it.
      for (std::size_t k = 0; k < numbers->size(); ++k) {
        const std::uint32_t packed = (*numbers)[k];
        if (packed > kMaxScannedObjectNumber || packed == num) continue;
        const XrefEntry* was = t.get(packed);
        if (!was || (replace_earlier && (was->is_compressed() || (was->is_in_use() && was->offset() < offset))))
          t.set(packed, XrefEntry::compressed(num, std::uint16_t(k)));
      }
    }
  };

  for (const auto& [num, e] : in_use) {
    const Data w = window_at(e);
    if (w.size() < 10 || !(contains(w, "/Type/XRef") || contains(w, "/Type /XRef"))) continue;
    auto r = read_xref_stream(data, e.offset(), st);
    if (!r) continue;
    for (const auto& [k, entry] : r->entries)
      if (k <= kMaxScannedObjectNumber && !t.get(k)) t.set(k, entry);
    add_packed_objects(false);
    t.trailer = std::move(r->trailer);
    return t;
  }
  add_packed_objects(true);

  PdfDict trailer;
  if (n >= 8) {
    for (std::size_t i = n - 7; i >= 1; --i) {
      if (!bytes_at(data, i, "trailer")) continue;
      Lexer lx(data, i + 7);
      auto tok = lx.next_token();
      if (tok && tok->kind() == TokenKind::DictBegin) {
        trailer = parse_dict_body(lx);
        break;
      }
    }
  }
  if (trailer.get("Root")) {
    t.trailer = std::move(trailer);
    return t;
  }

  // Without a trailer the root is the object whose dictionary says it is
  // a catalog; one with a page tree is taken over one without.
  std::optional<PdfObj> catalog;
  for (const auto& [num, e] : in_use) {
    const auto pages = scanned_catalog(data, e.offset());
    if (!pages) continue;
    if (*pages) {
      catalog = PdfObj::make_ref(num, 0);
      break;
    }
    if (!catalog) catalog = PdfObj::make_ref(num, 0);
  }
  if (catalog) {
    trailer.insert("Root", std::move(*catalog));
    t.trailer = std::move(trailer);
    return t;
  }
  for (const auto& [num, e] : in_use) {
    const Data w = window_at(e);
    if (contains(w, "/Root") && w.size() >= 10 && contains(w, "/Type/XRef")) {
      const std::size_t obj = as_text(w).find("obj");
      Lexer lx(w, obj == std::string_view::npos ? 0 : obj + 3);
      auto tok = lx.next_token();
      if (tok && tok->kind() == TokenKind::DictBegin) {
        const PdfDict d = parse_dict_body(lx);
        if (const auto root = d.get_ref("Root")) {
          trailer.insert("Root", PdfObj::make_ref(root->num, 0));
          break;
        }
      }
    }
  }
  t.trailer = std::move(trailer);
  return t;
}

}  // namespace xref
}  // namespace vorn_pdf_reader
