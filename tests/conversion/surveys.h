#pragma once
// Surveys of the versions the conversion meets, built from field values with tests/support.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/survey_builder.h"
#include "support/text_builder.h"
#include "support/triangle_builder.h"

namespace cnvtest {

// A master file of a version from 1.60 on, holding the two standard type-4 codes the 1.60
// rewrite gives every survey (byte 0 of each detail: the height factor x 100).
inline support::MasterFile master(double version, int factor1 = 20, int factor2 = 20) {
  support::MasterFile f;
  f.header.VERSN = version;
  f.header.NCODES = {0, 0, 0, 2};
  f.code(4, 1, "DFLT", "DEFAULT STYLE",
         {static_cast<std::uint8_t>(factor1), 15, ' ', ' ', 1, 15, 0, 2, ' ', ' ', 0, 1});
  f.code(4, 2, "STNS", "STATIONS",
         {static_cast<std::uint8_t>(factor2), 15, ' ', ' ', 1, 4, 0, 3, ' ', ' ', 0, 2});
  return f;
}

struct TriPoint {
  double x = 0, y = 0, z = 0;
  int attr = 64;
};

// A current-layout triangle file holding the points as points 1, 2, ... (no triangles: the
// conversion reads only points and the header).
inline support::TriFile current_tri(const std::vector<TriPoint>& pts, double version = 2.1) {
  support::TriFile f;
  f.header.version = version;
  const int n = static_cast<int>(pts.size());
  f.header.npt = n;
  f.header.mxpt = n;
  for (int i = 0; i < n; ++i) {
    const TriPoint& p = pts[static_cast<std::size_t>(i)];
    if (i == 0) f.header.ext = {p.x, p.y, p.z, p.x, p.y, p.z};
    f.header.ext[0] = std::min(f.header.ext[0], p.x);
    f.header.ext[1] = std::min(f.header.ext[1], p.y);
    f.header.ext[2] = std::min(f.header.ext[2], p.z);
    f.header.ext[3] = std::max(f.header.ext[3], p.x);
    f.header.ext[4] = std::max(f.header.ext[4], p.y);
    f.header.ext[5] = std::max(f.header.ext[5], p.z);
    support::TriBlock& b = f.blocks[8 + i / 16];
    const int k = i % 16;
    b.x[k] = p.x;
    b.y[k] = p.y;
    b.z[k] = p.z;
    b.attr[k] = p.attr;
    b.free_points &= ~(1u << k);
  }
  for (int r = 4; r <= 8; ++r) f.blocks.try_emplace(r);  // frame blocks and one data block
  return f;
}

// An old 512-byte triangle file of three points and one break line.
inline support::OldTriFile old_tri() {
  return support::make_old_tri({{100, 100, 10, 1}, {200, 100, 20, 2}, {150, 200, 30, 3}},
                               {{1, 2, 5}});
}

// A survey of version 1.07 with nobs observations (the first a measured one) and an old
// triangle file, at base: the early update, the rebuild and the staged update all run, and the
// text file is created.
inline void write_survey107(const std::string& base, int nobs) {
  support::Header107 h;
  h.NOBS = nobs;
  support::OldMasterFile f;
  f.header = support::header_record_107(h);
  f.nobs = nobs;
  f.first_observation_block = support::kFirstObservationBlock107;
  support::ObsRaw o;
  o.INDSOB = 'R';
  f.observation(1, o);
  support::write_old_master(base + ".SRV", f);
  support::write_old_tri_file(base + ".TRI", old_tri());
}

// A survey of version 1.25 (a layout-1.20 master) with an old triangle file, at base.
inline void write_survey125(const std::string& base) {
  support::Header120 h;
  h.VERSN = 1.25;
  support::OldMasterFile f;
  f.header = support::header_record_120(h);
  support::write_old_master(base + ".SRV", f);
  support::write_old_tri_file(base + ".TRI", old_tri());
}

// A box-style record as texts before 3.20 hold it (the old encoding: bytes 17 and 18 blank):
// height 1.0 and character width 0.67 for a style of height factor 0.2, fit modes 1, and the
// leader flag where the 3.20 encoding takes it from.
inline std::array<std::uint8_t, 32> old_box_style(bool leaders = false) {
  std::array<std::uint8_t, 32> s;
  s.fill(' ');
  const std::uint8_t head[14] = {10, 67, 50, 0, 0, 0, 1, 1, 0, 0, 'N', 0, ' ', 0};
  std::copy(head, head + 14, s.begin());
  if (leaders) s[11] = 1;
  return s;
}

// A text of one line.
inline support::TextRecord text(double x, double y, std::vector<std::string> lines, int att2 = 18,
                                int style = 1) {
  support::TextRecord t;
  t.TXX = x;
  t.TXY = y;
  t.TXATT1 = style;
  t.TXATT2 = att2;
  t.lines = std::move(lines);
  return t;
}

}  // namespace cnvtest
