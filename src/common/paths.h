#pragma once
// The small text and path helpers every layer needs, in one place so that each edge case (a
// bare name, a name in the root, a trailing "/") has one answer everywhere.

#include <string>
#include <string_view>

namespace common {

// s with the ASCII letters a-z upper-cased and every other byte as it is: names are compared
// upper-cased, never rewritten.
inline std::string upper_ascii(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// The part of a path after its last "/" (all of it when there is none; empty after a trailing
// "/").
inline std::string_view last_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The folder of a path: what comes before its last "/"; "/" for a name in the root and "." for
// a bare name (the current folder).
inline std::string folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// The folder of a path with its "/", ready for a name to be appended ("" for a bare name).
inline std::string folder_prefix(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// folder_of and last_part at once.
inline void split_path(std::string_view path, std::string& folder, std::string& name) {
  folder = folder_of(path);
  name = std::string(last_part(path));
}

}  // namespace common
