// The commands' help layout: lines broken at blanks within the width, the pieces indented, a
// line that fits left as written.

#include "driver/help_format.h"

#include <gtest/gtest.h>

namespace driver {
namespace {

TEST(HelpFormat, WrapsAtBlanksWithinTheWidth) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", 10, ""},
      {"fits as  written", 20, "fits as  written"},                    // blanks kept where it fits
      {"one two three four", 9, "one two\n  three\n  four"},           // pieces indented
      {"  lead one two three", 12, "  lead one\n    two\n    three"},  // the line's own lead kept
      {"averyveryverylongword and", 8, "averyveryverylongword\n  and"},  // a word stays whole
      {"first line\nsecond one here", 10, "first line\nsecond one\n  here"},
      {"ends in blanks   ", 8, "ends in\n  blanks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap_text(c.text, c.width, "  "), c.want);
  }
}

}  // namespace
}  // namespace driver
