#pragma once
// The run's error log: ZET.ERR (or ZET2.ERR ... ZET99.ERR), open from start-up to the end of the
// run. Diagnostics are written here only, never shown.
//
// The log is the running user's own. Its folder is $XDG_STATE_HOME/zet, else
// $HOME/.local/state/zet, each variable taken only when it holds an absolute path; folders the
// log creates for itself are private (0700), the file it creates too (0600), and a folder that
// already exists is left as it is. A name in that folder is opened without following a link: a
// link, folder or fifo under a log name is no log, the next name is taken, and what a link leads
// to is never touched. Without either variable there is no folder of the user's for the log, and
// no file is opened at all (never one in a shared folder): the lines of the run are then kept in
// memory only (lines()).
//
// The log keeps its file itself rather than on channel 99 of the file layer, which opens by name
// and would follow a link; kChannel is still the number the log is known by.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "environment/file_layer.h"

namespace environment {

// Results of ErrorLog::open_in.
inline constexpr int kLogOpen = 0;
inline constexpr int kNoLog = 1;  // none of the 99 names can be opened in the folder

class ErrorLog {
 public:
  static constexpr int kChannel = 99;
  static constexpr unsigned kFolderMode = 0700;
  static constexpr unsigned kFileMode = 0600;

  explicit ErrorLog(FileLayer& files) : files_(files) {}
  ~ErrorLog();
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Opens the first of ZET.ERR, ZET2.ERR ... ZET99.ERR in folder (created when missing) that is
  // a regular file or can be created, and that is not in use by another program (it is then
  // written from its start). kLogOpen or kNoLog.
  [[nodiscard]] int open_in(const std::string& folder);
  // The folder of the log as above (nothing is created); empty when there is none.
  static std::string default_folder(Env& env);
  static std::string file_name(int n);  // "ZET.ERR" for 1, "ZETn.ERR" otherwise

  bool is_open() const { return fd_ >= 0; }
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
  void close();
  // The log file name in the folder open on dfd, opened and locked: the descriptor, or -1.
  [[nodiscard]] int open_name(int dfd, const std::string& name);

  FileLayer& files_;
  int fd_ = -1;  // the log file; it also holds the lock that marks the log as in use
  std::string path_;
  std::vector<std::string> lines_;
};

}  // namespace environment
