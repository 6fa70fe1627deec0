#pragma once
// What the benchmark programs share: wall time in milliseconds, a temporary folder that goes
// with its object, and an old survey of a point set.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "point_sets.h"
#include "support/survey_builder.h"
#include "support/triangle_builder.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A fresh folder in the temporary folder, NAME.XXXXXX, removed with everything in it at the end.
class Folder {
 public:
  explicit Folder(const std::string& name = "zetbench") {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/" + name + ".XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An old-layout triangle file of the set at path, its segments as break lines of their first
// point's code.
inline void write_old_triangles(const PointSet& ps, const std::string& path) {
  std::vector<support::OldPoint> pts;
  pts.reserve(ps.points.size());
  for (const P3& p : ps.points) pts.push_back({p.x, p.y, p.z, p.code});
  std::vector<support::OldLink> links;
  for (const auto& [a, b] : ps.segments) links.push_back({a + 1, b + 1, ps.points[a].code});
  support::write_old_tri_file(path, support::make_old_tri(pts, links));
}

// A 1.07 survey at base whose triangle file is an old-layout file of the set.
inline void write_old_survey(const PointSet& ps, const std::string& base) {
  support::Header107 h;
  h.VERSN = 1.07;
  support::OldMasterFile master;
  master.header = support::header_record_107(h);
  master.first_observation_block = support::kFirstObservationBlock107;
  support::write_old_master(base + ".SRV", master);
  write_old_triangles(ps, base + ".TRI");
}

}  // namespace bench
