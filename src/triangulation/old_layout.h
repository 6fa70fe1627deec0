#pragma once
// The old triangle file layout of the early versions, which the rebuild re-triangulates:
// 512-byte records, record 1 a header, then records of 8 point slots and 16 triangle slots.
// Slot k of record r holds old point 8 (r - 2) + k; old points 1 to 4 are the old frame.
//
// This file is the one place where the offsets of the layout appear.

namespace triangulation::old {

inline constexpr int kRecordLength = 512;
// Header (record 1).
inline constexpr int kVersion = 0;   // real
inline constexpr int kRecords = 16;  // record count (header included)
inline constexpr int kPoints = 20;   // point count
inline constexpr int kHighest = 24;  // highest old point number (old frame included)
inline constexpr int kFlag = 96;     // update flag
inline constexpr int kTitle = 128;
inline constexpr int kFrame = 4;  // old points 1 to 4 are the old frame
// Records 2 to N1.
inline constexpr int kFirstDataRecord = 2;
inline constexpr int kPointsPerRecord = 8;
inline constexpr int kTrianglesPerRecord = 16;
inline constexpr int coord(int slot, int axis) {
  return 24 * (slot - 1) + 8 * axis;
}
inline constexpr int code(int slot) {
  return 192 + slot - 1;
}
inline constexpr int vertex(int t, int k) {
  return 200 + 6 * (t - 1) + 2 * (k - 1);
}
inline constexpr int link(int t, int k) {
  return 456 + 3 * (t - 1) + (k - 1);
}
inline constexpr int kFreePoints = 504;
inline constexpr int kFreeTriangles = 506;

}  // namespace triangulation::old
