// The picture's measures: the scale bar's round lengths and labels, the colours of codes, and
// the size a model's shape gives the picture.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "fixture.h"
#include "picture/picture.h"

namespace picture_test {
namespace {

using namespace picture;

TEST(ScaleBar, TakesTheLongestRoundLengthThatFits) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double at_most, length;
  } cases[] = {
      {1, 1},           {0.999, 0.5}, {1.999, 1}, {2, 2},      {4.99, 2},         {5, 5},
      {9.99, 5},        {10, 10},     {12, 10},   {19.99, 10}, {20, 20},          {49, 20},
      {50, 50},         {99.9, 50},   {100, 100}, {250, 200},  {738, 500},        {1000, 1000},
      {1e6, 1e6},       {3.3e7, 2e7}, {0.3, 0.2}, {0.1, 0.1},  {0.034, 0.02},     {0.001, 0.001},
      {0.0007, 0.0005}, {0, 0},       {-5, 0},    {inf, 0},    {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_most);
    const double got = scale_bar_length(c.at_most);
    EXPECT_NEAR(got, c.length, 1e-9 * std::max(1.0, c.length));
    if (c.length > 0) {
      EXPECT_LE(got, c.at_most * (1 + 1e-12));
    }
  }
}

TEST(ScaleBar, LabelsInMetresAndKilometres) {
  const struct {
    double metres;
    const char* label;
  } cases[] = {
      {1, "1 m"},
      {2, "2 m"},
      {50, "50 m"},
      {500, "500 m"},
      {0.5, "0.5 m"},
      {0.02, "0.02 m"},
      {0.001, "0.001 m"},
      {1000, "1 km"},
      {2000, "2 km"},
      {50000, "50 km"},
      {scale_bar_length(0.3), "0.2 m"},
      {scale_bar_length(0.07), "0.05 m"},
  };
  for (const auto& c : cases) EXPECT_EQ(scale_bar_label(c.metres), c.label) << c.metres;
}

// Every code has a colour of its own: the first twelve from the table, those above from the
// golden-angle hues; none of them is a fill of the triangles or the north arrow.
TEST(Colours, EveryCodeHasAColourOfItsOwnAndNoneLikeAFill) {
  std::set<std::string> colours;
  for (int code = 0; code <= 255; ++code) colours.insert(to_hex(code_colour(code)));
  EXPECT_EQ(colours.size(), 256u);
  EXPECT_NE(code_colour(5), code_colour(17));
  EXPECT_EQ(to_hex(code_colour(1)), "#1f77b4");  // the table's first
  std::set<std::string> fills = {to_hex(kExteriorFill), to_hex(kNorthArrowFill)};
  for (const Rgb& c : kHeightRamp) fills.insert(to_hex(c));
  EXPECT_EQ(fills.size(), 2u + kHeightClasses);
  for (const std::string& f : fills) EXPECT_FALSE(colours.count(f)) << f;
  EXPECT_EQ(to_hex({0xee, 0x04, 0xa0}), "#ee04a0");
}

TEST(Heights, ClassesInEqualStepsFromLowestToHighest) {
  const struct {
    double z, low, high;
    int cls;
  } cases[] = {
      {10, 10, 50, 0},   {50, 10, 50, kHeightClasses - 1},
      {29.9, 10, 50, 3}, {30, 10, 50, 4},
      {5, 10, 50, 0},    {70, 10, 50, kHeightClasses - 1},
      {7, 7, 7, 0},      {std::numeric_limits<double>::quiet_NaN(), 0, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(height_class(c.z, c.low, c.high), c.cls) << c.z << " in " << c.low << ".." << c.high;
  }
}

TEST(PictureSize, FollowsTheModelsShapeWithinLimits) {
  auto with_extent = [](double w, double h) {
    Scene s;
    s.points = {{100, 100, 0}, {100 + w, 100 + h, 0}};
    return s;
  };
  // A model twice as wide as high: the height is about half the width plus the bands.
  const PixelSize wide = picture_size(with_extent(40, 20), 1200);
  EXPECT_EQ(wide.width, 1200);
  EXPECT_GT(wide.height, 600);
  EXPECT_LT(wide.height, 760);
  // A square model: more height than the wide one, less than twice the width.
  const PixelSize square = picture_size(with_extent(30, 30), 1200);
  EXPECT_GT(square.height, wide.height + 500);
  // Extremes are kept within a third and twice the width; widths within their limits.
  EXPECT_EQ(picture_size(with_extent(1000, 1), 900).height, 300);
  EXPECT_EQ(picture_size(with_extent(1, 1000), 900).height, 1800);
  EXPECT_EQ(picture_size(with_extent(40, 20), 10).width, kMinWidth);
  EXPECT_EQ(picture_size(with_extent(40, 20), 1 << 30).width, kMaxWidth);
  EXPECT_LE(picture_size(with_extent(1, 1000), kMaxWidth).height, kMaxWidth);
  // Nothing to measure: square.
  EXPECT_EQ(picture_size(Scene{}, 800).height, picture_size(with_extent(5, 5), 800).height);
  EXPECT_EQ(picture_size(with_extent(0, 0), 800).height, picture_size(Scene{}, 800).height);
}

}  // namespace
}  // namespace picture_test
