#pragma once
// The grid survey the picture and export tests draw and export: a version 1.07 survey whose
// old-layout triangle file holds a grid of 4 x 3 points, 12 m apart (a little off the grid, so
// that no four points lie on one circle), cut into 12 triangles, with the break lines asked
// for; its header's texts name it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "support/survey_builder.h"
#include "support/triangle_builder.h"

namespace e2e {

// A break-line edge between two grid points, by row (0 to 2) and column (0 to 3).
struct GridLink {
  int row1, col1, row2, col2, code;
};

inline void write_grid_survey(const std::string& base, const std::vector<GridLink>& grid_links) {
  support::Header107 h;
  h.VERSN = 1.07;
  h.text1 = common::pad("HILL FARM", 36);
  h.text2 = common::pad("NORTH FIELD", 40);
  h.text3 = common::pad("NORTH FIELD", 40);
  support::OldMasterFile m;
  m.header = support::header_record_107(h);
  m.first_observation_block = support::kFirstObservationBlock107;
  support::write_old_master(base + ".SRV", m);

  std::vector<support::OldPoint> points;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) {
      points.push_back({5000 + 12.0 * col + 0.3 * row, 7000 + 12.0 * row + 0.2 * col,
                        40.0 + row + col, 1 + (row + col) % 3});
    }
  }
  auto at = [](int row, int col) { return 4 * row + col + 1; };  // new point numbers
  std::vector<support::OldLink> links;
  for (const GridLink& l : grid_links) {
    links.push_back({at(l.row1, l.col1), at(l.row2, l.col2), l.code});
  }
  support::OldTriFile f = support::make_old_tri(points, links);
  int slot = 2 * static_cast<int>(links.size());  // each link takes two slots, from slot 0
  auto triangle = [&](int a, int b, int c) {      // new numbers, clockwise
    if (slot / 16 >= static_cast<int>(f.records.size())) {
      support::OldTriRecord empty;
      empty.free_points = 0x00ff;
      empty.free_triangles = 0xffff;
      f.records.push_back(empty);
    }
    support::OldTriRecord& r = f.records[slot / 16];
    const int t = slot % 16;
    r.vx[t] = {static_cast<std::int16_t>(a + 4), static_cast<std::int16_t>(b + 4),
               static_cast<std::int16_t>(c + 4)};
    r.free_triangles = static_cast<std::uint16_t>(r.free_triangles & ~(1u << t));
    ++slot;
  };
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 3; ++col) {
      triangle(at(row, col), at(row + 1, col), at(row + 1, col + 1));
      triangle(at(row, col), at(row + 1, col + 1), at(row, col + 1));
    }
  }
  ASSERT_TRUE(support::write_old_tri_file(base + ".TRI", f));
}

}  // namespace e2e
