/*
 * Converts one block of 16 points and 32 triangles between in-memory slots and a 1024-byte record.
 * Encoding subtracts the file origin and stores scaled integers, and decoding reverses this, so
 * both calls need the same origin. Coordinates come back rounded to the stored resolution; codes,
 * links and masks come back unchanged.
 */
#include "triangulation/layout.h"

#include <cstring>

#include "common/codec.h"

namespace triangulation {

using common::get_i16;
using common::get_i32;
using common::get_u32;
using common::put_i16;
using common::put_i32;
using common::put_u32;

void make_empty_block(Block& b) {
  for (PointSlot& p : b.pt) p = PointSlot{};
  for (TriangleSlot& t : b.tr) {
    t = TriangleSlot{};
    t.TRVX.fill(static_cast<std::int16_t>(kNone));
    // A zeroed slot would not do, because 0 is a usable frame triangle number; -199 lies below
    // kMinTriangle and so reads as no neighbour.
    t.TRNB.fill(kNone);
  }
  b.BLKFP = 0xffffffffu;
  b.BLKFT = 0xffffffffu;
  b.BLKEX = 0;
}

void encode_block(const Block& b, double orgx, double orgy, std::uint8_t* rec) {
  // Also clears the bytes from blk::kUsed on, which no field below writes.
  std::memset(rec, 0, kRecordLength);
  for (int p = 1; p <= kPointsPerBlock; ++p) {
    const PointSlot& q = b.pt[p - 1];
    // With orgx 1000, a PTX of 1234.5678 is stored as 234568 and decodes to 1234.568.
    put_i32(rec, blk::coord(p, 0), round_to_i32((q.PTX - orgx) * 1000.0));
    put_i32(rec, blk::coord(p, 1), round_to_i32((q.PTY - orgy) * 1000.0));
    put_i32(rec, blk::coord(p, 2), round_to_i32(q.PTZ * 10000.0));
    rec[blk::kModel + p - 1] = q.PTMODL;
    rec[blk::kCode + p - 1] = q.PTCODE;
    put_i32(rec, blk::attr(p), q.PTATTR);
  }
  for (int t = 1; t <= kTrianglesPerBlock; ++t) {
    const TriangleSlot& r = b.tr[t - 1];
    for (int k = 1; k <= 3; ++k) {
      put_i16(rec, blk::vertex(t, k), r.TRVX[k - 1]);
      // -199 is written as 32699 and triangle 40000 as -7500, so numbers up to 65000 fit in 16
      // bits.
      put_i16(rec, blk::neighbour(t, k), encode_neighbour(r.TRNB[k - 1]));
      rec[blk::link(t, k)] = r.TRELNK[k - 1];
    }
    rec[blk::kTriCode + t - 1] = r.TRCODE;
    put_i16(rec, blk::mark(t, 1), r.TRMARK[0]);
    put_i16(rec, blk::mark(t, 2), r.TRMARK[1]);
  }
  put_u32(rec, blk::kMasks, b.BLKFP);
  put_u32(rec, blk::kMasks + 4, b.BLKFT);
  put_u32(rec, blk::kMasks + 8, b.BLKEX);
}

// Fills every field of b, so the caller need not clear it first.
void decode_block(const std::uint8_t* rec, double orgx, double orgy, Block& b) {
  for (int p = 1; p <= kPointsPerBlock; ++p) {
    PointSlot& q = b.pt[p - 1];
    q.PTX = decode_xy(get_i32(rec, blk::coord(p, 0)), orgx);
    q.PTY = decode_xy(get_i32(rec, blk::coord(p, 1)), orgy);
    q.PTZ = decode_z(get_i32(rec, blk::coord(p, 2)));
    q.PTMODL = rec[blk::kModel + p - 1];
    q.PTCODE = rec[blk::kCode + p - 1];
    q.PTATTR = get_i32(rec, blk::attr(p));
  }
  for (int t = 1; t <= kTrianglesPerBlock; ++t) {
    TriangleSlot& r = b.tr[t - 1];
    for (int k = 1; k <= 3; ++k) {
      r.TRVX[k - 1] = get_i16(rec, blk::vertex(t, k));
      r.TRNB[k - 1] = decode_neighbour(get_i16(rec, blk::neighbour(t, k)));
      r.TRELNK[k - 1] = rec[blk::link(t, k)];
    }
    r.TRCODE = rec[blk::kTriCode + t - 1];
    r.TRMARK[0] = get_i16(rec, blk::mark(t, 1));
    r.TRMARK[1] = get_i16(rec, blk::mark(t, 2));
  }
  b.BLKFP = get_u32(rec, blk::kMasks);
  b.BLKFT = get_u32(rec, blk::kMasks + 4);
  b.BLKEX = get_u32(rec, blk::kMasks + 8);
}

}  // namespace triangulation
