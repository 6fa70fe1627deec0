#pragma once
// The forms of an export, each made in memory from a survey's content: the GeoPackage, GeoJSON
// and CSV files by the field's own library (written into its in-memory file system and taken
// out whole), the LandXML 1.2 document by the toolkit's XML writer.
//
// The layers, and in the one-layer forms the `kind` of each feature:
//   points              PointZ: number, code, model, x, y, z (metres)
//   triangles           PolygonZ, counter-clockwise: number, code, a, b, c (point numbers)
//   exterior_triangles  the same, for the triangles outside the trimmed model
//   break_lines         LineStringZ: code, points (the chain of link edges)
//   texts               Point: text (lines joined by newlines), lines, angle (degrees from
//                       north, clockwise: 90 horizontal), height (its box line's size), style
//   coordinated_points  PointZ: observation, setup, x, y, z (the master file's)
//   metadata            no geometry: key, value (survey, title, version, source, ...)

#include <array>
#include <string>

#include "export/content.h"
#include "export/exporter.h"

namespace exporting {

// The point indices of triangle t in counter-clockwise order (x east, y north), so that every
// reader takes the ring as an outer one.
// "3.20": the versions as the files give them, two decimals.
std::string fmt_version(double v);

std::array<int, 3> counter_clockwise(const examination::TerrainModel& m,
                                     const examination::TerrainTriangle& t);
// Whether every vertex of t is a point of the model.
bool drawable(const examination::TerrainModel& m, const examination::TerrainTriangle& t);

// The GeoPackage (one layer per kind), GeoJSON or CSV form (one layer, a kind field) written
// at scratch, a path of the library's in-memory file system that the caller has to itself:
// kExported and the file's bytes, or kWriteFailed and why.
[[nodiscard]] int render_ogr(const SurveyContent& c, Format format, int epsg,
                             const std::string& scratch, std::string& bytes, std::string& why);

// The LandXML 1.2 document; date and time (YYYY-MM-DD, HH:MM:SS) are the root's.
[[nodiscard]] int render_landxml(const SurveyContent& c, int epsg, const std::string& date,
                                 const std::string& time, std::string& bytes, std::string& why);

}  // namespace exporting
