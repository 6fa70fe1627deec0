#include "driver/json_lines.h"

#include <cerrno>
#include <iostream>

namespace driver {
namespace {

// The length of the UTF-8 sequence at s[i], or 0 when the bytes there are not one (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// Strings that are not UTF-8 made so: each byte that is not part of a sequence becomes U+FFFD.
// Where the string is a member of an object, the member KEY_bytes that follows it holds every
// byte of the original in hexadecimal, so that nothing is lost.
Json valid_json(const Json& j) {
  if (j.is_array()) {
    Json out = Json::array();
    for (const Json& e : j) out.push_back(valid_json(e));
    return out;
  }
  if (!j.is_object()) return j.is_string() ? Json(utf8_text(j.get<std::string>())) : j;
  Json out = Json::object();
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.value().is_string() && !is_utf8(it.value().get_ref<const std::string&>())) {
      const std::string& bytes = it.value().get_ref<const std::string&>();
      out[it.key()] = utf8_text(bytes);
      out[it.key() + "_bytes"] = hex_bytes(bytes);
    } else {
      out[it.key()] = valid_json(it.value());
    }
  }
  return out;
}

}  // namespace

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string hex_bytes(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * s.size());
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

std::string escape_controls(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

JsonLines::~JsonLines() {
  if (fd_ >= 0) (void)env_.close(fd_);  // close() reports a failure
}

int JsonLines::open(const std::string& name) {
  if (name == "-") {
    to_stdout_ = true;
    return 0;
  }
  return env_.open(name, environment::OpenMode::kCreateTruncate, fd_);
}

int JsonLines::line(const Json& j) {
  // Names and file contents are bytes, not text: what is not UTF-8 is made valid first, so
  // that the line can always be written (and read).
  const std::string text = valid_json(j).dump() + "\n";
  if (to_stdout_) {
    std::cout << text << std::flush;
    return std::cout ? 0 : EIO;
  }
  if (fd_ < 0) return 0;
  return env_.append(fd_, text.data(), text.size());
}

int JsonLines::close() {
  if (fd_ < 0) return 0;
  int r = env_.sync(fd_);
  if (r == EINVAL) r = 0;  // a pipe or device
  const int c = env_.close(fd_);
  // Marks the file as closed, so that the destructor does not close it twice.
  fd_ = -1;
  return r != 0 ? r : c;
}

}  // namespace driver
