#include "pdf_reader/embedded_files.h"

#include <algorithm>

#include "common/text.h"
#include "pdf_reader/catalog.h"
#include "pdf_reader/name_tree.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/stream_reader.h"

namespace vorn_pdf_reader::embedded_files {

namespace {

void append_code_point(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  }
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two bytes after '#' as a number 0..255, a leading '+' allowed.
std::optional<unsigned> mime_escape(char a, char b) noexcept {
  if (a == '+') {
    const int v = hex_value(b);
    return v < 0 ? std::nullopt : std::optional<unsigned>(unsigned(v));
  }
  const int hi = hex_value(a), lo = hex_value(b);
  if (hi < 0 || lo < 0) return std::nullopt;
  return unsigned(hi * 16 + lo);
}

AfRelationship af_from_name(std::span<const std::uint8_t> name) {
  static constexpr std::string_view kNames[] = {"Source",   "Data",   "Alternative", "Supplement", "EncryptedPayload",
                                                "FormData", "Schema", "Unspecified"};
  const std::string_view s(reinterpret_cast<const char*>(name.data()), name.size());
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == s) return AfRelationship{AfRelationship::Tag(i), {}};
  return AfRelationship{AfRelationship::Tag::Other, vorn_common::lossy_utf8(name)};
}

// Most decoded bytes counted for one file: past them its length is taken
// as unknown, so that a stream that inflates without end costs bounded time.
constexpr std::uint64_t kMaxCountedBytes = std::uint64_t{1} << 30;

// The length of the file's data as it decodes, read piece by piece in
// bounded memory; kMaxCountedBytes + 1 for data longer than that, nothing
// when the stream cannot be read. Data stored without filters in a file
// that is not encrypted is as long as it is stored, and is not read.
std::optional<std::uint64_t> decoded_length(const Resolver& resolver, PdfRef ref) {
  if (!resolver.encryption())
    if (auto obj = resolver.resolve(ref.num, ref.gen); obj && obj->as_stream())
      if (const PdfDict& dict = obj->as_stream()->dict; !dict.get("Filter"))
        if (const auto stored = resolver.raw_stream_bytes(PdfObj::make_ref(ref.num, ref.gen)))
          return std::min<std::uint64_t>(stored->size(), kMaxCountedBytes + 1);
  auto source = resolver.stream_reader(ref.num, ref.gen);
  if (!source) return std::nullopt;
  std::vector<std::uint8_t> piece(std::size_t{1} << 16);
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t got = (*source)->read(piece);
    if (got == 0) return total;
    total += got;
    if (total > kMaxCountedBytes) return kMaxCountedBytes + 1;
  }
}

}  // namespace

std::string decode_mime_name(std::span<const std::uint8_t> bytes) {
  const std::string text = vorn_common::lossy_utf8(bytes);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // Bytes of a non-ASCII character are never hex digits, so only ASCII
    // pairs can make an escape.
    if (text[i] == '#' && i + 2 < text.size()) {
      if (const auto v = mime_escape(text[i + 1], text[i + 2])) {
        append_code_point(out, *v);
        i += 3;
        continue;
      }
    }
    append_code_point(out, static_cast<unsigned char>(text[i]));
    ++i;
  }
  return out;
}

std::optional<EmbeddedFile> parse_filespec(const Resolver& resolver, const PdfObj& obj, DecodedLengths* lengths) {
  auto spec_obj = resolver.deref(obj);
  if (!spec_obj) return std::nullopt;
  const PdfDict* spec = spec_obj->dict_or_stream_dict();
  if (!spec) return std::nullopt;
  const PdfObj* ef_entry = spec->get("EF");
  if (!ef_entry) return std::nullopt;
  auto ef_obj = resolver.deref(*ef_entry);
  if (!ef_obj) return std::nullopt;
  const PdfDict* ef = ef_obj->dict_or_stream_dict();
  if (!ef) return std::nullopt;
  std::optional<PdfRef> ref = ef->get_ref("UF");
  if (!ref) ref = ef->get_ref("F");
  if (!ref) return std::nullopt;

  EmbeddedFile file;
  file.stream = {ref->num, ref->gen};
  if (auto s = resolver.resolve(ref->num, ref->gen))
    if (const PdfDict* sd = s->dict_or_stream_dict()) {
      if (const PdfObj* st = sd->get("Subtype"))
        if (const Bytes* n = st->as_name()) file.subtype = decode_mime_name(n->span());
      if (const PdfObj* params_entry = sd->get("Params"))
        if (auto params_obj = resolver.deref(*params_entry))
          if (const PdfDict* params = params_obj->dict_or_stream_dict()) {
            if (const auto size = params->get_int("Size"); size && *size >= 0) file.size = std::uint64_t(*size);
            if (const PdfObj* c = params->get("CreationDate"))
              if (const Bytes* b = c->as_string()) file.creation_date = PdfDate::parse(b->span());
            if (const PdfObj* m = params->get("ModDate"))
              if (const Bytes* b = m->as_string()) file.mod_date = PdfDate::parse(b->span());
            if (const PdfObj* c = params->get("CheckSum"))
              if (const Bytes* b = c->as_string())
                file.checksum = std::vector<std::uint8_t>(b->span().begin(), b->span().end());
          }
    }
  // /Params /Size is only what the writer claimed: the data itself says
  // how long the file is wherever it can be read. Data too long to count
  // keeps a claim that is longer still; data that cannot be read keeps the
  // claim.
  // Many names may embed the same stream: it is measured once.
  std::optional<std::uint64_t> measured;
  if (!lengths) {
    measured = decoded_length(resolver, *ref);
  } else if (const auto it = lengths->find(ref->num); it != lengths->end()) {
    measured = it->second;
  } else {
    measured = decoded_length(resolver, *ref);
    lengths->emplace(ref->num, measured);
  }
  if (const auto& length = measured) {
    if (*length <= kMaxCountedBytes)
      file.size = length;
    else if (file.size && *file.size <= kMaxCountedBytes)
      file.size.reset();
  }
  file.file_name = metadata::dict_text(*spec, "F");
  file.unicode_file_name = metadata::dict_text(*spec, "UF");
  file.description = metadata::dict_text(*spec, "Desc");
  if (const PdfObj* af = spec->get("AFRelationship"))
    if (const Bytes* n = af->as_name()) file.af_relationship = af_from_name(n->span());
  return file;
}

std::unordered_map<std::string, EmbeddedFile> parse_embedded_files(const Resolver& resolver) {
  std::optional<PdfDict> cat;
  if (const auto root = resolver.xref().trailer.get_ref("Root"))
    if (auto r = resolver.resolve(root->num, root->gen))
      if (const PdfDict* d = r->dict_or_stream_dict()) cat = *d;
  if (!cat) cat = catalog::find_catalog(resolver);
  if (!cat) return {};
  const PdfObj* names_entry = cat->get("Names");
  if (!names_entry) return {};
  auto names_obj = resolver.deref(*names_entry);
  if (!names_obj) return {};
  const PdfDict* names = names_obj->dict_or_stream_dict();
  if (!names) return {};
  const PdfObj* tree = names->get("EmbeddedFiles");
  if (!tree) return {};
  DecodedLengths lengths;
  auto map = name_tree::walk_name_tree<EmbeddedFile>(
      resolver, *tree, [&lengths](const Resolver& r, const PdfObj& v) { return parse_filespec(r, v, &lengths); });
  for (auto& [key, file] : map) file.name = key;
  return map;
}

}  // namespace vorn_pdf_reader::embedded_files
