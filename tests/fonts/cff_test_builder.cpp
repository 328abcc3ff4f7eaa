/*
 * Turns plain descriptions of fonts into CFF bytes for the tests. build_cff first serialises every
 * Top DICT with zero offsets to learn the sizes, then assigns a position to each part, and
 * serialises again with the real offsets. That works because offsets are written as five-byte
 * integers whatever their value. The placing loop and the final appending loop must visit the
 * parts in the same order, and a size check at the end throws if they disagree. Besides fonts, t2
 * assembles charstrings from text and path_text prints outlines for comparison.
 */
#include "fonts/cff_test_builder.h"

#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>

namespace cff_test {

namespace {

// Writes the low n bytes of v, highest first: 0x0102 with n = 2 gives 01 02.
void put_be(Bytes& out, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_dict_number(Bytes& out, double v) {
  // The bound of 2e9 keeps the cast below within a 32-bit integer. Fractions and larger values are
  // written as packed decimals.
  if (v == std::floor(v) && std::fabs(v) < 2e9) {
    dict_int(out, static_cast<std::int32_t>(v));
  } else {
    dict_real(out, number_text(v));
  }
}

const std::map<std::string_view, int>& t2_ops() {
  // Two-byte operators are stored as 1200 plus their second byte, the form dict_op splits up
  // again.
  static const std::map<std::string_view, int> ops = {
      {"hstem", 1},        {"vstem", 3},      {"vmoveto", 4},    {"rlineto", 5},     {"hlineto", 6},
      {"vlineto", 7},      {"rrcurveto", 8},  {"callsubr", 10},  {"return", 11},     {"endchar", 14},
      {"hstemhm", 18},     {"hintmask", 19},  {"cntrmask", 20},  {"rmoveto", 21},    {"hmoveto", 22},
      {"vstemhm", 23},     {"rcurveline", 24}, {"rlinecurve", 25}, {"vvcurveto", 26}, {"hhcurveto", 27},
      {"callgsubr", 29},   {"vhcurveto", 30}, {"hvcurveto", 31}, {"and", 1203},      {"or", 1204},
      {"not", 1205},       {"abs", 1209},     {"add", 1210},     {"sub", 1211},      {"div", 1212},
      {"neg", 1214},       {"eq", 1215},      {"drop", 1218},    {"put", 1220},      {"get", 1221},
      {"ifelse", 1222},    {"random", 1223},  {"mul", 1224},     {"sqrt", 1226},     {"dup", 1227},
      {"exch", 1228},      {"index", 1229},   {"roll", 1230},    {"hflex", 1234},    {"flex", 1235},
      {"hflex1", 1236},    {"flex1", 1237},
  };
  return ops;
}

void t2_fixed(Bytes& out, double v) {
  out.push_back(255);
  // 16.16 fixed point: 1.5 becomes 98304, written as 00 01 80 00.
  put_be(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536.0))), 4);
}

void t2_number(Bytes& out, double v) {
  // Only whole numbers up to 32767 in magnitude have an integer form here.
  if (v != std::floor(v) || std::fabs(v) > 32767) return t2_fixed(out, v);
  const int i = static_cast<int>(v);
  if (i >= -107 && i <= 107) {
    out.push_back(static_cast<std::uint8_t>(i + 139));
  } else if (i >= 108 && i <= 1131) {
    // 1131 leaves 1023 after subtracting 108, which is 3 * 256 + 255 and gives the bytes 250, 255.
    out.push_back(static_cast<std::uint8_t>((i - 108) / 256 + 247));
    out.push_back(static_cast<std::uint8_t>((i - 108) % 256));
  } else if (i <= -108 && i >= -1131) {
    // The same on the magnitude: -200 leaves 92 and gives 251, 92.
    out.push_back(static_cast<std::uint8_t>((-i - 108) / 256 + 251));
    out.push_back(static_cast<std::uint8_t>((-i - 108) % 256));
  } else {
    // The three-byte form takes the rest: 1132 becomes 28, 0x04, 0x6C.
    out.push_back(28);
    put_be(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(i)), 2);
  }
}

double parse_double(std::string_view s) {
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole token has to be used up, so 12x is rejected and not read as 12.
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size())
    throw std::invalid_argument("t2: bad token '" + std::string(s) + "'");
  return v;
}

// Negative zero compares equal to 0 and is replaced, so it never prints as -0.
std::string num_text(double v) { return number_text(v == 0 ? 0.0 : v); }

}  // namespace

