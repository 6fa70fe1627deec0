// The command export, from the real program, read back with the field's real readers: ogrinfo
// on the GeoPackage and the GeoJSON file (layers, feature counts, 3D geometry types, the
// coordinate system), Python's csv module on the CSV file and Python's XML parser on the
// LandXML document. Each count is held against the triangle file as this test decodes it
// itself (tests/support), for the old layout and, once converted, the current one; then the
// survey without a triangle file, a damaged one, the targets it must refuse or replace, and
// many surveys into a folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "common/fixed_text.h"
#include "e2e.h"
#include "environment/env.h"
#include "examination/terrain.h"
#include "grid_survey.h"

namespace e2e {
namespace {

// The output of a shell command line.
std::string capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// ---- What the readers say ----

struct Layer {
  std::string geometry;  // ogrinfo's words: "3D Point", "3D Polygon", "None", ...
  int features = -1;
  std::string srs;  // the layer's coordinate system as ogrinfo prints it
};

// ogrinfo -so -al: every layer's summary.
std::map<std::string, Layer> ogr_layers(const std::string& file) {
  std::map<std::string, Layer> out;
  std::istringstream in(capture("ogrinfo -ro -so -al " + shell_quoted(file) + " 2>&1"));
  Layer* l = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Layer name: ")) {
      l = &out[line.substr(12)];
    } else if (l != nullptr && line.starts_with("Geometry: ")) {
      l->geometry = line.substr(10);
    } else if (l != nullptr && line.starts_with("Feature Count: ")) {
      l->features = std::stoi(line.substr(15));
    } else if (l != nullptr) {
      l->srs += line + "\n";
    }
  }
  return out;
}

// ogrinfo -al -q: per kind of feature (the layer's name, or the `kind` field of a one-layer
// file), how many there are and the geometry types they have; for break lines also the sum of
// their points less one (the link edges they are made of).
struct KindCounts {
  int features = 0;
  std::set<std::string> geometries;  // "POINT Z", "POLYGON Z", "LINESTRING Z", "none"
  int edges = 0;
};
std::map<std::string, KindCounts> ogr_kinds(const std::string& file) {
  std::map<std::string, KindCounts> out;
  std::istringstream in(capture("ogrinfo -ro -al -q " + shell_quoted(file) + " 2>&1"));
  std::string layer, kind, geometry;
  int points = 0;
  bool open = false;
  auto flush = [&] {
    if (!open) return;
    KindCounts& k = out[kind.empty() ? layer : kind];
    ++k.features;
    k.geometries.insert(geometry.empty() ? "none" : geometry);
    if (geometry == "LINESTRING Z") k.edges += points - 1;
    open = false;
  };
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Layer name: ")) {
      flush();
      layer = line.substr(12);
    } else if (line.starts_with("OGRFeature(")) {
      flush();
      open = true;
      layer = line.substr(11, line.find(')') - 11);
      kind.clear();
      geometry.clear();
      points = 0;
    } else if (open && line.starts_with("  kind (String) = ")) {
      kind = line.substr(18);
    } else if (open && line.starts_with("  points (Integer) = ")) {
      points = std::stoi(line.substr(21));
    } else if (open && line.size() > 2 && line[0] == ' ' && line[1] == ' ' &&
               std::isupper(static_cast<unsigned char>(line[2]))) {
      geometry = line.substr(2, line.find(" (") - 2);
    }
  }
  flush();
  return out;
}

// Python's csv module on the CSV file: "kind rows geometry-types" lines.
std::map<std::string, KindCounts> csv_kinds(const std::string& file) {
  const std::string script = R"(
import csv, sys, collections
rows = collections.defaultdict(int); geoms = collections.defaultdict(set)
for r in csv.DictReader(open(sys.argv[1], newline='')):
    rows[r['kind']] += 1
    w = r['WKT']
    geoms[r['kind']].add(w[:w.index(' (')].replace(' ', '_') if w else 'none')
for k in sorted(rows):
    print(k, rows[k], ','.join(sorted(geoms[k])))
)";
  std::map<std::string, KindCounts> out;
  std::istringstream in(
      capture("python3 -c " + shell_quoted(script) + " " + shell_quoted(file) + " 2>&1"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string kind, geoms;
    KindCounts k;
    f >> kind >> k.features >> geoms;
    std::istringstream g(geoms);
    for (std::string one; std::getline(g, one, ',');) {
      for (char& c : one) c = c == '_' ? ' ' : c;
      k.geometries.insert(one);
    }
    out[kind] = k;
  }
  return out;
}

