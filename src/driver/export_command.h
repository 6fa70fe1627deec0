#pragma once
// The command export: a survey's terrain model, points, break lines, texts and coordinated
// points in the forms GIS and civil design tools read.
//
//   zetvupdt export SURVEY|MASK ... [--folder D [--subfolders]] [--from-list F|- [-0]]
//                   --to FILE|DIR [--format gpkg|geojson|csv|landxml] [--crs EPSG:N]
//                   [--overwrite] [--json F|-]
//
// The surveys are found as convert finds them; each is read without writing or locking it and
// written by the export module (export/exporter.h), which the command loads, with the field's
// library it links, only when it runs. One survey may go to a file; with several, --to is a
// folder and each survey gets NAME.EXT in it.

#include <optional>
#include <string>
#include <string_view>

#include "export/exporter.h"

namespace driver {

// The form a name or a --format value gives: ".gpkg", ".geojson", ".json", ".csv", ".xml" (any
// case), or gpkg, geojson, csv, landxml; nothing when it gives none.
[[nodiscard]] std::optional<exporting::Format> format_of_extension(std::string_view path);
[[nodiscard]] std::optional<exporting::Format> format_of_name(std::string_view name);
// The extension a survey's file gets in a folder.
[[nodiscard]] std::string_view extension_of(exporting::Format format);
// The EPSG code of "EPSG:N" (any case); nothing when the text is not one.
[[nodiscard]] std::optional<int> epsg_of(std::string_view crs);

// The entry of export: argv[1] is "export".
[[nodiscard]] int export_main(int argc, char** argv);

}  // namespace driver
