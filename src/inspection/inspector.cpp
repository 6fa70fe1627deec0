/*
 * Checks one survey's files in turn, collecting what they find in a shared report.
 */
#include "inspection/inspector.h"

namespace inspection {

int Inspector::check(const std::string& base, CheckReport& out) {
  out = CheckReport{};
  out.survey = base;
  check_master(base + ".SRV", out);
  // Returns this even if problems were already noted.
  if (!out.exists) return kNoSurvey;
  check_texts(base + ".TRX", out);
  check_triangles(base + ".TRI", out);
  return out.problems.empty() ? kInspected : kProblems;
}

}  // namespace inspection
