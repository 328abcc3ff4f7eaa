/*
 * Reads and writes the INDEX and DICT structures of CFF data held in byte spans. pick_cff_font
 * reads the Name INDEX where the header ends and the Top DICT INDEX right after it, and later
 * readers go on from the end of that one. read_index, read_dict and pick_cff_font give positions
 * within the span they were handed, or nothing when the data breaks their rules, so a result means
 * something only together with the same span. write_index and put_int5 append to the caller's
 * buffer.
 */
#include "pdf_writer/cff_pieces.h"

namespace vorn_pdf_writer::cff_pieces {

std::optional<CffIndex> read_index(std::span<const std::uint8_t> d, std::size_t pos) {
  if (pos + 2 > d.size()) return std::nullopt;
  const std::size_t count = (std::size_t{d[pos]} << 8) | d[pos + 1];
  CffIndex ix;
  // An empty INDEX is its two count bytes alone, with no offset size and no offsets.
  if (count == 0) {
    ix.end = pos + 2;
    return ix;
  }
  if (pos + 3 > d.size()) return std::nullopt;
  const std::size_t off_size = d[pos + 2];
  if (off_size < 1 || off_size > 4) return std::nullopt;
  const std::size_t offs = pos + 3;
  if ((count + 1) * off_size > d.size() - offs) return std::nullopt;
  // Offsets count from 1, so the base is the byte before the data. With pos 0, two entries and
  // one-byte offsets, the offsets fill bytes 3 to 5, base is 5 and offset 1 is byte 6.
  const std::size_t base = offs + (count + 1) * off_size - 1;
  auto off = [&](std::size_t i) {
    std::size_t v = 0;
    for (std::size_t k = 0; k < off_size; ++k) v = (v << 8) | d[offs + i * off_size + k];
    return v;
  };
  std::size_t prev = off(0);
  if (prev != 1) return std::nullopt;
  for (std::size_t i = 1; i <= count; ++i) {
    const std::size_t o = off(i);
    // Offsets may repeat, which makes an empty entry, but not go back or point past the data.
    // Callers cut spans from these items without a check of their own.
    if (o < prev || o > d.size() - base) return std::nullopt;
    ix.items.emplace_back(base + prev, o - prev);
    prev = o;
  }
  ix.end = base + prev;
  return ix;
}

// Whether a Top DICT holds the ROS operator, which makes the font CID-keyed.
bool dict_has_ros(std::span<const std::uint8_t> d) {
  std::size_t i = 0;
  while (i < d.size()) {
    // Operands are stepped over by their full length, so that a 12 30 inside a number is not taken
    // for the operator.
    const std::uint8_t b = d[i];
    if (b == 12) {
      if (i + 1 < d.size() && d[i + 1] == 30) return true;
      i += 2;
    } else if (b <= 21) {
      i += 1;
    } else if (b == 28) {
      i += 3;
    } else if (b == 29) {
      i += 5;
    } else if (b == 30) {
      ++i;
      while (i < d.size() && (d[i] & 0x0F) != 0x0F && (d[i] >> 4) != 0x0F) ++i;
      ++i;
    } else if (b >= 247 && b <= 254) {
      i += 2;
    } else {
      i += 1;
    }
  }
  return false;
}

std::optional<CffPick> pick_cff_font(std::span<const std::uint8_t> cff, std::string_view font_name) {
  if (cff.size() < 4 || cff[2] < 4 || cff[2] > cff.size()) return std::nullopt;
  CffPick p;
  p.hdr = cff[2];
  auto names = read_index(cff, p.hdr);
  if (!names) return std::nullopt;
  auto tops = read_index(cff, names->end);
  // Entry i of one INDEX belongs to entry i of the other, so their counts must agree.
  if (!tops || tops->items.size() != names->items.size() || tops->items.empty()) return std::nullopt;
  for (std::size_t i = 0; i < names->items.size(); ++i) {
    const auto [o, n] = names->items[i];
    if (std::string_view(reinterpret_cast<const char*>(cff.data() + o), n) == font_name) {
      p.pick = i;
      break;
    }
  }
  p.names = std::move(*names);
  p.tops = std::move(*tops);
  return p;
}

std::optional<std::vector<DictEntry>> read_dict(std::span<const std::uint8_t> d) {
  std::vector<DictEntry> out;
  DictEntry e;
  std::size_t i = 0;
  while (i < d.size()) {
    const std::uint8_t b = d[i];
    if (b <= 21) {
      if (b == 12) {
        if (i + 1 >= d.size()) return std::nullopt;
        e.op = 1200 + d[i + 1];
        i += 2;
      } else {
        e.op = b;
        i += 1;
      }
      e.end = i;
      out.push_back(std::move(e));
      e = DictEntry{};
      // The next entry begins where this one ended. Operands after the last operator belong to no
      // entry and are dropped.
      e.start = i;
      continue;
    }
    double v = 0;
    if (b == 28) {
      if (i + 3 > d.size()) return std::nullopt;
      v = static_cast<std::int16_t>((d[i + 1] << 8) | d[i + 2]);
      i += 3;
    } else if (b == 29) {
      if (i + 5 > d.size()) return std::nullopt;
      v = static_cast<std::int32_t>((std::uint32_t{d[i + 1]} << 24) | (std::uint32_t{d[i + 2]} << 16) |
                                    (std::uint32_t{d[i + 3]} << 8) | d[i + 4]);
      i += 5;
    } else if (b == 30) {
      // A real: never an offset here, kept as its bytes.
      ++i;
      while (i < d.size() && (d[i] & 0x0F) != 0x0F && (d[i] >> 4) != 0x0F) ++i;
      ++i;
    } else if (b >= 32 && b <= 246) {
      v = b - 139;
      i += 1;
    } else if (b >= 247 && b <= 250) {
      if (i + 2 > d.size()) return std::nullopt;
      // 247 0 gives 108 and 250 255 gives 1131; the branch below mirrors this, from -108 to -1131.
      v = (b - 247) * 256 + d[i + 1] + 108;
      i += 2;
    } else if (b >= 251 && b <= 254) {
      if (i + 2 > d.size()) return std::nullopt;
      v = -(b - 251) * 256 - d[i + 1] - 108;
      i += 2;
    } else {
      return std::nullopt;
    }
    // A real is pushed as 0, which keeps the operands after it in their places.
    e.operands.push_back(v);
  }
  return out;
}

void put_int5(ByteVec& out, std::int64_t v) {
  const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
  out.push_back(29);
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
}

void write_index(ByteVec& out, const std::vector<std::span<const std::uint8_t>>& items) {
  // The last offset is one more than the bytes of data: 254 bytes still fit one-byte offsets, 255
  // need two.
  std::size_t last = 1;
  for (const auto& it : items) last += it.size();
  const std::size_t off_size = last < 0x100 ? 1 : last < 0x10000 ? 2 : last < 0x1000000 ? 3 : 4;
  // The count has two bytes, so callers may pass at most 65535 items.
  out.push_back(static_cast<std::uint8_t>(items.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(items.size()));
  if (items.empty()) return;
  out.push_back(static_cast<std::uint8_t>(off_size));
  std::size_t at = 1;
  const auto put = [&](std::size_t v) {
    for (std::size_t k = off_size; k-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  put(at);
  for (const auto& it : items) put(at += it.size());
  for (const auto& it : items) out.insert(out.end(), it.begin(), it.end());
}

bool picked_is_cid_keyed(std::span<const std::uint8_t> cff, const CffPick& p) {
  // The pick must come from this same data, since its positions are used unchecked.
  const auto [top_off, top_len] = p.tops.items[p.pick];
  return dict_has_ros(cff.subspan(top_off, top_len));
}

}  // namespace vorn_pdf_writer::cff_pieces
