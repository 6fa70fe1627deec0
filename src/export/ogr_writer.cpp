// GeoPackage, GeoJSON and CSV through the field's library (writers.h). The file is made in the
// library's in-memory file system, so that the library never opens a file of ours: the bytes
// are taken out whole and written through the Env like every other file of the program.

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "export/writers.h"

namespace exporting {
namespace {

enum Kind { kPoints, kTriangles, kExterior, kBreakLines, kTexts, kCoordinated, kMetadata, kKinds };

struct FieldSpec {
  const char* name;
  OGRFieldType type;
};

struct KindSpec {
  const char* name;
  OGRwkbGeometryType geometry;
  std::vector<FieldSpec> fields;
};

const std::vector<KindSpec>& kinds() {
  // Interior and exterior triangles carry the same fields.
  static const std::vector<FieldSpec> triangle_fields = {{"number", OFTInteger},
                                                         {"code", OFTInteger},
                                                         {"a", OFTInteger},
                                                         {"b", OFTInteger},
                                                         {"c", OFTInteger}};
  static const std::vector<KindSpec> k = {
      {"points",
       wkbPoint25D,
       {{"number", OFTInteger},
        {"code", OFTInteger},
        {"model", OFTInteger},
        {"x", OFTReal},
        {"y", OFTReal},
        {"z", OFTReal}}},
      {"triangles", wkbPolygon25D, triangle_fields},
      {"exterior_triangles", wkbPolygon25D, triangle_fields},
      {"break_lines", wkbLineString25D, {{"code", OFTInteger}, {"points", OFTInteger}}},
      {"texts",
       wkbPoint,
       {{"text", OFTString},
        {"lines", OFTInteger},
        {"angle", OFTReal},
        {"height", OFTReal},
        {"style", OFTInteger}}},
      {"coordinated_points",
       wkbPoint25D,
       {{"observation", OFTInteger},
        {"setup", OFTInteger},
        {"x", OFTReal},
        {"y", OFTReal},
        {"z", OFTReal}}},
      {"metadata", wkbNone, {{"key", OFTString}, {"value", OFTString}}},
  };
  return k;
}

std::string library_error(const std::string& what) {
  const char* m = CPLGetLastErrorMsg();
  return what + (m != nullptr && *m != '\0' ? std::string(": ") + m : std::string());
}

// The text of a geometry for the CSV file's WKT column, in the library's ISO form ("POINT Z
// (x y z)", "POLYGON Z ((x y z,...))"). The CSV driver would make it with the library's own WKT
// writer, which formats every coordinate through a string stream of its own: that was half of
// a CSV export's time (0.55 s of 1.1 s for 32500 points and their 65000 triangles). Each number
// is the shortest decimal that reads back as the same double, so nothing is lost (the library
// gives 15 figures), and never in exponent form, which not every WKT reader takes.
class Wkt {
 public:
  const char* point(double x, double y, double z) {
    begin("POINT Z (");
    xyz(x, y, z);
    return end(")");
  }
  const char* point(double x, double y) {
    begin("POINT (");
    xy(x, y);
    return end(")");
  }
  // A ring or a line: open is "POLYGON Z ((" or "LINESTRING Z (", close its closing brackets.
  void begin_path(const char* open) {
    begin(open);
    first_ = true;
  }
  void add(double x, double y, double z) {
    if (!first_) s_ += ',';
    first_ = false;
    xyz(x, y, z);
  }
  const char* end_path(const char* close) { return end(close); }
  const char* empty_line() {
    begin("LINESTRING Z EMPTY");
    return end("");
  }

 private:
  void begin(const char* head) { s_.assign(head); }
  const char* end(const char* tail) {
    s_ += tail;
    return s_.c_str();
  }
  void xyz(double x, double y, double z) {
    xy(x, y);
    s_ += ' ';
    number(z, false);
  }
  // The places as the library's WKT writer gives them, so that the column reads as it did
  // when the library made it: x and y both whole are "500430 200960", one of them whole is
  // "500325.0 200950.275"; z is "50" when whole.
  void xy(double x, double y) {
    const bool whole = std::trunc(x) == x && std::trunc(y) == y;
    number(x, !whole);
    s_ += ' ';
    number(y, !whole);
  }
  void number(double v, bool point_if_whole) {
    // Room for every finite double in fixed form (the longest, a subnormal, is some 345
    // characters); the general form only if the fixed one ever did not fit.
    char buf[512];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) r = std::to_chars(buf, buf + sizeof buf, v);
    s_.append(buf, r.ptr);
    if (point_if_whole && std::isfinite(v) && std::find(buf, r.ptr, '.') == r.ptr &&
        std::find(buf, r.ptr, 'e') == r.ptr) {
      s_ += ".0";
    }
  }

