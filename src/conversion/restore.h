#pragma once
// Putting a survey's kept originals back (backup.h keeps them). One survey is one transaction,
// as a conversion is: under the survey's lock, after the recovery of what an interrupted run
// left, the kept originals are copied into a staging folder (and checked against the
// manifest's SHA-256 as they are read), given their modes and, where the run may set them,
// their owners, and committed over the survey's files; a file the conversion made that the
// original did not have goes in the same commit. The backup stays where it is.
//
// A survey whose files are no longer those the conversion made (the manifest's converted
// SHA-256) is refused untouched unless forced, and so is a backup whose kept files do not match
// its manifest, and a manifest, kept file or folder of the backup that is a link.

#include <string>
#include <vector>

#include "conversion/backup.h"
#include "environment/env.h"

namespace conversion {

inline constexpr int kNoBackup = -70;       // no backup of the survey in the backup folder
inline constexpr int kSurveyChanged = -71;  // the survey's files are not those converted
inline constexpr int kBackupDamaged = -72;  // the manifest, or a kept file, does not match
inline constexpr int kBackupUnread = -73;   // the backup could not be read

// The text of a restore result, for lines and JSON.
std::string restore_text(int result);

class Restorer {
 public:
  Restorer(environment::Env& env, std::vector<char>& buffer) : env_(env), buffer_(buffer) {}

  struct Outcome {
    Manifest manifest;                   // the backup's, once read
    std::vector<std::string> restored;   // files put back
    std::vector<std::string> removed;    // files the conversion made, removed
    std::vector<std::string> differing;  // the survey's files that are not those converted
    bool already = false;                // the survey's files are the originals already
  };
  // Puts the originals of the survey `base` (folder and name) kept in the backup folder `dir`
  // back. With force, a survey changed since its conversion is restored too; with dry_run
  // everything is checked and nothing written (no lock either). 0; kNoBackup; kSurveyChanged;
  // kBackupDamaged; kBackupUnread; or a transaction result (kSurveyBusy, kSurveyReadOnly,
  // kStageRefused, kStageFailed, kNoSpace, kCommitFailed).
  [[nodiscard]] int restore(const std::string& base, const std::string& dir, bool force,
                            bool dry_run, Outcome& out);

  // Whether the survey `base` has a backup in `dir`: 0 with the manifest; kNoBackup;
  // kBackupDamaged (a manifest that cannot be read as one, or a link); kBackupUnread.
  [[nodiscard]] static int find(environment::Env& env, const std::string& base,
                                const std::string& dir, Manifest& m, BackupPlace* place = nullptr);

 private:
  [[nodiscard]] int check_survey(int dir_fd, const std::string& name, Outcome& out);

  environment::Env& env_;
  std::vector<char>& buffer_;
};

}  // namespace conversion
