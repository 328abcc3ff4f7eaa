#pragma once
// The files attached to a document through the catalog's /Names
// /EmbeddedFiles tree, described from their file specifications; the
// embedded bytes are not read. Unusable entries are left out silently.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_reader/metadata.h"
#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

class Resolver;

struct AfRelationship {
  enum class Tag : std::uint8_t {
    Source, Data, Alternative, Supplement, EncryptedPayload, FormData, Schema, Unspecified, Other
  };
  Tag tag = Tag::Unspecified;
  std::string other;  // Other only
  friend bool operator==(const AfRelationship&, const AfRelationship&) = default;
};

struct EmbeddedFile {
  std::string name;  // the name-tree key
  std::optional<std::string> file_name;
  std::optional<std::string> unicode_file_name;
  std::optional<std::string> description;
  std::optional<std::string> subtype;  // MIME type
  std::optional<std::uint64_t> size;
  std::optional<std::vector<std::uint8_t>> checksum;
  std::optional<PdfDate> creation_date;
  std::optional<PdfDate> mod_date;
  std::optional<AfRelationship> af_relationship;
  std::pair<std::uint32_t, std::uint16_t> stream{};
};

namespace embedded_files {

// A second round of #xx unescaping over the name's text; other bytes are
// read as Latin-1 characters.
std::string decode_mime_name(std::span<const std::uint8_t> bytes);
// The decoded lengths of embedded streams by object number, nothing for a
// stream that cannot be read.
using DecodedLengths = std::unordered_map<std::uint32_t, std::optional<std::uint64_t>>;

// One name-tree value; the record's name is left empty. With `lengths`,
// a stream measured before is not decoded again.
std::optional<EmbeddedFile> parse_filespec(const Resolver& resolver, const PdfObj& obj,
                                           DecodedLengths* lengths = nullptr);
// By name-tree key; empty when the path to the tree is broken.
std::unordered_map<std::string, EmbeddedFile> parse_embedded_files(const Resolver& resolver);

}  // namespace embedded_files
}  // namespace vorn_pdf_reader
