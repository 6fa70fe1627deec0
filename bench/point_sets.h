#pragma once
// The point sets of the benchmarks, 32500 points each on a 1 km site:
//  - a surveyor's set: strings of points along kerbs and ditches of eight roads, taken one
//    string after another, with break lines between consecutive points of a string, and spot
//    heights between the roads taken row by row;
//  - the same number of uniformly random points;
//  - a 180 x 180 grid.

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

}  // namespace bench
