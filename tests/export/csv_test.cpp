// The CSV file's WKT column, read back by the library's own CSV reader: every geometry where it
// was, to the last bit, and in the library's own words wherever its WKT writer keeps the value
// (whole numbers, survey millimetres), so the column reads as it did when the library made it.

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <array>
#include <string>
#include <vector>

#include "export/writers.h"

namespace {

struct Place {
  double x, y, z;
};

struct Row {
  std::string kind, wkt;
  std::vector<Place> places;  // the geometry the reader made of the WKT
};

// The CSV form of c, through the library's CSV reader.
std::vector<Row> csv_rows(const exporting::SurveyContent& c) {
  GDALAllRegister();
  std::string bytes, why;
  EXPECT_EQ(exporting::render_ogr(c, exporting::Format::kCsv, 0, "/vsimem/csv-test-out/T.csv",
                                  bytes, why),
            exporting::kExported)
      << why;
  const char* in = "/vsimem/csv-test-in.csv";
  VSILFILE* f =
      VSIFileFromMemBuffer(in, reinterpret_cast<GByte*>(bytes.data()), bytes.size(), FALSE);
  if (f != nullptr) VSIFCloseL(f);
  std::vector<Row> rows;
  GDALDatasetUniquePtr ds(GDALDataset::Open(in, GDAL_OF_VECTOR | GDAL_OF_READONLY));
  EXPECT_TRUE(ds != nullptr);
  if (ds != nullptr) {
    OGRLayer* l = ds->GetLayer(0);
    for (auto& feature : *l) {
      Row r{feature->GetFieldAsString("kind"), feature->GetFieldAsString("WKT"), {}};
      if (const OGRGeometry* g = feature->GetGeometryRef()) {
        const OGRSimpleCurve* curve = nullptr;
        if (const auto* p = dynamic_cast<const OGRPolygon*>(g)) curve = p->getExteriorRing();
        if (const auto* s = dynamic_cast<const OGRSimpleCurve*>(g)) curve = s;
        if (const auto* p = dynamic_cast<const OGRPoint*>(g)) {
          r.places.push_back({p->getX(), p->getY(), p->getZ()});
        }
        for (int i = 0; curve != nullptr && i < curve->getNumPoints(); ++i) {
          r.places.push_back({curve->getX(i), curve->getY(i), curve->getZ(i)});
        }
      }
      rows.push_back(r);
    }
  }
  ds.reset();
  VSIUnlink(in);
  return rows;
}

TEST(CsvWkt, GeometriesReadBackExactlyAndInTheLibrarysWords) {
  struct Case {
    const char* what;
    Place p;
    const char* wkt;  // as the library's WKT writer gives it; nullptr where it would round
  };
  const Case cases[] = {
      {"millimetres", {500001.492, 200001.298, 50.0776}, "POINT Z (500001.492 200001.298 50.0776)"},
      {"x and y whole", {500430, 200960, 59.172}, "POINT Z (500430 200960 59.172)"},
      {"x whole", {500325, 200950.275, 60.5}, "POINT Z (500325.0 200950.275 60.5)"},
      {"y whole", {500327.39, 200021, 60.5353}, "POINT Z (500327.39 200021.0 60.5353)"},
      {"z whole", {500654.849, 200021.051, 50}, "POINT Z (500654.849 200021.051 50)"},
      {"below one and negative", {-0.001, 0.25, -0.5}, "POINT Z (-0.001 0.25 -0.5)"},
      {"tiny, never an exponent", {1e-7, -3e-9, 0}, "POINT Z (0.0000001 -0.000000003 0)"},
      {"more figures than 15", {0.1 + 0.2, 1234567.8912345678, 1e15 + 0.5}, nullptr},
      {"large", {3512345.678, 7654321.001, 1e20}, nullptr},
  };
  exporting::SurveyContent c;
  c.name = "T";
  for (const Case& k : cases) {
    examination::TerrainPoint p;
    p.x = k.p.x;
    p.y = k.p.y;
    p.z = k.p.z;
    p.number = static_cast<int>(c.model.points.size()) + 1;
    c.model.points.push_back(p);
  }
  // A triangle, counter-clockwise as written, a break line and a text, on the first points.
  examination::TerrainTriangle t;
  t.v = {0, 2, 1};
  c.model.triangles.push_back(t);
  c.break_lines.push_back({7, {0, 1, 3}});
  exporting::Text text;
  text.x = 500010.5;
  text.y = 200020;
  text.lines = {"GATE"};
  c.texts.push_back(text);

  const std::vector<Row> rows = csv_rows(c);
  std::vector<const Row*> points, triangles, lines, texts;
  for (const Row& r : rows) {
    if (r.kind == "points") points.push_back(&r);
    if (r.kind == "triangles") triangles.push_back(&r);
    if (r.kind == "break_lines") lines.push_back(&r);
    if (r.kind == "texts") texts.push_back(&r);
  }
  ASSERT_EQ(points.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    const Row& r = *points[i];
    ASSERT_EQ(r.places.size(), 1u) << k.what << ": " << r.wkt;
    // Bit for bit: the reader's double is the one written.
    EXPECT_EQ(r.places[0].x, k.p.x) << k.what << ": " << r.wkt;
    EXPECT_EQ(r.places[0].y, k.p.y) << k.what << ": " << r.wkt;
    EXPECT_EQ(r.places[0].z, k.p.z) << k.what << ": " << r.wkt;
    if (k.wkt != nullptr) {
      EXPECT_EQ(r.wkt, k.wkt) << k.what;
      // The library's own writer says the same of that point.
      OGRPoint p(k.p.x, k.p.y, k.p.z);
      OGRWktOptions iso;
      iso.variant = wkbVariantIso;
      EXPECT_EQ(p.exportToWkt(iso, nullptr), k.wkt) << k.what;
    }
  }
  const auto expect_path = [&](const Row& r, const std::vector<int>& at) {
    ASSERT_EQ(r.places.size(), at.size()) << r.wkt;
    for (std::size_t i = 0; i < at.size(); ++i) {
      EXPECT_EQ(r.places[i].x, cases[at[i]].p.x) << r.wkt;
      EXPECT_EQ(r.places[i].y, cases[at[i]].p.y) << r.wkt;
      EXPECT_EQ(r.places[i].z, cases[at[i]].p.z) << r.wkt;
    }
  };
  ASSERT_EQ(triangles.size(), 1u);
  EXPECT_TRUE(triangles[0]->wkt.starts_with("POLYGON Z ((500001.492 200001.298 50.0776,"))
      << triangles[0]->wkt;
  const std::array<int, 3> v = exporting::counter_clockwise(c.model, t);
  expect_path(*triangles[0], {v[0], v[1], v[2], v[0]});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0]->wkt.starts_with("LINESTRING Z (500001.492 200001.298 50.0776,"))
      << lines[0]->wkt;
  expect_path(*lines[0], {0, 1, 3});
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->wkt, "POINT (500010.5 200020.0)");
}

}  // namespace
