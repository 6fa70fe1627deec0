#pragma once
// One survey, one transaction. The stages of a conversion run on a staged copy of the survey's
// files in a hidden folder beside them (same file system), which is also their work folder.
// A successful conversion is committed in the multi-file pattern of an atomic commit:
//   1. sync every staged file that differs from (or is missing in) the survey;
//   2. write a journal naming those files, sync it, rename it into place, sync the folder —
//      from this point the commit will be completed, if need be by a later run;
//   3. rename each staged file over its original, sync the survey's folder;
//   4. remove the journal and the staging folder.
// A failed conversion discards the staging folder: the survey is byte for byte as it was.
// Before a survey is touched, recover() completes a journal an interrupted run left, or removes
// a staging folder that has none.

#include <string>
#include <vector>

#include "environment/env.h"

namespace conversion {

// Results of the transaction itself (the stages keep their own codes).
inline constexpr int kStageFailed = -60;   // the survey's files could not be copied
inline constexpr int kCommitFailed = -61;  // the converted files could not be put in place
inline constexpr int kNoSpace = -20;       // the copy ran out of disk space

class SurveyTransaction {
 public:
  explicit SurveyTransaction(environment::Env& env) : env_(env) {}
  ~SurveyTransaction();
  SurveyTransaction(const SurveyTransaction&) = delete;
  SurveyTransaction& operator=(const SurveyTransaction&) = delete;

  // Staging folder of a survey base name (folder/NAME -> folder/.NAME.zetstage).
  static std::string stage_dir_of(const std::string& base);

  // Completes or removes what an interrupted run left for this survey. 0, or kCommitFailed.
  int recover(const std::string& base);
  // Copies base + .SRV, .TRI and .TRX (those that exist) into a fresh staging folder.
  // 0, kNoSpace or kStageFailed (nothing is left behind on failure).
  int begin(const std::string& base);
  // The survey's base name inside the staging folder, and the folder itself (work folder).
  const std::string& staged_base() const { return staged_base_; }
  const std::string& work_dir() const { return stage_dir_; }
  // Puts every staged file that changed or was created in place of its original.
  // 0, or kCommitFailed (before the commit decision the survey stays as it was; after it, a
  // later recover() completes the commit).
  int commit();
  // Throws the staged copy away.
  void discard();

  // Names (without folder) committed by the last commit(), for the caller's information.
  const std::vector<std::string>& committed() const { return committed_; }

 private:
  int copy_file(const std::string& from, const std::string& to);
  int remove_tree(const std::string& dir);
  int read_journal(const std::string& path, std::vector<std::string>& names);
  int complete(const std::string& dir, const std::string& stage,
               const std::vector<std::string>& names);
  bool same_content(const std::string& a, const std::string& b, bool& same);
  static const char* const kExtensions[3];

  environment::Env& env_;
  std::string base_, dir_, name_, stage_dir_, staged_base_;
  bool active_ = false;
  std::vector<std::string> committed_;
};

}  // namespace conversion
