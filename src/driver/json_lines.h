#pragma once
// The JSON Lines output of the commands (--json FILE|-): one object a line, to standard output
// or to a file written through Env and synced when closed. Every command writes the same
// schema number first in each object, so that a reader can tell the layout of what follows.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "environment/env.h"

namespace driver {

inline constexpr int kJsonSchema = 1;

using Json = nlohmann::ordered_json;

// null for a value that is not known.
template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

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
