#pragma once
// What the conversion chain would do to a survey, told from a read-only look at its files: the
// master file's tag and version, the kind of its triangle file, and whether its text file is
// there. Nothing is written, locked or staged; a survey another run is changing is looked at as
// it stands.

#include <optional>
#include <string>
#include <vector>

#include "environment/env.h"

namespace driver {

// Names of the stages, in the order the chain runs them.
inline constexpr const char* kStageEarlyUpdate = "early update";
inline constexpr const char* kStageRewrite160 = "1.60 rewrite";
inline constexpr const char* kStageTriangleRebuild = "triangle rebuild";
inline constexpr const char* kStageTriangleUpdate = "triangle update";
inline constexpr const char* kStageStagedUpdate = "staged update";
inline constexpr const char* kStageTextModel = "text model";

struct SurveyPlan {
  std::optional<double> version;    // the master file's version, when it could be read
  std::vector<std::string> stages;  // the stages the chain would run
  std::optional<int> result;        // the chain's result, when the look alone decides it
  std::string cause;                // a failure the look foresees, in plain words; or empty
};

// The version in the master file BASE + ".SRV", when its header can be read.
[[nodiscard]] std::optional<double> survey_version(environment::Env& env, const std::string& base);

// Whether the file at PATH begins with a survey master file's tag (whatever its name).
[[nodiscard]] bool holds_survey_tag(environment::Env& env, const std::string& path);

// The plan for the survey whose base name is BASE.
[[nodiscard]] SurveyPlan plan_survey(environment::Env& env, const std::string& base);

// The first problem an examination of the survey's files shows that the chain would stop on,
// in plain words ("S/A.SRV: header record 1: cut short (expected 444 bytes, found 100
// bytes)"); empty when it shows none. STAGES are the stages due: a missing triangle file stops
// only a survey whose terrain model is rebuilt or updated (the staged update makes one).
// With ANY, a problem of any kind is taken when none of those is found: after a failure, the
// likeliest cause the files show.
[[nodiscard]] std::string examined_cause(environment::Env& env, const std::string& base,
                                         const std::vector<std::string>& stages, bool any);

// One line of a plan: the stages, or the result's text when no stage would run.
[[nodiscard]] std::string plan_text(const SurveyPlan& plan);

}  // namespace driver