  std::string s_;
  bool first_ = true;
};

// Where the features of each kind go: a layer of their own (GeoPackage) or the one layer with
// the kind as a field (GeoJSON and CSV, whose files hold one layer). The CSV layer has no
// geometry of the library's: its first column, WKT, is a text field that Wkt fills, and that
// the library's CSV reader (like any other) takes as the rows' geometry.
class Layers {
 public:
  Layers(GDALDataset& ds, Format format, const OGRSpatialReference* srs, const std::string& name)
      : ds_(ds),
        one_(format != Format::kGeoPackage),
        csv_(format == Format::kCsv),
        srs_(srs),
        name_(name) {}

  bool make(std::string& why) {
    if (one_) {
      char** options = nullptr;
      if (!csv_) {
        // The files hold millimetres (x, y) and tenths of them (z); twelve significant figures
        // keep both for any place up to 10^8 m and drop the binary fraction's noise. A count
        // of figures, not of decimals (COORDINATE_PRECISION): the library formats figures
        // with one printf, decimals through a string stream per number, which took 0.9 s of
        // a 1.3 s export of 32500 points.
        options = CSLSetNameValue(options, "SIGNIFICANT_FIGURES", "12");
      } else {
        // Numbers unquoted, as a spreadsheet reads them; texts quoted only where they must be.
        options = CSLSetNameValue(options, "STRING_QUOTING", "IF_NEEDED");
      }
      OGRLayer* l =
          ds_.CreateLayer(name_.c_str(), csv_ ? nullptr : const_cast<OGRSpatialReference*>(srs_),
                          csv_ ? wkbNone : wkbUnknown, options);
      CSLDestroy(options);
      if (l == nullptr) {
        why = library_error("the layer cannot be made");
        return false;
      }
      std::vector<FieldSpec> fields;
      if (csv_) fields.push_back({"WKT", OFTString});
      fields.push_back({"kind", OFTString});
      for (const KindSpec& k : kinds()) {
        for (const FieldSpec& f : k.fields) {
          const auto same = [&](const FieldSpec& g) { return std::string(g.name) == f.name; };
          if (std::find_if(fields.begin(), fields.end(), same) == fields.end()) fields.push_back(f);
        }
      }
      for (const FieldSpec& f : fields) {
        OGRFieldDefn d(f.name, f.type);
        if (l->CreateField(&d) != OGRERR_NONE) {
          why = library_error(std::string("the field ") + f.name + " cannot be made");
          return false;
        }
      }
      layers_.assign(kKinds, l);
      wkt_field_ = csv_ ? l->GetLayerDefn()->GetFieldIndex("WKT") : -1;
      return true;
    }
    // No R-tree: building it is most of the time a GeoPackage of a full survey takes (1.0 s
    // against 0.4 s for 32500 points and their 64000 triangles); every reader reads the layers
    // without one, and a user who wants one adds it with the library's CreateSpatialIndex.
    char** options = CSLSetNameValue(nullptr, "SPATIAL_INDEX", "NO");
    for (const KindSpec& k : kinds()) {
      OGRLayer* l = ds_.CreateLayer(
          k.name, k.geometry == wkbNone ? nullptr : const_cast<OGRSpatialReference*>(srs_),
          k.geometry, options);
      if (l == nullptr) {
        why = library_error(std::string("the layer ") + k.name + " cannot be made");
        CSLDestroy(options);
        return false;
      }
      for (const FieldSpec& f : k.fields) {
        OGRFieldDefn d(f.name, f.type);
        if (l->CreateField(&d) != OGRERR_NONE) {
          why = library_error(std::string("the field ") + f.name + " cannot be made");
          CSLDestroy(options);
          return false;
        }
      }
      layers_.push_back(l);
    }
    CSLDestroy(options);
    return true;
  }

  // Whether geometries are WKT text (the CSV file) rather than the library's.
  bool wkt() const { return csv_; }
  // The CSV feature's geometry: text that Wkt made.
  void set_wkt(Kind k, const char* text) { features_[k]->SetField(wkt_field_, text); }

