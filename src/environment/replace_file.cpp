// A file written beside its name and renamed over it (replace_file.h).

#include "environment/replace_file.h"

#include <cerrno>
#include <cstring>

#include "common/paths.h"

namespace environment {
namespace {

constexpr int kTempNameTries = 100;
// Room for the temporary name's dot and suffix within a file name's 255 bytes.
constexpr std::size_t kTempStemLength = 200;

}  // namespace

int replace_file(Env& env, const std::string& path, const std::string& bytes,
                 const ReplaceRules& rules, std::string& why) {
  const std::string folder = common::folder_of(path);
  const std::string name(common::last_part(path));
  if (name.empty() || name == "." || name == "..") {
    why = path + " names a folder, not a file";
    return EISDIR;
  }
  int dfd = -1;
  if (int r = env.open_dir(folder, dfd); r != 0) {
    why = "cannot open the folder " + folder + ": " + std::strerror(r);
    return r;
  }
  auto fail = [&](const std::string& text, int e) {
    why = text;
    (void)env.close(dfd);  // only read
    return e != 0 ? e : EIO;
  };
  // What is at the name now, looked at through the folder: a plain file keeps its mode.
  unsigned mode = 0666;  // before the umask, as for any new file
  bool keep_mode = false;
  FileInfo info;
  const int s = env.stat_at(dfd, name, info);
  if (s == 0) {
    if (info.is_dir) return fail(path + " is a folder", EISDIR);
    if (!info.is_regular && !info.is_link) return fail(path + std::string(rules.not_plain), EINVAL);
    if (info.is_regular && !info.is_link) {
      if (rules.refuse_read_only && !info.writable) return fail(path + " is read-only", EACCES);
      mode = info.mode & 07777;
      keep_mode = true;
    }
  } else if (s != ENOENT) {
    return fail("cannot look at " + path + ": " + std::strerror(s), s);
  }

  const std::string stem = "." + name.substr(0, kTempStemLength) + ".part";
  std::string temp;
  int fd = -1;
  int r = EEXIST;
  for (int i = 0; i < kTempNameTries && r == EEXIST; ++i) {
    temp = stem + (i == 0 ? "" : std::to_string(i));
    r = env.open_at(dfd, temp, OpenMode::kCreateExclusive, mode, fd);
  }
  if (r != 0) return fail("cannot create a file in " + folder + ": " + std::strerror(r), r);

  int w = env.pwrite(fd, bytes.data(), bytes.size(), 0);
  if (w == 0 && keep_mode) w = env.set_mode_fd(fd, mode);
  if (w == 0) w = env.sync(fd);
  const int c = env.close(fd);
  if (w == 0) w = c;
  if (w == 0) w = env.rename_at(dfd, temp, dfd, name);
  if (w != 0) {
    (void)env.remove_at(dfd, temp);  // nothing is written either way
    return fail("cannot write " + path + ": " + std::strerror(w), w);
  }
  // The new name made durable; a failure here leaves the whole file in place.
  if (int d = env.sync(dfd); d != 0 && d != EINVAL) {
    return fail("cannot write " + path + ": " + std::strerror(d), d);
  }
  (void)env.close(dfd);  // only read
  return 0;
}

}  // namespace environment
