// The progress line: what it says, that it is drawn over itself and cleared around other
// output, and that it is never drawn when not asked for.

#include "driver/progress_line.h"

#include <gtest/gtest.h>

namespace driver {
namespace {

TEST(ProgressLine, Text) {
  struct Case {
    int done, found;
    bool search_done;
    std::string survey;
    int inserted, total;
    double elapsed;
    std::string want;
  };
  const std::string long_path = "/surveys/" + std::string(100, 'x') + "/A27NORTH";
  const Case cases[] = {
      // While the search goes on the count is a floor and no time left is told.
      {0, 1, false, "", 0, 0, 0.0, "0 of 1+"},
      {3, 7, false, "S/A", 0, 0, 9.0, "3 of 7+  S/A"},
      // Once it is final, the pace of the surveys done gives the time left.
      {3, 7, true, "S/A", 0, 0, 9.0, "3 of 7  S/A - 0:12 left"},
      {1, 400, true, "S/B", 12000, 32500, 30.0,
       "1 of 400  S/B - 12000/32500 points - 3:19:30 left"},
      {7, 7, true, "", 0, 0, 9.0, "7 of 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine::text(c.done, c.found, c.search_done, c.survey, c.inserted, c.total,
                                 c.elapsed),
              c.want);
  }
  // A long path loses its beginning and the line stays within 79 columns.
  const std::string t = ProgressLine::text(2, 9, true, long_path, 5, 10, 4.0);
  EXPECT_LE(t.size(), 79u);
  EXPECT_EQ(t.rfind("2 of 9  ...xxx", 0), 0u) << t;
  EXPECT_NE(t.find("xxx/A27NORTH - 5/10 points - 0:14 left"), std::string::npos) << t;
}

TEST(ProgressLine, DrawnOverItselfAndClearedAroundOtherOutput) {
  std::string tty;
  ProgressLine p(true, [&](const std::string& s) { tty += s; });
  p.found(1);
  EXPECT_EQ(tty, "\r0 of 1+\033[K");
  p.around([&] { tty += "<line>"; });
  EXPECT_EQ(tty, "\r0 of 1+\033[K\r\033[K<line>\r0 of 1+\033[K");
  tty.clear();
  p.done("S/A");
  p.search_done();  // always drawn: the count is final
  EXPECT_EQ(tty.substr(tty.rfind('\r')), "\r1 of 1\033[K");
  p.finish();
  EXPECT_EQ(tty.substr(tty.size() - 4), "\r\033[K");
}

TEST(ProgressLine, NeverDrawnWhenNotActive) {
  std::string tty;
  bool printed = false;
  ProgressLine p(false, [&](const std::string& s) { tty += s; });
  p.found(3);
  p.begin("S/A");
  p.points(10, 20);
  p.around([&] { printed = true; });
  p.done("S/A");
  p.search_done();
  p.finish();
  EXPECT_TRUE(printed);
  EXPECT_EQ(tty, "");
}

}  // namespace
}  // namespace driver