  // The one feature of a kind, made once and filled again for each of its features: a feature
  // and geometry made afresh for each of some 100000 was a tenth of an export's time. The
  // fields keep what the last feature of the kind set; add() writes it.
  OGRFeature& feature(Kind k) {
    if (!features_[k]) {
      features_[k].reset(OGRFeature::CreateFeature(layers_[k]->GetLayerDefn()));
      if (one_) features_[k]->SetField("kind", kinds()[k].name);
    }
    return *features_[k];
  }
  // A field's index in the kind's features, looked up once per kind rather than per feature.
  int field(Kind k, const char* name) const {
    return layers_[k]->GetLayerDefn()->GetFieldIndex(name);
  }
  bool add(Kind k, std::string& why) {
    OGRFeature& f = *features_[k];
    f.SetFID(OGRNullFID);  // each one a new feature, numbered by the layer
    if (layers_[k]->CreateFeature(&f) == OGRERR_NONE) return true;
    why = library_error(std::string("a feature of ") + kinds()[k].name + " cannot be written");
    return false;
  }

 private:
  GDALDataset& ds_;
  const bool one_;
  const bool csv_;
  const OGRSpatialReference* srs_;
  const std::string name_;
  std::vector<OGRLayer*> layers_;
  int wkt_field_ = -1;
  std::array<OGRFeatureUniquePtr, kKinds> features_;
};

// The geometry a feature owns, made once with it and moved point by point after.
template <typename G, typename... Args>
G& own_geometry(OGRFeature& f, Args... args) {
  if (auto* g = dynamic_cast<G*>(f.GetGeometryRef())) return *g;
  auto* g = new G(args...);
  f.SetGeometryDirectly(g);
  return *g;
}

// A kind's x, y and z fields and its 3D point, which carry the same place, set together.
class PointPlace {
 public:
  PointPlace(Layers& out, Kind k)
      : out_(out),
        k_(k),
        f_(out.feature(k)),
        x_(out.field(k, "x")),
        y_(out.field(k, "y")),
        z_(out.field(k, "z")),
        g_(out.wkt() ? nullptr : &own_geometry<OGRPoint>(f_, 0.0, 0.0, 0.0)) {}
  void set(double x, double y, double z) {
    f_.SetField(x_, x);
    f_.SetField(y_, y);
    f_.SetField(z_, z);
    if (g_ == nullptr) {
      out_.set_wkt(k_, wkt_.point(x, y, z));
      return;
    }
    g_->setX(x);
    g_->setY(y);
    g_->setZ(z);
  }

