#pragma once
// Structural checks of a written PDF file, with no outside reader: the
// header, every cross-reference entry pointing at its "N 0 obj" line,
// startxref pointing at the table, the trailer's Size, Root and Info, and
// every stream's Length matching its data. The objects are handed back for
// closer looks (stream data inflated when the stream says FlateDecode).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pdf_check {

struct PdfObject {
  std::string body;                   // between "N 0 obj\n" and "\nendobj\n"
  std::optional<std::string> stream;  // decoded stream data, when a stream
  std::string dict;                   // the dictionary text of a stream, else the body
};

struct PdfFile {
  std::map<std::uint32_t, PdfObject> objects;
  std::uint32_t size = 0;
  std::uint32_t root = 0;
  std::optional<std::uint32_t> info;
  std::vector<std::uint32_t> page_ids;  // the Kids of the Pages node, in order
};

// Empty error text: the file passed every check.
struct CheckResult {
  PdfFile file;
  std::string error;
};

CheckResult check_pdf(const std::string& bytes);

// A stream's data as a reader has it: with the rows of a PNG predictor
// that its DecodeParms name decoded after the inflating. None for no
// stream, or for rows that are not whole (check_pdf fails such a file).
std::optional<std::string> decoded_data(const PdfObject& object);

// The object a "/Key N 0 R" entry of a body refers to, or 0.
std::uint32_t ref_of(const std::string& body, const std::string& key);
// The text of "/Key value" up to the end of its line.
std::string entry_text(const std::string& body, const std::string& key);
// Whether a font name is that of an embedded subset of the font: six
// capital letters, '+', and the font's name.
bool is_subset_name(const std::string& name, const std::string& font);
// Whether the body's BaseFont names a subset of the font.
bool has_subset_base_font(const std::string& body, const std::string& font);

// What is wrong with the Type 1 programs of the file (every FontFile
// stream), empty when nothing is: each must be laid out as a PDF font file
// holds one, the clear text from "%!" to "eexec" and its line end, the
// encrypted part (ending with closefile and a white space), then 512 zeros
// and "cleartomark", with Length1, Length2 and Length3 counting those
// parts, and none of the segment headers of the PFB file form. `programs`
// counts the streams looked at.
std::string type1_program_fault(const PdfFile& file, std::size_t* programs = nullptr);

}  // namespace pdf_check
