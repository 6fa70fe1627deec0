// The two forms of one drawing: the SVG file is well-formed XML holding one path per interior
// triangle in the interior fill, and the PNG file has the size asked for and shows the model
// where it lies, north up.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <limits>

#include "fixture.h"
#include "picture/picture.h"
#include "svg_counts.h"

namespace picture_test {
namespace {

using picture::kPictureDone;

class Render : public ::testing::Test {
 protected:
  void SetUp() override { ensure_gui_app(); }

  static SvgCounts svg_of(const picture::Scene& s, int width = 1200) {
    std::string bytes, why;
    EXPECT_EQ(picture::render_svg(s, width, bytes, why), kPictureDone) << why;
    SvgCounts c = count_svg(bytes);
    EXPECT_TRUE(c.parsed) << c.error << "\n" << bytes;
    return c;
  }
  static QImage png_of(const picture::Scene& s, int width) {
    std::string bytes, why;
    EXPECT_EQ(picture::render_png(s, width, bytes, why), kPictureDone) << why;
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    QImage image;
    EXPECT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                   static_cast<int>(bytes.size()), "PNG"));
    return image;
  }
};

const std::string kInterior = picture::to_hex(picture::kInteriorFill);
const std::string kExterior = picture::to_hex(picture::kExteriorFill);

TEST_F(Render, SvgHoldsOnePathPerTriangleByItsFill) {
  const picture::Scene s = field();
  const SvgCounts c = svg_of(s);
  EXPECT_EQ(c.interior(), kFieldInterior);
  EXPECT_EQ(c.paths(kExterior), kFieldExterior);
  int paths = 0;
  for (const auto& [fill, n] : c.paths_by_fill) paths += n;
  EXPECT_EQ(paths, kFieldInterior + kFieldExterior + 1)
      << "nothing else but the north arrow is drawn as a path";
  EXPECT_EQ(c.circles, 5);    // the points
  EXPECT_EQ(c.polylines, 1);  // the break line
  const picture::PixelSize size = picture::picture_size(s, 1200);
  EXPECT_EQ(c.width, size.width);
  EXPECT_EQ(c.height, size.height);
  // The title, as metadata and drawn; the scale bar's label at about a quarter of the width.
  EXPECT_EQ(c.title, s.title);
  EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), s.title), c.texts.end());
  EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), "10 m"), c.texts.end());
  EXPECT_NE(c.description.find("3 triangles inside the model and 1 outside"), std::string::npos)
      << c.description;
}

// The file's width and height are the pixels asked for (not millimetres, which a browser
// turns into a size of its own).
TEST_F(Render, SvgSizeIsInPixels) {
  for (int width : {64, 640, 2000}) {
    SCOPED_TRACE(width);
    std::string bytes, why;
    ASSERT_EQ(picture::render_svg(field(), width, bytes, why), kPictureDone) << why;
    const picture::PixelSize size = picture::picture_size(field(), width);
    const std::string svg = bytes.substr(bytes.find("<svg"), bytes.find('>', bytes.find("<svg")));
    EXPECT_NE(svg.find(" width=\"" + std::to_string(size.width) + "\""), std::string::npos) << svg;
    EXPECT_NE(svg.find(" height=\"" + std::to_string(size.height) + "\""), std::string::npos)
        << svg;
    EXPECT_EQ(svg.find("mm\""), std::string::npos) << svg;
  }
}

// Interior triangles are filled by the height class of their middle, the legend names the
// lowest and the highest height, and a north arrow and coordinate ticks are drawn.
TEST_F(Render, HeightsNorthArrowAndTicks) {
  picture::Scene s = field();
  const double z[5] = {100, 110, 140, 120, 130};  // A, B, C, D, E
  for (int i = 0; i < 5; ++i) s.points[static_cast<std::size_t>(i)].z = z[i];
  const SvgCounts c = svg_of(s);
  // East B-E-C: (110 + 130 + 140) / 3 = 126.7, class 5; north C-E-D: 130, class 6; west
  // D-E-A: 116.7, class 3.
  auto in_class = [&](double mid) {
    return c.paths(picture::to_hex(
        picture::kHeightRamp[static_cast<std::size_t>(picture::height_class(mid, 100, 140))]));
  };
  EXPECT_EQ(c.interior(), kFieldInterior);
  EXPECT_EQ(in_class(380.0 / 3), 1);
  EXPECT_EQ(in_class(130), 1);
  EXPECT_EQ(in_class(350.0 / 3), 1);
  EXPECT_EQ(c.paths(picture::to_hex(picture::kNorthArrowFill)), 1);
  int paths = 0;
  for (const auto& [fill, n] : c.paths_by_fill) paths += n;
  EXPECT_EQ(paths, kFieldInterior + kFieldExterior + 1) << "triangles and the north arrow";
  auto has = [&](const std::string& t) {
    return std::find(c.texts.begin(), c.texts.end(), t) != c.texts.end();
  };
  EXPECT_TRUE(has("100.00")) << testing::PrintToString(c.texts);
  EXPECT_TRUE(has("140.00 m")) << testing::PrintToString(c.texts);
  EXPECT_TRUE(has("N"));
  // Ticks every 5 m of the 40 m by 20 m field: x 512300 and y 188400 among them.
  EXPECT_TRUE(has("512300")) << testing::PrintToString(c.texts);
  EXPECT_TRUE(has("188400")) << testing::PrintToString(c.texts);
}

