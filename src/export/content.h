#pragma once
// What an export carries of a survey, read through the examination's read-only readers and
// nothing else: the terrain model (either triangle layout) with its break lines joined into
// chains, the annotation texts, the coordinated points of the master file and the facts a
// reader of the export needs to know where it came from. Nothing is written or locked.
//
// Every count is bounded by what a survey's files can hold (32500 observations, 32767 texts,
// the triangle file's own limits), so a damaged count never makes the reader allocate more.

#include <optional>
#include <string>
#include <vector>

#include "environment/env.h"
#include "examination/terrain.h"

namespace exporting {

// A break line: the points of a chain of link edges of one code, in order along it. A closed
// chain repeats its first point at the end.
struct BreakLine {
  int code = 0;
  std::vector<int> points;  // 0-based indices into the model's points
};

struct Text {
  double x = 0, y = 0;
  // Degrees, as the file measures it: the baseline's direction clockwise from the y axis
  // (north), so that 90 is a horizontal text; none when the file stores none.
  std::optional<double> angle;
  std::optional<double> height;    // the text's own size where its box line gives one
  int style = 0;                   // the type-4 feature code it is drawn in
  std::vector<std::string> lines;  // UTF-8, without the box parameter lines
};

struct CoordinatedPoint {
  int observation = 0;  // its record number in the master file
  int setup = 0;        // the station set-up it belongs to
  double x = 0, y = 0, z = 0;
};

struct SurveyContent {
  std::string name;   // the survey's name (the base name's last part)
  std::string title;  // UTF-8; the name when the files hold none
  double version = 0;
  std::vector<std::string> sources;  // the files read, as paths
  bool has_terrain = false;          // a triangle file was there
  examination::TerrainModel model;
  std::vector<BreakLine> break_lines;
  std::vector<Text> texts;
  std::vector<CoordinatedPoint> coordinated;
};

// Result codes of read_content.
inline constexpr int kContentRead = 0;
inline constexpr int kContentDamaged = 1;  // a file of the survey is damaged or unreadable

// Reads the survey whose base name is `base`. kContentRead, or kContentDamaged with the reason
// in why (for the triangle file, the examination's own words).
[[nodiscard]] int read_content(environment::Env& env, const std::string& base, SurveyContent& out,
                               std::string& why);

// The chains of link edges: edges of one code that meet end to end at a point where no other
// edge of that code meets become one line; every edge is in exactly one line.
[[nodiscard]] std::vector<BreakLine> chain_links(const std::vector<examination::TerrainLink>& links,
                                                 int point_count);

}  // namespace exporting
