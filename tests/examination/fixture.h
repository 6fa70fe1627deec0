#pragma once
// Surveys for the examination tests: terrain models triangulated by the triangle store (an old
// triangle file rebuilt, as the conversion rebuilds it), and small hand-made models whose every
// field a test can plant a fault in.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "environment/env.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "support/survey_builder.h"
#include "support/temp_dir.h"
#include "support/text_builder.h"
#include "support/triangle_builder.h"
#include "triangulation/store.h"

namespace examfix {

// Strings of points along wiggly lines with break lines between consecutive points, and spot
// heights scattered between them: points numbered 1..n.
inline void small_survey(std::vector<support::OldPoint>& pts, std::vector<support::OldLink>& links,
                         unsigned seed = 5, int strings = 4, int per_string = 12) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int s = 0; s < strings; ++s) {
    const int first = static_cast<int>(pts.size()) + 1;
    for (int i = 0; i < per_string; ++i) {
      const double x = 7.0 * i + u(rng);
      pts.push_back(
          {1000.0 + x, 2000.0 + 25.0 * s + 3.0 * std::sin(x / 9.0 + s), 50.0 + s, 1 + s % 2});
      if (i > 0) links.push_back({first + i - 1, first + i, 1 + s % 2});
    }
  }
  for (int i = 0; i < strings * per_string; ++i) {
    pts.push_back(
        {1000.0 + 80.0 * u(rng), 2005.0 + 25.0 * (strings - 1) * u(rng), 40.0 + 10.0 * u(rng), 0});
  }
}

// The triangle file BASE.TRI's update by the triangle store, as the conversion runs it; the
// store's result (0 when rebuilt).
inline int update_triangles(const std::string& base) {
  environment::Env& env = environment::default_env();
  environment::FileLayer files(env);
  environment::ErrorLog log(files);
  environment::System sys(env, files);
  triangulation::TriangleStore store(files, log, sys);
  support::TempDir work;
  return store.TMVUPD(base, static_cast<int>(base.size()), 15, 98, work.path());
}

// Writes BASE.TRI in the old layout and rebuilds it into the current layout with the triangle
// store, as the conversion does; the store's result (0 when rebuilt).
inline int rebuild(const std::string& base, const std::vector<support::OldPoint>& pts,
                   const std::vector<support::OldLink>& links) {
  if (!support::write_old_tri_file(base + ".TRI", support::make_old_tri(pts, links))) return -99;
  return update_triangles(base);
}

// A model of four points of a convex quadrilateral in two triangles, numbered as the store
// numbers them (point 1 owns triangles 1 and 2): no frame, so every fault planted in it is the
// only one. With `delaunay` the diagonal is the one the empty-circle property asks for; without,
// the other one.
inline support::TriFile quad_file(bool delaunay = true) {
  support::TriFile f;
  const double x[4] = {1000.0, 1030.0, 1032.0, 1004.0};
  const double y[4] = {2000.0, 2001.0, 2012.0, 2010.0};
  f.header.npt = 4;
  f.header.mxpt = 4;
  f.header.orgx = 1000.0;
  f.header.orgy = 2000.0;
  support::TriBlock& b = f.blocks[8];
  for (int i = 0; i < 4; ++i) {
    b.x[i] = x[i];
    b.y[i] = y[i];
    b.z[i] = 10.0 + i;
    b.attr[i] = 64;
    b.free_points &= ~(1u << i);
  }
  // The quadrilateral 1-2-3-4 (clockwise: 1, 4, 3, 2). Its angles at 1 and 3 are acute and
  // sum to 142 degrees, so the diagonal 2-4 is the Delaunay one; with 1-3 the angles opposite
  // the diagonal, at 2 and 4, sum to 218 degrees.
  if (delaunay) {
    b.vx[0] = {1, 4, 2};  // triangle 1: edge 2 (4-2) is the diagonal
    b.vx[1] = {2, 4, 3};  // triangle 2: edge 1 (2-4)
    b.nb[0] = {-199, 2, -199};
    b.nb[1] = {1, -199, -199};
  } else {
    b.vx[0] = {1, 4, 3};  // triangle 1: edge 3 (3-1) is the diagonal
    b.vx[1] = {1, 3, 2};  // triangle 2: edge 1 (1-3)
    b.nb[0] = {-199, -199, 2};
    b.nb[1] = {1, -199, -199};
  }
  b.free_triangles &= ~3u;
  for (int r = 4; r <= 8; ++r) f.blocks.try_emplace(r);
  return f;
}

// A sound survey of version 3.20: two set-ups whose chains run 1-2-3-4 and 5-7-6 (links
// given, the last one 0), the two standard type-4 codes, two texts of two and three lines, and
// the four-point model of quad_file.
inline support::MasterFile sound_master(double version = 3.2) {
  support::MasterFile f;
  f.header.VERSN = version;
  f.header.NCODES = {0, 0, 0, 2};
  f.header.NSUPS = 2;
  f.header.NOBS = 7;
  f.code(4, 1, "DFLT", "DEFAULT STYLE", {20, 15, ' ', ' ', 1, 15, 0, 2, ' ', ' ', 0, 1});
  f.code(4, 2, "STNS", "STATIONS", {20, 15, ' ', ' ', 1, 4, 0, 3, ' ', ' ', 0, 2});
  support::SupRaw s1;
  s1.NSOBS = 4;
  s1.IFSTOB = 1;
  support::SupRaw s2;
  s2.NSOBS = 3;
  s2.IFSTOB = 5;
  f.supplementary(1, s1);
  f.supplementary(2, s2);
  const int setup[8] = {0, 1, 1, 1, 1, 2, 2, 2};
  const int next[8] = {0, 2, 3, 4, 0, 7, 0, 6};
  for (int MO = 1; MO <= 7; ++MO) {
    support::ObsRaw o;
    o.INDSOB = 64;
    o.NSUP = setup[MO];
    o.value1 = 1000 * MO;
    o.NEXTOB = next[MO];
    f.observation(MO, o);
  }
  return f;
}

inline support::TextFile sound_texts() {
  support::TextFile t;
  support::TextRecord a;
  a.TXX = 1010;
  a.TXY = 2005;
  a.lines = {"SITE OFFICE", "GATE"};
  support::TextRecord b;
  b.TXX = 1020;
  b.TXY = 2006;
  b.lines = {"NORTH", "FIELD", "DRAIN"};
  t.texts = {a, b};
  return t;
}

inline void write_sound_survey(const std::string& base) {
  support::write_master(base + ".SRV", sound_master());
  support::write_text_file(base + ".TRX", sound_texts());
  ASSERT_TRUE(support::write_tri_file(base + ".TRI", quad_file()));
}

}  // namespace examfix
