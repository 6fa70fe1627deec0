#pragma once
// The point sets of the benchmarks, 32500 points each on a 1 km site:
//  - a surveyor's set: strings of points along kerbs and ditches of eight roads, taken one
//    string after another, with break lines between consecutive points of a string, and spot
//    heights between the roads taken row by row;
//  - the same number of uniformly random points;
//  - a 180 x 180 grid;
//  - the last two with break lines as well, one for every ten points: in the random set each
//    from a point to its nearest neighbour (an edge of every Delaunay triangulation of the
//    points, so no line crosses another or passes a point), on the grid strings along rows
//    and along diagonals (these cross the grid's squares and must be forced).

#include <string>
#include <utility>
#include <vector>

namespace bench {

struct P3 {
  double x, y, z;
  int code;
};

struct PointSet {
  std::string name;
  std::vector<P3> points;
  std::vector<std::pair<int, int>> segments;  // indices into points (0-based)
};

PointSet surveyor_set(int n = 32500, unsigned seed = 1);
PointSet random_set(int n = 32500, unsigned seed = 2);
PointSet grid_set(int nx = 180, int ny = 180);
PointSet random_lines_set(int n = 32500, unsigned seed = 2);
PointSet grid_lines_set(int nx = 180, int ny = 180);

}  // namespace bench
