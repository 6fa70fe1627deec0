#pragma once
// zetvupdt restore SURVEY|MASK ... [--folder D [--subfolders]] [--from-list F|-] --from DIR
//                  [--force] [--dry-run] [--json F|-]
//
// Puts back the originals that convert --backup DIR kept, one locked transaction per survey.
// The surveys are found in the backup: a name, or a mask, is looked up among the manifests
// kept for its folder, and a folder stands for every survey kept for it (with --subfolders,
// for its sub-folders too), so that a survey whose files were lost can still be put back.

#include <memory>
#include <string>
#include <vector>

#include "conversion/backup.h"
#include "driver/json_lines.h"
#include "environment/env.h"

namespace driver {

// The backup folder of a convert --backup DIR run: its manifests name this program's version.
std::unique_ptr<conversion::Backup> make_backup(environment::Env& env, const std::string& dir);

// What convert --backup DIR would keep of the survey `base` (converts: whether the plan has
// the survey converted): the words that follow its plan line, and the plan's "backup" JSON.
struct BackupPlan {
  std::string text;
  Json json;
};
BackupPlan plan_backup(environment::Env& env, const std::string& base, const std::string& dir,
                       bool converts);

// Whether the backup folder is one of the folders a search with sub-folders walks, or below
// one: its kept originals would then be found and converted by a later run.
[[nodiscard]] bool backup_searched(environment::Env& env, const std::string& dir,
                                   const std::vector<std::string>& folders);

// What info --backup DIR tells of the survey `base`: its row's value, its "backup" JSON, and
// whether the backup could be looked at (a backup that cannot be read, or is damaged, is a
// survey info could not read).
struct BackupInfo {
  std::string text;
  Json json;
  bool ok = true;
};
BackupInfo backup_info(environment::Env& env, const std::string& base, const std::string& dir);

// Exit statuses: 0 every survey restored (a dry run: would be); 1 a survey refused or failed,
// or the JSON output could not be written; 2 a command line it cannot use; 3 nothing matched.
[[nodiscard]] int restore_main(int argc, char** argv);

}  // namespace driver
