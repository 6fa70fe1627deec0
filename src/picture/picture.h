#pragma once
// A picture of a terrain model, as SVG or PNG: its triangles (by height, those outside the
// trimmed model shaded), its break lines in their code's colour, its points by code, a scale
// bar, a north arrow, coordinate ticks, a height legend and a title.
// One drawing (draw.h) serves both forms. The scene is plain data, so that the code that reads
// surveys and triangle files never meets the toolkit; only this module does.
//
// In the SVG form every interior triangle is one closed <path> inside a group whose fill is a
// colour of kHeightRamp (its height class), and no other path is drawn with those fills, so that
// a reader of the file can find (and count) the model's triangles; exterior triangles are paths
// in groups filled kExteriorFill, those with a frame point (an old layout's outer triangles)
// cut at the edge of the model's area. The file's width and height are the picture's pixels.
// Around the model: a frame with coordinate ticks, a north arrow, the height legend.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "environment/env.h"

namespace picture {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Point {
  double x = 0, y = 0;  // metres, x east and y north
  int code = 0;
  double z = 0;        // height, metres
  bool frame = false;  // a frame point: only a corner of triangles outside the model, neither
                       // drawn nor part of the model's extent or heights
};
struct Triangle {
  std::array<int, 3> v{};  // indices into Scene::points
  bool exterior = false;   // outside the trimmed model; one with a frame point always is
};
struct Segment {  // a break-line edge between two points
  int a = 0, b = 0;
  int code = 0;
};

// What is drawn. Items that refer to a point index out of range, or to a point whose
// coordinates are not finite, are left out of the drawing; the rest is drawn.
struct Scene {
  std::string title;  // UTF-8; control characters are drawn as blanks
  std::vector<Point> points;
  std::vector<Triangle> triangles;
  std::vector<Segment> break_lines;
  // Contour lines across the interior triangles every this many metres of height (levels at
  // whole multiples of it); 0 draws none. At most kMaxContourLevels levels are drawn.
  double contour_interval = 0;
};

inline constexpr int kMaxContourLevels = 500;
// The contour lines, all of them one path in this stroke (and no fill).
inline constexpr Rgb kContourStroke{0x8a, 0x5a, 0x2b};
// How many contour levels an interval gives between the heights low and high (0 when the
// interval is not a positive finite number). Inline: the program asks it before the module
// that draws is loaded.
[[nodiscard]] inline double contour_levels(double interval, double low, double high) {
  if (!std::isfinite(interval) || !(interval > 0) || !(high >= low)) return 0;
  return std::floor(high / interval) - std::ceil(low / interval) + 1;
}

// Interior triangles are filled by the height of their middle (the mean of their corners'
// heights), in kHeightClasses equal steps from the model's lowest point to its highest, with
// the colours of kHeightRamp from low to high; a model of one height takes the lowest. A
// height legend shows the ramp with the lowest and the highest height.
inline constexpr int kHeightClasses = 8;
inline constexpr std::array<Rgb, kHeightClasses> kHeightRamp = {{
    {0xe4, 0xf2, 0xd5},
    {0xd2, 0xe9, 0xbd},
    {0xe3, 0xec, 0xb4},
    {0xf1, 0xe9, 0xb0},
    {0xf0, 0xd9, 0xa4},
    {0xe6, 0xc4, 0x9a},
    {0xd8, 0xb4, 0x9c},
    {0xe8, 0xdc, 0xd6},
}};
// The class of a height in the heights low..high (0 to kHeightClasses - 1).
[[nodiscard]] int height_class(double z, double low, double high);
inline constexpr Rgb kInteriorFill = kHeightRamp[0];  // a model of one height
inline constexpr Rgb kExteriorFill{0xc4, 0xc4, 0xc4};
// The north arrow, the one path drawn in this fill.
inline constexpr Rgb kNorthArrowFill{0x10, 0x10, 0x10};

// The colour of a point or break-line code: code 0 (none) dark grey, codes 1 to 12 from a
// table of colours that are easy to tell apart, and every code above a colour of its own (hues
// a golden angle apart, in three tones), so that no two codes share a colour.
[[nodiscard]] Rgb code_colour(int code);
// "#rrggbb", lower case, as the SVG form writes colours.
[[nodiscard]] std::string to_hex(Rgb c);

// The longest round length (1, 2 or 5 times a power of ten) not above at_most; 0 when at_most
// is not a positive finite number.
[[nodiscard]] double scale_bar_length(double at_most);
// The scale bar's label for a round length in metres: "200 m", "0.5 m", "2 km".
[[nodiscard]] std::string scale_bar_label(double metres);

// Picture sizes in pixels. The height follows from the width and the model's shape (the
// model's extent keeps its aspect), kept within a third of the width and twice the width.
inline constexpr int kDefaultWidth = 1200;
inline constexpr int kMinWidth = 64;
inline constexpr int kMaxWidth = 8192;
struct PixelSize {
  int width = 0, height = 0;
};
// width is clamped into kMinWidth .. kMaxWidth.
[[nodiscard]] PixelSize picture_size(const Scene& scene, int width);

// Results of the render and save routines.
inline constexpr int kPictureDone = 0;
inline constexpr int kPictureNoToolkit = -1;    // no application object of the toolkit
inline constexpr int kPictureDrawFailed = -2;   // the drawing or its encoding failed
inline constexpr int kPictureWriteFailed = -3;  // the file could not be written

// The picture in memory, width pixels wide (see picture_size). Needs a QGuiApplication (for
// the fonts); without one, kPictureNoToolkit.
[[nodiscard]] int render_svg(const Scene& scene, int width, std::string& bytes, std::string& why);
[[nodiscard]] int render_png(const Scene& scene, int width, std::string& bytes, std::string& why);

// Writes bytes to path through env: into a new file beside it, synced, then renamed over path,
// so that path is either as it was or the whole picture, and a link at path is replaced, never
// followed. An existing file's permission bits are kept. Only a plain file is ever replaced: a
// folder, a fifo, a device or a socket at path is refused and left as it is. "-" is standard
// output.
[[nodiscard]] int write_file(environment::Env& env, const std::string& path,
                             const std::string& bytes, std::string& why);

// render_* then write_file.
[[nodiscard]] int save_svg(environment::Env& env, const Scene& scene, const std::string& path,
                           int width, std::string& why);
[[nodiscard]] int save_png(environment::Env& env, const Scene& scene, const std::string& path,
                           int width, std::string& why);

}  // namespace picture
