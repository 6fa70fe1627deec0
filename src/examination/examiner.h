#pragma once
// Read-only examination of a survey: what its files hold (info) and whether they are sound
// (check), at any version the conversion meets. Nothing is written, locked, staged or created;
// a survey another run is converting is looked at as it stands, and its lock is only asked
// about, never taken, so that a look never keeps a run out.
//
// The check validates each structure the conversion walks:
//   master file  the tag, header record 1 in its version's layout, the header counts against
//                their limits and the file's size, observation kinds and set-up numbers, the
//                set-up chains (first observation and length) and the observation chains they
//                lead along;
//   text file    the header's counts against the file's size and each other, and each text's
//                chain of line records;
//   triangle file the header (tag, version, title, busy mark, record count against the size),
//                the point count, neighbour symmetry, clockwise vertices, links present on both
//                sides of their edge, and the empty-circle property of every edge between
//                triangles of real points that is not a link; in the old layout, whose
//                neighbours are not stored, the shared edges stand for them.
// A structure that cannot be walked (a header cut short, counts beyond the file) is reported as
// that one problem, and what depends on it is not looked at.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "environment/env.h"

namespace examination {

// The size and modification time of one of a survey's files.
struct FileStamp {
  std::uint64_t bytes = 0;
  std::int64_t modified = 0;  // seconds since the epoch
};

// The area and heights a terrain model covers, in real coordinates.
struct Extents {
  double x_min = 0, y_min = 0, z_min = 0, x_max = 0, y_max = 0, z_max = 0;
};

// What info tells about a survey.
struct SurveyInfo {
  std::string survey;   // the base name, as given
  bool exists = false;  // its master file is there
  std::string error;    // why a file of it could not be read; empty when every file was
  std::optional<double> version;
  std::string layout;  // of the master file: "1.07", "1.20", "1.60", "3.16" or "unknown"
  std::optional<int> observations, setups;
  std::array<std::optional<int>, 4> feature_codes{};  // by code type; a layout may count fewer
  bool text_file = false;
  std::optional<int> texts, text_lines;
  bool triangle_file = false;
  std::string triangle_layout;  // "current" or "old"; empty when absent or unreadable
  std::optional<double> triangle_version;
  std::optional<int> triangle_points;
  std::optional<bool> locked;  // another run holds its lock; unknown when not told
  std::string lock_left;       // the name of a lock file no run holds (left by a run that ended)
  std::optional<bool> staging_folder;  // an interrupted run's staging folder is beside it
  std::string title;  // the master file's title, else the triangle file's own; may be empty
  std::optional<Extents> extents;  // of the terrain model's points; unknown without points
  std::optional<FileStamp> master_stamp, text_stamp, triangle_stamp;  // of the files there
};

// One problem the check found.
struct Finding {
  std::string file;      // the file's extension: ".SRV", ".TRI" or ".TRX"
  std::string where;     // the record or item: "observation 12 (block 112, position 11)"
  std::string what;      // what is wrong
  std::string expected;  // what a sound file holds there
  std::string found;     // what this one holds
};

struct CheckReport {
  std::string survey;
  bool exists = false;
  std::optional<double> version;
  std::vector<Finding> problems;
  std::vector<std::string> notes;  // what was not checked, and why
};

// Results of info and check.
inline constexpr int kExamined = 0;  // info: every file read; check: clean
inline constexpr int kNoSurvey = 1;  // no master file of that name
inline constexpr int kNotRead = 2;   // info: a file of the survey could not be read
inline constexpr int kProblems = 3;  // check: problems found

class Examiner {
 public:
  explicit Examiner(environment::Env& env) : env_(env) {}

  // What the survey of base name `base` (folder and name, without extension) holds.
  [[nodiscard]] int info(const std::string& base, SurveyInfo& out);
  // Every problem of the survey's files.
  [[nodiscard]] int check(const std::string& base, CheckReport& out);

 private:
  void look_at_lock(const std::string& base, SurveyInfo& out);
  void info_master(const std::string& path, SurveyInfo& out);
  void info_texts(const std::string& path, SurveyInfo& out);
  void info_triangles(const std::string& path, SurveyInfo& out);
  // Each adds its findings to out.problems; check_master returns whether the master file
  // could be read far enough to tell its version.
  bool check_master(const std::string& path, CheckReport& out);
  void check_texts(const std::string& path, CheckReport& out);
  void check_triangles(const std::string& path, CheckReport& out);

  environment::Env& env_;
};

}  // namespace examination
