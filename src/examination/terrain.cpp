// The terrain reader: a triangle file of either layout loaded as stored (triangle_file.h), then
// turned into the model of terrain.h. The two layouts differ in more than their records: the
// current one numbers its frame points 0 and below and stores each triangle's neighbours, the old
// one numbers its frame 1 to 4 and stores no neighbours, so they are found by the shared edges.

#include "examination/terrain.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "common/codec.h"
#include "common/fixed_text.h"
#include "examination/file_image.h"
#include "examination/master_header.h"
#include "examination/triangle_file.h"
#include "triangulation/layout.h"
#include "triangulation/old_layout.h"

namespace examination {

namespace tri = triangulation;
namespace old = triangulation::old;
using common::get_f64;
using common::get_i16;
using common::get_i32;
using common::get_text;
using common::get_u16;

namespace {

// The bytes up to the end of the title, the last header field load_old takes from record 1. A file
// shorter than this has no complete old header.
constexpr int kOldHeaderBytes = old::kTitle + tri::kTitleLength;
// Each model has four frame points, numbered downwards from 0, so 16 models take 0 to -63.
constexpr int kLowestFramePoint = 1 - 4 * tri::kModels;  // -63

// Turns an error number from opening or reading into a terrain result and its text. Only ENOENT
// counts as a missing file, so a caller can tell a survey without a terrain model from one whose
// file failed to read.
int open_error(int r, const std::string& path, std::string& why) {
  if (r == ENOENT) {
    why = path + ": no such file";
    return kTerrainMissing;
  }
  why = path + (r == EISDIR ? ": not a plain file" : ": " + std::string(std::strerror(r)));
  return kTerrainReadFailed;
}

// Expects a file whose tag load_triangle_file has already matched. The header values go into f
// before they are checked, so after a damaged result f may hold counts that must not be used as
// sizes. Without items it stops after the checks, and points and triangles stay empty.
int load_current(environment::Env& env, const std::string& path, TriangleFile& f, std::string& why,
                 bool items) {
  RecordReader in(env);
  if (int r = in.open(path); r != 0) return open_error(r, path, why);
  f.records_held = in.records(tri::kRecordLength);
  f.record_length = tri::kRecordLength;
  f.bytes = in.bytes();
  f.modified = in.modified();
  // The size asked for is two whole records and then 512 bytes from kTriangleCounts on, so the
  // reads of records 1 and 2 below lie wholly inside the file.
  if (in.bytes() <
      2 * static_cast<std::uint64_t>(tri::kRecordLength) + tri::hdr::kTriangleCounts + 2 * 256) {
    why = fmt::format("{}: the header records are cut short ({} bytes)", path, in.bytes());
    return kTerrainDamaged;
  }
  std::uint8_t h[tri::kRecordLength], rec[tri::kRecordLength];
  if (int r = in.read(1, tri::kRecordLength, h); r != 0) return open_error(r, path, why);
  if (int r = in.read(2, tri::kRecordLength, rec); r != 0) return open_error(r, path, why);
  f.version = get_f64(h, tri::hdr::kVersion);
  f.records_declared = get_i32(h, tri::hdr::kRecords);
  f.TFNPT = get_i32(h, tri::hdr::kPoints);
  f.TFMXPT = get_i32(h, tri::hdr::kMaxPoint);
  f.TFBUSY = get_i32(h, tri::hdr::kBusy);
  for (int k = 0; k < 6; ++k) f.TFEXT[k] = get_f64(h, tri::hdr::kExtents + 8 * k);
  const double orgx = get_f64(h, tri::hdr::kOriginX);
  const double orgy = get_f64(h, tri::hdr::kOriginY);
  f.title = get_text(h, tri::hdr::kTitles + (tri::hdr::kTitleCopies - 1) * tri::kTitleLength,
                     tri::kTitleLength);
  for (int c = 0; c < 256; ++c) f.TFLCNT[c] = get_i16(rec, tri::hdr::kLinkCounts + 2 * c);
  // The counts index the records and the items: none may lie beyond what a file can hold.
  if (f.records_declared < 3 || f.records_declared > tri::kLastRecord) {
    why = fmt::format("{}: record count {} (a triangle file has 3 to {})", path, f.records_declared,
                      tri::kLastRecord);
    return kTerrainDamaged;
  }
  // kNone passes as a point count besides 0 and up. TFMXPT has no such exception: read_terrain
  // sizes its point and triangle tables from it, so a negative or huge value must stop here.
  if ((f.TFNPT < 0 && f.TFNPT != tri::kNone) || f.TFNPT > tri::kMaxPoint || f.TFMXPT < 0 ||
      f.TFMXPT > tri::kMaxPoint) {
    why = fmt::format("{}: point count {}, highest point {} (0 to {})", path, f.TFNPT, f.TFMXPT,
                      tri::kMaxPoint);
    return kTerrainDamaged;
  }
  if (!items) return 0;
  // The smaller of the two counts ends the walk: records beyond the header's count are not the
  // model's, and records beyond the file's end cannot be read. With only the header records
  // present, the block count below comes out as 0 and the loop does not run.
  const int last = std::min(f.records_declared, f.records_held);
  // The slots the records hold bound the items: room for them once, not growth after growth.
  const std::size_t blocks =
      static_cast<std::size_t>(std::max(last - tri::kFirstFrameRecord + 1, 0));
  f.points.reserve(blocks * tri::kPointsPerBlock);
  f.triangles.reserve(blocks * tri::kTrianglesPerBlock);
  // The records in runs, each run with one read.
  constexpr int kRun = 64;
  std::vector<std::uint8_t> run(static_cast<std::size_t>(kRun) * tri::kRecordLength);
  tri::Block b;
  for (int r = tri::kFirstFrameRecord; r <= last; ++r) {
    const int in_run = (r - tri::kFirstFrameRecord) % kRun;
    if (in_run == 0) {
      // The last run is cut to what is left: 100 records are read as 64 and then 36. The buffer is
      // refilled only when in_run comes back to 0, so r must go up by one without skipping.
      if (int e = in.read_run(r, std::min(kRun, last - r + 1), tri::kRecordLength, run.data());
          e != 0) {
        return open_error(e, path, why);
      }
    }
    // The header's origin goes into the decoding, so the coordinates stored in f.points need no
    // further shift.
    tri::decode_block(run.data() + static_cast<std::size_t>(in_run) * tri::kRecordLength, orgx,
                      orgy, b);
    for (int p = 1; p <= tri::kPointsPerBlock; ++p) {
      // Numbers follow from the position alone. Slot 1 of record kFirstDataRecord is point 1, and
      // the last slot of the record before it is point 0, which is how the frame records get
      // numbers of 0 and below.
      const int n = tri::kPointsPerBlock * (r - tri::kFirstDataRecord) + p;
      // A set bit marks a free slot. What such a slot still holds is not a point, so it is passed
      // over.
      if ((b.BLKFP >> tri::point_bit(n)) & 1u) continue;
      const tri::PointSlot& s = b.pt[p - 1];
      // The file counts models from 0 and StoredPoint from 1. The value is not checked here;
      // read_terrain refuses one outside 1 to 16.
      f.points.push_back({n, s.PTX, s.PTY, s.PTZ, s.PTMODL + 1, s.PTCODE, r, p});
    }
    for (int p = 1; p <= tri::kTrianglesPerBlock; ++p) {
      const int t = tri::kTrianglesPerBlock * (r - tri::kFirstDataRecord) + p;
      const unsigned bit = static_cast<unsigned>(tri::triangle_bit(t));
      if ((b.BLKFT >> bit) & 1u) continue;
      const tri::TriangleSlot& s = b.tr[p - 1];
      StoredTriangle st;
      st.number = t;
      for (int k = 0; k < 3; ++k) {
        st.v[k] = s.TRVX[k];
        st.n[k] = s.TRNB[k];
        st.link[k] = s.TRELNK[k];
      }
      // The exterior mask uses the same bit position as the free mask, so one bit number serves
      // both.
      st.exterior = (b.BLKEX >> bit) & 1u;
      st.code = s.TRCODE;
      st.record = r;
      st.slot = p;
      f.triangles.push_back(st);
    }
  }
  return 0;
}

// Takes whatever lacks the current tag, so the length of the header and the ranges of its two
// counts are what tells an old triangle file from a foreign one. Records are read one at a time
// into the same buffer that held the header, which is why all header values are taken out first.
int load_old(environment::Env& env, const std::string& path, TriangleFile& f, std::string& why,
             bool items) {
  f.old_layout = true;
  RecordReader in(env);
  if (int r = in.open(path); r != 0) return open_error(r, path, why);
  f.records_held = in.records(old::kRecordLength);
  f.record_length = old::kRecordLength;
  f.bytes = in.bytes();
  f.modified = in.modified();
  std::uint8_t rec[old::kRecordLength];
  if (in.bytes() < static_cast<std::uint64_t>(kOldHeaderBytes)) {
    why = fmt::format("{}: no triangle file: its header is cut short ({} bytes)", path, in.bytes());
    return kTerrainDamaged;
  }
  if (int r = in.read(1, old::kRecordLength, rec); r != 0) return open_error(r, path, why);
  f.version = get_f64(rec, old::kVersion);
  f.records_declared = get_i32(rec, old::kRecords);
  f.N2 = get_i32(rec, old::kPoints);
  f.N3 = get_i32(rec, old::kHighest);
  f.flag = get_i32(rec, old::kFlag);
  f.title = get_text(rec, old::kTitle, tri::kTitleLength);
  if (f.records_declared < 1 || f.records_declared > kOldMaxRecords) {
    why = fmt::format("{}: record count {} of an old triangle file (1 to {})", path,
                      f.records_declared, kOldMaxRecords);
    return kTerrainDamaged;
  }
  // The highest point counts the four frame points too: a file with nothing but its frame has 4,
  // and the upper limit is four above the current layout's.
  if (f.N3 < old::kFrame || f.N3 > tri::kMaxPoint + old::kFrame) {
    why = fmt::format("{}: highest point {} of an old triangle file ({} to {})", path, f.N3,
                      old::kFrame, tri::kMaxPoint + old::kFrame);
    return kTerrainDamaged;
  }
  if (!items) return 0;
  const int last = std::min(f.records_declared, f.records_held);
  for (int r = old::kFirstDataRecord; r <= last; ++r) {
    if (int e = in.read(r, old::kRecordLength, rec); e != 0) return open_error(e, path, why);
    const unsigned free_points = get_u16(rec, old::kFreePoints);
    const unsigned free_triangles = get_u16(rec, old::kFreeTriangles);
    for (int k = 1; k <= old::kPointsPerRecord; ++k) {
      if ((free_points >> (k - 1)) & 1u) continue;
      // With 8 points to a record and data from record 2 on, slot 2 of record 3 is point 8 * (3 -
      // 2) + 2 = 10.
      const int n = old::kPointsPerRecord * (r - old::kFirstDataRecord) + k;
      f.points.push_back({n, get_f64(rec, old::coord(k, 0)), get_f64(rec, old::coord(k, 1)),
                          get_f64(rec, old::coord(k, 2)), 1, rec[old::code(k)], r, k});
    }
    for (int t = 1; t <= old::kTrianglesPerRecord; ++t) {
      if ((free_triangles >> (t - 1)) & 1u) continue;
      StoredTriangle st;
      st.number = old::kTrianglesPerRecord * (r - old::kFirstDataRecord) + t;
      for (int k = 1; k <= 3; ++k) {
        // Vertices are signed 16-bit numbers. The highest an old file may have, 32500 + 4 = 32504,
        // still fits.
        st.v[k - 1] = get_i16(rec, old::vertex(t, k));
        // kNone stands in for the neighbours this layout does not store; read_terrain works them
        // out from the edges.
        st.n[k - 1] = tri::kNone;
        st.link[k - 1] = rec[old::link(t, k)];
      }
      st.record = r;
      st.slot = t;
      f.triangles.push_back(st);
    }
  }
  return 0;
}

// Point numbers of a model's real points: those the model keeps, and those that are frame.
struct Numbering {
  // The start values suit the current layout: frame points -63 to 0, real points from 1. For the
  // old layout read_terrain sets the frame to 1 to 4 and the first real point to 5. A number that
  // is neither frame nor real is no valid vertex.
  int lowest_real = 1;  // the old layout's first real point is 5
  int highest = 0;
  bool frame(int v) const { return v < lowest_real && v >= lowest_frame; }
  bool real(int v) const { return v >= lowest_real && v <= highest; }
  int lowest_frame = kLowestFramePoint;
};

// Packs a directed edge into one key, a in the upper half and b in the lower, so 3-7 and 7-3
// differ. The casts through 32 bits keep a negative b from spreading its sign over the upper half.
std::uint64_t edge_key(int a, int b) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
         static_cast<std::uint32_t>(b);
}

}  // namespace

