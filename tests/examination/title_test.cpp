// The triangle file's title as the check judges it and as the conversion does: the check flags
// exactly the titles the update of a current-layout file refuses, and never the title a
// rebuild writes, whatever title the old file had.

#include <gtest/gtest.h>

#include <string>

#include "examination/examiner.h"
#include "examination/fixture.h"

namespace {

bool title_flagged(const std::string& base) {
  examination::Examiner examiner(environment::default_env());
  examination::CheckReport r;
  const int result = examiner.check(base, r);
  EXPECT_TRUE(result == examination::kExamined || result == examination::kProblems) << result;
  for (const examination::Finding& f : r.problems) {
    if (f.file == ".TRI" && f.what == "title") return true;
  }
  return false;
}

TEST(CheckTitle, FlagsWhatTheUpdateRefusesAndNothingARebuildWrites) {
  const struct {
    const char* name;
    bool old_layout;
    double version;  // of a current-layout file
    std::string title;
  } cases[] = {
      {"old layout, the program's title", true, 0, support::kTriangleTitle},
      {"old layout, a title of its own", true, 0, "HILL FARM MODEL"},
      {"old layout, a blank title", true, 0, ""},
      {"2.1, the program's title", false, 2.1, support::kTriangleTitle},
      {"2.1, another title", false, 2.1, "Another Triangulation System"},
      {"2.0, the program's title", false, 2.0, support::kTriangleTitle},
      {"2.0, another title", false, 2.0, "HILL FARM MODEL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    const std::string base = dir.file("WESTLEA");
    support::write_master(base + ".SRV", examfix::sound_master());
    support::write_text_file(base + ".TRX", examfix::sound_texts());
    if (c.old_layout) {
      std::vector<support::OldPoint> pts;
      std::vector<support::OldLink> links;
      examfix::small_survey(pts, links);
      support::OldTriFile old = support::make_old_tri(pts, links);
      old.title = c.title;
      ASSERT_TRUE(support::write_old_tri_file(base + ".TRI", old));
    } else {
      support::TriFile f = examfix::quad_file();
      f.header.version = c.version;
      f.header.title = c.title;
      ASSERT_TRUE(support::write_tri_file(base + ".TRI", f));
    }
    const bool before = title_flagged(base);
    const int result = examfix::update_triangles(base);
    EXPECT_EQ(before, result != 0) << "update " << result;
    EXPECT_EQ(title_flagged(base), result != 0) << "update " << result;
  }
}

}  // namespace
