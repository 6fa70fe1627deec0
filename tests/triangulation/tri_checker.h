#pragma once
// Structural and geometric checks of a triangulated model, from the store or from a file:
//  - neighbour symmetry (each neighbour points back across the same two vertices), and every
//    link present on both sides with the same code;
//  - clockwise vertices; all three vertices in one model;
//  - 2 x points + 2 triangles per model; every point a vertex; triangle 2N holds point N first;
//  - every edge between two triangles of real points locally Delaunay unless it is a link;
//  - the exterior marks as trimming defines them: a triangle touching the frame is exterior; one
//    without an obtuse angle, or whose long edge is a link, is interior; an exterior triangle
//    has no triangle code. Whether a long obtuse triangle follows the mark of the triangle
//    across its long edge is checked only on request (exterior_neighbours): trimming visits
//    only triangles whose own mark changed, so a triangle whose neighbour became exterior by
//    a swap keeps its mark;
//  - the link counts of the header equal the link edges per code.
// A brute-force check against every triangle: meant for models of a few thousand points.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/triangle_builder.h"
#include "triangulation/store.h"

namespace tricheck {

struct Point {
  double x = 0, y = 0, z = 0;
  int model = 0;  // 1..16
  int code = 0;
  std::int32_t attr = 0;
};

struct Tri {
  std::array<int, 3> v{};
  std::array<int, 3> nb{};
  std::array<int, 3> link{};
  bool exterior = false;
  int code = 0;
};

struct Snapshot {
  int npt = 0, mxpt = 0;
  std::map<int, Point> points;  // in use, frame points included
  std::map<int, Tri> tris;      // in use
  std::array<int, 256> lcnt{};
};

// Reads through the store's pool (changes only the pool's ages and the walk starts).
Snapshot from_store(triangulation::TriangleStore& store, int NTF);
Snapshot from_file(const support::TriFile& file);

struct Options {
  bool delaunay = true;
  bool exterior = true;
  bool exterior_neighbours = false;
  double angle_tolerance = 1e-9;  // radians beyond pi allowed for the opposite angles
};

// Empty when the model passes; otherwise one line per fault (at most a few dozen).
std::vector<std::string> check(const Snapshot& s, const Options& o = {});
std::string report(const std::vector<std::string>& faults);

// The link code of the edge a-b (0 when the edge exists without a link, -1 when it is absent).
int edge_code(const Snapshot& s, int a, int b);
// The vertices joined to point p by an edge, sorted.
std::vector<int> neighbours_of(const Snapshot& s, int p);

}  // namespace tricheck
