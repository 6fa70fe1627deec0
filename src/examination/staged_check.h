#pragma once
// The check of a converted survey before its commit (conversion/staged_check.h), by the same
// examination as the `check` command: the staged files are examined as they were written, and
// only when they show problems is the original examined too, to tell a problem the conversion
// carried over (an inconsistent set-up number in the survey as it came) from one it added.
//
// Problems are matched by their file and kind (what is wrong, without the numbers in it), not
// by record: a conversion moves records (observations forward by whole blocks, a rebuilt triangle
// file renumbered), but it never makes one kind of problem out of nothing. A kind found more
// often in the staged survey than in its original counts as added, as many times as it is more.

#include <string>
#include <vector>

#include "conversion/staged_check.h"
#include "environment/env.h"

namespace examination {

class StagedExamination final : public conversion::StagedCheck {
 public:
  [[nodiscard]] int check(environment::Env& staged_env, const std::string& staged,
                          environment::Env& original_env, const std::string& original,
                          bool converted, std::vector<std::string>& problems) override;
};

}  // namespace examination