// Contour lines: one path of segments, one segment for each level that crosses an interior
// triangle; none without an interval, and none when the interval would give too many levels.
TEST_F(Render, ContoursCrossTheInteriorTrianglesAtEachLevel) {
  picture::Scene s = field();
  const double z[5] = {101, 111, 141, 121, 131};  // A, B, C, D, E
  for (int i = 0; i < 5; ++i) s.points[static_cast<std::size_t>(i)].z = z[i];
  auto segments = [&](double interval) {
    s.contour_interval = interval;
    std::string bytes, why;
    EXPECT_EQ(picture::render_svg(s, 800, bytes, why), kPictureDone) << why;
    EXPECT_TRUE(count_svg(bytes).parsed);
    const std::size_t group =
        bytes.find("stroke=\"" + picture::to_hex(picture::kContourStroke) + "\"");
    if (group == std::string::npos) return 0;
    const std::size_t d = bytes.find(" d=\"", group);
    const std::size_t end = bytes.find('"', d + 4);
    return static_cast<int>(std::count(bytes.begin() + static_cast<long>(d),
                                       bytes.begin() + static_cast<long>(end), 'M'));
  };
  // Every 10 m: east B-E-C (111 to 141) crosses 120, 130, 140; north C-E-D (121 to 141) 130
  // and 140; west D-E-A (101 to 131) 110, 120, 130. The exterior south has none.
  EXPECT_EQ(segments(10), 8);
  EXPECT_EQ(segments(0), 0);
  EXPECT_EQ(segments(0.01), 0) << "4000 levels are too many";
  EXPECT_EQ(picture::contour_levels(10, 101, 141), 4);
  EXPECT_EQ(picture::contour_levels(-1, 0, 10), 0);
}

// An old layout's outer triangles reach its frame, far outside the model: they are drawn as
// exterior triangles cut at the model's area, and the frame's points are neither drawn nor
// part of the extent.
TEST_F(Render, TrianglesToAFrameAreCutToTheModelsArea) {
  picture::Scene s = field();
  const int frame = static_cast<int>(s.points.size());
  s.points.push_back({512300 - 1000, 188400 - 1000, 0, 0, true});
  s.points.push_back({512340 + 1000, 188420 + 1000, 0, 0, true});
  s.triangles.push_back({{0, 1, frame}, true});          // below A-B
  s.triangles.push_back({{2, 3, frame + 1}, true});      // above D-C
  s.triangles.push_back({{frame, frame + 1, 1}, true});  // beyond B: cut to a sliver at most
  const SvgCounts c = svg_of(s);
  EXPECT_GE(c.paths(kExterior), kFieldExterior + 2);
  EXPECT_LE(c.paths(kExterior), kFieldExterior + 3);
  EXPECT_EQ(c.circles, 5) << "frame points are not drawn";
  EXPECT_EQ(picture::picture_size(s, 1200).height, picture::picture_size(field(), 1200).height);
}

TEST_F(Render, TitlesWithMarkupOrControlCharactersStayWellFormed) {
  picture::Scene s = field();
  s.title = std::string("A&B <\"x\"> \x01\x1f\x7f") + "\xef\xbf\xbe" + " caf\xc3\xa9 \xff end";
  const SvgCounts c = svg_of(s);
  // Control and non-characters become blanks, a byte that is no UTF-8 the replacement mark.
  EXPECT_EQ(c.title, "A&B <\"x\"> caf\xc3\xa9 \xef\xbf\xbd end");
  EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), c.title), c.texts.end());
}

