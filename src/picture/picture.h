#pragma once
// A picture of a terrain model, as SVG or PNG: its triangles (those outside the trimmed model
// shaded), its break lines in their code's colour, its points by code, a scale bar and a title.
// One drawing (draw.h) serves both forms. The scene is plain data, so that the code that reads
// surveys and triangle files never meets the toolkit; only this module does.
//
// In the SVG form every interior triangle is one closed <path> inside a group whose fill is
// kInteriorFill, and nothing else is drawn with that fill, so that a reader of the file can
// find (and count) the model's triangles; exterior triangles are paths in groups filled
// kExteriorFill.

#include <array>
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
};
struct Triangle {
  std::array<int, 3> v{};  // indices into Scene::points
  bool exterior = false;   // outside the trimmed model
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
};

inline constexpr Rgb kInteriorFill{0xee, 0xf4, 0xe2};
inline constexpr Rgb kExteriorFill{0xc4, 0xc4, 0xc4};

// The colour of a point or break-line code: code 0 (none) dark grey, codes 1 to 255 from a
// table of twelve colours that are easy to tell apart, in turn.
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
// followed. An existing file's permission bits are kept.
[[nodiscard]] int write_file(environment::Env& env, const std::string& path,
                             const std::string& bytes, std::string& why);

// render_* then write_file.
[[nodiscard]] int save_svg(environment::Env& env, const Scene& scene, const std::string& path,
                           int width, std::string& why);
[[nodiscard]] int save_png(environment::Env& env, const Scene& scene, const std::string& path,
                           int width, std::string& why);

}  // namespace picture