 private:
  Layers& out_;
  const Kind k_;
  OGRFeature& f_;
  const int x_, y_, z_;
  OGRPoint* const g_;
  Wkt wkt_;
};

// Interior and exterior triangles in the file's order, each kind with its feature and ring.
bool write_triangles(const examination::TerrainModel& m, Layers& out, std::string& why) {
  struct Slot {
    OGRFeature* f;
    OGRLinearRing* ring;  // none for WKT text
    int number, code, a, b, c;
  };
  std::array<Slot, 2> slots{};
  for (const Kind k : {kTriangles, kExterior}) {
    OGRFeature& f = out.feature(k);
    OGRLinearRing* ring = nullptr;
    if (!out.wkt()) {
      auto& polygon = own_geometry<OGRPolygon>(f);
      if (polygon.getExteriorRing() == nullptr) {
        auto made = std::make_unique<OGRLinearRing>();
        // 3D before it joins the polygon, which takes its dimension from its rings then.
        made->set3D(TRUE);
        made->setNumPoints(4);
        polygon.addRingDirectly(made.release());
      }
      ring = polygon.getExteriorRing();
    }
    slots[k == kExterior] = {&f,
                             ring,
                             out.field(k, "number"),
                             out.field(k, "code"),
                             out.field(k, "a"),
                             out.field(k, "b"),
                             out.field(k, "c")};
  }
  Wkt wkt;
  for (const examination::TerrainTriangle& t : m.triangles) {
    if (!drawable(m, t)) continue;
    const Kind k = t.exterior ? kExterior : kTriangles;
    const Slot& s = slots[t.exterior];
    const std::array<int, 3> v = counter_clockwise(m, t);
    s.f->SetField(s.number, t.number);
    s.f->SetField(s.code, t.code);
    s.f->SetField(s.a, m.points[v[0]].number);
    s.f->SetField(s.b, m.points[v[1]].number);
    s.f->SetField(s.c, m.points[v[2]].number);
    if (s.ring == nullptr) wkt.begin_path("POLYGON Z ((");
    for (int i = 0; i <= 3; ++i) {
      const examination::TerrainPoint& p = m.points[v[i % 3]];
      if (s.ring != nullptr) {
        s.ring->setPoint(i, p.x, p.y, p.z);
      } else {
        wkt.add(p.x, p.y, p.z);
      }
    }
    if (s.ring == nullptr) out.set_wkt(k, wkt.end_path("))"));
    if (!out.add(k, why)) return false;
  }
  return true;
}

bool write_features(const SurveyContent& c, Layers& out, std::string& why) {
  const examination::TerrainModel& m = c.model;
  {
    OGRFeature& f = out.feature(kPoints);
    const int number = out.field(kPoints, "number"), code = out.field(kPoints, "code"),
              model = out.field(kPoints, "model");
    PointPlace place(out, kPoints);
    for (const examination::TerrainPoint& p : m.points) {
      f.SetField(number, p.number);
      f.SetField(code, p.code);
      f.SetField(model, p.model);
      place.set(p.x, p.y, p.z);
      if (!out.add(kPoints, why)) return false;
    }
  }
  if (!write_triangles(m, out, why)) return false;
  {
    OGRFeature& f = out.feature(kBreakLines);
    const int code = out.field(kBreakLines, "code"), points = out.field(kBreakLines, "points");
    OGRLineString* line = out.wkt() ? nullptr : &own_geometry<OGRLineString>(f);
    Wkt wkt;
    for (const BreakLine& b : c.break_lines) {
      f.SetField(code, b.code);
      f.SetField(points, static_cast<int>(b.points.size()));
      if (line == nullptr) {
        wkt.begin_path("LINESTRING Z (");
        for (const int i : b.points) wkt.add(m.points[i].x, m.points[i].y, m.points[i].z);
        out.set_wkt(kBreakLines, b.points.empty() ? wkt.empty_line() : wkt.end_path(")"));
      } else {
        line->setNumPoints(static_cast<int>(b.points.size()), FALSE);
        for (std::size_t i = 0; i < b.points.size(); ++i) {
          const examination::TerrainPoint& p = m.points[b.points[i]];
          line->setPoint(static_cast<int>(i), p.x, p.y, p.z);
        }
      }
      if (!out.add(kBreakLines, why)) return false;
    }
  }
  {
    OGRFeature& f = out.feature(kTexts);
    const int text = out.field(kTexts, "text"), lines = out.field(kTexts, "lines"),
              angle = out.field(kTexts, "angle"), height = out.field(kTexts, "height"),
              style = out.field(kTexts, "style");
    OGRPoint* g = out.wkt() ? nullptr : &own_geometry<OGRPoint>(f, 0.0, 0.0);
    Wkt wkt;
    for (const Text& t : c.texts) {
      std::string joined;
      for (std::size_t i = 0; i < t.lines.size(); ++i) joined += (i ? "\n" : "") + t.lines[i];
      f.SetField(text, joined.c_str());
      f.SetField(lines, static_cast<int>(t.lines.size()));
      // A text without an angle or a size leaves the field empty, not the last text's.
      if (t.angle) {
        f.SetField(angle, *t.angle);
      } else {
        f.UnsetField(angle);
      }
      if (t.height) {
        f.SetField(height, *t.height);
      } else {
        f.UnsetField(height);
      }
      f.SetField(style, t.style);
      if (g == nullptr) {
        out.set_wkt(kTexts, wkt.point(t.x, t.y));
      } else {
        g->setX(t.x);
        g->setY(t.y);
      }
      if (!out.add(kTexts, why)) return false;
    }
  }
  {
    OGRFeature& f = out.feature(kCoordinated);
    const int observation = out.field(kCoordinated, "observation"),
              setup = out.field(kCoordinated, "setup");
    PointPlace place(out, kCoordinated);
    for (const CoordinatedPoint& p : c.coordinated) {
      f.SetField(observation, p.observation);
      f.SetField(setup, p.setup);
      place.set(p.x, p.y, p.z);
      if (!out.add(kCoordinated, why)) return false;
    }
  }
  std::vector<std::pair<std::string, std::string>> meta = {
      {"survey", c.name},
      {"title", c.title},
      {"version", fmt_version(c.version)},
      {"triangle_file", !c.has_terrain       ? "absent"
                        : c.model.old_layout ? "old layout"
                                             : "current layout"}};
  if (c.has_terrain) meta.emplace_back("triangle_version", fmt_version(c.model.version));
  for (const std::string& s : c.sources) meta.emplace_back("source", s);
  OGRFeature& f = out.feature(kMetadata);
  const int key = out.field(kMetadata, "key"), value = out.field(kMetadata, "value");
  for (const auto& [k, v] : meta) {
    f.SetField(key, k.c_str());
    f.SetField(value, v.c_str());
    if (!out.add(kMetadata, why)) return false;
  }
  return true;
}

const char* driver_name(Format f) {
  switch (f) {
    case Format::kGeoPackage:
      return "GPKG";
    case Format::kGeoJson:
      return "GeoJSON";
    case Format::kCsv:
      return "CSV";
    case Format::kLandXml:
      break;
  }
  return "";
}

}  // namespace