std::string number_text(double v) {
  char buf[64];
  // to_chars without a format gives the shortest text that reads back to the same value. This can
  // be in exponent form, such as 1e-05, which dict_real accepts.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void dict_int(Bytes& out, std::int32_t v) {
  // Small values take the five-byte form too; build_cff relies on this constant length.
  out.push_back(29);
  put_be(out, static_cast<std::uint32_t>(v), 4);
}

void dict_real(Bytes& out, std::string_view text) {
  // Each character becomes one nibble, except that an exponent with a minus sign shares 0xC. The
  // text -2.25 gives E 2 A 2 5 F, so the bytes are 30, 0xE2, 0xA2, 0x5F.
  std::vector<std::uint8_t> nibbles;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') nibbles.push_back(static_cast<std::uint8_t>(c - '0'));
    else if (c == '.') nibbles.push_back(0xA);
    else if ((c == 'E' || c == 'e') && i + 1 < text.size() && text[i + 1] == '-') nibbles.push_back(0xC), ++i;
    else if (c == 'E' || c == 'e') nibbles.push_back(0xB);
    else if (c == '-') nibbles.push_back(0xE);
    else throw std::invalid_argument("dict_real: bad character");
  }
  nibbles.push_back(0xF);
  // The first 0xF ends the number; a second one fills the last byte when the count is odd, as for
  // 12, which gives 1 2 F F.
  if (nibbles.size() % 2 != 0) nibbles.push_back(0xF);
  out.push_back(30);
  for (std::size_t i = 0; i < nibbles.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>((nibbles[i] << 4) | nibbles[i + 1]));
}

void dict_op(Bytes& out, int op) {
  if (op >= 1200) {
    // 1207 is written as 12, 7.
    out.push_back(12);
    out.push_back(static_cast<std::uint8_t>(op - 1200));
  } else {
    out.push_back(static_cast<std::uint8_t>(op));
  }
}

Bytes make_index(const std::vector<Bytes>& entries, int off_size) {
  Bytes out;
  put_be(out, static_cast<std::uint32_t>(entries.size()), 2);
  // An empty INDEX has neither an offset size nor offsets.
  if (entries.empty()) return out;
  // Offsets count from 1, so the last one is the data size plus 1, and that value decides the
  // width when off_size is 0.
  std::uint32_t total = 1;
  for (const Bytes& e : entries) total += static_cast<std::uint32_t>(e.size());
  if (off_size == 0) off_size = total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : total <= 0xFFFFFF ? 3 : 4;
  out.push_back(static_cast<std::uint8_t>(off_size));
  std::uint32_t off = 1;
  // There is one offset more than there are entries: lengths 2, 0, 3 give 1, 3, 3, 6.
  put_be(out, off, off_size);
  for (const Bytes& e : entries) {
    off += static_cast<std::uint32_t>(e.size());
    put_be(out, off, off_size);
  }
  for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

Bytes t2(std::string_view program) {
  Bytes out;
  std::size_t i = 0;
  while (i < program.size()) {
    while (i < program.size() && program[i] == ' ') ++i;
    std::size_t j = i;
    while (j < program.size() && program[j] != ' ') ++j;
    const std::string_view tok = program.substr(i, j - i);
    i = j;
    // Spaces at the end of the program lead to an empty token.
    if (tok.empty()) continue;
    // Operator names are tried first, and anything left without a prefix must be a number: 100
    // hmoveto gives the bytes 239, 22.
    if (const auto it = t2_ops().find(tok); it != t2_ops().end()) {
      dict_op(out, it->second);
    } else if (tok.starts_with("0x")) {
      // Puts in a raw byte, as needed for the mask data after hintmask.
      out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(tok.substr(2)), nullptr, 16)));
    } else if (tok.starts_with("f:")) {
      t2_fixed(out, parse_double(tok.substr(2)));
    } else if (tok.starts_with("s:")) {
      // Forces the three-byte form for values that t2_number would write shorter.
      out.push_back(28);
      put_be(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(parse_double(tok.substr(2)))), 2);
    } else {
      t2_number(out, parse_double(tok));
    }
  }
  return out;
}

std::string path_text(const vorn_geometry::PsPath& path) {
  std::string s;
  for (const auto& seg : path) {
    if (!s.empty()) s += ' ';
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&seg)) {
      s += "M " + num_text(m->x) + "," + num_text(m->y);
    } else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&seg)) {
      s += "L " + num_text(l->x) + "," + num_text(l->y);
    } else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&seg)) {
      s += "C " + num_text(c->x1) + "," + num_text(c->y1) + " " + num_text(c->x2) + "," + num_text(c->y2) + " " +
           num_text(c->x3) + "," + num_text(c->y3);
    } else {
      // Any segment that is not a move, line or curve is printed as a close.
      s += "Z";
    }
  }
  return s;
}

