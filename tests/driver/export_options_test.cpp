// The export command's reading of its names: the form from --format or from the target's
// extension (any case), and the coordinate system from EPSG:N.

#include <gtest/gtest.h>

#include <optional>

#include "driver/export_command.h"

namespace {

using exporting::Format;

TEST(ExportOptions, TheFormFromAnExtensionOrAName) {
  const std::vector<std::pair<const char*, std::optional<Format>>> extensions = {
      {"a.gpkg", Format::kGeoPackage},  {"dir.v2/A.GPKG", Format::kGeoPackage},
      {"a.geojson", Format::kGeoJson},  {"a.json", Format::kGeoJson},
      {"a.csv", Format::kCsv},          {"a.Xml", Format::kLandXml},
      {"a.shp", std::nullopt},          {"gpkg", std::nullopt},
      {"dir.gpkg/plain", std::nullopt}, {"a.gpkg.part", std::nullopt},
  };
  for (const auto& [path, want] : extensions) {
    EXPECT_EQ(driver::format_of_extension(path), want) << path;
  }
  const std::vector<std::pair<const char*, std::optional<Format>>> names = {
      {"gpkg", Format::kGeoPackage}, {"GeoJSON", Format::kGeoJson}, {"csv", Format::kCsv},
      {"landxml", Format::kLandXml}, {"xml", std::nullopt},         {"", std::nullopt},
  };
  for (const auto& [name, want] : names) EXPECT_EQ(driver::format_of_name(name), want) << name;
}

TEST(ExportOptions, TheCoordinateSystemAsEpsgN) {
  const std::vector<std::pair<const char*, std::optional<int>>> cases = {
      {"EPSG:27700", 27700},         {"epsg:4326", 4326},           {"EPSG:999999", 999999},
      {"EPSG:", std::nullopt},       {"EPSG:0", std::nullopt},      {"EPSG:1234567", std::nullopt},
      {"27700", std::nullopt},       {"EPSG:27 700", std::nullopt}, {"EPSG:-1", std::nullopt},
      {"ESRI:102100", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(driver::epsg_of(text), want) << text;
}

}  // namespace
