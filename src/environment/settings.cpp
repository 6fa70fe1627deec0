#include "environment/settings.h"

#include <algorithm>
#include <cerrno>

#include "common/fixed_text.h"

namespace environment {
namespace {

// The folder of the settings of a scope: an absolute XDG value, else the fallback.
std::string config_home(Env& env) {
  // A relative value is passed over as if unset. With HOME empty too, the result is
  // "/tmp/.config", so there is always an absolute folder unless HOME itself is relative.
  std::string v = env.get_env("XDG_CONFIG_HOME");
  if (!v.empty() && v[0] == '/') return v;
  std::string home = env.get_env("HOME");
  return (home.empty() ? std::string("/tmp") : home) + "/.config";
}

std::string config_dir(Env& env) {
  std::string v = env.get_env("XDG_CONFIG_DIRS");
  // Without a colon, find gives npos and substr takes the whole value. "/a:/b" yields "/a"; for
  // "x:/b" the later "/b" is not tried and the default is used.
  std::string first = v.substr(0, v.find(':'));
  if (!first.empty() && first[0] == '/') return first;
  return "/etc/xdg";
}

// Modes 10 and up use the alternative root.
std::string root_of(int mode) {
  return mode >= 10 ? "VARNOCK" : "ZET";
}

// Creates folder and its missing parents; false when it cannot be made.
bool make_folders(Env& env, const std::string& folder) {
  // Starting at 1 skips the leading "/". "/a/b" is handled as "/a" at position 2, then "/a/b" at
  // position 4, which is the end of the string, so each parent exists before its child is made.
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    FileInfo info;
    if (env.stat(part, info) == 0) {
      if (!info.is_dir) return false;
      continue;
    }
    if (env.make_dir(part, 0777) != 0) return false;
  }
  return true;
}

// ---- Text as code points ---------------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

// UTF-8 to code points; a byte that starts no valid sequence becomes U+FFFD, as the toolkit's
// decoder makes it.
void append_utf8(std::string_view in, std::u32string& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char32_t>(c);
      ++i;
      continue;
    }
    int extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (c >= 0xF5) extra = -1;
    char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : c & 0x1F;
    bool ok = extra > 0 && i + static_cast<std::size_t>(extra) < in.size();
    if (ok) {
      for (int k = 1; k <= extra; ++k) {
        unsigned char d = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
        if ((d & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (d & 0x3F);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (ok && ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
               (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (!ok) {
      out += kReplacement;
      ++i;
      continue;
    }
    out += cp;
    i += static_cast<std::size_t>(extra) + 1;
  }
}

// A whole text, as the toolkit decodes one: a byte-order mark that starts it is dropped.
std::u32string from_utf8(std::string_view in) {
  if (in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
  std::u32string out;
  append_utf8(in, out);
  return out;
}

void append_code_point(char32_t cp, std::string& out) {
  // A lone surrogate (an escape can make one) cannot be written as UTF-8.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8(const std::u32string& in) {
  std::string out;
  for (char32_t cp : in) append_code_point(cp, out);
  return out;
}

bool starts_with(const std::u32string& s, std::string_view ascii) {
  if (s.size() < ascii.size()) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (s[i] != static_cast<unsigned char>(ascii[i])) return false;
  }
  return true;
}

std::u32string ascii(std::string_view a) {
  return std::u32string(a.begin(), a.end());
}

// ---- The lines of a file ---------------------------------------------------------------------

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_special(char c) {
  return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}
// What a trimmed key or section name loses at either end.
bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
  return s;
}

// The next line from pos: where it starts, its length and its first '=' outside quotes (npos
// when none). Comments are passed over; a quoted value may run over line ends. False at the end.
bool next_line(std::string_view data, std::size_t& pos, std::size_t& start, std::size_t& length,
               std::size_t& equals) {
  const std::size_t n = data.size();
  bool in_quotes = false;
  equals = std::string_view::npos;
  start = pos;
  while (start < n && is_space(data[start])) ++start;
  std::size_t i = start;
  while (i < n) {
    char ch = data[i];
    if (!is_special(ch)) {
      ++i;
      continue;
    }
    ++i;
    if (ch == '=') {
      if (!in_quotes && equals == std::string_view::npos) equals = i - 1;
    } else if (ch == '\n' || ch == '\r') {
      if (i == start + 1) {
        ++start;
      } else if (!in_quotes) {
        --i;
        break;
      }
    } else if (ch == '\\') {
      if (i < n) {
        char c1 = data[i++];
        if (i < n) {
          char c2 = data[i];
          if ((c1 == '\n' && c2 == '\r') || (c1 == '\r' && c2 == '\n')) ++i;
        }
      }
    } else if (ch == '"') {
      in_quotes = !in_quotes;
    } else {  // ';'
      if (i == start + 1) {
        while (i < n && data[i] != '\n' && data[i] != '\r') ++i;
        while (i < n && is_space(data[i])) ++i;
        start = i;
      } else if (!in_quotes) {
        --i;
        break;
      }
    }
  }
  pos = i;
  length = i - start;
  return length > 0;
}

// A key's or a section's name as stored: '\\' is '/', %XX and %UXXXX are the unit they name.
std::u32string unescaped_key(std::string_view key) {
  const std::u32string in = from_utf8(key);
  std::u32string out;
  auto hex = [](char32_t c) -> int {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
  };
  std::size_t i = 0;
  while (i < in.size()) {
    char32_t ch = in[i];
    if (ch == '\\') {
      out += U'/';
      ++i;
      continue;
    }
    if (ch != '%' || i + 1 == in.size()) {
      out += ch;
      ++i;
      continue;
    }
    std::size_t first = i + 1, digits = 2;
    if (in[i + 1] == 'U') {
      ++first;
      digits = 4;
    }
    char32_t value = 0;
    bool ok = first + digits <= in.size();
    for (std::size_t k = 0; ok && k < digits; ++k) {
      int h = hex(in[first + k]);
      if (h < 0) ok = false;
      value = value * 16 + static_cast<char32_t>(h < 0 ? 0 : h);
    }
    if (!ok) {
      out += U'%';
      ++i;
      continue;
    }
    out += value;
    i = first + digits;
  }
  return out;
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

void append_escaped_unit(char32_t u, std::string& out) {
  if (u <= 0xFF) {
    out += '%';
    out += kHexUpper[u / 16];
    out += kHexUpper[u % 16];
  } else {
    out += "%U";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexUpper[(u >> shift) & 0xF];
  }
}

std::string escaped_key(const std::u32string& key) {
  std::string out;
  for (char32_t ch : key) {
    if (ch == '/') {
      out += '\\';
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               ch == '_' || ch == '-' || ch == '.') {
      out += static_cast<char>(ch);
    } else if (ch > 0xFFFF) {
      // Two UTF-16 units, each escaped.
      char32_t v = ch - 0x10000;
      append_escaped_unit(0xD800 + (v >> 10), out);
      append_escaped_unit(0xDC00 + (v & 0x3FF), out);
    } else {
      append_escaped_unit(ch, out);
    }
  }
  return out;
}

// How much of bytes ends on a sequence boundary: a valid start of a sequence that the bytes
// cut short is left for more.
std::size_t complete_prefix(const std::string& bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = c >= 0xF0 && c <= 0xF4  ? 4
                       : c >= 0xE0 && c < 0xF0 ? 3
                       : c >= 0xC2 && c < 0xE0 ? 2
                                               : 1;
    return need > back ? n - back : n;
  }
  return n;
}

// A value's texts: one, or a list when a comma stands outside quotes. True for a list.
bool unescaped_values(std::string_view str, std::u32string& text,
                      std::vector<std::u32string>& list) {
  bool is_list = false, in_quotes = false, quoted = false, cut_short = false;
  std::size_t i = 0;
  std::string pending;  // the start of a UTF-8 sequence that a later piece may finish
  const std::size_t n = str.size();
  // The text from the position chop_limit on is what trailing blanks may be cut from: an
  // escaped blank stays.
  auto chop = [&](std::size_t limit) {
    while (text.size() > limit && (text.back() == U' ' || text.back() == U'\t')) text.pop_back();
  };
  auto skip_spaces = [&] {
    while (i < n && (str[i] == ' ' || str[i] == '\t')) ++i;
  };
  auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  skip_spaces();
  std::size_t chop_limit = text.size();
  while (i < n) {
    char c = str[i];
    if (c == '\\') {
      ++i;
      if (i >= n) {
        cut_short = true;
        break;
      }
      char e = str[i++];
      static constexpr std::string_view kFrom = "abfnrtv\"?'\\";
      static constexpr std::string_view kTo = "\a\b\f\n\r\t\v\"?'\\";
      std::size_t k = kFrom.find(e);
      if (k != std::string_view::npos) {
        text += static_cast<char32_t>(static_cast<unsigned char>(kTo[k]));
        chop_limit = text.size();
        continue;
      }
      if (e == 'x') {
        if (i >= n) {
          cut_short = true;
          break;
        }
        if (hex_value(str[i]) >= 0) {
          std::uint16_t v = 0;
          while (i < n && hex_value(str[i]) >= 0) {
            v = static_cast<std::uint16_t>((v << 4) + hex_value(str[i]));
            ++i;
          }
          text += static_cast<char32_t>(v);
          chop_limit = text.size();
          continue;
        }
      } else if (e >= '0' && e <= '7') {
        std::uint16_t v = static_cast<std::uint16_t>(e - '0');
        while (i < n && str[i] >= '0' && str[i] <= '7') {
          v = static_cast<std::uint16_t>((v << 3) + (str[i] - '0'));
          ++i;
        }
        text += static_cast<char32_t>(v);
        chop_limit = text.size();
        continue;
      } else if (e == '\n' || e == '\r') {
        if (i < n && (str[i] == '\n' || str[i] == '\r') && str[i] != e) ++i;
      }
      // Any other escaped character is dropped.
      chop_limit = text.size();
      continue;
    }
    if (c == '"') {
      ++i;
      quoted = true;
      in_quotes = !in_quotes;
      if (!in_quotes) {
        skip_spaces();
        chop_limit = text.size();
      }
      continue;
    }
    if (c == ',' && !in_quotes) {
      if (!quoted) chop(chop_limit);
      if (!is_list) {
        is_list = true;
        list.clear();
      }
      list.push_back(text);
      text.clear();
      quoted = false;
      ++i;
      skip_spaces();
      chop_limit = text.size();
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && str[j] != '\\' && str[j] != '"' && str[j] != ',') ++j;
    // One decoder reads the whole value: a sequence cut by an escape or a quote goes on after
    // it, and one left unfinished at the end is dropped.
    pending.append(str.substr(i, j - i));
    std::size_t whole = complete_prefix(pending);
    append_utf8(std::string_view(pending).substr(0, whole), text);
    pending.erase(0, whole);
    i = j;
  }
  // A value that ends inside an escape keeps its blanks.
  if (!cut_short && !quoted) chop(chop_limit);
  if (is_list) list.push_back(text);
  return is_list;
}

// A text as the toolkit stores a text value: "@@" before one that starts with '@', and a text
// holding a zero as @String(...).
std::u32string text_as_written(const std::u32string& s) {
  if (s.find(U'\0') != std::u32string::npos) return ascii("@String(") + s + U')';
  if (!s.empty() && s[0] == U'@') return U'@' + s;
  return s;
}

// One stored text, as read (nothing when it is no text) and as it is written again.
void typed_value(const std::u32string& raw, std::optional<std::u32string>& as_text,
                 std::u32string& written) {
  if (!raw.empty() && raw[0] == U'@') {
    if (raw.back() == U')') {
      if (starts_with(raw, "@ByteArray(")) {
        // Bytes: each unit's low byte ('?' above U+00FF); read as text they are UTF-8.
        std::string bytes;
        std::u32string units;
        for (std::size_t k = 11; k + 1 < raw.size(); ++k) {
          char32_t u = raw[k] > 0xFF ? U'?' : raw[k];
          bytes += static_cast<char>(u);
          units += u;
        }
        as_text = from_utf8(bytes);
        written = ascii("@ByteArray(") + units + U')';
        return;
      }
      if (starts_with(raw, "@String(")) {
        std::u32string s = raw.substr(8, raw.size() - 9);
        as_text = s;
        written = text_as_written(s);
        return;
      }
      if (starts_with(raw, "@Rect(") || starts_with(raw, "@Size(") || starts_with(raw, "@Point(")) {
        // Geometry: read as text it is empty; written again as it stands.
        as_text = std::u32string();
        written = raw;
        return;
      }
      if (starts_with(raw, "@Variant(") || starts_with(raw, "@DateTime(") ||
          raw == ascii("@Invalid()")) {
        // Values of other types: no text here, and kept as they stand.
        as_text.reset();
        written = raw;
        return;
      }
    }
    if (starts_with(raw, "@@")) {
      as_text = raw.substr(1);
      written = raw;
      return;
    }
  }
  as_text = raw;
  written = text_as_written(raw);
}

// A text escaped for the file, quoted where it must be.
void append_escaped(const std::u32string& str, std::string& out) {
  const bool codec = !(starts_with(str, "@ByteArray(") || starts_with(str, "@Variant(") ||
                       starts_with(str, "@DateTime("));
  const std::size_t start = out.size();
  bool quotes = false, escape_digit = false;
  auto hex = [](char32_t v) {
    static constexpr char kLower[] = "0123456789abcdef";
    std::string h;
    do {
      h.insert(h.begin(), kLower[v % 16]);
      v /= 16;
    } while (v != 0);
    return h;
  };
  for (char32_t ch : str) {
    if (ch == ';' || ch == ',' || ch == '=') quotes = true;
    if (escape_digit &&
        ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) {
      out += "\\x" + hex(ch);
      continue;
    }
    escape_digit = false;
    switch (ch) {
      case U'\0':
        out += "\\0";
        escape_digit = true;
        break;
      case U'\a':
        out += "\\a";
        break;
      case U'\b':
        out += "\\b";
        break;
      case U'\f':
        out += "\\f";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\v':
        out += "\\v";
        break;
      case U'"':
      case U'\\':
        out += '\\';
        out += static_cast<char>(ch);
        break;
      default:
        if (ch <= 0x1F || (ch >= 0x7F && !codec)) {
          out += "\\x" + hex(ch);
          escape_digit = true;
        } else if (codec) {
          append_code_point(ch, out);
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  if (quotes || (start < out.size() && (out[start] == ' ' || out.back() == ' '))) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), '"');
    out += '"';
  }
}

// A key path without leading, trailing or doubled '/'.
std::u32string normalized(const std::u32string& key) {
  std::u32string out;
  for (char32_t ch : key) {
    if (ch == U'/' && (out.empty() || out.back() == U'/')) continue;
    out += ch;
  }
  if (!out.empty() && out.back() == U'/') out.pop_back();
  return out;
}

std::u32string full_key(std::string_view section, std::string_view key) {
  std::u32string group = normalized(from_utf8(section));
  std::u32string name = normalized(from_utf8(key));
  return group.empty() ? name : group + U'/' + name;
}

}  // namespace

// ---- IniFile ---------------------------------------------------------------------------------

void IniFile::parse(std::string_view data) {
  entries_.clear();
  format_ok_ = true;

  // The sections' text first, a section seen twice as one; then their keys.
  std::map<std::u32string, std::string> sections;
  std::u32string current;
  std::size_t current_start = 0, pos = 0, start = 0, length = 0, equals = 0;
  // A byte-order mark is passed over when the lines are looked for, but it stays in the text
  // of the keys before the first section (and so is part of the first key's name there).
  if (data.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  auto flush = [&](std::size_t line_start) {
    std::string& text = sections[current];
    if (!text.empty()) text += '\n';
    text += data.substr(current_start, line_start - current_start);
  };
  while (next_line(data, pos, start, length, equals)) {
    std::string_view line = data.substr(start, length);
    if (line.front() == '[') {
      flush(start);
      std::size_t close = line.find(']');
      if (close == std::string_view::npos) {
        format_ok_ = false;
        close = line.size();
      }
      std::string_view name = trimmed(line.substr(1, close - 1));
      auto equal_nocase = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                 return std::tolower(static_cast<unsigned char>(x)) ==
                        std::tolower(static_cast<unsigned char>(y));
               });
      };
      if (equal_nocase(name, "general")) {
        current.clear();
      } else {
        current = equal_nocase(name, "%general") ? from_utf8(name.substr(1)) : unescaped_key(name);
        current += U'/';
      }
      current_start = pos;
    }
  }
  flush(data.size());
  for (const auto& [prefix, section] : sections) {
    parse_section(prefix, section);
  }
}

void IniFile::parse_section(const std::u32string& prefix, std::string_view data) {
  std::size_t pos = 0, start = 0, length = 0, equals = 0;
  while (next_line(data, pos, start, length, equals)) {
    std::string_view line = data.substr(start, length);
    if (equals == std::string_view::npos) {
      if (line.front() != ';') format_ok_ = false;
      continue;
    }
    equals -= start;
    std::u32string key = prefix + unescaped_key(trimmed(line.substr(0, equals)));
    std::u32string text;
    std::vector<std::u32string> list;
    Entry e;
    if (unescaped_values(line.substr(equals + 1), text, list)) {
      // Elements typed with '@' (other than "@@") make a list of values that is no text.
      bool texts = std::all_of(list.begin(), list.end(), [](const std::u32string& x) {
        return x.empty() || x[0] != U'@' || starts_with(x, "@@");
      });
      std::u32string joined;
      for (std::size_t k = 0; k < list.size(); ++k) {
        std::optional<std::u32string> element;
        std::u32string written;
        if (texts) {
          element = starts_with(list[k], "@@") ? list[k].substr(1) : list[k];
          written = text_as_written(*element);
        } else {
          typed_value(list[k], element, written);
        }
        e.written.push_back(written);
        if (k != 0) joined += ascii(", ");
        if (element) joined += *element;
      }
      // A list of values that are not all texts reads as an empty text.
      e.as_text = texts ? joined : std::u32string();
    } else {
      e.written.emplace_back();
      typed_value(text, e.as_text, e.written.back());
    }
    // A key seen again takes the later value.
    entries_[key] = std::move(e);
  }
}

std::optional<std::string> IniFile::text(std::string_view section, std::string_view key) const {
  auto it = entries_.find(full_key(section, key));
  if (it == entries_.end() || !it->second.as_text) return std::nullopt;
  return to_utf8(*it->second.as_text);
}

void IniFile::set_text(std::string_view section, std::string_view key, std::string_view text) {
  Entry& e = entries_[full_key(section, key)];
  std::u32string value = from_utf8(text);

  e.written = {text_as_written(value)};
  e.as_text = value;
}

std::string IniFile::bytes() const {
  // Sections by name, and the keys of each by name.
  std::map<std::u32string, std::vector<std::pair<std::u32string, const Entry*>>> groups;
  for (const auto& [full, entry] : entries_) {
    std::size_t slash = full.find(U'/');
    if (slash == std::u32string::npos) {
      groups[std::u32string()].emplace_back(full, &entry);
    } else {
      groups[full.substr(0, slash)].emplace_back(full.substr(slash + 1), &entry);
    }
  }
  std::string out;
  for (auto& [name, keys] : groups) {
    std::string header = escaped_key(name);
    std::string lower = header;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (header.empty()) {
      header = "[General]";
    } else if (lower == "general") {
      header = "[%General]";
    } else {
      header = "[" + header + "]";
    }
    if (!out.empty()) out += '\n';
    out += header + "\n";
    std::sort(keys.begin(), keys.end());
    for (const auto& [key, entry] : keys) {
      out += escaped_key(key);
      out += '=';
      for (std::size_t i = 0; i < entry->written.size(); ++i) {
        if (i != 0) out += ", ";
        append_escaped(entry->written[i], out);
      }
      out += '\n';
    }
  }
  return out;
}

namespace {

// Settings files are a few lines; one far larger is not a settings file.
constexpr std::uint64_t kMaxIniBytes = 1 << 20;

// The whole file: 0, or the error (EFBIG past the limit).
int read_file(Env& env, const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = -1;
  int rc = env.open(path, OpenMode::kRead, fd);
  if (rc != 0) return rc;
  std::uint64_t size = 0;
  rc = env.size(fd, size);
  if (rc == 0 && size > kMaxIniBytes) rc = EFBIG;
  if (rc == 0) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    rc = env.pread(fd, bytes.data(), bytes.size(), 0, got);
    bytes.resize(got);
  }
  int closed = env.close(fd);
  return rc != 0 ? rc : closed;
}

// Replaces the file by one holding bytes, all at once: a work file beside it (with the
// file's permission bits), synced, then renamed over it. 0, or the error.
int replace_file(Env& env, const std::string& path, const std::string& bytes, bool existed,
                 unsigned mode) {
  std::string work;
  int fd = -1, rc = EEXIST;
  for (int n = 1; n <= 100 && rc == EEXIST; ++n) {
    work = path + ".zet" + std::to_string(n);
    rc = env.open(work, OpenMode::kCreateExclusive, fd);
  }
  if (rc != 0) return rc;
  if (existed) rc = env.set_mode_fd(fd, mode);
  if (rc == 0) rc = env.pwrite(fd, bytes.data(), bytes.size(), 0);
  if (rc == 0) rc = env.sync(fd);
  int closed = env.close(fd);
  if (rc == 0) rc = closed;
  if (rc == 0) rc = env.rename(work, path);
  if (rc != 0) (void)env.remove(work);
  return rc;
}

}  // namespace

