#pragma once
// The run's error log: a text file on channel 99, open from start-up to the end of the run.
// Diagnostics are written here only, never shown.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "environment/file_layer.h"

namespace environment {

class ErrorLog {
 public:
  static constexpr int kChannel = 99;

  explicit ErrorLog(FileLayer& files) : files_(files) {}
  ~ErrorLog();
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Opens the first of ZET.ERR, ZET2.ERR ... ZET99.ERR in folder that can be opened and is not
  // in use by another program (it is then written from its start). 0 on success, 1 when none
  // of the 99 names can be opened.
  int open_in(const std::string& folder);
  // The folder of the log: $XDG_STATE_HOME/zet, else ~/.local/state/zet; created when missing.
  static std::string default_folder(Env& env);
  static std::string file_name(int n);  // "ZET.ERR" for 1, "ZETn.ERR" otherwise

  bool is_open() const { return open_; }
  const std::string& path() const { return path_; }

  // One line; lost silently when the log is not open or cannot be written (a diagnostic must
  // never turn into a failure of its own).
  void line(std::string_view text);
  // "NAME : A, B, C = " directly followed by the values right-aligned in width columns.
  void values(std::string_view label, std::initializer_list<long long> values, int width = 6);
  static std::string columns(std::initializer_list<long long> values, int width);

  // The lines of this run, kept for inspection (the newest 10000).
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  FileLayer& files_;
  bool open_ = false;
  int lock_fd_ = -1;
  std::string path_;
  std::vector<std::string> lines_;
};

}  // namespace environment
