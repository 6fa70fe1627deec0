// The read-only look behind a plan. The chain's own decisions are taken on the same fields:
// the master file's tag and version (header record 1, bytes 0-7 and 8-15), and for a survey it
// would leave alone, whether its triangle and text files can be read (a missing one is still
// made). Only what these fields settle is given as a result; everything else the chain finds
// out while it runs.

#include "driver/plan.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "common/codec.h"
#include "common/constants.h"
#include "conversion/versions.h"
#include "driver/report.h"
#include "examination/examiner.h"
#include "triangulation/layout.h"

namespace driver {
namespace {

using conversion::versions::kBefore107;
using conversion::versions::kBefore320;
using conversion::versions::kSurveyTag;
using conversion::versions::kUpTo159;
using conversion::versions::kUpTo160;

enum class Head { kMissing, kUnreadable, kShort, kRead };

// The first n bytes of a file, read without writing anything.
Head read_head(environment::Env& env, const std::string& path, std::uint8_t* buf, std::size_t n) {
  environment::FileInfo info;
  const int s = env.stat(path, info);
  if (s == ENOENT) return Head::kMissing;
  if (s != 0 || !info.is_regular) return Head::kUnreadable;
  int fd = -1;
  if (env.open(path, environment::OpenMode::kRead, fd) != 0) return Head::kUnreadable;
  std::size_t got = 0;
  const int r = env.pread(fd, buf, n, 0, got);
  (void)env.close(fd);  // only read
  if (r != 0) return Head::kUnreadable;
  return got < n ? Head::kShort : Head::kRead;
}

bool readable(environment::Env& env, const std::string& path) {
  std::uint8_t b[1];
  const Head h = read_head(env, path, b, 0);
  return h == Head::kRead || h == Head::kShort;
}

}  // namespace

std::optional<double> survey_version(environment::Env& env, const std::string& base) {
  std::uint8_t head[16] = {};
  if (read_head(env, base + ".SRV", head, sizeof head) != Head::kRead) return std::nullopt;
  if (common::get_text(head, 0, 8) != kSurveyTag) return std::nullopt;
  return common::get_f64(head, 8);
}

bool holds_survey_tag(environment::Env& env, const std::string& path) {
  std::uint8_t head[8] = {};
  return read_head(env, path, head, sizeof head) == Head::kRead &&
         common::get_text(head, 0, 8) == kSurveyTag;
}

SurveyPlan plan_survey(environment::Env& env, const std::string& base) {
  SurveyPlan plan;
  std::uint8_t head[16] = {};
  const Head h = read_head(env, base + ".SRV", head, sizeof head);
  if (h == Head::kMissing || h == Head::kUnreadable) {
    plan.result = -5;  // no master file to read
    return plan;
  }
  if (h == Head::kShort) return plan;  // the chain tells what a cut header gives
  if (common::get_text(head, 0, 8) != kSurveyTag) {
    plan.result = -1;
    return plan;
  }
  const double v = common::get_f64(head, 8);
  plan.version = v;
  const bool refused = v < kBefore107 || v > common::DBVERS - 0.001;
  if (refused) {
    if (readable(env, base + ".TRI") && readable(env, base + ".TRX")) {
      plan.result = v < kBefore107 ? 1 : v > common::DBVERS + 0.0001 ? 2 : 3;
    } else {
      plan.stages.push_back(kStageStagedUpdate);  // which makes the missing file
    }
    return plan;
  }
  if (v <= kUpTo159) {
    plan.stages.push_back(kStageEarlyUpdate);
    plan.stages.push_back(kStageRewrite160);
  }
  if (v <= kUpTo160) {
    std::uint8_t tag[8] = {};
    const Head t = read_head(env, base + ".TRI", tag, sizeof tag);
    const bool current = t == Head::kRead && common::get_text(tag, 0, 8) == triangulation::kTag;
    plan.stages.push_back(current ? kStageTriangleUpdate : kStageTriangleRebuild);
  }
  plan.stages.push_back(kStageStagedUpdate);
  if (v < kBefore320) plan.stages.push_back(kStageTextModel);  // as the staged update decides
  return plan;
}

std::string examined_cause(environment::Env& env, const std::string& base,
                           const std::vector<std::string>& stages, bool any) {
  examination::CheckReport report;
  if (examination::Examiner(env).check(base, report) == examination::kNoSurvey ||
      report.problems.empty()) {
    return {};
  }
  bool rebuilds = false;
  for (const std::string& s : stages) {
    if (s == kStageTriangleRebuild || s == kStageTriangleUpdate) rebuilds = true;
  }
  // What the chain's reads stop on; a flaw it walks past (a triangle that is not clockwise, an
  // edge that is not Delaunay) makes no failure to foresee.
  auto stops = [&](const examination::Finding& f) {
    constexpr std::string_view kStoppers[] = {"cannot be read",  "cut short",
                                              "tag SRVTAG",      "two points at one position",
                                              "beyond the file", "beyond the blocks"};
    if (f.what == "missing") return f.file != ".TRI" || rebuilds;
    for (std::string_view w : kStoppers) {
      if (f.what.find(w) != std::string::npos) return true;
    }
    return false;
  };
  const examination::Finding* found = nullptr;
  for (const auto& f : report.problems) {
    if (stops(f)) {
      found = &f;
      break;
    }
  }
  if (found == nullptr && any) found = &report.problems.front();
  if (found == nullptr) return {};
  return fmt::format("{}{}: {}: {} (expected {}, found {})", base, found->file, found->where,
                     found->what, found->expected, found->found);
}

std::string plan_text(const SurveyPlan& plan) {
  std::string text = plan.version ? fmt::format(" version {:.2f}", *plan.version) : "";
  if (!plan.stages.empty()) {
    text += plan.version ? ":" : " would run:";
    for (std::size_t i = 0; i < plan.stages.size(); ++i) {
      text += (i == 0 ? " " : ", ") + plan.stages[i];
    }
  }
  if (plan.result) {
    text += (text.empty() ? "" : " -") + result_text(*plan.result);
  } else if (!plan.cause.empty()) {
    text += (text.empty() ? "" : " -") + std::string(" would fail");
  } else if (plan.stages.empty()) {
    text += " result known only by converting";
  }
  return text;
}

}  // namespace driver
