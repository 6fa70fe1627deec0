#pragma once
// The look a converted survey gets before it replaces anything. The stages can be wrong in ways
// their own results never show (a write the disk took but stored wrong, a record built from a
// value read wrong), so the staged files are read back from the disk and examined as a user's
// `check` would examine them; only a survey that passes is committed.
//
// The examination lives above the conversion (it reads surveys of every version), so the chain
// knows it only through this interface; the program installs one on its converter. Both surveys
// are reached through the Env and the base name given for each, and through nothing else, so
// that the staged files can be handed over through a folder-bound Env as they stand.

#include <string>
#include <vector>

#include "environment/env.h"

namespace conversion {

// The converted files had a problem their original did not have (or the survey is not at the
// current version): the staged copy was thrown away and the survey is as it was.
inline constexpr int kCheckFailed = -65;

class StagedCheck {
 public:
  virtual ~StagedCheck() = default;

  // Examines the survey the chain left at `staged` (read through staged_env) against its
  // original at `original` (read through original_env, still as it was). 0 when the staged
  // survey has no problem the original did not have and, when `converted`, is at the current
  // version; kCheckFailed otherwise, with `problems` saying what was added, one line each.
  [[nodiscard]] virtual int check(environment::Env& staged_env, const std::string& staged,
                                  environment::Env& original_env, const std::string& original,
                                  bool converted, std::vector<std::string>& problems) = 0;
};

}  // namespace conversion