namespace {

// The parts of one font placed after the fixed INDEXes, in this order.
struct FontBlobs {
  Bytes charstrings, charset, encoding, priv, fd_select;
  std::vector<Bytes> fd_privs;
  // The offsets stay zero through the sizing pass and are filled in by build_cff.
  std::size_t charstrings_at = 0, charset_at = 0, encoding_at = 0, priv_at = 0, fd_select_at = 0, fd_array_at = 0;
  std::vector<std::size_t> fd_privs_at;
  // The FDArray contains the offsets of its Private DICTs, so only its size is kept until those
  // are known.
  std::size_t fd_array_size = 0;
};

// The Private DICT, and the Subrs INDEX placed right after it.
Bytes private_dict(const PrivateSpec& p) {
  Bytes d;
  put_dict_number(d, p.default_width_x);
  dict_op(d, 20);
  put_dict_number(d, p.nominal_width_x);
  dict_op(d, 21);
  if (!p.subrs.empty()) {
    // The Subrs offset counts from the start of the Private DICT. The 6 covers this key itself,
    // five bytes of integer and one of operator, so two integer widths give 12 + 6 = 18, exactly
    // where the INDEX begins.
    dict_int(d, static_cast<std::int32_t>(d.size() + 6));
    dict_op(d, 19);
  }
  return d;
}

// Leaves out the Subrs INDEX, since the size in a Private key covers the DICT alone.
std::size_t private_dict_size(const PrivateSpec& p) { return private_dict(p).size(); }

Bytes private_blob(const PrivateSpec& p) {
  Bytes d = private_dict(p);
  if (!p.subrs.empty()) {
    const Bytes idx = make_index(p.subrs);
    d.insert(d.end(), idx.begin(), idx.end());
  }
  return d;
}

void private_key(Bytes& d, std::size_t size, std::size_t at) {
  dict_int(d, static_cast<std::int32_t>(size));
  dict_int(d, static_cast<std::int32_t>(at));
  dict_op(d, 18);
}

Bytes fd_array_bytes(const FontSpec& f, const FontBlobs& b) {
  std::vector<Bytes> dicts;
  for (std::size_t i = 0; i < f.fd_array.size(); ++i) {
    Bytes d;
    if (f.fd_array[i].font_matrix) {
      for (double v : *f.fd_array[i].font_matrix) put_dict_number(d, v);
      dict_op(d, 1207);
    }
    if (f.fd_array[i].priv) private_key(d, private_dict_size(*f.fd_array[i].priv), b.fd_privs_at[i]);
    dicts.push_back(std::move(d));
  }
  return make_index(dicts, 4);
}

Bytes top_bytes(const FontSpec& f, const FontBlobs& b) {
  // The caller's keys come first, so they win over a key of the same kind written below.
  Bytes d = f.top_prefix;
  if (f.ros) {
    for (int v : *f.ros) dict_int(d, v);
    dict_op(d, 1230);
  }
  if (!f.charstrings.empty()) {
    dict_int(d, static_cast<std::int32_t>(b.charstrings_at));
    dict_op(d, 17);
  }
  // Charset bytes take precedence over charset_value, which is written as it stands and can select
  // a predefined charset.
  if (f.charset) {
    dict_int(d, static_cast<std::int32_t>(b.charset_at));
    dict_op(d, 15);
  } else if (f.charset_value) {
    dict_int(d, *f.charset_value);
    dict_op(d, 15);
  }
  if (f.encoding) {
    dict_int(d, static_cast<std::int32_t>(b.encoding_at));
    dict_op(d, 16);
  } else if (f.encoding_value) {
    dict_int(d, *f.encoding_value);
    dict_op(d, 16);
  }
  if (f.priv) private_key(d, private_dict_size(*f.priv), b.priv_at);
  if (!f.fd_array.empty()) {
    dict_int(d, static_cast<std::int32_t>(b.fd_array_at));
    dict_op(d, 1236);
  }
  if (f.fd_select) {
    dict_int(d, static_cast<std::int32_t>(b.fd_select_at));
    dict_op(d, 1237);
  }
  return d;
}

}  // namespace

