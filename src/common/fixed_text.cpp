#include "common/fixed_text.h"

#include <algorithm>

namespace common {

std::string trim_right(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text.substr(0, n));
}

std::string utf8_of_latin1(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  out = trim_right(out);
  return out.substr(std::min(out.size(), out.find_first_not_of(' ')));
}

std::string name_value(std::string_view field) {
  std::string s = trim_right(field);
  if (!s.empty() && s.back() == '\0') {
    s.back() = ' ';
    s = trim_right(s);
  }
  return s;
}

std::string pad(std::string_view text, std::size_t n) {
  std::string s(text.substr(0, std::min(n, text.size())));
  s.resize(n, ' ');
  return s;
}

int LINDEX(std::string_view text, std::string_view sub, int ltext, int lsub) {
  ltext = std::min<int>(ltext, static_cast<int>(text.size()));
  lsub = std::min<int>(lsub, static_cast<int>(sub.size()));
  if (lsub < 1 || lsub > ltext) return 0;
  for (int p = ltext - lsub; p >= 0; --p) {
    if (text.compare(static_cast<std::size_t>(p), static_cast<std::size_t>(lsub), sub.data(),
                     static_cast<std::size_t>(lsub)) == 0)
      return p + 1;
  }
  return 0;
}

void BARMBL(std::string& text, int& n, int declared) {
  if (n <= 1) return;
  if (static_cast<int>(text.size()) < declared)
    text.resize(static_cast<std::size_t>(declared), ' ');
  n = std::min<int>(n, static_cast<int>(trim_right(text).size()));
  bool separator = false;  // the character to the right is a blank, a comma or a closing quote
  int quotes = 0;          // double quotes met so far, counting from the right
  for (int i = n; i >= 1; --i) {
    char c = text[static_cast<std::size_t>(i - 1)];
    if (c == ' ') {
      if (separator) {
        text.erase(static_cast<std::size_t>(i - 1), 1);
        text.insert(static_cast<std::size_t>(n - 1), 1, ' ');
        --n;
      } else {
        separator = true;
      }
    } else if (c == ',') {
      separator = true;
    } else if (c == '"') {
      ++quotes;
      // The first, third, ... quote met from the right closes a quotation. A blank right after
      // an opening quote is kept: no text handed to this routine holds quotes.
      separator = (quotes % 2) == 1;
    } else {
      separator = false;
    }
  }
}

std::string collapse_blanks(std::string_view value) {
  std::string t(value);
  int n = static_cast<int>(t.size());
  BARMBL(t, n, n);
  return trim_right(t.substr(0, static_cast<std::size_t>(std::max(n, 0))));
}

}  // namespace common
