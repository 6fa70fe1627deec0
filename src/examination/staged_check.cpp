#include "examination/staged_check.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <map>

#include "common/constants.h"
#include "examination/examiner.h"

namespace examination {

namespace {

// Versions are stored as doubles written from decimal text: within this they are one.
constexpr double kVersionTolerance = 0.0001;

// The kind of a problem: its file and what is wrong, with every run of digits in the text (a
// set-up's or a text's number, a count) taken as one placeholder.
std::string kind_of(const Finding& f) {
  std::string k = f.file + '|';
  bool digits = false;
  for (char c : f.what) {
    const bool d = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (!d) k += c;
    if (d && !digits) k += '#';
    digits = d;
  }
  return k;
}

std::string line_of(const std::string& original, const Finding& f) {
  return fmt::format("{}{}: {}: {}: expected {}, found {}", original, f.file, f.where, f.what,
                     f.expected, f.found);
}

}  // namespace

int StagedExamination::check(environment::Env& staged_env, const std::string& staged,
                             environment::Env& original_env, const std::string& original,
                             bool converted, std::vector<std::string>& problems) {
  problems.clear();
  CheckReport after;
  (void)Examiner(staged_env).check(staged, after);  // what it found is in the report
  if (!after.exists) {
    problems.push_back(original +
                       ".SRV: the file: missing from the converted files: expected "
                       "a master survey file, found none");
    return conversion::kCheckFailed;
  }
  if (!after.problems.empty()) {
    CheckReport before;
    (void)Examiner(original_env).check(original, before);
    std::map<std::string, int> carried;
    for (const Finding& f : before.problems) ++carried[kind_of(f)];
    for (const Finding& f : after.problems) {
      int& left = carried[kind_of(f)];
      if (left > 0) {
        --left;
      } else {
        problems.push_back(line_of(original, f));
      }
    }
  }
  // Written as a test that a version which is not a number fails too.
  if (converted &&
      !(after.version && std::fabs(*after.version - common::DBVERS) <= kVersionTolerance)) {
    problems.push_back(fmt::format(
        "{}.SRV: header record 1: version of the converted file: expected {:.2f}, found {}",
        original, common::DBVERS,
        after.version ? fmt::format("{:.2f}", *after.version) : std::string("none")));
  }
  return problems.empty() ? 0 : conversion::kCheckFailed;
}

}  // namespace examination
