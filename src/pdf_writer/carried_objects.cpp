#include "pdf_writer/carried_objects.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer::carried_objects {

namespace {
namespace carried_writing {

using vorn_graphics::CarriedValue;

// The value with each reference to an object of the graph made a
// reference to its number in the file. Values nest no deeper than the
// reader lets a copy nest them.
PdfObj to_pdf(const CarriedValue& v, const std::vector<std::uint32_t>& numbers) {
  switch (v.v.index()) {
    case 1: return PdfObj::boolean(std::get<bool>(v.v));
    case 2: return PdfObj::integer(std::get<std::int64_t>(v.v));
    case 3: return PdfObj::real(std::get<double>(v.v));
    case 4: return PdfObj::name_bytes(std::get<CarriedValue::Name>(v.v).bytes);
    case 5: return PdfObj::string_bytes(std::get<CarriedValue::String>(v.v).bytes);
    case 6: {
      const auto& a = std::get<CarriedValue::Array>(v.v);
      std::vector<PdfObj> items;
      items.reserve(a.size());
      for (const CarriedValue& e : a) items.push_back(to_pdf(e, numbers));
      return PdfObj::array(std::move(items));
    }
    case 7: {
      PdfDictEntries entries;
      for (const auto& [key, value] : std::get<CarriedValue::Dict>(v.v)) entries.emplace_back(key, to_pdf(value, numbers));
      return PdfObj::dict(std::move(entries));
    }
    case 8: {
      const std::uint32_t index = std::get<CarriedValue::Ref>(v.v).index;
      return index < numbers.size() && numbers[index] ? PdfObj::ref(numbers[index]) : PdfObj::null();
    }
    default: return PdfObj::null();
  }
}

bool has_filter(const CarriedValue& dict) {
  const auto* entries = std::get_if<CarriedValue::Dict>(&dict.v);
  if (!entries) return false;
  static constexpr std::string_view kFilter = "Filter";
  for (const auto& [key, value] : *entries)
    if (std::string_view(reinterpret_cast<const char*>(key.data()), key.size()) == kFilter) return true;
  return false;
}

// Where an object stands in its file, as text.
void append_source(std::vector<std::uint8_t>& out, const vorn_graphics::CarriedSource& at) {
  char id[64];
  const int n = std::snprintf(id, sizeof id, "%llu %u %u|", static_cast<unsigned long long>(at.document), at.number,
                              static_cast<unsigned>(at.generation));
  if (n > 0) out.insert(out.end(), id, id + std::min<std::size_t>(static_cast<std::size_t>(n), sizeof id - 1));
}

// What an inline image's dictionary may hold: the names a reader takes in
// one, without the references an object's dictionary can make.
bool inline_value(const CarriedValue& v, std::size_t depth = 0) {
  if (depth > 4) return false;
  switch (v.v.index()) {
    case 8: return false;
    case 6:
      return std::all_of(std::get<CarriedValue::Array>(v.v).begin(), std::get<CarriedValue::Array>(v.v).end(),
                         [&](const CarriedValue& e) { return inline_value(e, depth + 1); });
    case 7:
      return std::all_of(std::get<CarriedValue::Dict>(v.v).begin(), std::get<CarriedValue::Dict>(v.v).end(),
                         [&](const auto& e) { return inline_value(e.second, depth + 1); });
    default: return true;
  }
}

std::string_view name_of(const CarriedValue& v) {
  const auto* n = std::get_if<CarriedValue::Name>(&v.v);
  return n ? std::string_view(reinterpret_cast<const char*>(n->bytes.data()), n->bytes.size()) : std::string_view();
}

bool device_space(std::string_view name) {
  static constexpr std::string_view kSpaces[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "G", "RGB", "CMYK"};
  return std::find(std::begin(kSpaces), std::end(kSpaces), name) != std::end(kSpaces);
}

// The filters an inline image may name (JBIG2 and JPEG 2000 data are
// objects of their own).
bool inline_filter(std::string_view name) {
  static constexpr std::string_view kFilters[] = {"FlateDecode", "LZWDecode",      "RunLengthDecode",
                                                  "DCTDecode",   "CCITTFaxDecode", "ASCIIHexDecode",
                                                  "ASCII85Decode"};
  return std::find(std::begin(kFilters), std::end(kFilters), name) != std::end(kFilters);
}

bool is_white(std::uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

bool is_delimiter_or_white(std::uint8_t c) {
  static constexpr std::string_view kDelimiters = "()<>[]{}/%";
  return is_white(c) || kDelimiters.find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether the data holds an EI between white space and a delimiter, where
// a reader that looks for the end of the data would stop.
bool holds_end_marker(const vorn_graphics::Bytes& data) {
  for (std::size_t i = 0; i + 2 < data.size(); ++i)
    if (is_white(data[i]) && data[i + 1] == 'E' && data[i + 2] == 'I' &&
        (i + 3 == data.size() || is_delimiter_or_white(data[i + 3])))
      return true;
  return false;
}

}  // namespace carried_writing
}  // namespace

std::optional<std::vector<std::uint8_t>> inline_image_text(const vorn_graphics::CarriedGraph& graph) {
  // Readers are asked to take inline images of up to 4 KB.
  constexpr std::size_t kMaxInlineBytes = 4096;
  if (graph.objects.size() != 1) return std::nullopt;
  const vorn_graphics::CarriedObject& o = graph.objects.front();
  if (o.source || !o.data || !*o.data) return std::nullopt;
  const vorn_graphics::Bytes& data = **o.data;
  const auto* entries = std::get_if<vorn_graphics::CarriedValue::Dict>(&o.value.v);
  if (!entries || data.size() > kMaxInlineBytes || carried_writing::holds_end_marker(data)) return std::nullopt;
  Bytes out;
  const auto append = [&](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
  append("BI");
  for (const auto& [key, value] : *entries) {
    const std::string_view k(reinterpret_cast<const char*>(key.data()), key.size());
    if (k == "Type" || k == "Subtype" || k == "Length") continue;
    if (!carried_writing::inline_value(value)) return std::nullopt;
    if (k == "ColorSpace" && !carried_writing::device_space(carried_writing::name_of(value))) return std::nullopt;
    if (k == "Filter") {
      const auto* filters = std::get_if<vorn_graphics::CarriedValue::Array>(&value.v);
      const bool named = filters ? std::all_of(filters->begin(), filters->end(),
                                               [](const vorn_graphics::CarriedValue& f) {
                                                 return carried_writing::inline_filter(carried_writing::name_of(f));
                                               })
                                 : carried_writing::inline_filter(carried_writing::name_of(value));
      if (!named) return std::nullopt;
    }
    out.push_back(' ');
    PdfObj::name_bytes(Bytes(key.begin(), key.end())).write_to(out);
    out.push_back(' ');
    carried_writing::to_pdf(value, {}).write_to(out);
  }
  append(" ID\n");
  out.insert(out.end(), data.begin(), data.end());
  append("\nEI");
  return out;
}

std::vector<std::uint8_t> carried_identity(const vorn_graphics::CarriedGraph& graph) {
  std::vector<std::uint8_t> out;
  if (graph.objects.empty()) return out;
  const vorn_graphics::CarriedObject& root = graph.objects.front();
  if (root.source) {
    carried_writing::append_source(out, *root.source);
    return out;
  }
  // The root's references by their index in the graph, each index then
  // told by its object's place.
  std::vector<std::uint32_t> indices(graph.objects.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint32_t>(i);
  Bytes value;
  carried_writing::to_pdf(root.value, indices).write_to(value);
  out.push_back('<');
  out.insert(out.end(), value.begin(), value.end());
  for (std::size_t i = 1; i < graph.objects.size(); ++i) {
    if (const auto& source = graph.objects[i].source) carried_writing::append_source(out, *source);
    else out.push_back('|');
  }
  if (root.data && *root.data) {
    const std::string size = std::to_string((*root.data)->size()) + ">";
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), (*root.data)->begin(), (*root.data)->end());
  }
  return out;
}

std::uint32_t write_carried(PdfWriter& writer, const vorn_graphics::CarriedGraph& graph) {
  const auto& objects = graph.objects;
  if (objects.empty()) return 0;
  // Numbers first, so that references may go either way (an image and
  // its mask may refer to each other); only a root without a source,
  // which nothing refers to, takes its number when it is written.
  std::vector<std::uint32_t> numbers(objects.size(), 0);
  std::vector<bool> fresh(objects.size(), false);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const auto& source = objects[i].source;
    if (!source) {
      fresh[i] = true;
      continue;
    }
    if (const auto known = writer.carried_number(*source)) {
      numbers[i] = *known;
      continue;
    }
    numbers[i] = writer.alloc_id();
    writer.note_carried(*source, numbers[i]);
    fresh[i] = true;
  }
  // The root last: one without a source is shared by its bytes.
  for (std::size_t k = objects.size(); k-- > 0;) {
    if (!fresh[k]) continue;
    const vorn_graphics::CarriedObject& o = objects[k];
    PdfObj value = carried_writing::to_pdf(o.value, numbers);
    if (o.data) {
      PdfDictEntries entries;
      if (auto* d = std::get_if<PdfDictEntries>(&value.v)) entries = std::move(*d);
      static const vorn_graphics::Bytes kNoData;
      const vorn_graphics::Bytes& data = *o.data ? **o.data : kNoData;
      const bool compress = !carried_writing::has_filter(o.value);
      if (o.source) writer.set_stream(numbers[k], std::move(entries), data, compress);
      else numbers[k] = writer.add_stream(std::move(entries), data, compress);
    } else if (o.source) {
      writer.set_object(numbers[k], value);
    } else {
      numbers[k] = writer.add_object(value);
    }
  }
  return numbers[0];
}

}  // namespace vorn_pdf_writer::carried_objects
