/*
 * Runs the checks of a survey's three files, master file first, and turns the findings they
 * collect into one result code.
 */
#include "examination/examiner.h"

namespace examination {

int Examiner::check(const std::string& base, CheckReport& out) {
  out = CheckReport{};
  out.survey = base;
  check_master(base + ".SRV", out);
  if (!out.exists) return kNoSurvey;
  check_texts(base + ".TRX", out);
  check_triangles(base + ".TRI", out);
  return out.problems.empty() ? kExamined : kProblems;
}

}  // namespace examination
