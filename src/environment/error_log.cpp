#include "environment/error_log.h"

#include <fmt/format.h>

namespace environment {

std::string ErrorLog::file_name(int n) {
  return n == 1 ? "ZET.ERR" : fmt::format("ZET{}.ERR", n);
}

std::string ErrorLog::default_folder(Env& env) {
  std::string base = env.get_env("XDG_STATE_HOME");
  if (base.empty() || base[0] != '/') {
    std::string home = env.get_env("HOME");
    if (home.empty()) home = "/tmp";
    base = home + "/.local/state";
  }
  std::string folder = base + "/zet";
  // Create the folder and its missing parents.
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos == folder.size() || folder[pos] == '/') {
      std::string part = folder.substr(0, pos);
      FileInfo info;
      if (env.stat(part, info) != 0) env.make_dir(part, 0777);
    }
  }
  return folder;
}

ErrorLog::~ErrorLog() {
  if (lock_fd_ >= 0) files_.env().close(lock_fd_);
}

int ErrorLog::open_in(const std::string& folder) {
  if (open_) {
    files_.close(kChannel);
    files_.env().close(lock_fd_);
    lock_fd_ = -1;
    open_ = false;
  }
  for (int n = 1; n <= 99; ++n) {
    std::string name = folder.empty() ? file_name(n) : folder + "/" + file_name(n);
    // Open without truncating first, so that a log held by another program is left alone.
    int fd = -1;
    Env& env = files_.env();
    if (env.open(name, OpenMode::kAppend, fd) != 0) continue;
    int locked = env.try_lock(fd);
    if (locked != 0) {
      env.close(fd);
      continue;
    }
    if (files_.open_text(kChannel, name, TextMode::kWrite) != 0) {
      env.close(fd);
      continue;
    }
    // The lock stays with the first descriptor for the whole run.
    lock_fd_ = fd;
    open_ = true;
    path_ = name;
    return 0;
  }
  return 1;
}

void ErrorLog::line(std::string_view text) {
  if (lines_.size() >= 10000) lines_.erase(lines_.begin(), lines_.begin() + 5000);
  lines_.emplace_back(text);
  if (open_) files_.write_line(kChannel, text);
}

std::string ErrorLog::columns(std::initializer_list<long long> values, int width) {
  std::string out;
  for (long long v : values) out += fmt::format("{:>{}}", v, width);
  return out;
}

void ErrorLog::values(std::string_view label, std::initializer_list<long long> vals, int width) {
  line(std::string(label) + columns(vals, width));
}

}  // namespace environment
