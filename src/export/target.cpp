// Targets of an export (target.h), written as the pictures of show are: through a folder
// descriptor, a new file created exclusively beside the name, then renamed over it.

#include "export/target.h"

#include <cerrno>
#include <cstring>

#include "common/paths.h"
#include "conversion/transaction.h"
#include "export/exporter.h"

namespace exporting {
namespace {

constexpr int kTempNameTries = 100;
// Room for the temporary name's dot and suffix within a file name's 255 bytes.
constexpr std::size_t kTempStemLength = 200;

struct Place {
  std::string folder, name;
};

Place place_of(const std::string& path) {
  return {common::folder_of(path), std::string(common::last_part(path))};
}

}  // namespace

int check_target(environment::Env& env, const std::string& base, const std::string& path,
                 bool overwrite, std::string& why) {
  auto refuse = [&](const std::string& text) {
    why = text;
    return kTargetRefused;
  };
  const Place t = place_of(path);
  if (t.name.empty() || t.name == "." || t.name == "..") {
    return refuse(path + " names a folder, not a file");
  }
  environment::FileInfo at;
  const int s = env.lstat(path, at);
  if (s != 0 && s != ENOENT) return refuse("cannot look at " + path + ": " + std::strerror(s));

  // The survey's own names, by name in the survey's folder (a file it does not have yet is
  // still its own) and by identity (another name of the same file).
  const Place b = place_of(base);
  std::string survey_folder, target_folder;
  const bool same_folder = env.real_path(b.folder, survey_folder) == 0 &&
                           env.real_path(t.folder, target_folder) == 0 &&
                           survey_folder == target_folder;
  for (const std::string& own : {b.name + ".SRV", b.name + ".TRI", b.name + ".TRX",
                                 conversion::SurveyTransaction::lock_name_of(b.name),
                                 conversion::SurveyTransaction::stage_name_of(b.name)}) {
    if (same_folder && t.name == own) return refuse(path + " is the survey's own file " + own);
    environment::FileInfo info;
    if (s == 0 && !at.is_link && env.lstat(b.folder + "/" + own, info) == 0 &&
        info.device == at.device && info.inode == at.inode) {
      return refuse(path + " is the survey's own file " + own);
    }
  }
  if (s == ENOENT) return 0;
  if (at.is_dir) return refuse(path + " is a folder");
  if (!at.is_link && !at.is_regular) return refuse(path + " is not a plain file");
  if (!overwrite) return refuse(path + " exists (--overwrite replaces it)");
  if (!at.is_link && !at.writable) return refuse(path + " is read-only");
  return 0;
}

int write_beside(environment::Env& env, const std::string& path, const std::string& bytes,
                 std::string& why) {
  using environment::OpenMode;
  const Place t = place_of(path);
  int dfd = -1;
  if (int r = env.open_dir(t.folder, dfd); r != 0) {
    why = "cannot open the folder " + t.folder + ": " + std::strerror(r);
    return kWriteFailed;
  }
  auto fail = [&](const std::string& text) {
    why = text;
    (void)env.close(dfd);  // only read
    return kWriteFailed;
  };
  // What is at the name now, looked at again through the folder: a plain file keeps its mode.
  unsigned mode = 0666;  // before the umask, as for any new file
  bool keep_mode = false;
  environment::FileInfo info;
  const int s = env.stat_at(dfd, t.name, info);
  if (s == 0) {
    if (info.is_dir) return fail(path + " is a folder");
    if (!info.is_link && !info.is_regular) return fail(path + " is not a plain file");
    if (info.is_regular && !info.is_link) {
      mode = info.mode & 07777;
      keep_mode = true;
    }
  } else if (s != ENOENT) {
    return fail("cannot look at " + path + ": " + std::strerror(s));
  }

  const std::string stem = "." + t.name.substr(0, kTempStemLength) + ".part";
  std::string temp;
  int fd = -1;
  int r = EEXIST;
  for (int i = 0; i < kTempNameTries && r == EEXIST; ++i) {
    temp = stem + (i == 0 ? "" : std::to_string(i));
    r = env.open_at(dfd, temp, OpenMode::kCreateExclusive, mode, fd);
  }
  if (r != 0) return fail("cannot create a file in " + t.folder + ": " + std::strerror(r));

  int w = env.pwrite(fd, bytes.data(), bytes.size(), 0);
  if (w == 0 && keep_mode) w = env.set_mode_fd(fd, mode);
  if (w == 0) w = env.sync(fd);
  const int c = env.close(fd);
  if (w == 0) w = c;
  if (w == 0) w = env.rename_at(dfd, temp, dfd, t.name);
  if (w != 0) {
    (void)env.remove_at(dfd, temp);  // the export is not written either way
    return fail("cannot write " + path + ": " + std::strerror(w));
  }
  // The new name made durable; a failure here leaves the whole export in place.
  if (int d = env.sync(dfd); d != 0 && d != EINVAL) {
    return fail("cannot write " + path + ": " + std::strerror(d));
  }
  (void)env.close(dfd);  // only read
  return 0;
}

}  // namespace exporting
