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
  b.PTX.fill(0.0);
  b.PTY.fill(0.0);
  b.PTZ.fill(0.0);
  b.PTMODL.fill(0);
  b.PTCODE.fill(0);
  b.PTATTR.fill(0);
  for (auto& v : b.TRVX) v.fill(static_cast<std::int16_t>(kNone));
  for (auto& n : b.TRNB) n.fill(kNone);
  for (auto& l : b.TRELNK) l.fill(0);
  b.TRCODE.fill(0);
  for (auto& m : b.TRMARK) m.fill(0);
  b.BLKFP = 0xffffffffu;
  b.BLKFT = 0xffffffffu;
  b.BLKEX = 0;
}

void encode_block(const Block& b, double orgx, double orgy, std::uint8_t* rec) {
  std::memset(rec, 0, kRecordLength);
  for (int p = 1; p <= kPointsPerBlock; ++p) {
    int i = p - 1;
    put_i32(rec, blk::coord(p, 0), round_to_i32((b.PTX[i] - orgx) * 1000.0));
    put_i32(rec, blk::coord(p, 1), round_to_i32((b.PTY[i] - orgy) * 1000.0));
    put_i32(rec, blk::coord(p, 2), round_to_i32(b.PTZ[i] * 10000.0));
    rec[blk::kModel + i] = b.PTMODL[i];
    rec[blk::kCode + i] = b.PTCODE[i];
    put_i32(rec, blk::attr(p), b.PTATTR[i]);
  }
  for (int t = 1; t <= kTrianglesPerBlock; ++t) {
    int i = t - 1;
    for (int k = 1; k <= 3; ++k) {
      put_i16(rec, blk::vertex(t, k), b.TRVX[i][k - 1]);
      put_i16(rec, blk::neighbour(t, k), encode_neighbour(b.TRNB[i][k - 1]));
      rec[blk::link(t, k)] = b.TRELNK[i][k - 1];
    }
    rec[blk::kTriCode + i] = b.TRCODE[i];
    put_i16(rec, blk::mark(t, 1), b.TRMARK[i][0]);
    put_i16(rec, blk::mark(t, 2), b.TRMARK[i][1]);
  }
  put_u32(rec, blk::kMasks, b.BLKFP);
  put_u32(rec, blk::kMasks + 4, b.BLKFT);
  put_u32(rec, blk::kMasks + 8, b.BLKEX);
}

void decode_block(const std::uint8_t* rec, double orgx, double orgy, Block& b) {
  for (int p = 1; p <= kPointsPerBlock; ++p) {
    int i = p - 1;
    b.PTX[i] = decode_xy(get_i32(rec, blk::coord(p, 0)), orgx);
    b.PTY[i] = decode_xy(get_i32(rec, blk::coord(p, 1)), orgy);
    b.PTZ[i] = decode_z(get_i32(rec, blk::coord(p, 2)));
    b.PTMODL[i] = rec[blk::kModel + i];
    b.PTCODE[i] = rec[blk::kCode + i];
    b.PTATTR[i] = get_i32(rec, blk::attr(p));
  }
  for (int t = 1; t <= kTrianglesPerBlock; ++t) {
    int i = t - 1;
    for (int k = 1; k <= 3; ++k) {
      b.TRVX[i][k - 1] = get_i16(rec, blk::vertex(t, k));
      b.TRNB[i][k - 1] = decode_neighbour(get_i16(rec, blk::neighbour(t, k)));
      b.TRELNK[i][k - 1] = rec[blk::link(t, k)];
    }
    b.TRCODE[i] = rec[blk::kTriCode + i];
    b.TRMARK[i][0] = get_i16(rec, blk::mark(t, 1));
    b.TRMARK[i][1] = get_i16(rec, blk::mark(t, 2));
  }
  b.BLKFP = get_u32(rec, blk::kMasks);
  b.BLKFT = get_u32(rec, blk::kMasks + 4);
  b.BLKEX = get_u32(rec, blk::kMasks + 8);
}

}  // namespace triangulation
