// Targets of an export (target.h), written as the pictures of show are (replace_file.h): a new
// file created exclusively beside the name, then renamed over it.

#include "export/target.h"

#include <cerrno>
#include <cstring>

#include "common/paths.h"
#include "conversion/transaction.h"
#include "environment/replace_file.h"
#include "export/exporter.h"

namespace exporting {
namespace {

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
  // Read-only was refused when the target was checked (check_target).
  return environment::replace_file(env, path, bytes, {}, why) == 0 ? 0 : kWriteFailed;
}

}  // namespace exporting
