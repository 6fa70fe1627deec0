#pragma once
// A triangle file as it is stored, in either layout: the header values, and every point and
// triangle slot in use with the numbers the file gives them. The terrain reader builds its
// model from this, and the check examines it. Loading refuses only what makes the file
// impossible to walk (a header that cannot be read, or counts no triangle file can hold); every
// other fault is left for the check to find.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "environment/env.h"

namespace examination {

struct StoredPoint {
  int number = 0;  // current layout: -63 to 32500 (0 and below the frames); old: 1 on
  double x = 0, y = 0, z = 0;
  int model = 1;  // 1 to 16 as the file says it (PTMODL + 1); the old layout has one model
  int code = 0;
  int record = 0, slot = 0;  // where it lies (slot from 1)
};

struct StoredTriangle {
  int number = 0;          // current layout: -121 on; old layout: 16 (record - 2) + slot
  std::array<int, 3> v{};  // vertex point numbers, as stored
  std::array<int, 3> n{};  // neighbour triangle numbers (current layout only)
  std::array<int, 3> link{};
  bool exterior = false;
  int code = 0;
  int record = 0, slot = 0;
};

struct TriangleFile {
  bool old_layout = false;
  double version = 0;
  int records_declared = 0;   // TFNREC, or the old layout's record count N1
  int records_held = 0;       // records the file holds (a short last one counted)
  int record_length = 0;      // bytes of a record in the file's layout
  std::uint64_t bytes = 0;    // the file's size
  std::int64_t modified = 0;  // its modification time, seconds since the epoch
  // Whether the file ends before the end of the records its header counts.
  bool cut_short() const {
    return bytes <
           static_cast<std::uint64_t>(records_declared) * static_cast<std::uint64_t>(record_length);
  }
  // Current layout.
  int TFNPT = 0, TFMXPT = 0, TFBUSY = 0;
  std::array<double, 6> TFEXT{};  // x, y, z minimum, then x, y, z maximum
  std::string title;              // the last of the title's copies; the old layout's one title
  std::array<int, 256> TFLCNT{};
  // Old layout.
  int N2 = 0, N3 = 0, flag = 0;
  // In use, in number order; records past the end of the file are not read.
  std::vector<StoredPoint> points;
  std::vector<StoredTriangle> triangles;
};

// Limits of what a triangle file can hold; counts beyond them make the file damaged.
// An old file's records hold 8 points and 16 triangles each; the highest point number it can
// have fills about 4100 of them with its points and their triangles. Four times that is room
// for any model and keeps what a damaged count can make the reader allocate small.
inline constexpr int kOldMaxRecords = 16384;

// Loads the triangle file at path: its header, and with items its points and triangles.
// 0; kTerrainMissing, kTerrainDamaged or kTerrainReadFailed (terrain.h) with why.
[[nodiscard]] int load_triangle_file(environment::Env& env, const std::string& path,
                                     TriangleFile& out, std::string& why, bool items = true);

// "triangle 12 (record 8, slot 12)", "point 5 (record 8, slot 5)".
std::string triangle_place(const StoredTriangle& t);
std::string point_place(const StoredPoint& p);

}  // namespace examination