// The environment is looked up here once; later changes to the variables do not move the files.
// env is held by reference and must outlive this object.
Settings::Settings(Env& env)
    : env_(env), user_folder_(config_home(env)), machine_folder_(config_dir(env)) {}

Settings::Settings(Env& env, std::string user_folder, std::string machine_folder)
    : env_(env), user_folder_(std::move(user_folder)), machine_folder_(std::move(machine_folder)) {}

std::string Settings::user_file(int mode) const {
  std::string root = root_of(mode);
  return user_folder_ + "/" + root + "/" + root + ".ini";
}

std::string Settings::machine_file(int mode) const {
  std::string root = root_of(mode);
  return machine_folder_ + "/" + root + "/" + root + ".ini";
}

// Lengths count bytes after trailing blanks are trimmed, so an all-blank section or key fails.
bool Settings::limits_ok(std::string_view section, std::string_view key) {
  std::size_t ls = common::trim_right(section).size();
  std::size_t lk = common::trim_right(key).size();
  return ls >= 1 && ls <= kMaxSection && lk >= 1 && lk <= kMaxKey;
}

Settings::Found Settings::read_scope(const std::string& file, const std::string& section,
                                     const std::string& key, std::string& text) const {
  FileInfo info;
  if (env_.stat(file, info) != 0 || !info.is_regular) return Found::kAbsent;
  std::string bytes;
  if (read_file(env_, file, bytes) != 0) return Found::kAbsent;
  IniFile ini;
  ini.parse(bytes);
  // The type is not looked at: an unquoted value with commas is read as a list, which is the
  // text it was written as.
  std::optional<std::string> value = ini.text(section, key);
  if (!value) return Found::kAbsent;
  // With its terminating zero the value must take 2 to 252 bytes: 1 to 251 characters.
  if (value->empty() || value->size() > kMaxValue) return Found::kAbsent;
  text = std::move(*value);
  return Found::kValue;
}

