#pragma once
// A read-only picture of a survey's terrain model, from its triangle file in either layout:
// the current one (1024-byte records, BASE.TRI) and the old one of the early versions (512-byte
// records, the file the rebuild reads). Nothing is written or locked.
//
// Points are the model's real points; the frame that encloses each model is left out, and with
// it every triangle that has a frame point as a vertex (those are exterior by definition and
// reach tens of kilometres beyond the survey). A file whose counts or references cannot be
// true is refused as damaged, with the reason, before anything is built from them: what the
// reader allocates is bounded by what a triangle file can hold.

#include <array>
#include <string>
#include <vector>

#include "environment/env.h"

namespace examination {

inline constexpr int kTerrainNone = -1;  // an absent vertex or neighbour

struct TerrainPoint {
  double x = 0, y = 0, z = 0;  // real coordinates (origin applied)
  int code = 0;                // the point's code byte
  int number = 0;              // its number in the current layout (the old layout: minus 4)
  int model = 1;               // the model it belongs to, 1 to 16
};
struct TerrainTriangle {
  std::array<int, 3> v{};  // 0-based indices into points, clockwise
  std::array<int, 3> n{kTerrainNone, kTerrainNone,
                       kTerrainNone};  // 0-based neighbour triangles, across edge k (v[k]-v[k+1])
  bool exterior = false;               // outside the trimmed model
  int code = 0;                        // the triangle's code byte (current layout)
  int number = 0;                      // its number in the file (the old layout: its slot)
};
struct TerrainLink {  // a break-line edge between two points
  int a = 0, b = 0;   // 0-based point indices
  int code = 0;       // the link's (break line's) code
};
struct TerrainModel {
  bool old_layout = false;  // read from the old 512-byte layout
  double version = 0;       // the file's version
  std::string title;        // the survey's title where the files hold one
  std::vector<TerrainPoint> points;
  std::vector<TerrainTriangle> triangles;  // every stored triangle (frame ones excluded)
  std::vector<TerrainLink> links;
  int frame_triangles = 0;  // triangles left out because a frame point is one of their vertices
  // The old layout: its frame's points, and the triangles left out, whose vertex indices count
  // on past points into frame_points. The old layout marks no triangle exterior: these are the
  // model's outside.
  std::vector<TerrainPoint> frame_points;
  std::vector<TerrainTriangle> outer_triangles;
};

// Result codes (negative: the model could not be read; the text says why).
inline constexpr int kTerrainMissing = -1;     // no triangle file
inline constexpr int kTerrainDamaged = -2;     // header or records out of range, truncated
inline constexpr int kTerrainReadFailed = -3;  // a read error

// The terrain model of the survey whose base name is `base` (folder and name, without
// extension): 0 and the model, or a result above and why.
[[nodiscard]] int read_terrain(environment::Env& env, const std::string& base, TerrainModel& out,
                               std::string& why);

}  // namespace examination