std::string fmt_version(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::array<int, 3> counter_clockwise(const examination::TerrainModel& m,
                                     const examination::TerrainTriangle& t) {
  const auto& a = m.points[t.v[0]];
  const auto& b = m.points[t.v[1]];
  const auto& c = m.points[t.v[2]];
  const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  if (cross < 0) return {t.v[0], t.v[2], t.v[1]};
  return t.v;
}

bool drawable(const examination::TerrainModel& m, const examination::TerrainTriangle& t) {
  const int n = static_cast<int>(m.points.size());
  for (int v : t.v) {
    if (v < 0 || v >= n) return false;
  }
  return true;
}

int render_ogr(const SurveyContent& c, Format format, int epsg, const std::string& scratch,
               std::string& bytes, std::string& why) {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driver_name(format));
  if (driver == nullptr) {
    why = std::string("the library has no ") + driver_name(format) + " driver";
    return kWriteFailed;
  }
  std::optional<OGRSpatialReference> srs;
  if (epsg != 0) {
    srs.emplace();
    if (srs->importFromEPSG(epsg) != OGRERR_NONE) {
      why = library_error("EPSG:" + std::to_string(epsg) + " is not a known coordinate system");
      return kTargetRefused;
    }
    srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  } else if (format == Format::kGeoPackage) {
    // The survey's own grid: metres on a plane of no known place. Without a system the
    // GeoPackage would claim an undefined geographic one (degrees); this name is the
    // format's undefined Cartesian system.
    srs.emplace();
    srs->SetLocalCS("Undefined cartesian SRS");
    srs->SetLinearUnits(SRS_UL_METER, 1.0);
  }
  CPLErrorReset();
  int result = kExported;
  // The scratch file's own folder, and in it whatever the library keeps beside the file
  // (journals, a CSV's side files); the CSV driver writes one file only into a folder that is
  // there already.
  const std::string folder = scratch.substr(0, scratch.rfind('/'));
  (void)VSIMkdir(folder.c_str(), 0700);  // a failure shows when the file is made
  {
    GDALDatasetUniquePtr ds(driver->Create(scratch.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!ds) {
      why = library_error("the file cannot be made");
      result = kWriteFailed;
    } else {
      Layers layers(*ds, format, srs ? &*srs : nullptr, c.name);
      // One transaction: a GeoPackage written feature by feature would commit each one.
      const bool transaction = ds->StartTransaction() == OGRERR_NONE;
      if (!layers.make(why) || !write_features(c, layers, why)) {
        result = kWriteFailed;
      } else if (transaction && ds->CommitTransaction() != OGRERR_NONE) {
        why = library_error("the file cannot be finished");
        result = kWriteFailed;
      }
      // Closing writes what the driver still holds; its failure shows only as the last error.
      CPLErrorReset();
      GDALClose(GDALDataset::ToHandle(ds.release()));
      if (CPLGetLastErrorType() >= CE_Failure && result == kExported) {
        why = library_error("the file cannot be finished");
        result = kWriteFailed;
      }
    }
  }
  if (result == kExported) {
    vsi_l_offset length = 0;
    GByte* data = VSIGetMemFileBuffer(scratch.c_str(), &length, FALSE);
    if (data == nullptr) {
      why = "the library wrote no file";
      result = kWriteFailed;
    } else {
      bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
  }
  (void)VSIRmdirRecursive(folder.c_str());  // memory only: nothing to report
  return result;
}

}  // namespace exporting