bool Settings::write_scope(const std::string& file, const std::string& section,
                           const std::string& key, const std::string& text) {
  std::string folder = file.substr(0, file.find_last_of('/'));
  if (!make_folders(env_, folder)) return false;
  FileInfo info;
  int rc = env_.stat(file, info);
  if (rc != 0 && rc != ENOENT) return false;
  const bool existed = rc == 0;
  if (existed && (!info.is_regular || !info.writable)) return false;
  std::string bytes;
  if (existed && read_file(env_, file, bytes) != 0) return false;
  IniFile ini;
  ini.parse(bytes);
  ini.set_text(section, key, text);
  if (replace_file(env_, file, ini.bytes(), existed, info.mode) != 0) return false;
  // A file with lines it could not read is rewritten without them, and yet not counted as
  // written, as the suite's other programs count it.
  return ini.format_ok();
}

int Settings::BARGYR(std::string_view SECTION, std::string_view KEY, std::string& VALUE, int MODE,
                     std::size_t LENGTH) {
  // Blanks are set before any check, so the caller gets a full blank field even when the setting
  // is absent.
  VALUE.assign(LENGTH, ' ');
  if (!limits_ok(SECTION, KEY)) return kSettingAbsent;
  std::string section = common::trim_right(SECTION);
  std::string key = common::trim_right(KEY);
  std::string text;
  if (read_scope(user_file(MODE), section, key, text) != Found::kValue &&
      read_scope(machine_file(MODE), section, key, text) != Found::kValue) {
    return kSettingAbsent;
  }
  // With LENGTH 10 and a stored text of 30 bytes, the first 10 are copied and the result is still
  // kSettingFound.
  std::size_t n = std::min({text.size(), kMaxValue, LENGTH});
  for (std::size_t i = 0; i < n; ++i) VALUE[i] = text[i] == '\0' ? ' ' : text[i];
  return kSettingFound;
}

