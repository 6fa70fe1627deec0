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
};

// The version in the master file BASE + ".SRV", when its header can be read.
[[nodiscard]] std::optional<double> survey_version(environment::Env& env, const std::string& base);

// Whether the file at PATH begins with a survey master file's tag (whatever its name).
[[nodiscard]] bool holds_survey_tag(environment::Env& env, const std::string& path);

// The plan for the survey whose base name is BASE.
[[nodiscard]] SurveyPlan plan_survey(environment::Env& env, const std::string& base);

// One line of a plan: the stages, or the result's text when no stage would run.
[[nodiscard]] std::string plan_text(const SurveyPlan& plan);

}  // namespace driver