TEST_F(Render, ItemsOnMissingOrUnusablePointsAreLeftOut) {
  picture::Scene s = field();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  s.points.push_back({nan, 5, 3});                                      // 5
  s.points.push_back({std::numeric_limits<double>::infinity(), 0, 3});  // 6
  s.triangles.push_back({{0, 1, 99}, false});
  s.triangles.push_back({{0, 1, -1}, false});
  s.triangles.push_back({{0, 1, 5}, false});
  s.triangles.push_back({{6, 1, 2}, true});
  s.break_lines.push_back({0, 6, 4});
  s.break_lines.push_back({0, 42, 4});
  const SvgCounts c = svg_of(s);
  EXPECT_EQ(c.interior(), kFieldInterior);
  EXPECT_EQ(c.paths(kExterior), kFieldExterior);
  EXPECT_EQ(c.circles, 5);
  EXPECT_EQ(c.polylines, 1);
}

TEST_F(Render, EmptyAndSinglePointModelsGiveAPicture) {
  picture::Scene one;
  one.title = "one";
  one.points = {{1e6, 2e6, 7}};
  for (const picture::Scene& s : {picture::Scene{}, one}) {
    const SvgCounts c = svg_of(s, 400);
    EXPECT_EQ(c.paths_by_fill.size(), 1u) << "the north arrow alone";
    EXPECT_EQ(c.paths(picture::to_hex(picture::kNorthArrowFill)), 1);
    EXPECT_EQ(c.circles, static_cast<int>(s.points.size()));
    const QImage image = png_of(s, 400);
    EXPECT_EQ(image.width(), 400);
  }
}

TEST_F(Render, PngHasItsSizeAndShowsTheModelNorthUp) {
  const picture::Scene s = field();
  const picture::PixelSize size = picture::picture_size(s, 900);
  const QImage image = png_of(s, 900);
  ASSERT_EQ(image.width(), size.width);
  ASSERT_EQ(image.height(), size.height);

  // Mean row and column of the pixels of a colour in the model's part of the picture (above
  // the band of the scale bar and the codes, whose swatches have the codes' colours too), and
  // how many there are.
  auto is = [&](int x, int y, picture::Rgb c) {
    const QRgb p = image.pixel(x, y);
    return qRed(p) == c.r && qGreen(p) == c.g && qBlue(p) == c.b;
  };
  int model_bottom = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (is(x, y, picture::kExteriorFill) || is(x, y, picture::kInteriorFill)) model_bottom = y;
    }
  }
  struct Where {
    double row = 0, col = 0;
    int n = 0;
  };
  auto where = [&](picture::Rgb c) {
    Where w;
    for (int y = 0; y <= model_bottom + 5; ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (is(x, y, c)) {
          w.row += y;
          w.col += x;
          ++w.n;
        }
      }
    }
    if (w.n > 0) {
      w.row /= w.n;
      w.col /= w.n;
    }
    return w;
  };
  int white = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) white += image.pixel(x, y) == qRgb(255, 255, 255);
  }
  const int all = image.width() * image.height();
  EXPECT_LT(white, all * 0.6) << "the model fills most of the picture";

  const Where interior = where(picture::kInteriorFill);
  const Where exterior = where(picture::kExteriorFill);
  // The southern triangle is a quarter of the field.
  EXPECT_GT(exterior.n, interior.n / 5);
  EXPECT_LT(exterior.n, interior.n / 2);
  // South is down: the exterior triangle lies below the interior ones' middle.
  EXPECT_GT(exterior.row, interior.row + image.height() * 0.1);
  EXPECT_NEAR(exterior.col, image.width() / 2.0, image.width() * 0.02);
  // East is right: code 2 (the north-east corner and the break line to it) right of the middle,
  // code 1 (the southern corners) low and across the whole width.
  const Where code2 = where(picture::code_colour(2));
  const Where code1 = where(picture::code_colour(1));
  ASSERT_GT(code2.n, 0);
  ASSERT_GT(code1.n, 0);
  EXPECT_GT(code2.col, image.width() * 0.55);
  EXPECT_LT(code2.row, exterior.row);
  EXPECT_GT(code1.row, exterior.row);
  EXPECT_NEAR(code1.col, image.width() / 2.0, image.width() * 0.02);
}

}  // namespace
}  // namespace picture_test
