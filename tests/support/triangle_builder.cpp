/*
 * Turns in-memory triangle records into the bytes of two fixed-record file layouts, and reads the
 * newer one back. Both writers fill a zeroed buffer for the whole file at fixed byte offsets, then
 * hand it to one function that saves it. encode_block and decode_block mirror each other, so an
 * offset changed in one must change in the other. The numbering functions map a point or triangle
 * number to its record and slot; tri_slot builds on them, and swap_diagonal edits a loaded file
 * through tri_slot. make_old_tri builds input for the old-layout writer from plain points and
 * links.
 */
#include "support/triangle_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/codec.h"

namespace support {

using namespace common;

namespace {

// Records are numbered from 1, so record n starts at byte (n - 1) * kRec: record 4, the first
// block, is at 3072.
constexpr int kRec = 1024;
constexpr int kOldRec = 512;

// Rounds toward minus infinity, where C++ division truncates toward zero. Item numbers may be 0 or
// negative, and floor_div(-1, 32) has to give -1, not 0, or item 0 would share a record with item
// 1.
int floor_div(int a, int b) {
  int q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Rounds to the nearest integer and clamps, because casting an out-of-range double to an integer
// is undefined.
std::int32_t to_i32(double v) {
  double r = std::round(v);
  if (r < -2147483648.0) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(r);
}

// Packs a neighbour number into 16 bits. 0 to 32500 is stored as is, a negative number just above
// that (-199 becomes 32699), and a number over 32500 as a negative value (32501 becomes -1). The
// scheme is reversible for -267 to 65268; outside that range the cast wraps.
std::int16_t encode_nb(int v) {
  return static_cast<std::int16_t>(v >= 0 && v <= 32500 ? v : 32500 - v);
}
int decode_nb(std::int16_t s) {
  return s >= 0 && s <= 32500 ? s : 32500 - s;
}

void encode_block(const TriBlock& b, double orgx, double orgy, std::uint8_t* r) {
  // Bytes that no field covers, from 940 to the end, stay zero.
  std::memset(r, 0, kRec);
  for (int i = 0; i < 16; ++i) {
    put_i32(r, 12 * i, to_i32((b.x[i] - orgx) * 1000.0));
    put_i32(r, 12 * i + 4, to_i32((b.y[i] - orgy) * 1000.0));
    put_i32(r, 12 * i + 8, to_i32(b.z[i] * 10000.0));
    r[192 + i] = b.model[i];
    r[208 + i] = b.code[i];
    put_i32(r, 876 + 4 * i, b.attr[i]);
  }
  for (int t = 0; t < 32; ++t) {
    for (int k = 0; k < 3; ++k) {
      put_i16(r, 224 + 6 * t + 2 * k, b.vx[t][k]);
      // Neighbours need the packing, while the vertices above are stored as plain 16-bit values.
      put_i16(r, 416 + 6 * t + 2 * k, encode_nb(b.nb[t][k]));
      r[608 + 3 * t + k] = b.link[t][k];
    }
    r[704 + t] = b.tcode[t];
    put_i16(r, 748 + 4 * t, b.mark[t][0]);
    put_i16(r, 748 + 4 * t + 2, b.mark[t][1]);
  }
  put_u32(r, 736, b.free_points);
  put_u32(r, 740, b.free_triangles);
  put_u32(r, 744, b.exterior);
}

void decode_block(const std::uint8_t* r, double orgx, double orgy, TriBlock& b) {
  for (int i = 0; i < 16; ++i) {
    // Undoes the scaling, so a coordinate returns rounded to the millimetre: 1234.5678 with origin
    // 1000 is stored as 234568 and read as 1234.568.
    b.x[i] = get_i32(r, 12 * i) / 1000.0 + orgx;
    b.y[i] = get_i32(r, 12 * i + 4) / 1000.0 + orgy;
    b.z[i] = get_i32(r, 12 * i + 8) / 10000.0;
    b.model[i] = r[192 + i];
    b.code[i] = r[208 + i];
    b.attr[i] = get_i32(r, 876 + 4 * i);
  }
  for (int t = 0; t < 32; ++t) {
    for (int k = 0; k < 3; ++k) {
      b.vx[t][k] = get_i16(r, 224 + 6 * t + 2 * k);
      b.nb[t][k] = decode_nb(get_i16(r, 416 + 6 * t + 2 * k));
      b.link[t][k] = r[608 + 3 * t + k];
    }
    b.tcode[t] = r[704 + t];
    b.mark[t][0] = get_i16(r, 748 + 4 * t);
    b.mark[t][1] = get_i16(r, 748 + 4 * t + 2);
  }
  b.free_points = get_u32(r, 736);
  b.free_triangles = get_u32(r, 740);
  b.exterior = get_u32(r, 744);
}

bool write_records(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result counts because buffered bytes may fail only when they are flushed here.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// An initialiser of {-199} would set just the first element and leave the others 0, which is
// itself a number that maps to a record, so each array is filled here.
TriBlock::TriBlock() {
  for (auto& v : vx) v.fill(-199);
  for (auto& n : nb) n.fill(-199);
}

TriHeader::TriHeader() {
  last.fill(-199);
}

// Item 1 opens record 8; lower numbers go into the records before it. With per = 32, triangle 33
// is in record 9 and triangle 0 in record 7.
int tri_record_of(int item, int per) {
  return 8 + floor_div(item - 1, per);
}
// Gives 1 to per for negative items too: with per = 32, item 33 is at position 1, item 0 at 32 and
// item -31 at 1.
int tri_position_of(int item, int per) {
  return item - per * floor_div(item - 1, per);
}
int tri_point_bit(int n) {
  return tri_position_of(n, 16) - 1;
}
// From 0 down the bits run opposite to the positions: triangle 0 has bit 0 and -1 has bit 1,
// though they sit at positions 32 and 31. Do not replace this with tri_position_of(t, 32) - 1.
int tri_triangle_bit(int t) {
  return t >= 1 ? (t - 1) % 32 : (-t) % 32;
}

bool write_tri_file(const std::string& path, const TriFile& file) {
  const TriHeader& h = file.header;
  // The three header records are written even when there are no blocks.
  int last = 3;
  if (!file.blocks.empty()) last = std::max(last, file.blocks.rbegin()->first);
  last = std::max(last, static_cast<int>(h.nrec));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(last) * kRec, 0);
  std::uint8_t* r1 = data.data();
  std::memcpy(r1, h.tag.data(), std::min<std::size_t>(8, h.tag.size()));
  put_f64(r1, 8, h.version);
  // A nonzero nrec is stored unchanged, even when the blocks make the file longer than it says.
  put_i32(r1, 16, h.nrec != 0 ? h.nrec : last);
  put_i32(r1, 20, h.npt);
  put_i32(r1, 24, h.mxpt);
  for (int i = 0; i < 6; ++i) put_f64(r1, 28 + 8 * i, h.ext[i]);
  for (int i = 0; i < 5; ++i) put_i32(r1, 76 + 4 * i, h.res[i]);
  put_i32(r1, 96, h.busy);
  put_i32(r1, 100, h.stal);
  for (int i = 0; i < 16; ++i) put_i32(r1, 104 + 4 * i, h.last[i]);
  put_f64(r1, 168, h.orgx);
  put_f64(r1, 176, h.orgy);
  // The title is stored seven times, 48 bytes apart; read_tri_file takes the last copy, at byte
  // 472.
  for (int c = 0; c < 7; ++c) put_text(r1, 184 + 48 * c, 48, h.title);
  std::uint8_t* r2 = data.data() + kRec;
  std::uint8_t* r3 = data.data() + 2 * kRec;
  for (int i = 0; i < 256; ++i) {
    put_i16(r2, 2 * i, h.pcnt[i]);
    put_i16(r2, 512 + 2 * i, h.lcnt[i]);
    put_i16(r3, 2 * i, h.tcnt[i]);
  }
  // Gaps are not plain zero bytes: they carry the set free masks and the -199 vertices and
  // neighbours of a default block.
  const TriBlock empty;
  for (int rec = 4; rec <= last; ++rec) {
    auto it = file.blocks.find(rec);
    const TriBlock& b = it != file.blocks.end() ? it->second : empty;
    // Empty blocks hold zero coordinates, whatever the origin.
    if (it == file.blocks.end()) {
      encode_block(b, 0.0, 0.0, data.data() + static_cast<std::size_t>(rec - 1) * kRec);
    } else {
      encode_block(b, h.orgx, h.orgy, data.data() + static_cast<std::size_t>(rec - 1) * kRec);
    }
  }
  return write_records(path, data);
}

bool read_tri_file(const std::string& path, TriFile& file) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<std::uint8_t> data;
  std::uint8_t buf[kRec];
  std::size_t got;
  while ((got = std::fread(buf, 1, kRec, f)) == kRec) data.insert(data.end(), buf, buf + kRec);
  std::fclose(f);
  int records = static_cast<int>(data.size() / kRec);
  // Up to this point the caller's file is untouched, so a failed read leaves its old contents.
  if (records < 3) return false;
  TriHeader& h = file.header;
  const std::uint8_t* r1 = data.data();
  h.tag = get_text(r1, 0, 8);
  h.version = get_f64(r1, 8);
  h.nrec = get_i32(r1, 16);
  h.npt = get_i32(r1, 20);
  h.mxpt = get_i32(r1, 24);
  for (int i = 0; i < 6; ++i) h.ext[i] = get_f64(r1, 28 + 8 * i);
  for (int i = 0; i < 5; ++i) h.res[i] = get_i32(r1, 76 + 4 * i);
  h.busy = get_i32(r1, 96);
  h.stal = get_i32(r1, 100);
  for (int i = 0; i < 16; ++i) h.last[i] = get_i32(r1, 104 + 4 * i);
  h.orgx = get_f64(r1, 168);
  h.orgy = get_f64(r1, 176);
  h.title = get_text(r1, 184 + 48 * 6, 48);
  const std::uint8_t* r2 = data.data() + kRec;
  const std::uint8_t* r3 = data.data() + 2 * kRec;
  for (int i = 0; i < 256; ++i) {
    h.pcnt[i] = get_i16(r2, 2 * i);
    h.lcnt[i] = get_i16(r2, 512 + 2 * i);
    h.tcnt[i] = get_i16(r3, 2 * i);
  }
  file.blocks.clear();
  // Every record gets an entry, including those written as gaps. The zero coordinates of a gap
  // come back equal to the origin, and turn into zeros again when written. The origin must already
  // be in the header here.
  for (int rec = 4; rec <= records; ++rec) {
    TriBlock b;
    decode_block(data.data() + static_cast<std::size_t>(rec - 1) * kRec, h.orgx, h.orgy, b);
    file.blocks[rec] = b;
  }
  return true;
}

// The pointer refers into the map, so it stays valid while other blocks are added but not once its
// own block is erased or the map cleared.
TriSlot tri_slot(TriFile& file, int t) {
  auto it = file.blocks.find(tri_record_of(t, 32));
  if (it == file.blocks.end()) return {};
  return {&it->second, tri_position_of(t, 32) - 1};
}

int tri_edge_to(TriFile& file, int t, int u) {
  TriSlot s = tri_slot(file, t);
  if (s.block == nullptr) return -1;
  for (int k = 0; k < 3; ++k) {
    if (s.block->nb[s.i][k] == u) return k;
  }
  return -1;
}

// Edge k runs from vertex k to vertex k + 1 (mod 3), and nb[k] and link[k] belong to it. With k =
// 1, a is vertex 1, b is vertex 2 and A is vertex 0. All checks come before the first change, so a
// false result leaves the file as it was.
bool swap_diagonal(TriFile& file, int t, int k) {
  TriSlot T = tri_slot(file, t);
  if (T.block == nullptr) return false;
  const int u = T.block->nb[T.i][k];
  TriSlot U = tri_slot(file, u);
  // Triangle u must name t in return. This is also -1 when u has no record, as with the -199 of an
  // empty neighbour.
  const int j = tri_edge_to(file, u, t);
  if (U.block == nullptr || j < 0) return false;
  auto& tv = T.block->vx[T.i];
  auto& tn = T.block->nb[T.i];
  auto& tl = T.block->link[T.i];
  auto& uv = U.block->vx[U.i];
  auto& un = U.block->nb[U.i];
  auto& ul = U.block->link[U.i];
  //        A                 T = (a, b, A), U = (b, a, D), both clockwise; the quadrilateral
  //      /   \               runs a, D, b, A. After the swap T = (A, a, D) and U = (D, b, A):
  //     b --- a              T keeps the outer edge A-a and takes a-D from U, U keeps D-b and
  //      \   /               takes b-A from T; the new diagonal is D-A (of T) and A-D (of U).
  //        D
  const int a = tv[k], b = tv[(k + 1) % 3], A = tv[(k + 2) % 3], D = uv[(j + 2) % 3];
  const int nAa = tn[(k + 2) % 3], nbA = tn[(k + 1) % 3];
  const int naD = un[(j + 1) % 3], nDb = un[(j + 2) % 3];
  const int lAa = tl[(k + 2) % 3], lbA = tl[(k + 1) % 3];
  const int laD = ul[(j + 1) % 3], lDb = ul[(j + 2) % 3];
  tv = {static_cast<std::int16_t>(A), static_cast<std::int16_t>(a), static_cast<std::int16_t>(D)};
  // Entry k again belongs to the edge from vertex k to k + 1: A-a, a-D, then the new diagonal D-A.
  // The diagonal is edge 2 in both triangles, with link 0.
  tn = {nAa, naD, u};
  tl = {static_cast<std::uint8_t>(lAa), static_cast<std::uint8_t>(laD), 0};
  uv = {static_cast<std::int16_t>(D), static_cast<std::int16_t>(b), static_cast<std::int16_t>(A)};
  un = {nDb, nbA, t};
  ul = {static_cast<std::uint8_t>(lDb), static_cast<std::uint8_t>(lbA), 0};
  // The triangles across the edges that changed hands point to their new owner.
  auto repoint = [&](int across, int from, int to) {
    if (across < -121) return;
    const int e = tri_edge_to(file, across, from);
    if (e >= 0) tri_slot(file, across).block->nb[tri_slot(file, across).i][e] = to;
  };
  // Only a-D and b-A change owner. The triangles across A-a and D-b already name the right one.
  repoint(naD, u, t);
  repoint(nbA, t, u);
  return true;
}

bool write_old_tri_file(const std::string& path, const OldTriFile& file) {
  // The header takes one 512-byte record, so records[i] starts at byte (i + 1) * 512.
  const int records = 1 + static_cast<int>(file.records.size());
  std::vector<std::uint8_t> data(static_cast<std::size_t>(records) * kOldRec, 0);
  std::uint8_t* h = data.data();
  put_f64(h, 0, file.version);
  put_i32(h, 16, file.n1 != 0 ? file.n1 : records);
  put_i32(h, 20, file.n2);
  put_i32(h, 24, file.n3);
  put_i32(h, 96, file.flag);
  put_text(h, 128, 48, file.title);
  for (int i = 0; i < static_cast<int>(file.records.size()); ++i) {
    const OldTriRecord& o = file.records[i];
    std::uint8_t* r = data.data() + static_cast<std::size_t>(i + 1) * kOldRec;
    for (int k = 0; k < 8; ++k) {
      // Coordinates are stored here as full doubles, with no origin or scaling, so they keep their
      // exact value.
      put_f64(r, 24 * k, o.x[k]);
      put_f64(r, 24 * k + 8, o.y[k]);
      put_f64(r, 24 * k + 16, o.z[k]);
      r[192 + k] = o.code[k];
    }
    for (int t = 0; t < 16; ++t) {
      for (int k = 0; k < 3; ++k) {
        put_i16(r, 200 + 6 * t + 2 * k, o.vx[t][k]);
        r[456 + 3 * t + k] = o.link[t][k];
      }
    }
    put_u16(r, 504, o.free_points);
    put_u16(r, 506, o.free_triangles);
  }
  return write_records(path, data);
}

OldTriFile make_old_tri(const std::vector<OldPoint>& points, const std::vector<OldLink>& links) {
  OldTriFile f;
  const int n = static_cast<int>(points.size());
  f.n2 = n;
  f.n3 = n + 4;
  double minx = 0, maxx = 0, miny = 0, maxy = 0;
  for (int i = 0; i < n; ++i) {
    if (i == 0 || points[i].x < minx) minx = points[i].x;
    if (i == 0 || points[i].x > maxx) maxx = points[i].x;
    if (i == 0 || points[i].y < miny) miny = points[i].y;
    if (i == 0 || points[i].y > maxy) maxy = points[i].y;
  }
  // Points and triangles share the records, so the larger need decides. 5 points and 10 links give
  // 9 old points and 20 triangle slots, two records either way.
  const int point_records = (f.n3 + 7) / 8;
  const int tri_records = (2 * static_cast<int>(links.size()) + 15) / 16;
  const int records = std::max({point_records, tri_records, 1});
  f.records.resize(records);
  // All slots start as deleted; put_point and put_triangle clear the bit of each slot they fill,
  // so the unused rest stays marked.
  for (OldTriRecord& r : f.records) {
    r.free_points = 0x00ff;  // eight point slots
    r.free_triangles = 0xffff;
  }
  auto put_point = [&](int old, double x, double y, double z, int code) {
    OldTriRecord& r = f.records[(old - 1) / 8];
    int k = (old - 1) % 8;
    r.x[k] = x;
    r.y[k] = y;
    r.z[k] = z;
    r.code[k] = static_cast<std::uint8_t>(code);
    r.free_points = static_cast<std::uint16_t>(r.free_points & ~(1u << k));
  };
  // The frame lies 1000 outside the extent of the points, numbered clockwise from the lower left.
  // With no points it surrounds the origin.
  const double m = 1000.0;
  put_point(1, minx - m, miny - m, 0, 0);
  put_point(2, minx - m, maxy + m, 0, 0);
  put_point(3, maxx + m, maxy + m, 0, 0);
  put_point(4, maxx + m, miny - m, 0, 0);
  for (int i = 0; i < n; ++i) {
    put_point(i + 5, points[i].x, points[i].y, points[i].z, points[i].code);
  }
  // Shared by all put_triangle calls, so link i lands in slots 2i and 2i + 1, which tri_records
  // has made room for.
  int slot = 0;
  auto put_triangle = [&](int v1, int v2, int v3, int code) {
    OldTriRecord& r = f.records[slot / 16];
    int t = slot % 16;
    r.vx[t] = {static_cast<std::int16_t>(v1), static_cast<std::int16_t>(v2),
               static_cast<std::int16_t>(v3)};
    r.link[t] = {static_cast<std::uint8_t>(code), 0, 0};
    r.free_triangles = static_cast<std::uint16_t>(r.free_triangles & ~(1u << t));
    ++slot;
  };
  for (const OldLink& l : links) {
    // The linked pair comes first, matching the code in link[0]. A link from 2 to 5 becomes (6, 9,
    // 1) and (9, 6, 3).
    put_triangle(l.a + 4, l.b + 4, 1, l.code);
    put_triangle(l.b + 4, l.a + 4, 3, l.code);
  }
  return f;
}

}  // namespace support
