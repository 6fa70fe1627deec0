#include "environment/error_log.h"

#include <fmt/format.h>

#include <cerrno>

namespace environment {
namespace {

constexpr int kNoDescriptor = -1;  // no log file opened under the name

bool absolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

// Makes the missing folders of path, each private to the user. A folder that exists keeps its
// mode; a failure shows when the folder is opened.
void make_folders(Env& env, const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    FileInfo info;
    // Only a folder that is not there is made: any other answer leaves the place alone.
    if (env.stat(part, info) == ENOENT && env.make_dir(part, ErrorLog::kFolderMode) != 0) return;
  }
}

}  // namespace

std::string ErrorLog::file_name(int n) {
  return n == 1 ? "ZET.ERR" : fmt::format("ZET{}.ERR", n);
}

std::string ErrorLog::default_folder(Env& env) {
  std::string base = env.get_env("XDG_STATE_HOME");
  if (!absolute(base)) {
    const std::string home = env.get_env("HOME");
    if (!absolute(home)) return {};
    base = home + "/.local/state";
  }
  return base + "/zet";
}

ErrorLog::~ErrorLog() {
  close();
}

void ErrorLog::close() {
  if (fd_ >= 0) (void)files_.env().close(fd_);  // every line has been written or lost already
  fd_ = -1;
  path_.clear();
}

// The descriptor of the log file, or kNoDescriptor.
int ErrorLog::open_name(int dfd, const std::string& name) {
  Env& env = files_.env();
  // Opened without emptying it first, so that a log held by another program is left alone; and
  // without following a link, which would make the log whatever file the link leads to.
  int fd = -1;
  if (env.open_at(dfd, name, OpenMode::kAppend, kFileMode, fd) != 0) return kNoDescriptor;
  // The lock stays with this descriptor for the whole run.
  if (env.try_lock(fd) != 0) {
    (void)env.close(fd);  // nothing was written through it
    return kNoDescriptor;
  }
  // Written from its start: emptied by a second open of the same name, which must still be the
  // file that is locked.
  int trunc = -1;
  FileInfo kept, emptied;
  bool same = env.open_at(dfd, name, OpenMode::kCreateTruncate, kFileMode, trunc) == 0 &&
              env.fstat(fd, kept) == 0 && env.fstat(trunc, emptied) == 0 &&
              kept.device == emptied.device && kept.inode == emptied.inode;
  if (trunc >= 0) (void)env.close(trunc);  // only opened to empty the file
  if (!same) {
    (void)env.close(fd);  // nothing was written through it
    return kNoDescriptor;
  }
  return fd;
}

int ErrorLog::open_in(const std::string& folder) {
  close();
  if (folder.empty()) return kNoLog;  // no folder is not the current folder
  Env& env = files_.env();
  make_folders(env, folder);
  int dfd = -1;
  if (env.open_dir(folder, dfd) != 0) return kNoLog;
  for (int n = 1; n <= 99 && fd_ < 0; ++n) {
    fd_ = open_name(dfd, file_name(n));
    if (fd_ >= 0) path_ = folder + "/" + file_name(n);
  }
  (void)env.close(dfd);  // a folder descriptor, only read
  return fd_ >= 0 ? kLogOpen : kNoLog;
}

void ErrorLog::line(std::string_view text) {
  if (lines_.size() >= 10000) lines_.erase(lines_.begin(), lines_.begin() + 5000);
  lines_.emplace_back(text);
  if (fd_ < 0) return;
  std::string out(text);
  out.push_back('\n');
  (void)files_.env().append(fd_, out.data(), out.size());  // a lost line stays lost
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