int Settings::BARGYW(std::string_view SECTION, std::string_view KEY, std::string_view VALUE,
                     int MODE) {
  // Arguments out of limits return before any file is touched and without the failure note.
  if (!limits_ok(SECTION, KEY)) return kSettingNotWritten;
  std::string text = common::trim_right(VALUE);
  if (text.size() > kMaxValue) return kSettingNotWritten;
  // read_scope takes a zero-length value as absent, so a blank value is stored as one space to be
  // found again.
  if (text.empty()) text = " ";
  std::string section = common::trim_right(SECTION);
  std::string key = common::trim_right(KEY);
  // Only the choice of scopes drops the 10; the file names still take the full MODE. Mode 12 gives
  // 2 here, the user alone, under the alternative root.
  int hives = MODE >= 10 ? MODE - 10 : MODE;

  int iret = kSettingNotWritten;
  if (hives != 2 && write_scope(machine_file(MODE), section, key, text)) iret = kSettingWritten;
  // Mode 0 stops at the machine once that write succeeds; otherwise the user's file is tried
  // below.
  if (hives == 0 && iret == kSettingWritten) return kSettingWritten;
  if (write_scope(user_file(MODE), section, key, text)) return kSettingWritten;
  // Mode 1: the machine took it; the user's failure is not an error.
  if (iret == kSettingWritten) return kSettingWritten;
  failure_note();
  return kSettingNotWritten;
}

void Settings::failure_note() {
  if (note_shown_) return;
  // Set before the sink runs, so a failed write made from within the sink cannot raise a second
  // note. It is also set when no sink is installed, which uses up the note until set_start_values.
  note_shown_ = true;
  if (!note_) return;
  note_(UserNote{
      "Failure to update Registry",
      "!",
      {"ZET has not been able to write key or configuration data!",
       "to the Registry (for use in future sessions).",
       "Please ensure you have access rights to the \"Current_User\"",
       "Registry - please check with your PC Administrator or", "click Help for more advice..."},
      20,
      1});
}

}  // namespace environment
