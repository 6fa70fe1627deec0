#pragma once
// The export module (zetvupdt-export.so): a survey's terrain model, points, break lines, texts
// and coordinated points written as a GeoPackage, GeoJSON or CSV file through the field's own
// library, or as a LandXML 1.2 surface. The program maps that library only when it loads this
// module for the export command (driver/export_command.h), so a batch conversion starts
// without it.
//
// Only the interface below crosses between the program and the module; the module makes and
// destroys its objects itself. Every file is read and written through the Env the program
// hands over: the library writes into memory, and the bytes go to a file beside the target
// that is then renamed over it.

#include <string>

#include "environment/env.h"

namespace exporting {

enum class Format { kGeoPackage, kGeoJson, kCsv, kLandXml };

struct Request {
  std::string base;    // the survey's base name (folder and name, without .SRV)
  std::string target;  // the file to write
  Format format = Format::kGeoPackage;
  int epsg = 0;  // the coordinate system's EPSG code; 0: an undefined local one
  bool overwrite = false;
};

// What an export wrote.
struct Counts {
  int points = 0;
  int triangles = 0;  // inside the trimmed model
  int exterior_triangles = 0;
  int link_edges = 0;
  int break_lines = 0;  // chains of link edges
  int texts = 0;
  int coordinated_points = 0;
  bool triangle_file = false;
};

// Results of export_survey.
inline constexpr int kExported = 0;
inline constexpr int kSurveyUnreadable = 1;  // a file of the survey is damaged or unreadable
inline constexpr int kTargetRefused = 2;     // the target may not be written (why says why)
inline constexpr int kWriteFailed = 3;       // the export could not be made or written

class Exporter {
 public:
  virtual ~Exporter() = default;
  // Whether the coordinate system EPSG:epsg is known: 0, or kTargetRefused and why.
  [[nodiscard]] virtual int check_crs(int epsg, std::string& why) = 0;
  // Reads the survey and writes it to request.target; the counts of what was written.
  [[nodiscard]] virtual int export_survey(environment::Env& env, const Request& request,
                                          Counts& counts, std::string& why) = 0;
};

// The module's one entry: nullptr when the program was built against another version of this
// interface. The caller owns what it returns.
inline constexpr int kInterfaceVersion = 1;
inline constexpr const char* kEntryName = "zetvupdt_exporter";
using EntryFunction = Exporter* (*)(int interface_version);

}  // namespace exporting
