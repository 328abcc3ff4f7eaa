#pragma once
// `vorn inspect`: a structural summary of one PDF file on standard output.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn_pdf_reader {
struct OutlineItem;
struct ParsePhase;
struct PdfDate;
}  // namespace vorn_pdf_reader

namespace vorn_cli::inspect {

// The arguments after "inspect"; answers the exit status (0 or 1).
int run_inspect_subcommand(std::span<const std::string> args);
// 0 after a complete report, 1 when the file cannot be read or opened.
int run_inspect(const std::string& path, const std::optional<std::string>& password);

std::string format_date(const vorn_pdf_reader::PdfDate& d);
std::string format_phase(const vorn_pdf_reader::ParsePhase& p);
std::size_t count_items(std::span<const vorn_pdf_reader::OutlineItem> items);
// Text from the document as the report prints it: control characters
// (U+0000 to U+001F, U+007F, U+0080 to U+009F) written as \xHH or \uHHHH,
// so that a document cannot send its own commands to the user's terminal.
// The rest of the UTF-8 text is unchanged.
std::string printable(std::string_view text);
// "1 B" to "1.00 GB", or "size unknown".
std::string format_size(std::optional<std::uint64_t> size);

}  // namespace vorn_cli::inspect