// Python's XML parser on the LandXML document: the counts of its elements in the LandXML 1.2
// namespace, the link edges of its break lines, and "namespace" when the root is in it.
std::map<std::string, int> landxml_counts(const std::string& file) {
  const std::string script = R"(
import sys, xml.etree.ElementTree as ET
ns = '{http://www.landxml.org/schema/LandXML-1.2}'
root = ET.parse(sys.argv[1]).getroot()
print('namespace', 1 if root.tag == ns + 'LandXML' else 0)
for tag in ('Metric', 'CgPoint', 'Surface', 'P', 'F', 'Breakline', 'CoordinateSystem'):
    print(tag, len(root.findall('.//' + ns + tag)))
d = root.find('.//' + ns + 'Definition')
print('TIN', 1 if d is not None and d.get('surfType') == 'TIN' else 0)
print('edges', sum(len(l.text.split()) // 3 - 1 for l in root.iter(ns + 'PntList3D')))
)";
  std::map<std::string, int> out;
  std::istringstream in(
      capture("python3 -c " + shell_quoted(script) + " " + shell_quoted(file) + " 2>&1"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string key;
    int n = -1;
    if (f >> key >> n) out[key] = n;
  }
  return out;
}

// ---- What the triangle file holds, as this test decodes it ----

struct TriCounts {
  int points = 0, interior = 0, exterior = 0, link_edges = 0;
};

// A current-layout file: the real points (numbers from 1), the triangles of real points inside
// and outside the model, and the coded edges between real points, each once.
TriCounts decode_current(const std::string& path) {
  support::TriFile f;
  EXPECT_TRUE(support::read_tri_file(path, f));
  TriCounts c;
  std::set<std::pair<int, int>> links;
  for (const auto& [r, b] : f.blocks) {
    for (int i = 0; i < 16; ++i) {
      const int n = 16 * (r - 8) + i + 1;
      if (n >= 1 && !((b.free_points >> support::tri_point_bit(n)) & 1u)) ++c.points;
    }
    for (int i = 0; i < 32; ++i) {
      const int t = 32 * (r - 8) + i + 1;
      const int bit = support::tri_triangle_bit(t);
      if ((b.free_triangles >> bit) & 1u) continue;
      const auto& v = b.vx[i];
      if (v[0] < 1 || v[1] < 1 || v[2] < 1) continue;
      ++((b.exterior >> bit) & 1u ? c.exterior : c.interior);
      for (int k = 0; k < 3; ++k) {
        if (b.link[i][k] == 0) continue;
        links.insert(std::minmax<int>(v[k], v[(k + 1) % 3]));
      }
    }
  }
  c.link_edges = static_cast<int>(links.size());
  return c;
}

class Export : public E2ETest {
 protected:
  // A version 1.07 survey whose old-layout triangle file holds a grid of 4 x 3 points, 12 m
  // apart, cut into 12 triangles, with a break line of two edges (code 7) along the first row
  // and one of one edge (code 9) across a diagonal.
  static void write_grid_survey(const std::string& base) {
    e2e::write_grid_survey(base, {{0, 0, 0, 1, 7}, {0, 1, 0, 2, 7}, {1, 1, 2, 2, 9}});
  }

  // The grid survey converted (its triangle file rebuilt in the current layout, two of its
  // triangles then marked outside the model), with a 3.20
  // master file holding two coordinated points among its observations and a text file of two
  // texts: one of two lines with a box line giving its size, one without an angle.
  void write_converted_grid(const std::string& base) {
    write_grid_survey(base);
    const Result c = run({"convert", base});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    // Two of its triangles marked outside the model, as a trimmed model has them.
    support::TriFile tri;
    ASSERT_TRUE(support::read_tri_file(base + ".TRI", tri));
    int marked = 0;
    for (auto& [r, b] : tri.blocks) {
      for (int i = 0; i < 32 && marked < 2; ++i) {
        const int bit = support::tri_triangle_bit(32 * (r - 8) + i + 1);
        const auto& v = b.vx[i];
        if ((b.free_triangles >> bit) & 1u || v[0] < 1 || v[1] < 1 || v[2] < 1) continue;
        b.exterior |= 1u << bit;
        ++marked;
      }
    }
    ASSERT_EQ(marked, 2);
    ASSERT_TRUE(support::write_tri_file(base + ".TRI", tri));
    support::MasterFile m = master(3.2);
    m.header.HDRTXT = common::pad("Hill Farm north field", 40);
    m.header.NSUPS = 1;
    m.header.NOBS = 3;
    support::ObsRaw point;
    point.INDSOB = 32;
    point.NSUP = 1;
    point.value1 = 512345678;  // 3512345.678
    point.value2 = 654321001;  // 7654321.001
    point.value3 = 4250000;    // 42.5
    point.value4 = 37;
    m.observation(1, point);
    support::ObsRaw measured;
    measured.INDSOB = 64;
    measured.NSUP = 1;
    m.observation(2, measured);
    point.value1 = 5000;  // 5.0 and 0 millions
    point.value4 = 0;
    m.observation(3, point);
    support::write_master(base + ".SRV", m);

    support::TextFile t;
    support::TextRecord a;
    a.TXX = 5010;
    a.TXY = 7010;
    a.lines = {support::box_measures_line(-999, -999, 2.5, 0), "NORTH", "FIELD"};
    support::TextRecord b;
    b.TXX = 5020;
    b.TXY = 7005;
    b.TXANG = 32000;
    b.lines = {"GATE"};
    t.texts = {a, b};
    support::write_text_file(base + ".TRX", t);
  }
};

constexpr int kGridPoints = 12, kGridTriangles = 12, kGridLinkEdges = 3, kGridBreakLines = 2;

TEST_F(Export, TheOldLayoutAsAGeoPackageReadByOgrinfo) {
  folder("S");
  write_grid_survey(path("S/GRID"));
  const Result r = run({"export", "S/GRID", "--to", "grid.gpkg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("S/GRID ... exported to grid.gpkg: 12 points"), std::string::npos) << r.out;

  const auto layers = ogr_layers(path("grid.gpkg"));
  const std::map<std::string, std::pair<std::string, int>> expected = {
      {"points", {"3D Point", kGridPoints}},
      {"triangles", {"3D Polygon", kGridTriangles}},
      {"exterior_triangles", {"3D Polygon", 0}},
      {"break_lines", {"3D Line String", kGridBreakLines}},
      {"texts", {"Point", 0}},
      {"coordinated_points", {"3D Point", 0}},
      {"metadata", {"None", 5}}};  // survey, title, version, triangle file and its version
  ASSERT_EQ(layers.size(), expected.size());
  for (const auto& [name, want] : expected) {
    ASSERT_TRUE(layers.count(name)) << name;
    EXPECT_EQ(layers.at(name).geometry, want.first) << name;
    if (name != "metadata") {
      EXPECT_EQ(layers.at(name).features, want.second) << name;
    }
  }
  // No coordinate system given: the survey's own plane grid, no place on the earth claimed.
  EXPECT_NE(layers.at("points").srs.find("ENGCRS[\"Undefined Cartesian SRS\""), std::string::npos)
      << layers.at("points").srs;
  const auto kinds = ogr_kinds(path("grid.gpkg"));
  EXPECT_EQ(kinds.at("break_lines").edges, kGridLinkEdges);
}

// The converted survey in every form, each read by its own reader, each count against the
// current-layout triangle file as decoded here.
TEST_F(Export, EveryFormOfTheCurrentLayoutCarriesWhatTheFilesHold) {
  folder("S");
  write_converted_grid(path("S/GRID"));
  const TriCounts tri = decode_current(path("S/GRID.TRI"));
  ASSERT_EQ(tri.points, kGridPoints);
  ASSERT_EQ(tri.interior, kGridTriangles - 2);
  ASSERT_EQ(tri.exterior, 2);
  ASSERT_EQ(tri.link_edges, kGridLinkEdges);

  for (const char* file : {"grid.gpkg", "grid.geojson", "grid.csv", "grid.xml"}) {
    const Result r = run({"export", "S/GRID", "--to", file, "--crs", "EPSG:27700"});
    ASSERT_EQ(r.status, 0) << file << ": " << r.err;
  }

  // GeoPackage: a layer per kind, each of its 3D type, in the coordinate system given.
  const auto layers = ogr_layers(path("grid.gpkg"));
  EXPECT_EQ(layers.at("points").features, tri.points);
  EXPECT_EQ(layers.at("triangles").features, tri.interior);
  EXPECT_EQ(layers.at("exterior_triangles").features, tri.exterior);
  EXPECT_EQ(layers.at("coordinated_points").features, 2);
  EXPECT_EQ(layers.at("texts").features, 2);
  for (const char* name : {"points", "triangles", "break_lines", "coordinated_points"}) {
    EXPECT_NE(layers.at(name).srs.find("ID[\"EPSG\",27700]]"), std::string::npos) << name;
  }

  // GeoPackage and GeoJSON feature by feature; CSV row by row.
  const std::map<std::string, KindCounts> gpkg = ogr_kinds(path("grid.gpkg"));
  const std::map<std::string, KindCounts> geojson = ogr_kinds(path("grid.geojson"));
  const std::map<std::string, KindCounts> csv = csv_kinds(path("grid.csv"));
  struct Want {
    const char* kind;
    int features;
    const char* geometry;
  };
  const Want wants[] = {{"points", tri.points, "POINT Z"},
                        {"triangles", tri.interior, "POLYGON Z"},
                        {"exterior_triangles", tri.exterior, "POLYGON Z"},
                        {"break_lines", kGridBreakLines, "LINESTRING Z"},
                        {"texts", 2, "POINT"},
                        {"coordinated_points", 2, "POINT Z"}};
  for (const auto* form : {&gpkg, &geojson, &csv}) {
    const char* name = form == &gpkg ? "gpkg" : form == &geojson ? "geojson" : "csv";
    for (const Want& w : wants) {
      ASSERT_TRUE(form->count(w.kind)) << name << " " << w.kind;
      EXPECT_EQ(form->at(w.kind).features, w.features) << name << " " << w.kind;
      EXPECT_EQ(form->at(w.kind).geometries, std::set<std::string>{w.geometry})
          << name << " " << w.kind;
    }
    EXPECT_GT(form->at("metadata").features, 0) << name;
  }
  EXPECT_EQ(gpkg.at("break_lines").edges, tri.link_edges);
  EXPECT_EQ(geojson.at("break_lines").edges, tri.link_edges);
  EXPECT_NE(ogr_layers(path("grid.geojson")).begin()->second.srs.find("ID[\"EPSG\",27700]]"),
            std::string::npos);

  // The texts' lines, angle and size, and a coordinated point's place, as GeoJSON holds them.
  const std::string geo = support::read_all(path("grid.geojson"));
  EXPECT_NE(geo.find("\"text\": \"NORTH\\nFIELD\", \"lines\": 2, \"angle\": 90.0, \"height\": 2.5"),
            std::string::npos)
      << geo;
  EXPECT_NE(geo.find("\"text\": \"GATE\", \"lines\": 1, \"style\""), std::string::npos);
  EXPECT_NE(geo.find("[ 3512345.678, 7654321.001, 42.5 ]"), std::string::npos) << geo;
  EXPECT_NE(geo.find("\"value\": \"Hill Farm north field\""), std::string::npos);

  // LandXML: the namespace, metric units, a TIN of the points and interior triangles, the
  // break lines with every link edge, the coordinated points, the coordinate system.
  const std::map<std::string, int> xml = landxml_counts(path("grid.xml"));
  const std::map<std::string, int> want_xml = {{"namespace", 1},
                                               {"Metric", 1},
                                               {"TIN", 1},
                                               {"Surface", 1},
                                               {"P", tri.points},
                                               {"F", tri.interior},
                                               {"Breakline", kGridBreakLines},
                                               {"edges", tri.link_edges},
                                               {"CgPoint", 2},
                                               {"CoordinateSystem", 1}};
  EXPECT_EQ(xml, want_xml);
  // Northing before easting.
  EXPECT_NE(support::read_all(path("grid.xml")).find(">7654321.0010 3512345.6780 42.5000<"),
            std::string::npos);
}

TEST_F(Export, ASurveyWithoutATriangleFileHasEverythingElse) {
  folder("S");
  write_survey(path("S/PLAIN"));
  ASSERT_EQ(::unlink(path("S/PLAIN.TRI").c_str()), 0);
  for (const char* file : {"plain.gpkg", "plain.xml"}) {
    const Result r = run({"export", "S/PLAIN", "--to", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("no triangle file"), std::string::npos) << r.out;
  }
  const auto layers = ogr_layers(path("plain.gpkg"));
  EXPECT_EQ(layers.at("points").features, 0);
  EXPECT_EQ(layers.at("triangles").features, 0);
  EXPECT_GT(layers.at("metadata").features, 0);
  const auto xml = landxml_counts(path("plain.xml"));
  EXPECT_EQ(xml.at("namespace"), 1);
  EXPECT_EQ(xml.at("Surface"), 0);
}

TEST_F(Export, ADamagedTriangleFileExportsNothingAndSaysWhy) {
  folder("S");
  write_survey(path("S/BAD"));
  const std::string tri = support::read_all(path("S/BAD.TRI"));
  support::write_all(path("S/BAD.TRI"), tri.substr(0, 600));  // cut inside its header
  examination::TerrainModel m;
  std::string why;
  ASSERT_LT(examination::read_terrain(environment::default_env(), path("S/BAD"), m, why), 0);
  // The examination names the file by the path it was given.
  why = why.substr(why.find(": ") + 2);

  for (const char* file : {"bad.gpkg", "bad.xml"}) {
    const Result r = run({"export", "S/BAD", "--to", file});
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_NE(r.err.find("S/BAD ... not exported: the terrain model cannot be read"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err << " / " << why;
    EXPECT_FALSE(std::filesystem::exists(path(file))) << file;
  }
  EXPECT_EQ(support::read_all(path("S/BAD.TRI")), tri.substr(0, 600));
  // Nothing left beside the target either.
  for (const auto& e : std::filesystem::directory_iterator(path(""))) {
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  }
}

// Targets: what is refused leaves everything as it was; what is replaced is replaced whole.
TEST_F(Export, TargetsRefusedOrReplaced) {
  folder("S");
  write_survey(path("S/OWN"));
  support::write_all(path("outside.txt"), "not ours");
  const std::string srv = support::read_all(path("S/OWN.SRV"));
  const std::string tri = support::read_all(path("S/OWN.TRI"));
  ASSERT_EQ(::link(path("S/OWN.TRI").c_str(), path("hard.gpkg").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo.gpkg").c_str(), 0600), 0);
  support::write_all(path("old.gpkg"), "an older export");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // in the reason, on standard error
  };
  const std::vector<Case> cases = {
      {{"--to", "S/OWN.TRI", "--format", "gpkg"}, 1, "is the survey's own file OWN.TRI"},
      {{"--to", "S/OWN.SRV", "--format", "csv"}, 1, "is the survey's own file OWN.SRV"},
      {{"--to", "hard.gpkg", "--overwrite"}, 1, "is the survey's own file OWN.TRI"},
      {{"--to", "fifo.gpkg", "--overwrite"}, 1, "is not a plain file"},
      {{"--to", "/dev/null", "--format", "csv", "--overwrite"}, 1, "is not a plain file"},
      {{"--to", "S/.OWN.zetlock", "--format", "csv"}, 1, "is the survey's own file .OWN.zetlock"},
      {{"--to", "old.gpkg"}, 1, "exists (--overwrite replaces it)"},
      {{"--to", "grid.shp"}, 2, "give --format"},
      {{"--to", "x.gpkg", "--crs", "27700"}, 2, "--crs takes EPSG:N"},
      {{"--to", "x.gpkg", "--crs", "EPSG:999999"}, 2, "EPSG:999999"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", "S/OWN"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[1] << ": " << r.err;
  }
  // The survey (its text file, not written before, included) and the old file as they were.
  EXPECT_EQ(support::read_all(path("S/OWN.SRV")), srv);
  EXPECT_EQ(support::read_all(path("S/OWN.TRI")), tri);
  EXPECT_EQ(support::read_all(path("old.gpkg")), "an older export");
  EXPECT_FALSE(std::filesystem::exists(path("x.gpkg")));
  struct stat st {};
  ASSERT_EQ(::lstat(path("fifo.gpkg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // With --overwrite an older file is replaced, a link at the target too, never followed.
  ASSERT_EQ(::symlink(path("outside.txt").c_str(), path("link.gpkg").c_str()), 0);
  for (const char* file : {"old.gpkg", "link.gpkg"}) {
    const Result r = run({"export", "S/OWN", "--to", file, "--overwrite"});
    ASSERT_EQ(r.status, 0) << file << ": " << r.err;
    ASSERT_EQ(::lstat(path(file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
    EXPECT_EQ(ogr_layers(path(file)).at("points").features, 1) << file;
  }
  EXPECT_EQ(support::read_all(path("outside.txt")), "not ours");
}

TEST_F(Export, ManySurveysIntoAFolder) {
  folder("S/sub");
  folder("out");
  write_converted_grid(path("S/GRID"));
  write_survey(path("S/WEST"));
  write_survey(path("S/sub/EAST"));
  write_survey(path("S/sub/WEST"));  // the name of another survey: one target for both
  write_survey(path("S/sub/BROKEN"));
  support::write_all(path("S/sub/BROKEN.TRI"), "TRIANGLE");

  const Result r = run({"export", "--folder", "S", "--subfolders", "--to", "out", "--format",
                        "geojson", "--json", "export.jsonl"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  for (const char* name : {"GRID", "WEST", "EAST"}) {
    EXPECT_TRUE(std::filesystem::exists(path("out/") + name + ".geojson")) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(path("out/BROKEN.geojson")));
  EXPECT_EQ(ogr_kinds(path("out/GRID.geojson")).at("points").features, kGridPoints);
  EXPECT_NE(r.err.find("S/sub/BROKEN ... not exported: the terrain model cannot be read"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("S/sub/WEST ... not exported:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("is written by this run for another survey already"), std::string::npos);
  // The WEST of the folder itself is the one exported.
  EXPECT_NE(support::read_all(path("out/WEST.geojson")).find("S/WEST.SRV"), std::string::npos);

  const std::string json = support::read_all(path("export.jsonl"));
  EXPECT_NE(json.find("\"summary\":true,\"command\":\"export\",\"format\":\"geojson\",\"found\":5,"
                      "\"exported\":3,\"failed\":2"),
            std::string::npos)
      << json;

  // A mask is many surveys too: --to must then be a folder.
  const Result m = run({"export", "S/*", "--to", "one.gpkg"});
  EXPECT_EQ(m.status, 2);
  EXPECT_NE(m.err.find("--to names an existing folder"), std::string::npos) << m.err;
  // Nothing matched.
  EXPECT_EQ(run({"export", "S/NONE*", "--to", "out", "--format", "csv"}).status, 3);
}

// An export only reads the survey: one that may not be written (an archive on a read-only
// share) is found by a mask and in a folder as by its name, and exported.
TEST_F(Export, AReadOnlySurveyIsExportedHoweverItIsFound) {
  folder("S");
  folder("out");
  write_survey(path("S/ARCHIVE"));
  ASSERT_EQ(::chmod(path("S/ARCHIVE.SRV").c_str(), 0444), 0);
  const std::vector<std::vector<std::string>> searches = {
      {"S/ARCHIVE"}, {"S/ARCH*"}, {"--folder", "S"}};
  for (const std::vector<std::string>& search : searches) {
    std::filesystem::remove(path("out/ARCHIVE.csv"));
    std::vector<std::string> args = {"export"};
    args.insert(args.end(), search.begin(), search.end());
    for (const char* a : {"--to", "out", "--format", "csv"}) args.push_back(a);
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << search.back() << ": " << r.out << r.err;
    EXPECT_EQ(r.out.find("not converted"), std::string::npos) << search.back() << ": " << r.out;
    EXPECT_TRUE(std::filesystem::exists(path("out/ARCHIVE.csv"))) << search.back();
  }
}

// The export module, and the library it brings, are the export command's alone: the program
// does not link the library, and finds the module beside its real file and nowhere else.
TEST_F(Export, TheModuleIsLoadedOnlyByExportAndOnlyBesideTheProgram) {
  const std::string needed = capture("readelf -d " + shell_quoted(binary_) + " 2>&1");
  ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("libgdal"), std::string::npos) << needed;

  const std::filesystem::path built(binary_);
  folder("alone");
  std::filesystem::copy_file(built, path("alone/zetvupdt"));
  std::filesystem::copy_file(built.parent_path() / "zetvupdt-export.so",
                             path("zetvupdt-export.so"));
  binary_ = path("alone/zetvupdt");
  write_survey(path("S"), 1.6);
  const Result r = run({"export", "S", "--to", "s.gpkg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nothing can be exported: the export module: zetvupdt-export.so is "
                       "neither beside " +
                       path("alone/zetvupdt")),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("s.gpkg")));
  EXPECT_EQ(run({"S"}).status, 0);  // converting needs no module
}

}  // namespace
}  // namespace e2e
