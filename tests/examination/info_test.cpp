// info: the counts of each layout's headers, the triangle file's layout, and what a running or
// interrupted conversion leaves beside a survey, told without taking the survey's lock.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>

#include "conversion/transaction.h"
#include "examination/examiner.h"
#include "examination/fixture.h"

namespace {

// Each test writes its survey files into a temporary folder of its own, then reads them through
// this helper, which runs a new Examiner on the default environment. A result code other than
// `expect` is a non-fatal failure that prints the survey's error, and the SurveyInfo is handed
// back either way, so the caller's field checks still run. Tests that change the files call it
// again after each change, since a SurveyInfo shows only what was on disk at its call.
examination::SurveyInfo info(const std::string& base, int expect = examination::kExamined) {
  examination::Examiner examiner(environment::default_env());
  examination::SurveyInfo s;
  EXPECT_EQ(examiner.info(base, s), expect) << s.error;
  return s;
}

TEST(Info, TellsTheCountsOfTheCurrentLayout) {
  support::TempDir dir;
  const std::string base = dir.file("WESTLEA");
  examfix::write_sound_survey(base);
  const examination::SurveyInfo s = info(base);
  EXPECT_TRUE(s.exists);
  EXPECT_EQ(s.error, "");
  EXPECT_DOUBLE_EQ(s.version.value_or(0), 3.2);
  // The layout goes by the version it began with, not the survey's own: 3.2 is told as "3.16".
  EXPECT_EQ(s.layout, "3.16");
  EXPECT_EQ(s.observations, 7);
  EXPECT_EQ(s.setups, 2);
  // The outer parentheses keep the commas of the template arguments and the braces from splitting
  // the macro's arguments.
  EXPECT_EQ(s.feature_codes, (std::array<std::optional<int>, 4>{0, 0, 0, 2}));
  EXPECT_TRUE(s.text_file);
  EXPECT_EQ(s.texts, 2);
  // The lines of all texts together: two in the first and three in the second.
  EXPECT_EQ(s.text_lines, 5);
  EXPECT_TRUE(s.triangle_file);
  EXPECT_EQ(s.triangle_layout, "current");
  EXPECT_NEAR(s.triangle_version.value_or(0), 2.1, 1e-9);
  EXPECT_EQ(s.triangle_points, 4);
  EXPECT_EQ(s.locked, false);
  EXPECT_EQ(s.staging_folder, false);
}

TEST(Info, TellsTheCountsOfTheEarlyLayouts) {
  struct Case {
    double version;
    const char* layout;
    // nullopt stands for a kind of code the layout's header has no count for, which must stay
    // distinct from a count of 0.
    std::array<std::optional<int>, 4> codes;
  };
  // 1.44 and 2.05 lie between the versions that name layouts, so they show that a survey is told
  // under the layout below its version: 1.20 and 1.60.
  for (const Case& c :
       {Case{1.07, "1.07", {3, 4, std::nullopt, std::nullopt}},
        Case{1.44, "1.20", {3, 4, 5, std::nullopt}}, Case{2.05, "1.60", {3, 4, 5, 2}}}) {
    SCOPED_TRACE(c.layout);
    support::TempDir dir;
    const std::string base = dir.file("OLD");
    // The limits 1.2 and 1.6 pick the writer whose header matches the case: two code counts,
    // three, or the current four.
    if (c.version < 1.2) {
      support::Header107 h;
      h.VERSN = c.version;
      h.NOBS = 30;
      h.NSUPS = 2;
      h.NCODES = {3, 4};
      support::OldMasterFile f;
      f.header = support::header_record_107(h);
      f.first_observation_block = support::kFirstObservationBlock107;
      f.nobs = 30;
      support::write_old_master(base + ".SRV", f);
    } else if (c.version < 1.6) {
      support::Header120 h;
      h.VERSN = c.version;
      h.NOBS = 30;
      h.NSUPS = 2;
      h.NCODES = {3, 4, 5};
      support::OldMasterFile f;
      f.header = support::header_record_120(h);
      f.nobs = 30;
      support::write_old_master(base + ".SRV", f);
    } else {
      support::MasterFile f;
      f.header.VERSN = c.version;
      f.header.NOBS = 30;
      f.header.NSUPS = 2;
      f.header.NCODES = {3, 4, 5, 2};
      support::write_master(base + ".SRV", f);
    }
    ASSERT_TRUE(support::write_old_tri_file(
        base + ".TRI", support::make_old_tri({{1, 1, 1, 0}, {5, 1, 1, 0}}, {})));
    const examination::SurveyInfo s = info(base);
    EXPECT_EQ(s.layout, c.layout);
    EXPECT_EQ(s.observations, 30);
    EXPECT_EQ(s.setups, 2);
    EXPECT_EQ(s.feature_codes, c.codes);
    EXPECT_FALSE(s.text_file);
    // No text file was written, so the count is absent rather than 0.
    EXPECT_FALSE(s.texts.has_value());
    EXPECT_EQ(s.triangle_layout, "old");
    EXPECT_EQ(s.triangle_points, 2);
  }
}

TEST(Info, TellsALockHeldAndAStagingFolderLeftWithoutTakingTheLock) {
  support::TempDir dir;
  const std::string base = dir.file("WESTLEA");
  examfix::write_sound_survey(base);
  environment::Env& env = environment::default_env();
  {
    std::vector<char> buffer;
    // Holds the lock until the end of this block; the checks after it rely on that release.
    conversion::SurveyTransaction run(env, buffer);
    ASSERT_EQ(run.lock(base), 0);
    EXPECT_EQ(info(base).locked, true);
    // The look left the lock to the run that holds it.
    std::vector<char> buffer2;
    conversion::SurveyTransaction other(env, buffer2);
    // Had info() taken the lock and let it go, this second run would get it.
    EXPECT_EQ(other.lock(base), conversion::kSurveyBusy);
  }
  EXPECT_EQ(info(base).locked, false);
  EXPECT_EQ(info(base).lock_left, "");
  // A lock file that no run holds was left by a run that ended.
  support::write_all(dir.file(".WESTLEA.zetlock"), "");
  // The file's presence alone doesn't make a survey locked; it is told by name in lock_left
  // instead.
  EXPECT_EQ(info(base).locked, false);
  EXPECT_EQ(info(base).lock_left, ".WESTLEA.zetlock");
  ASSERT_EQ(::mkdir(conversion::SurveyTransaction::stage_dir_of(base).c_str(), 0700), 0);
  EXPECT_EQ(info(base).staging_folder, true);
}

// The title, the model's extents and heights (the current layout's header's; the old
// layout's points', past its frame) and each file's size and time.
TEST(Info, TellsTheTitleExtentsHeightsAndFileStamps) {
  support::TempDir dir;
  const std::string base = dir.file("WESTLEA");
  support::MasterFile m = examfix::sound_master();
  m.header.HDRTXT = "WESTLEA NORTH FIELD";
  // Pads the title with blanks to 40 characters; info() is expected to give it back without them.
  m.header.HDRTXT.resize(40, ' ');
  support::write_master(base + ".SRV", m);
  support::write_text_file(base + ".TRX", examfix::sound_texts());
  support::TriFile current = examfix::quad_file();
  // The order is the three minima, then the three maxima, as x, y, z. They bound quad_file's
  // points, which leaves them unset: x 1000 to 1032, y 2000 to 2012, z 10 to 13.
  current.header.ext = {1000.0, 2000.0, 10.0, 1032.0, 2012.0, 13.0};
  ASSERT_TRUE(support::write_tri_file(base + ".TRI", current));
  ::utime((base + ".SRV").c_str(), nullptr);
  // Taken after the last write and the utime call, so that it holds the size and time info() will
  // see.
  struct stat st {};
  ASSERT_EQ(::stat((base + ".SRV").c_str(), &st), 0);

  examination::SurveyInfo s = info(base);
  EXPECT_EQ(s.title, "WESTLEA NORTH FIELD");
  ASSERT_TRUE(s.extents.has_value());
  EXPECT_DOUBLE_EQ(s.extents->x_min, 1000.0);
  EXPECT_DOUBLE_EQ(s.extents->y_max, 2012.0);
  EXPECT_DOUBLE_EQ(s.extents->z_min, 10.0);
  EXPECT_DOUBLE_EQ(s.extents->z_max, 13.0);
  // Fatal, because the lines below dereference the stamps.
  ASSERT_TRUE(s.master_stamp && s.text_stamp && s.triangle_stamp);
  EXPECT_EQ(s.master_stamp->bytes, static_cast<std::uint64_t>(st.st_size));
  EXPECT_EQ(s.master_stamp->modified, static_cast<std::int64_t>(st.st_mtime));
  EXPECT_EQ(s.triangle_stamp->bytes, support::read_all(base + ".TRI").size());

  // The old layout keeps no extents: those of its points, the frame left out.
  ASSERT_TRUE(support::write_old_tri_file(
      base + ".TRI",
      support::make_old_tri({{100, 300, 10, 1}, {200, 250, 25, 2}, {150, 400, -3, 3}}, {})));
  s = info(base);
  ASSERT_TRUE(s.extents.has_value());
  // The three points share out the extremes: the first gives x_min 100, the second x_max 200,
  // y_min 250 and z_max 25, the third y_max 400 and z_min -3. A frame point counted in, or a
  // minimum started from 0, would show here.
  EXPECT_DOUBLE_EQ(s.extents->x_min, 100.0);
  EXPECT_DOUBLE_EQ(s.extents->x_max, 200.0);
  EXPECT_DOUBLE_EQ(s.extents->y_min, 250.0);
  EXPECT_DOUBLE_EQ(s.extents->y_max, 400.0);
  EXPECT_DOUBLE_EQ(s.extents->z_min, -3.0);
  EXPECT_DOUBLE_EQ(s.extents->z_max, 25.0);

  // Without points, no extents; a text file absent has no stamp.
  support::TriFile empty = examfix::quad_file();
  // The point count, the highest point and the blocks are cleared together, so that header and
  // records agree that the model is empty.
  empty.header.npt = -199;
  empty.header.mxpt = 0;
  empty.blocks.clear();
  ASSERT_TRUE(support::write_tri_file(base + ".TRI", empty));
  std::remove((base + ".TRX").c_str());
  s = info(base);
  EXPECT_FALSE(s.extents.has_value());
  EXPECT_FALSE(s.text_stamp.has_value());
}

TEST(Info, TellsWhatCouldNotBeRead) {
  support::TempDir dir;
  const std::string base = dir.file("WESTLEA");
  // Must come before any file is written: here the folder is still empty.
  EXPECT_FALSE(info(base, examination::kNoSurvey).exists);
  examfix::write_sound_survey(base);
  // Eight bytes are too few for a header, so the file is told as present but its layout stays
  // empty.
  support::write_all(base + ".TRI", "TRIANGLE");
  examination::SurveyInfo s = info(base, examination::kNotRead);
  EXPECT_TRUE(s.triangle_file);
  EXPECT_EQ(s.triangle_layout, "");
  EXPECT_NE(s.error.find("cut short"), std::string::npos) << s.error;
  // A triangle file cut short of the records its header counts.
  ASSERT_TRUE(support::write_tri_file(base + ".TRI", examfix::quad_file()));
  // The records are 1024 bytes long and quad_file's blocks run to record 8, hence 8192 bytes.
  // Cutting at 5000 keeps four whole records, so the start of the file still reads and only its
  // length gives the loss away.
  support::write_all(base + ".TRI", support::read_all(base + ".TRI").substr(0, 5000));
  s = info(base, examination::kNotRead);
  EXPECT_NE(s.error.find("WESTLEA.TRI: cut short (5000 of the 8192 bytes"), std::string::npos)
      << s.error;
  // The triangle file is still cut short from the step before, yet the error has to tell of the
  // master.
  support::write_all(base + ".SRV", "SURVEY  ");
  s = info(base, examination::kNotRead);
  EXPECT_NE(s.error.find("not a master survey file"), std::string::npos) << s.error;
  EXPECT_FALSE(s.version.has_value());
}

}  // namespace
