// The PDF lexer's numbers against the C library's reading of their text:
// the input's bytes become a number's characters (digits mostly, some full
// stops, signs and leading zeros), lexed at the very end of a buffer of
// their size or before a delimiter. A real written without an exponent
// must be the double strtod reads its text as (the nearest, ties to even),
// the whole text read, and an integer its exact value.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdf_reader/lexer.h"

namespace {
namespace pdf_reals_fuzz {

char number_char(std::uint8_t b) {
  if (b < 200) return static_cast<char>('0' + b % 10);
  if (b < 220) return '.';
  if (b < 228) return '-';
  if (b < 232) return '+';
  return '0';
}

// Whether `text` is a sign, digits, one full stop and digits.
bool plain_real(const std::string& text) {
  std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  std::size_t digits = 0, dots = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '.') ++dots;
    else if (text[i] >= '0' && text[i] <= '9') ++digits;
    else return false;
  }
  return dots == 1 && digits > 0;
}

bool plain_integer(const std::string& text) {
  std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace pdf_reals_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn_pdf_reader;
  if (size == 0 || size > 4096) return 0;
  const bool delimited = data[0] & 1;
  std::string text;
  for (std::size_t i = 1; i < size; ++i) text += pdf_reals_fuzz::number_char(data[i]);
  if (text.empty()) return 0;
  // A buffer of the text's size, so that a read past it is seen.
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  if (delimited) bytes.push_back(' ');
  Lexer lx(bytes);
  const auto token = lx.next_token();
  if (!token) return 0;
  if (pdf_reals_fuzz::plain_real(text)) {
    if (token->kind() != TokenKind::Real || lx.pos != text.size()) std::abort();
    const std::string digits = text[0] == '+' ? text.substr(1) : text;
    errno = 0;
    const double want = std::strtod(digits.c_str(), nullptr);
    const double got = token->real();
    if (std::memcmp(&want, &got, sizeof want) != 0) std::abort();
  } else if (pdf_reals_fuzz::plain_integer(text)) {
    if (token->kind() != TokenKind::Int || lx.pos != text.size()) std::abort();
    const std::string digits = text[0] == '+' ? text.substr(1) : text;
    errno = 0;
    const long long want = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || token->integer() != want) std::abort();
  }
  return 0;
}
