#pragma once
// Triangle file layout: 1024-byte records, header records 1 to 3, frame blocks 4 to 7 and data
// blocks from record 8 on. One block holds 16 point slots and 32 triangle slots; every field is
// a run of slots, item by item (x, y, z of point 1, then of point 2 ...).
//
// This file is the one place where the offsets of the layout appear.

#include <array>
#include <cmath>
#include <cstdint>

#include "common/rounding.h"

namespace triangulation {

inline constexpr int kRecordLength = 1024;
inline constexpr int kPointsPerBlock = 16;
inline constexpr int kTrianglesPerBlock = 32;
inline constexpr int kFirstFrameRecord = 4;
inline constexpr int kFirstDataRecord = 8;
inline constexpr int kMaxPoint = 32500;
// The last record a file can need: the one holding point 32500 and triangle 65000.
inline constexpr int kLastRecord = kFirstDataRecord + (kMaxPoint - 1) / kPointsPerBlock;

// The store: four open files, a pool of thirty block buffers.
inline constexpr int kFiles = 4;
inline constexpr int kBuffers = 30;

inline constexpr int kNone = -199;         // written wherever a vertex or neighbour is absent
inline constexpr int kMinTriangle = -121;  // lowest frame triangle; below it there is none
inline constexpr int kModels = 16;

inline constexpr char kTag[] = "TRIANGLE";
inline constexpr char kTitle[] = "Brackwell Adler Partnership Triangulation System";
inline constexpr int kTitleLength = 48;

// Header record 1.
namespace hdr {
inline constexpr int kTag = 0;
inline constexpr int kVersion = 8;
inline constexpr int kRecords = 16;
inline constexpr int kPoints = 20;
inline constexpr int kMaxPoint = 24;
inline constexpr int kExtents = 28;   // 6 reals
inline constexpr int kReserved = 76;  // 5 int32
inline constexpr int kBusy = 96;
inline constexpr int kStale = 100;
inline constexpr int kLast = 104;  // 16 int32
inline constexpr int kOriginX = 168;
inline constexpr int kOriginY = 176;
inline constexpr int kTitles = 184;  // 7 copies of the title
inline constexpr int kTitleCopies = 7;
// Record 2: point counts then link counts; record 3: triangle counts (256 int16 each).
inline constexpr int kPointCounts = 0;
inline constexpr int kLinkCounts = 512;
inline constexpr int kTriangleCounts = 0;
}  // namespace hdr

// Block record.
namespace blk {
inline constexpr int kCoords = 0;        // 16 x (x, y, z) int32
inline constexpr int kModel = 192;       // 16 bytes
inline constexpr int kCode = 208;        // 16 bytes
inline constexpr int kVertices = 224;    // 32 x 3 int16
inline constexpr int kNeighbours = 416;  // 32 x 3 int16, encoded
inline constexpr int kLinks = 608;       // 32 x 3 bytes
inline constexpr int kTriCode = 704;     // 32 bytes
inline constexpr int kMasks = 736;       // free points, free triangles, exterior (3 int32)
inline constexpr int kMarks = 748;       // 32 x 2 int16
inline constexpr int kAttr = 876;        // 16 int32
// Where the fields above end; the rest of the record is unused.
inline constexpr int kUsed = 940;
static_assert(kAttr + 16 * 4 == kUsed && kUsed <= kRecordLength,
              "the block record's fields run on from one to the next and fit its record");

inline constexpr int coord(int pos, int axis) {
  return kCoords + 12 * (pos - 1) + 4 * axis;
}
inline constexpr int vertex(int pos, int k) {
  return kVertices + 6 * (pos - 1) + 2 * (k - 1);
}
inline constexpr int neighbour(int pos, int k) {
  return kNeighbours + 6 * (pos - 1) + 2 * (k - 1);
}
inline constexpr int link(int pos, int k) {
  return kLinks + 3 * (pos - 1) + (k - 1);
}
inline constexpr int mark(int pos, int m) {
  return kMarks + 4 * (pos - 1) + 2 * (m - 1);
}
inline constexpr int attr(int pos) {
  return kAttr + 4 * (pos - 1);
}
}  // namespace blk

// Division rounding toward minus infinity (item numbers 0 and below fall into the frames).
inline constexpr int floor_div(int a, int b) {
  int q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
// For the block sizes, 16 and 32, the arithmetic shift is that division and the mask its
// remainder.
inline constexpr int record_of(int item, int per) {
  if (per == kPointsPerBlock) return kFirstDataRecord + ((item - 1) >> 4);
  if (per == kTrianglesPerBlock) return kFirstDataRecord + ((item - 1) >> 5);
  return kFirstDataRecord + floor_div(item - 1, per);
}
inline constexpr int position_of(int item, int per) {
  if (per == kPointsPerBlock) return ((item - 1) & 15) + 1;
  if (per == kTrianglesPerBlock) return ((item - 1) & 31) + 1;
  return item - per * floor_div(item - 1, per);
}

// Mask bits: a point's bit is its position - 1; a triangle N >= 1 has bit (N - 1) mod 32 and a
// frame triangle N <= 0 bit (-N) mod 32.
inline constexpr int point_bit(int n) {
  return position_of(n, kPointsPerBlock) - 1;
}
inline constexpr int triangle_bit(int n) {
  return n >= 1 ? (n - 1) & 31 : (-n) & 31;
}

// Neighbour numbers in 16 bits: 0 to 32500 as they are, anything else as 32500 - v.
inline constexpr std::int16_t encode_neighbour(int v) {
  return static_cast<std::int16_t>(v >= 0 && v <= kMaxPoint ? v : kMaxPoint - v);
}
inline constexpr int decode_neighbour(std::int16_t s) {
  return s >= 0 && s <= kMaxPoint ? s : kMaxPoint - s;
}

// Nearest integer, halves away from zero as every stored integer is (half added, then
// truncated: common/rounding.h), kept inside int32 (a value that does not fit is refused before
// it can reach a record; the clamp only keeps the conversion defined). Inside the int32 range
// the conversion truncates the sum itself.
inline std::int32_t round_to_i32(double v) {
  if (v > -2147483648.0 && v < 2147483647.0) {
    // The half takes the value's sign by a bit operation, not a branch: which way a
    // coordinate falls is as good as random, and a mispredicted branch cost more than the
    // rounding itself.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(v + std::copysign(0.5, v)));
  }
  const double r = common::round_half_away(v);
  if (!(r >= -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(r);
}

// A position brought to the stored resolution: the whole part kept, the fraction to three
// decimals (halves away from zero).
inline double to_millimetres(double v) {
  double whole = std::trunc(v);
  return whole + common::round_half_away((v - whole) * 1000.0) / 1000.0;
}

// One block as it lives in memory: 16 point slots and 32 triangle slots, each slot's fields side
// by side (the record keeps each field's run apart), so that what the walk and the swaps read of
// one point or one triangle lies in one cache line.
struct alignas(32) PointSlot {
  double PTX = 0.0, PTY = 0.0, PTZ = 0.0;
  std::int32_t PTATTR = 0;
  std::uint8_t PTMODL = 0, PTCODE = 0;
};
struct alignas(32) TriangleSlot {
  std::array<std::int32_t, 3> TRNB{};
  std::array<std::int16_t, 3> TRVX{};
  std::array<std::int16_t, 2> TRMARK{};
  std::array<std::uint8_t, 3> TRELNK{};
  std::uint8_t TRCODE = 0;
};
struct alignas(64) Block {
  std::uint32_t BLKFP = 0, BLKFT = 0, BLKEX = 0;
  std::array<PointSlot, 16> pt{};
  std::array<TriangleSlot, 32> tr{};
};

// Stored coordinates back to metres (the one place these expressions appear).
inline double decode_xy(std::int32_t stored, double origin) {
  return stored / 1000.0 + origin;
}
inline double decode_z(std::int32_t stored) {
  return stored / 10000.0;
}

// What a record past the end of a file reads as: every slot free, no vertices or neighbours.
void make_empty_block(Block& b);
void encode_block(const Block& b, double orgx, double orgy, std::uint8_t* rec);
void decode_block(const std::uint8_t* rec, double orgx, double orgy, Block& b);

}  // namespace triangulation