std::string triangle_place(const StoredTriangle& t) {
  return fmt::format("triangle {} (record {}, slot {})", t.number, t.record, t.slot);
}
std::string point_place(const StoredPoint& p) {
  return fmt::format("point {} (record {}, slot {})", p.number, p.record, p.slot);
}

int load_triangle_file(environment::Env& env, const std::string& path, TriangleFile& out,
                       std::string& why, bool items) {
  // Clears what an earlier load left, since the loaders append to the vectors and set only the
  // fields of their own layout.
  out = TriangleFile{};
  RecordReader head(env);
  if (int r = head.open(path); r != 0) return open_error(r, path, why);
  std::uint8_t tag[tri::kRecordLength];
  if (int r = head.read(1, tri::kRecordLength, tag); r != 0) return open_error(r, path, why);
  // The tag tells the layouts apart, as the rebuild tells them.
  const bool current = head.bytes() >= 8 && get_text(tag, tri::hdr::kTag, 8) == tri::kTag;
  return current ? load_current(env, path, out, why, items) : load_old(env, path, out, why, items);
}

// The steps build on each other: points first, since they give the index by which triangles are
// translated, then triangles, neighbours, links and title. On a result other than 0, out may be
// partly filled and is not to be used.
int read_terrain(environment::Env& env, const std::string& base, TerrainModel& out,
                 std::string& why) {
  out = TerrainModel{};
  why.clear();
  const std::string path = base + ".TRI";
  TriangleFile f;
  if (int r = load_triangle_file(env, path, f, why); r != 0) return r;
  // What lay beyond the cut is not there: a record read as zeros would be all points at the
  // origin.
  if (f.cut_short()) {
    const std::uint64_t length = static_cast<std::uint64_t>(f.record_length);
    why = fmt::format(
        "{}: cut short: the header counts {} records, the file holds {} whole "
        "records ({} of {} bytes)",
        path, f.records_declared, f.bytes / length, f.bytes,
        static_cast<std::uint64_t>(f.records_declared) * length);
    return kTerrainDamaged;
  }
  out.old_layout = f.old_layout;
  out.version = f.version;

  Numbering num;
  if (f.old_layout) {
    num.lowest_real = old::kFrame + 1;
    num.lowest_frame = 1;
    num.highest = f.N3;
  } else {
    num.highest = f.TFMXPT;
  }
  // Point number -> index into the model's points (or -1); the frame and the numbers above
  // the highest are not the model's.
  std::vector<int> index(static_cast<std::size_t>(num.highest) + 1, -1);
  for (const StoredPoint& p : f.points) {
    // Points above the header's highest are dropped here without an error. A triangle that uses
    // one is refused further down, because its vertex then has no index.
    if (!num.real(p.number)) continue;
    if (p.model < 1 || p.model > tri::kModels) {
      why = fmt::format("{}: {} belongs to model {}", path, point_place(p), p.model);
      return kTerrainDamaged;
    }
    index[static_cast<std::size_t>(p.number)] = static_cast<int>(out.points.size());
    // Taking off the frame brings old numbers in line with the current ones: old point 5 becomes
    // 1.
    const int number = f.old_layout ? p.number - old::kFrame : p.number;
    out.points.push_back({p.x, p.y, p.z, p.code, number, p.model});
  }

  // The old frame's points, for the triangles that reach them.
  std::vector<int> frame_index(static_cast<std::size_t>(old::kFrame) + 1, -1);
  if (f.old_layout) {
    for (const StoredPoint& p : f.points) {
      if (p.number < 1 || p.number > old::kFrame) continue;
      // Indices run on from the real points, so this loop must come after out.points is complete.
      // With 100 real points, the third frame point stored gets index 102.
      frame_index[static_cast<std::size_t>(p.number)] =
          static_cast<int>(out.points.size() + out.frame_points.size());
      out.frame_points.push_back({p.x, p.y, p.z, p.code, p.number - old::kFrame, 1});
    }
  }
  // Triangles: those of real points are the model's, those touching the frame are counted.
  auto vertex_index = [&](int v, int& i) {
    // The return value, not i, tells a frame vertex from a bad one, since both leave -1 in i: true
    // for the frame, false for a number out of range or a free slot.
    if (num.frame(v)) {
      i = kTerrainNone;
      return true;
    }
    i = num.real(v) ? index[static_cast<std::size_t>(v)] : -1;
    return i >= 0;
  };
  std::vector<std::size_t> kept;  // positions in f.triangles of the model's triangles
  for (std::size_t s = 0; s < f.triangles.size(); ++s) {
    const StoredTriangle& t = f.triangles[s];
    TerrainTriangle m;
    bool frame = false;
    for (int k = 0; k < 3; ++k) {
      if (!vertex_index(t.v[k], m.v[k])) {
        why = fmt::format("{}: {} has vertex {}, which is no point in use", path, triangle_place(t),
                          t.v[k]);
        return kTerrainDamaged;
      }
      frame = frame || m.v[k] == kTerrainNone;
    }
    if (frame) {
      ++out.frame_triangles;
      if (f.old_layout) {
        TerrainTriangle o;
        bool whole = true;
        for (int k = 0; k < 3; ++k) {
          int i = -1;
          (void)vertex_index(t.v[k], i);
          // A frame vertex came back as kTerrainNone and gets its index into frame_points here. If
          // that frame point's slot is free the index stays -1, and the triangle is counted but
          // not added to outer_triangles.
          if (i == kTerrainNone) i = frame_index[static_cast<std::size_t>(t.v[k])];
          o.v[k] = i;
          whole = whole && i >= 0;
        }
        o.exterior = true;
        o.number = t.number;
        if (whole) out.outer_triangles.push_back(o);
      }
      continue;
    }
    m.exterior = t.exterior;
    m.code = t.code;
    m.number = t.number;
    out.triangles.push_back(m);
    // kept and out.triangles grow together, so kept[i] is the stored source of out.triangles[i].
    // The neighbour step relies on that.
    kept.push_back(s);
  }

  if (!f.old_layout) {
    // Stored neighbours, as numbers from the lowest frame triangle to twice the highest point.
    const int lowest = tri::kMinTriangle;
    // Two triangle numbers go with each point: with a highest point of 100, numbers up to 200 are
    // accepted. TFMXPT was limited on loading, which also limits this table.
    const int highest = 2 * f.TFMXPT;
    std::vector<int> tindex(static_cast<std::size_t>(highest - lowest) + 1, -1);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const int t = f.triangles[kept[i]].number;
      if (t < lowest || t > highest) {
        why = fmt::format("{}: {} lies beyond the triangles of point {}", path,
                          triangle_place(f.triangles[kept[i]]), f.TFMXPT);
        return kTerrainDamaged;
      }
      tindex[static_cast<std::size_t>(t - lowest)] = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const StoredTriangle& t = f.triangles[kept[i]];
      for (int k = 0; k < 3; ++k) {
        const int u = t.n[k];
        if (u < lowest) continue;  // none
        if (u > highest) {
          why = fmt::format("{}: {} has neighbour {}, beyond the triangles of point {}", path,
                            triangle_place(t), u, f.TFMXPT);
          return kTerrainDamaged;
        }
        // A neighbour that was left out as a frame triangle, or whose slot is free, has -1 in the
        // table, which is kTerrainNone. The model thus ends at that edge.
        out.triangles[i].n[k] = tindex[static_cast<std::size_t>(u - lowest)];
      }
    }
  } else {
    // The neighbour across edge a-b is the triangle that holds the edge b-a.
    std::unordered_map<std::uint64_t, int> by_edge;
    by_edge.reserve(kept.size() * 3);
    // Works because all triangles turn the same way: 1-2-3 holds the edge 2-3 and its neighbour
    // 3-2-4 holds 3-2. Should two triangles hold the same directed edge, emplace keeps the first.
    for (std::size_t i = 0; i < out.triangles.size(); ++i) {
      const auto& v = out.triangles[i].v;
      for (int k = 0; k < 3; ++k)
        by_edge.emplace(edge_key(v[k], v[(k + 1) % 3]), static_cast<int>(i));
    }
    for (TerrainTriangle& t : out.triangles) {
      for (int k = 0; k < 3; ++k) {
        auto it = by_edge.find(edge_key(t.v[(k + 1) % 3], t.v[k]));
        if (it != by_edge.end()) t.n[k] = it->second;
      }
    }
  }

  // Links: every coded edge between two real points, each edge once (it is held on both sides).
  std::unordered_map<std::uint64_t, bool> seen;
  // Goes through all stored triangles, not just the kept ones, because a frame triangle can have
  // an edge between two real points that carries a link.
  for (const StoredTriangle& t : f.triangles) {
    for (int k = 0; k < 3; ++k) {
      if (t.link[k] == 0) continue;
      int a = -1, b = -1;
      if (!vertex_index(t.v[k], a) || !vertex_index(t.v[(k + 1) % 3], b) || a < 0 || b < 0) {
        continue;  // an edge of the frame carries no break line
      }
      // The smaller index comes first, so 7-3 and 3-7 give one key. If the two sides hold
      // different codes, the code of the triangle met first is kept.
      if (!seen.emplace(edge_key(std::min(a, b), std::max(a, b)), true).second) continue;
      out.links.push_back({std::min(a, b), std::max(a, b), t.link[k]});
    }
  }

  // The title: the master file's text, else the triangle file's own title when it is not the
  // triangulation system's name.
  RecordReader master(env);
  // The master file serves only for the title: if it is missing, unreadable, untagged or of an
  // unknown version, the terrain is still returned with 0.
  if (master.open(base + ".SRV") == 0) {
    std::uint8_t rec[surveydb::kBlockSize];
    MasterHeader h;
    if (master.read(1, surveydb::kBlockSize, rec) == 0 &&
        read_master_header(rec, std::min<std::uint64_t>(master.bytes(), sizeof rec), h) &&
        h.tagged() && h.layout != MasterLayout::kUnknown) {
      out.title = common::trim_right(h.h.HDRTXT);
    }
  }
  if (out.title.empty() && f.title != tri::kTitle) out.title = common::trim_right(f.title);
  return 0;
}

}  // namespace examination
