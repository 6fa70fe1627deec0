// The terrain reader: models the triangle store made, read back from the current layout; old
// files read as the rebuild reads them; and files whose counts or references cannot be true
// refused as damaged, with the reason, whatever their bytes.

#include "examination/terrain.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "common/codec.h"
#include "examination/fixture.h"
#include "support/survey_builder.h"

namespace {

using examination::kTerrainNone;

// Reads triangle files back as terrain models and holds them against the points and links they
// were made from. Models come from two sources: surveys triangulated by the store in the current
// layout, and old files written directly. The sign of this cross product gives a triangle's
// direction, negative being clockwise. Later tests damage good files, first at chosen offsets with
// a known reason, then at random, where the reader must give either a model whose indices stay in
// range or a refusal with a reason.
double cross(const examination::TerrainModel& m, const examination::TerrainTriangle& t) {
  const auto& a = m.points[static_cast<std::size_t>(t.v[0])];
  const auto& b = m.points[static_cast<std::size_t>(t.v[1])];
  const auto& c = m.points[static_cast<std::size_t>(t.v[2])];
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

TEST(Terrain, ReadsAModelTheStoreBuiltWithItsLinksAndNeighbours) {
  support::TempDir dir;
  const std::string base = dir.file("WESTLEA");
  std::vector<support::OldPoint> pts;
  std::vector<support::OldLink> links;
  // The default sizes give 4 strings of 12 points and 48 spot heights, 96 points, with 11 links
  // along each string, 44 in all.
  examfix::small_survey(pts, links);
  ASSERT_EQ(examfix::rebuild(base, pts, links), 0);
  support::MasterFile master;
  // The title goes into the master file, to show that the reader takes it from there when there is
  // one.
  master.header.HDRTXT = "WESTLEA FARM";
  support::write_master(base + ".SRV", master);

  examination::TerrainModel m;
  std::string why;
  ASSERT_EQ(examination::read_terrain(environment::default_env(), base, m, why), 0) << why;
  EXPECT_FALSE(m.old_layout);
  EXPECT_NEAR(m.version, 2.1, 1e-9);
  EXPECT_EQ(m.title, "WESTLEA FARM");
  ASSERT_EQ(m.points.size(), pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // Numbers count from 1 while triangles and links refer to points by index from 0, so the two
    // differ by one throughout.
    EXPECT_EQ(m.points[i].number, static_cast<int>(i) + 1);
    // Positions have been through the rebuild and need not return exactly, so a small difference
    // is allowed.
    EXPECT_NEAR(m.points[i].x, pts[i].x, 0.0006);
    EXPECT_NEAR(m.points[i].y, pts[i].y, 0.0006);
    EXPECT_EQ(m.points[i].code, pts[i].code);
  }
  // Every point is the vertex of triangles; a model has two triangles per point and two more,
  // and each of the fifteen empty frames two (the triangles touching a frame are left out).
  EXPECT_GT(m.frame_triangles, 0);
  // For 96 points this is 192 + 32 = 224: 2 * 96 + 2 for the model and 15 * 2 for the empty
  // frames.
  EXPECT_EQ(m.triangles.size() + static_cast<std::size_t>(m.frame_triangles),
            2 * pts.size() + 2 * 16);
  std::set<int> vertices;
  for (std::size_t i = 0; i < m.triangles.size(); ++i) {
    const auto& t = m.triangles[i];
    EXPECT_LT(cross(m, t), 0) << "triangle " << t.number << " is not clockwise";
    for (int k = 0; k < 3; ++k) {
      vertices.insert(t.v[k]);
      // Edges that border a left-out frame triangle have no neighbour to compare.
      if (t.n[k] == kTerrainNone) continue;
      // The neighbour across edge k holds the same edge the other way round.
      const auto& u = m.triangles[static_cast<std::size_t>(t.n[k])];
      int back = 0;
      for (int j = 0; j < 3; ++j) {
        if (u.n[j] == static_cast<int>(i)) {
          ++back;
          // Edge k runs from v[k] to v[k + 1], wrapping after the third. Two clockwise triangles
          // pass along a shared edge in opposite directions, so the neighbour's start is this
          // one's end.
          EXPECT_EQ(u.v[j], t.v[(k + 1) % 3]);
          EXPECT_EQ(u.v[(j + 1) % 3], t.v[k]);
        }
      }
      // Zero would mean a one-sided neighbour, and two would mean a pair joined along more than
      // one edge.
      EXPECT_EQ(back, 1);
    }
  }
  EXPECT_EQ(vertices.size(), pts.size());
  std::set<std::pair<int, int>> got, want;
  for (const auto& l : m.links) got.insert({l.a, l.b});
  for (const auto& l : links) want.insert({l.a - 1, l.b - 1});
  EXPECT_EQ(got, want);
  // The sets above would hide a link returned from both of its triangles, so the plain count is
  // compared too.
  EXPECT_EQ(m.links.size(), links.size());  // each once
}

TEST(Terrain, ReadsAnOldFileWithoutItsFrame) {
  support::TempDir dir;
  const std::string base = dir.file("HILLFARM");
  // Old points 5, 6, 7; two triangle slots hold the link 1-2, each with an old frame point.
  support::OldTriFile old =
      support::make_old_tri({{100, 100, 10, 1}, {200, 100, 20, 2}, {150, 200, 30, 3}}, {{1, 2, 5}});
  // And one triangle of real points (old numbering), clockwise, holding the link too.
  old.records[0].vx[15] = {5, 7, 6};
  old.records[0].link[15] = {0, 0, 5};
  // Bit 15 belongs to slot 15, and a set bit means free; it must be cleared or the triangle would
  // not count as in use.
  old.records[0].free_triangles &= static_cast<std::uint16_t>(~(1u << 15));
  old.title = "HILL FARM MODEL";
  ASSERT_TRUE(support::write_old_tri_file(base + ".TRI", old));

  examination::TerrainModel m;
  std::string why;
  ASSERT_EQ(examination::read_terrain(environment::default_env(), base, m, why), 0) << why;
  EXPECT_TRUE(m.old_layout);
  EXPECT_EQ(m.title, "HILL FARM MODEL");  // no master file: the triangle file's own
  // The four frame points that come first in an old file are dropped, so old points 5, 6 and 7
  // become numbers 1, 2 and 3.
  ASSERT_EQ(m.points.size(), 3u);
  EXPECT_EQ(m.points[0].number, 1);
  EXPECT_EQ(m.points[2].number, 3);
  EXPECT_DOUBLE_EQ(m.points[1].x, 200.0);
  EXPECT_EQ(m.points[2].code, 3);
  EXPECT_EQ(m.frame_triangles, 2);
  ASSERT_EQ(m.triangles.size(), 1u);
  // Old vertices 5, 7, 6 less 5 give indices 0, 2, 1, in the same clockwise order.
  EXPECT_EQ(m.triangles[0].v, (std::array<int, 3>{0, 2, 1}));
  EXPECT_EQ(m.triangles[0].n, (std::array<int, 3>{kTerrainNone, kTerrainNone, kTerrainNone}));
  // Three triangle slots hold this link, two of them with a frame point, and it must still be
  // returned once.
  ASSERT_EQ(m.links.size(), 1u);
  EXPECT_EQ(m.links[0].a, 0);
  EXPECT_EQ(m.links[0].b, 1);
  EXPECT_EQ(m.links[0].code, 5);
}

TEST(Terrain, AMissingFileIsMissing) {
  support::TempDir dir;
  examination::TerrainModel m;
  std::string why;
  EXPECT_EQ(examination::read_terrain(environment::default_env(), dir.file("NONE"), m, why),
            examination::kTerrainMissing);
  // The reason has to name the file that was looked for, so a user can tell which one is absent.
  EXPECT_NE(why.find("NONE.TRI"), std::string::npos) << why;
}

// A value at a byte offset of a record of the file, as stored.
void put_i32_at(std::string& bytes, std::size_t at, std::int32_t v) {
  // The offset counts from 0 and is not checked here, so the four bytes from it must lie inside
  // the string.
  common::put_i32(reinterpret_cast<std::uint8_t*>(bytes.data()), at, v);
}
void put_i16_at(std::string& bytes, std::size_t at, std::int16_t v) {
  common::put_i16(reinterpret_cast<std::uint8_t*>(bytes.data()), at, v);
}

TEST(Terrain, CountsAndReferencesThatCannotBeTrueAreDamage) {
  support::TempDir dir;
  const std::string base = dir.file("Q");
  support::TriFile quad = examfix::quad_file();
  ASSERT_TRUE(support::write_tri_file(base + ".TRI", quad));
  // Read before the old file is written, because both use the same path and the second replaces
  // the first.
  const std::string good = support::read_all(base + ".TRI");
  support::OldTriFile old = support::make_old_tri({{1, 1, 1, 0}, {5, 1, 1, 0}}, {});
  ASSERT_TRUE(support::write_old_tri_file(base + ".TRI", old));
  const std::string good_old = support::read_all(base + ".TRI");
  // Record 8 is at 7 * 1024; triangle 1's vertices at 224, neighbours at 416.
  const std::size_t r8 = 7 * 1024;
  struct Case {
    const char* what;
    // Points at one of the two good files above, which must outlive the list.
    const std::string* from;
    std::function<void(std::string&)> plant;
    const char* reason;  // a part of why
  };
  // In the header, offset 16 is the record count, 20 the point count and 24 the highest point, in
  // both layouts. In record 8, 224 + 2 is the second vertex of triangle 1, as vertices take two
  // bytes. The word at 736 marks free points: 0xfffffff8 leaves only points 1 to 3 in use, so
  // vertex 4 of triangle 1 becomes a free slot.
  const std::vector<Case> cases = {
      {"record count beyond any file", &good, [](std::string& b) { put_i32_at(b, 16, 100000); },
       "record count 100000"},
      {"record count beyond this file", &good, [](std::string& b) { put_i32_at(b, 16, 40); },
       "holds 8"},
      {"a negative record count", &good, [](std::string& b) { put_i32_at(b, 16, -5); },
       "record count -5"},
      {"highest point beyond any file", &good, [](std::string& b) { put_i32_at(b, 24, 40000); },
       "highest point 40000"},
      {"a point count below the no-frames mark", &good,
       [](std::string& b) { put_i32_at(b, 20, -7); }, "point count -7"},
      {"a vertex beyond the highest point", &good,
       [=](std::string& b) { put_i16_at(b, r8 + 224 + 2, 9); }, "vertex 9"},
      {"a vertex that is a free slot", &good,
       [=](std::string& b) { put_i32_at(b, r8 + 736, 0xfffffff8); }, "vertex 4"},
      {"a neighbour beyond the triangles", &good,
       [=](std::string& b) { put_i16_at(b, r8 + 416 + 2, 30000); }, "neighbour 30000"},
      {"header cut short", &good, [](std::string& b) { b.resize(300); }, "cut short"},
      {"old record count beyond any file", &good_old,
       [](std::string& b) { put_i32_at(b, 16, 1 << 30); }, "record count"},
      {"old highest point below the frame", &good_old, [](std::string& b) { put_i32_at(b, 24, 2); },
       "highest point 2"},
      {"old record count beyond this file", &good_old, [](std::string& b) { put_i32_at(b, 16, 9); },
       "holds 2"},
      {"old header cut short", &good_old, [](std::string& b) { b.resize(100); }, "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, so each plant starts from the good bytes and is the only damage in the file.
    std::string bytes = *c.from;
    c.plant(bytes);
    support::write_all(base + ".TRI", bytes);
    examination::TerrainModel m;
    std::string why;
    EXPECT_EQ(examination::read_terrain(environment::default_env(), base, m, why),
              examination::kTerrainDamaged);
    // Being refused isn't enough: the reason must name the planted value, or the file could have
    // been refused for something else.
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// Whatever the bytes, the reader answers: a model or a result, never a crash or a hang.
TEST(Terrain, AnyBytesGiveAModelOrAResult) {
  support::TempDir dir;
  const std::string base = dir.file("R");
  std::vector<support::OldPoint> pts;
  std::vector<support::OldLink> links;
  examfix::small_survey(pts, links, 7, 2, 8);
  ASSERT_EQ(examfix::rebuild(base, pts, links), 0);
  // The rebuilt bytes are kept before the same points are written again in the old layout over the
  // same path.
  const std::string current = support::read_all(base + ".TRI");
  ASSERT_TRUE(support::write_old_tri_file(base + ".TRI", support::make_old_tri(pts, links)));
  const std::string old = support::read_all(base + ".TRI");
  std::mt19937 rng(11);
  int read = 0, refused = 0;
  for (const std::string* from : {&current, &old}) {
    for (int round = 0; round < 150; ++round) {
      std::string bytes = *from;
      std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
      // From 1 to 8 bytes are replaced, few enough that some files remain readable.
      const int flips = 1 + round % 8;
      for (int i = 0; i < flips; ++i) bytes[at(rng)] = static_cast<char>(rng());
      // One round in ten also cuts the file at a random length, which may be 0.
      if (round % 10 == 9) bytes.resize(at(rng));
      support::write_all(base + ".TRI", bytes);
      examination::TerrainModel m;
      std::string why;
      const int r = examination::read_terrain(environment::default_env(), base, m, why);
      if (r == 0) {
        ++read;
        for (const auto& t : m.triangles) {
          for (int k = 0; k < 3; ++k) {
            ASSERT_GE(t.v[k], 0);
            ASSERT_LT(t.v[k], static_cast<int>(m.points.size()));
            // Only the upper end is held for neighbours, since an edge without one carries
            // kTerrainNone.
            ASSERT_LT(t.n[k], static_cast<int>(m.triangles.size()));
          }
        }
        for (const auto& l : m.links) ASSERT_LT(l.b, static_cast<int>(m.points.size()));
      } else {
        ++refused;
        // The file is always there, so being told it is missing would be wrong.
        EXPECT_TRUE(r == examination::kTerrainDamaged || r == examination::kTerrainReadFailed) << r;
        EXPECT_FALSE(why.empty());
      }
    }
  }
  // Both outcomes must occur, or one of the two branches above would have passed without testing
  // anything.
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
