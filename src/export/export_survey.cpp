// The exporter (exporter.h): judge the target, read the survey, make the form in memory,
// write it beside the target and rename it over. A survey that cannot be read is exported in
// no form at all: nothing is written for it.

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdio>
#include <ctime>

#include "export/content.h"
#include "export/make_exporter.h"
#include "export/target.h"
#include "export/writers.h"

namespace exporting {
namespace {

class LibraryExporter final : public Exporter {
 public:
  LibraryExporter() {
    GDALAllRegister();
    // The library's messages are taken as the reasons of results, never printed by it.
    CPLPushErrorHandler(CPLQuietErrorHandler);
  }
  ~LibraryExporter() override { CPLPopErrorHandler(); }

  int check_crs(int epsg, std::string& why) override {
    OGRSpatialReference srs;
    CPLErrorReset();
    if (epsg > 0 && srs.importFromEPSG(epsg) == OGRERR_NONE) return 0;
    why = "EPSG:" + std::to_string(epsg) + " is not a coordinate system the library knows";
    return kTargetRefused;
  }

  int export_survey(environment::Env& env, const Request& r, Counts& counts,
                    std::string& why) override {
    counts = Counts{};
    if (int t = check_target(env, r.base, r.target, r.overwrite, why); t != 0) return t;
    SurveyContent c;
    if (read_content(env, r.base, c, why) != kContentRead) return kSurveyUnreadable;

    std::string bytes;
    int made = kExported;
    if (r.format == Format::kLandXml) {
      std::tm tm{};
      env.local_time(env.now(), tm);
      char date[48], time[48];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday);
      std::snprintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
      made = render_landxml(c, r.epsg, date, time, bytes, why);
    } else {
      const char* ext = r.format == Format::kGeoPackage ? ".gpkg"
                        : r.format == Format::kGeoJson  ? ".geojson"
                                                        : ".csv";
      const std::string scratch =
          "/vsimem/zetvupdt-export-" + std::to_string(++scratch_) + "/" + c.name + ext;
      made = render_ogr(c, r.format, r.epsg, scratch, bytes, why);
    }
    if (made != kExported) return made;
    if (int w = write_beside(env, r.target, bytes, why); w != 0) return w;

    const examination::TerrainModel& m = c.model;
    counts.triangle_file = c.has_terrain;
    counts.points = static_cast<int>(m.points.size());
    for (const examination::TerrainTriangle& t : m.triangles) {
      if (!drawable(m, t)) continue;
      ++(t.exterior ? counts.exterior_triangles : counts.triangles);
    }
    counts.link_edges = static_cast<int>(m.links.size());
    counts.break_lines = static_cast<int>(c.break_lines.size());
    counts.texts = static_cast<int>(c.texts.size());
    counts.coordinated_points = static_cast<int>(c.coordinated.size());
    return kExported;
  }

 private:
  long scratch_ = 0;  // each export's own folder in the library's in-memory file system
};

}  // namespace

std::unique_ptr<Exporter> make_exporter() {
  return std::make_unique<LibraryExporter>();
}

}  // namespace exporting