Bytes build_cff(const SetSpec& set, std::vector<FontLayout>* layout) {
  std::vector<FontBlobs> blobs(set.fonts.size());
  for (std::size_t i = 0; i < set.fonts.size(); ++i) {
    const FontSpec& f = set.fonts[i];
    FontBlobs& b = blobs[i];
    if (!f.charstrings.empty()) b.charstrings = make_index(f.charstrings);
    if (f.charset) b.charset = *f.charset;
    if (f.encoding) b.encoding = *f.encoding;
    if (f.priv) b.priv = private_blob(*f.priv);
    for (const FdSpec& fd : f.fd_array) b.fd_privs.push_back(fd.priv ? private_blob(*fd.priv) : Bytes{});
    // fd_array_bytes reads these entries, so they have to exist before the size is taken.
    b.fd_privs_at.assign(f.fd_array.size(), 0);
    if (f.fd_select) b.fd_select = *f.fd_select;
    b.fd_array_size = f.fd_array.empty() ? 0 : fd_array_bytes(f, b).size();
  }
  // Sizes do not depend on the offsets (five-byte integers throughout), so
  // one pass with zero offsets lays everything out.
  std::vector<Bytes> names, tops;
  for (std::size_t i = 0; i < set.fonts.size(); ++i) {
    names.emplace_back(set.fonts[i].name.begin(), set.fonts[i].name.end());
    tops.push_back(top_bytes(set.fonts[i], blobs[i]));
  }
  std::vector<Bytes> strings;
  for (const std::string& s : set.strings) strings.emplace_back(s.begin(), s.end());
  const Bytes name_index = make_index(names);
  const Bytes string_index = make_index(strings);
  const Bytes gsubr_index = make_index(set.global_subrs);
  const std::size_t top_index_size = make_index(tops, 4).size();
  // The first free position after the four-byte header and the four INDEXes.
  std::size_t at = 4 + name_index.size() + top_index_size + string_index.size() + gsubr_index.size();
  // Returns the current position and moves past the blob. An absent part is empty and takes no
  // room.
  auto place = [&at](const Bytes& blob) {
    const std::size_t here = at;
    at += blob.size();
    return here;
  };
  for (std::size_t i = 0; i < set.fonts.size(); ++i) {
    FontBlobs& b = blobs[i];
    b.charstrings_at = place(b.charstrings);
    b.charset_at = place(b.charset);
    b.encoding_at = place(b.encoding);
    b.priv_at = place(b.priv);
    for (std::size_t k = 0; k < b.fd_privs.size(); ++k) b.fd_privs_at[k] = place(b.fd_privs[k]);
    // Only the space is reserved here; the bytes are made while appending, once all Private
    // offsets are set.
    b.fd_array_at = at;
    at += b.fd_array_size;
    b.fd_select_at = place(b.fd_select);
  }
  // Second pass, now with the real offsets; the sizes are those of the first.
  tops.clear();
  for (std::size_t i = 0; i < set.fonts.size(); ++i) tops.push_back(top_bytes(set.fonts[i], blobs[i]));

  // Version 1.0, a header size of 4 and an offset size of 4.
  Bytes out = {1, 0, 4, 4};
  auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  append(name_index);
  append(make_index(tops, 4));
  append(string_index);
  append(gsubr_index);
  for (std::size_t i = 0; i < set.fonts.size(); ++i) {
    const FontBlobs& b = blobs[i];
    append(b.charstrings);
    append(b.charset);
    append(b.encoding);
    append(b.priv);
    for (const Bytes& p : b.fd_privs) append(p);
    if (!set.fonts[i].fd_array.empty()) append(fd_array_bytes(set.fonts[i], b));
    append(b.fd_select);
  }
  // Catches a part whose placed and written sizes or whose presence differ between the two loops.
  if (out.size() != at) throw std::logic_error("build_cff: layout drifted");
  if (layout != nullptr) {
    layout->clear();
    for (std::size_t i = 0; i < set.fonts.size(); ++i) {
      const FontSpec& f = set.fonts[i];
      const FontBlobs& b = blobs[i];
      FontLayout l;
      // Offsets are reported only for parts the font has; the others keep the defaults of
      // FontLayout.
      if (!f.charstrings.empty()) l.charstrings = b.charstrings_at;
      if (f.charset) l.charset = b.charset_at;
      if (f.encoding) l.encoding = b.encoding_at;
      if (f.priv) {
        l.priv = b.priv_at;
        // private_blob puts the Subrs INDEX directly behind the DICT, so it starts one DICT size
        // later.
        if (!f.priv->subrs.empty()) l.priv_subrs = b.priv_at + private_dict_size(*f.priv);
      }
      if (!f.fd_array.empty()) l.fd_array = b.fd_array_at;
      if (f.fd_select) l.fd_select = b.fd_select_at;
      layout->push_back(l);
    }
  }
  return out;
}

// Byte 14 is endchar, the shortest complete glyph program, for tests that care only about the
// glyph count.
std::vector<Bytes> endchar_glyphs(std::size_t n) { return std::vector<Bytes>(n, Bytes{14}); }

}  // namespace cff_test
