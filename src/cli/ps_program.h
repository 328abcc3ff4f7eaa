#pragma once
// PostScript text that the driver runs, put together piece by piece: fixed
// program text, and values that each become exactly the one token they
// stand for (a literal name, a number), separated by single spaces.

#include <cstdio>
#include <string>
#include <string_view>

#include "ops/language/text_forms.h"

namespace vorn_cli {

class PsProgram {
 public:
  // Program text of the driver's own.
  PsProgram& code(std::string_view text) {
    piece().append(text);
    return *this;
  }

  // A literal name: /name when every byte is a regular character, else the
  // bytes as a string literal made a name by cvn.
  PsProgram& name(std::string_view bytes) {
    if (is_plain_name(bytes)) {
      piece().append("/").append(bytes);
      return *this;
    }
    string_literal(bytes);
    text_.append(" cvn");
    return *this;
  }

  // A string literal holding exactly the bytes: "\", "(" and ")" escaped,
  // bytes outside printable ASCII as three octal digits.
  PsProgram& string_literal(std::string_view bytes) {
    std::string& t = piece();
    t.push_back('(');
    for (const char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '\\' || c == '(' || c == ')') {
        t.push_back('\\');
        t.push_back(ch);
      } else if (c < 0x20 || c > 0x7E) {
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(c));
        t.append(octal);
      } else {
        t.push_back(ch);
      }
    }
    t.push_back(')');
    return *this;
  }

  // A number in the shortest form that reads back as the same value ("2",
  // "0.5", "-0"). Infinities and NaN have no number token: they come out as
  // the words inf and nan, which the driver's programs do not define, so
  // that a program given one fails (and its caller takes its fallback).
  PsProgram& number(double v) {
    piece().append(vorn_ops::text_forms::format_real_shortest(v));
    return *this;
  }

  // "[a b]".
  PsProgram& pair(double a, double b) {
    piece().append("[").append(vorn_ops::text_forms::format_real_shortest(a));
    text_.append(" ").append(vorn_ops::text_forms::format_real_shortest(b)).append("]");
    return *this;
  }

  const std::string& text() const { return text_; }

 private:
  std::string& piece() {
    if (!text_.empty()) text_.push_back(' ');
    return text_;
  }

  static bool is_plain_name(std::string_view bytes) {
    if (bytes.empty()) return false;
    for (const char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      if (c <= 0x20 || c > 0x7E) return false;
      if (std::string_view("()<>[]{}/%").find(ch) != std::string_view::npos) return false;
    }
    return true;
  }

  std::string text_;
};

}  // namespace vorn_cli
