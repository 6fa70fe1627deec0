#pragma once
// The JSON Lines output of the commands (--json FILE|-): one object a line, to standard output
// or to a file written through Env and synced when closed. Every command writes the same
// schema number first in each object, so that a reader can tell the layout of what follows.
//
// Every line is valid UTF-8, whatever bytes the names and files hold: a string member that is
// not UTF-8 is written with U+FFFD for each byte that is not part of a UTF-8 sequence, and is
// followed by the member KEY_bytes holding all its bytes in hexadecimal ("survey": "S/A�",
// "survey_bytes": "532f41ff"), from which the original is restored exactly. A string in an
// array gets the replacement characters only.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "environment/env.h"

namespace driver {

inline constexpr int kJsonSchema = 1;

using Json = nlohmann::ordered_json;

// null for a value that is not known.
template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Whether s is valid UTF-8; s with U+FFFD for each byte that is not part of a sequence; the
// bytes of s in lower-case hexadecimal.
[[nodiscard]] bool is_utf8(std::string_view s);
[[nodiscard]] std::string utf8_text(std::string_view s);
[[nodiscard]] std::string hex_bytes(std::string_view s);

// s for a terminal: each control byte (below 0x20, and 0x7F) as \xHH, so that a name or a
// file's bytes cannot move the cursor or change colours.
[[nodiscard]] std::string escape_controls(std::string_view s);

class JsonLines {
 public:
  explicit JsonLines(environment::Env& env) : env_(env) {}
  ~JsonLines();
  JsonLines(const JsonLines&) = delete;
  JsonLines& operator=(const JsonLines&) = delete;

  // "-" is standard output; any other name a file created afresh. 0 or the errno.
  [[nodiscard]] int open(const std::string& name);
  bool active() const { return to_stdout_ || fd_ >= 0; }
  bool to_stdout() const { return to_stdout_; }
  [[nodiscard]] int line(const Json& j);  // 0 or the errno; nothing when not active
  [[nodiscard]] int close();              // syncs a file; 0 or the errno

 private:
  environment::Env& env_;
  int fd_ = -1;
  bool to_stdout_ = false;
};

}  // namespace driver
