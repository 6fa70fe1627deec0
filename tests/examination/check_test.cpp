// The check: a sound survey of each layout is clean, and a fault planted in any structure it
// checks is found, as the one problem of its file, with where, expected and found.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "examination/examiner.h"
#include "examination/fixture.h"

namespace {

using support::MasterFile;
using support::ObsRaw;
using support::SupRaw;
using support::TextFile;
using support::TriFile;

// A survey as builders hold it, written for one case.
struct Survey {
  // Each part starts out sound, so whatever a case changes in a fresh Survey is the one departure
  // from a survey the check accepts.
  MasterFile master = examfix::sound_master();
  TextFile texts = examfix::sound_texts();
  TriFile tri = examfix::quad_file();
  std::function<void(const std::string& base)> after;  // byte-level plants, once written
  // The hook in after runs last, because it cuts or removes files that must already be on disk.
  // gtest's fatal assertions need a function returning void, and a failing one leaves write but
  // not the test that called it: after is then skipped and the caller goes on to its check.
  void write(const std::string& base) const {
    support::write_master(base + ".SRV", master);
    support::write_text_file(base + ".TRX", texts);
    ASSERT_TRUE(support::write_tri_file(base + ".TRI", tri));
    if (after) after(base);
  }
  // Reads the stored observation back, lets the case alter single fields and puts it back under
  // the same number, so the fields a case doesn't name keep their sound values. Block and position
  // must be asked for with the same section and number, or another record would be changed.
  void observation(int MO, const std::function<void(ObsRaw&)>& change) {
    ObsRaw o = support::get_observation(master.block(support::section_block(11, MO)),
                                        support::section_position(11, MO));
    change(o);
    master.observation(MO, o);
  }
  // The same read, change and put back as for an observation, on the set-up records of section 10.
  void setup(int n, const std::function<void(SupRaw&)>& change) {
    SupRaw s = support::get_supplementary(master.block(support::section_block(10, n)),
                                          support::section_position(10, n));
    change(s);
    master.supplementary(n, s);
  }
};

// Drops the status and hands back the findings alone; a test that needs the status calls an
// Examiner itself, as the first test does.
examination::CheckReport check(const std::string& base) {
  examination::Examiner examiner(environment::default_env());
  examination::CheckReport r;
  (void)examiner.check(base, r);
  return r;
}

// One line for each problem, streamed into the assertions so that a failing case shows all the
// check found and not just a wrong count.
std::string describe(const examination::CheckReport& r) {
  std::string s;
  for (const auto& f : r.problems) {
    s += f.file + ": " + f.where + ": " + f.what + ": expected " + f.expected + ", found " +
         f.found + "\n";
  }
  return s;
}

TEST(Check, ASoundSurveyIsClean) {
  support::TempDir dir;
  const std::string base = dir.file("WESTLEA");
  Survey().write(base);
  examination::Examiner examiner(environment::default_env());
  examination::CheckReport r;
  EXPECT_EQ(examiner.check(base, r), examination::kExamined) << describe(r);
  EXPECT_TRUE(r.exists);
  // Fatal, since the next line dereferences the optional, which is undefined when it is empty.
  ASSERT_TRUE(r.version.has_value());
  EXPECT_DOUBLE_EQ(*r.version, 3.2);
  // The same report is passed again on purpose: exists is true from the first check, so this also
  // shows that a check resets what an earlier one left in it.
  EXPECT_EQ(examiner.check(dir.file("NONE"), r), examination::kNoSurvey);
  EXPECT_FALSE(r.exists);
}

// The file must match exactly, while what, where and found are sought as substrings. The expected
// text has no field here: the loop below just asks that it isn't empty.
struct Plant {
  const char* name;
  std::function<void(Survey&)> plant;
  const char* file;   // the one problem's file
  const char* what;   // a part of its what
  const char* where;  // a part of its where
  const char* found;  // a part of what it found
};

TEST(Check, FindsAFaultPlantedInEachStructure) {
  const std::vector<Plant> plants = {
      // Master file.
      {"a header count beyond the file",
       [](Survey& s) {
         // The file is made to end at block 112, where the first few observations lie, so a count
         // of 100 needs blocks past its end. The finding quotes both the count and the 112 blocks.
         s.master.header.NOBS = 100;
         s.master.last_block = 112;
       },
       ".SRV", "header counts beyond the file (NOBS 100)", "header record 1", "112 blocks"},
      {"a count out of range", [](Survey& s) { s.master.header.NSUPS = 300; }, ".SRV",
       "NSUPS out of range", "header record 1", "300"},
      {"a foreign tag", [](Survey& s) { s.master.header.SRVTAG = "SURVEX  "; }, ".SRV", "tag",
       "header record 1", "SURVEX"},
      {"a header cut short",
       [](Survey& s) {
         // A block of this file is 512 bytes, so 300 bytes end inside the first one and the header
         // can't be read whole.
         s.after = [](const std::string& b) {
           support::write_all(b + ".SRV", support::read_all(b + ".SRV").substr(0, 300));
         };
       },
       ".SRV", "cut short", "header record 1", "300 bytes"},
      {"a broken observation chain",
       [](Survey& s) { s.observation(2, [](ObsRaw& o) { o.NEXTOB = 50; }); }, ".SRV",
       "observation chain of set-up 1 broken", "observation 2 (block 112, position 1), link 2",
       "50"},
      {"a chain into an empty record",
       [](Survey& s) { s.observation(7, [](ObsRaw& o) { o.INDSOB = 0; }); }, ".SRV",
       "reaches an empty record", "observation 5", "observation 7, empty"},
      {"a looping chain", [](Survey& s) { s.observation(3, [](ObsRaw& o) { o.NEXTOB = 2; }); },
       ".SRV", "loops", "observation 3", "observation 2 again"},
      {"an observation of another set-up in a chain",
       [](Survey& s) { s.observation(6, [](ObsRaw& o) { o.NSUP = 1; }); }, ".SRV",
       "NSUP in the chain of set-up 2", "observation 6", "1"},
      {"an observation kind without a kind bit",
       [](Survey& s) { s.observation(4, [](ObsRaw& o) { o.INDSOB = 3; }); }, ".SRV",
       "observation kind", "observation 4 (block 112, position 3)", "3"},
      {"a set-up chain starting in another's",
       [](Survey& s) { s.setup(2, [](SupRaw& x) { x.IFSTOB = 3; }); }, ".SRV",
       "observation in two set-up chains", "set-up 2 (block 90, position 1)", "also set-up 2"},
      {"a set-up chain start beyond the observations",
       [](Survey& s) { s.setup(1, [](SupRaw& x) { x.IFSTOB = 8; }); }, ".SRV",
       "set-up chain start IFSTOB", "set-up 1", "8"},
      {"a chain's last link beyond the observations",
       [](Survey& s) { s.observation(4, [](ObsRaw& o) { o.NEXTOB = 50; }); }, ".SRV",
       "last link NEXTOB of the chain of set-up 1 beyond the observations",
       "observation 4 (block 112, position 3)", "50"},
      {"a set-up count shorter than its chain (a link on past its end)",
       [](Survey& s) { s.setup(1, [](SupRaw& x) { x.NSOBS = 3; }); }, ".SRV",
       "NSOBS shorter than its chain (observation 3 links on to observation 4", "set-up 1", "3"},
      {"an observation of a set-up that no chain reaches",
       [](Survey& s) {
         // Set-up 2's chain goes from observation 5 to 7 and then to 6. A count of 2 ends it at 7,
         // and clearing 7's link keeps this from being the case of a chain that links on past its
         // count. Observation 6 is then given to set-up 1, whose chain doesn't reach it either, so
         // it is left over as the one finding.
         s.setup(2, [](SupRaw& x) { x.NSOBS = 2; });
         s.observation(7, [](ObsRaw& o) { o.NEXTOB = 0; });
         s.observation(6, [](ObsRaw& o) { o.NSUP = 1; });
       },
       ".SRV", "observation of set-up 1 in no chain", "observation 6", "reached by no link"},
      {"a master file cut short within a block",
       [](Survey& s) {
         // Taking 100 bytes off leaves 512 - 100 = 412 in the last block, the number the finding
         // quotes.
         s.after = [](const std::string& b) {
           const std::string m = support::read_all(b + ".SRV");
           support::write_all(b + ".SRV", m.substr(0, m.size() - 100));
         };
       },
       ".SRV", "file cut short", "block 112", "412 of them in block 112"},
      {"a set-up chain longer than the observations",
       [](Survey& s) { s.setup(2, [](SupRaw& x) { x.NSOBS = 40; }); }, ".SRV",
       "set-up chain length NSOBS", "set-up 2", "40"},
      // Text file.
      {"a text header count beyond the file",
       [](Survey& s) {
         // TXNBLK is what the header claims and file_blocks how long the file is made: 8 claimed
         // against 4 present.
         s.texts.header.TXNBLK = 8;
         s.texts.file_blocks = 4;
       },
       ".TRX", "header counts beyond the file", "header record", "4 blocks"},
      {"a text count beyond the blocks",
       [](Survey& s) {
         // The file is given 10 blocks, more than the 5 the header claims, so its length is no
         // fault here. What is left is 40 records that don't fit in 5 blocks.
         s.texts.header.TXNREC = 40;
         s.texts.header.TXNBLK = 5;
         s.texts.file_blocks = 10;
       },
       ".TRX", "TXNREC beyond the blocks", "header record", "TXNBLK 5"},
      {"a broken text line chain",
       [](Survey& s) {
         // raw_lines is keyed by line record number and sets both the text and the link of that
         // record. Text 2 runs through records 3, 4 and 5, so a link of 99 breaks it at its first
         // line.
         s.texts.raw_lines[3] = {"NORTH", 99};
       },
       ".TRX", "line chain of text 2 broken", "line 3 (block 3, position 2) of text 2", "99"},
      {"a line record in two texts",
       [](Survey& s) {
         // texts counts from 0, so this is text 2. Its chain now starts at record 2, which another
         // text already uses, instead of at its own record 3.
         s.texts.texts[1].records = {2, 4, 5};
       },
       ".TRX", "line record in two texts", "text 2 (block 2, position 1), first line",
       "also text 2"},
      {"a text's last line linking back into its own chain",
       [](Survey& s) {
         // Record 5 is the last line of text 2, so its link is not needed to reach any line. The
         // check reports it apart from a loop met on the way, which the case with record 4 plants.
         s.texts.raw_lines[5] = {"DRAIN", 3};
       },
       ".TRX", "last line of text 2 links back into its own chain", "line 5", "line record 3"},
      {"a text file cut short within a block",
       [](Survey& s) {
         // As in the master file the blocks are 512 bytes: 30 bytes off the end leave 482 in the
         // last one.
         s.after = [](const std::string& b) {
           const std::string t = support::read_all(b + ".TRX");
           support::write_all(b + ".TRX", t.substr(0, t.size() - 30));
         };
       },
       ".TRX", "file cut short", "block", "482 of them"},
      {"a looping line chain",
       [](Survey& s) {
         // Record 4 is in the middle of the chain, so following its link comes back to record 3
         // before the text's lines are all read.
         s.texts.raw_lines[4] = {"FIELD", 3};
       },
       ".TRX", "line chain of text 2 loops", "line 4", "line record 3 again"},
      // Triangle file.
      {"a triangle header count beyond the file",
       [](Survey& s) {
         // Cutting at 8 * 1024 leaves eight whole records, so the file isn't cut within a record
         // and the header's count of 20 is the fault.
         s.tri.header.nrec = 20;
         s.after = [](const std::string& b) {
           support::write_all(b + ".TRI", support::read_all(b + ".TRI").substr(0, 8 * 1024));
         };
       },
       ".TRI", "record count beyond the file", "header record 1", "20"},
      {"a triangle file cut short within a record",
       [](Survey& s) {
         // Seven whole records and 300 bytes of the eighth: 7 * 1024 + 300 = 7468, the length
         // quoted in the finding.
         s.after = [](const std::string& b) {
           support::write_all(b + ".TRI", support::read_all(b + ".TRI").substr(0, 7 * 1024 + 300));
         };
       },
       ".TRI", "file cut short in record 8", "header record 1", "7468 bytes"},
      {"a highest point number above every point in use", [](Survey& s) { s.tri.header.mxpt = 9; },
       ".TRI", "TFMXPT above the highest point in use", "header record 1", "9"},
      {"an asymmetric neighbour", [](Survey& s) { s.tri.blocks[8].nb[1][0] = -199; }, ".TRI",
       "neighbour does not point back", "triangle 1 (record 8, slot 1), edge 2 (4-2)",
       "its neighbours -199, -199, -199"},
      {"reversed triangles (the model mirrored)",
       [](Survey& s) {
         // Mirroring x turns every triangle the other way round while neighbours and links still
         // agree. Both triangles of the quadrilateral are reported, which is why the loop below
         // expects two problems for this case.
         for (double& x : s.tri.blocks[8].x) x = 2000.0 - x;
         s.tri.header.orgx = 1000.0;
       },
       ".TRI", "not clockwise", "triangle", "counter-clockwise"},
      {"a wrong point count", [](Survey& s) { s.tri.header.npt = 5; }, ".TRI", "point count TFNPT",
       "header record 1", "5"},
      {"a one-sided link", [](Survey& s) { s.tri.blocks[8].link[0][1] = 7; }, ".TRI",
       "link on one side only", "edge 4-2 between triangle 1", "7 and 0"},
      {"a non-Delaunay pair away from links", [](Survey& s) { s.tri = examfix::quad_file(false); },
       ".TRI", "empty-circle property", "edge 3-1 between triangle 1", "218."},
      {"a vertex that is no point", [](Survey& s) { s.tri.blocks[8].vx[0][0] = 9; }, ".TRI",
       "vertex 1 is no point in use", "triangle 1 (record 8, slot 1)", "9"},
      {"a busy mark", [](Survey& s) { s.tri.header.busy = 1; }, ".TRI", "busy mark", "header", "1"},
      {"a missing triangle file",
       [](Survey& s) { s.after = [](const std::string& b) { std::remove((b + ".TRI").c_str()); }; },
       ".TRI", "missing", "the file", "none"},
  };
  // Every plant gets its own directory and its own sound Survey, so no fault carries over into the
  // next case.
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.name);
    support::TempDir dir;
    const std::string base = dir.file("WESTLEA");
    Survey s;
    p.plant(s);
    s.write(base);
    const examination::CheckReport r = check(base);
    // The case with two findings is picked out by the word "mirrored" in its name, so renaming
    // that case changes the count expected of it.
    const std::size_t want = std::string(p.name).find("mirrored") != std::string::npos ? 2 : 1;
    // Not fatal, so the findings are still compared when there are too many. The count has to be
    // tested apart from them, as the loop below passes without a single comparison when there are
    // none.
    EXPECT_EQ(r.problems.size(), want) << describe(r);
    for (const auto& f : r.problems) {
      EXPECT_EQ(f.file, p.file);
      EXPECT_NE(f.what.find(p.what), std::string::npos) << describe(r);
      EXPECT_NE(f.where.find(p.where), std::string::npos) << describe(r);
      EXPECT_NE(f.found.find(p.found), std::string::npos) << describe(r);
      EXPECT_FALSE(f.expected.empty());
    }
  }
}

// The early layouts keep their set-ups as runs over whole blocks and their observations further
// forward; up to 1.44 the chain links are the run at bytes 462-503.
TEST(Check, WalksTheChainsOfTheEarlyLayouts) {
  struct Case {
    double version;
    bool broken;
    std::size_t problems;
  };
  // 1.07 takes the oldest header and observation kind, 1.44 the later header with the links still
  // kept apart, and 1.50 that same header with the links inside the observations. Each is run
  // sound and broken, so a check that didn't walk the chains at all would fail the broken half.
  for (const Case c : {Case{1.07, false, 0}, Case{1.07, true, 1}, Case{1.44, false, 0},
                       Case{1.44, true, 1}, Case{1.50, false, 0}, Case{1.50, true, 1}}) {
    SCOPED_TRACE(testing::Message() << c.version << (c.broken ? " broken" : ""));
    support::TempDir dir;
    const std::string base = dir.file("OLD");
    const bool l107 = c.version < 1.2;
    support::OldMasterFile f;
    if (l107) {
      support::Header107 h;
      h.VERSN = c.version;
      h.NSUPS = 2;
      h.NOBS = 5;
      f.header = support::header_record_107(h);
      f.first_observation_block = support::kFirstObservationBlock107;
    } else {
      support::Header120 h;
      h.VERSN = c.version;
      h.NSUPS = 2;
      h.NOBS = 5;
      f.header = support::header_record_120(h);
    }
    f.nobs = 5;
    // Set-up 1 has 3 observations starting at 1, set-up 2 has 2 starting at 4. These must agree
    // with NSUP in the loop below, which gives observations 1 to 3 to set-up 1 and the rest to
    // set-up 2.
    f.setup120(1, ' ', 3, 1, l107);
    f.setup120(2, ' ', 2, 4, l107);
    for (int MO = 1; MO <= 5; ++MO) {
      ObsRaw o;
      o.INDSOB = l107 ? 'R' : 64;
      o.NSUP = MO <= 3 ? 1 : 2;
      // Links of 0 lead to the next record; from 1.45 on they are NEXTOB.
      const int link = MO == 1 ? 3 : MO == 3 ? 2 : 0;
      // The links make set-up 1 run 1, 3, 2, out of record order, so a walk that just counted
      // upwards would not pass for following them. Set-up 2 goes from 4 to 5 by a link of 0. The
      // bound lies between 1.44 and 1.45, so it doesn't hang on how either is rounded.
      if (c.version <= 1.449) {
        // With five observations, 999 would break a chain at once, so the sound cases up to 1.44
        // fail if the check takes its links from here.
        o.NEXTOB = 999;  // another value, not the link, up to 1.44
        f.observation(MO, o);
        // Observation 3 is the second of its chain, so the walk has to follow its link; 77 is past
        // the five observations and must turn up as the value found.
        f.old_link(MO, c.broken && MO == 3 ? 77 : link);
      } else {
        o.NEXTOB = c.broken && MO == 3 ? 77 : link;
        f.observation(MO, o);
      }
    }
    support::write_old_master(base + ".SRV", f);
    ASSERT_TRUE(support::write_tri_file(base + ".TRI", examfix::quad_file()));
    const examination::CheckReport r = check(base);
    // Fatal, because problems[0] is read below and must exist.
    ASSERT_EQ(r.problems.size(), c.problems) << describe(r);
    if (c.broken) {
      EXPECT_EQ(r.problems[0].what, "observation chain of set-up 1 broken");
      EXPECT_EQ(r.problems[0].found, "77");
      // The block depends on the layout, so this shows that the observation was looked for where
      // its own version keeps it.
      EXPECT_NE(r.problems[0].where.find(l107 ? "block 78" : "block 88"), std::string::npos);
    }
  }
}

TEST(Check, FindsAFaultPlantedInAnOldTriangleFile) {
  struct Case {
    const char* name;
    std::function<void(support::OldTriFile&)> plant;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"sound", [](support::OldTriFile&) {}, nullptr},
      {"a one-sided link",
       [](support::OldTriFile& f) {
         // The link of code 5 between the first two points is stored in both triangles that meet
         // at that edge. Clearing it in the second slot leaves it in the first.
         f.records[0].link[1] = {0, 0, 0};
       },
       "link on one side only"},
      {"link codes that differ",
       [](support::OldTriFile& f) {
         // Both sides still carry a link, but with code 6 here against 5 in the other triangle.
         f.records[0].link[1] = {6, 0, 0};
       },
       "link codes differ"},
      {"a wrong point count", [](support::OldTriFile& f) { f.n2 = 4; }, "point count"},
      {"a set update flag", [](support::OldTriFile& f) { f.flag = 1; }, "update flag"},
      {"two points at one position",
       [](support::OldTriFile& f) {
         // The three points given to make_old_tri are numbered 5 to 7 in the file, so index 6 is
         // the third. It is moved from 150, 200 to about 0.00022 from the second point at 200,
         // 100: near enough to count as one position without being equal.
         f.records[0].x[6] = 200.0002;
         f.records[0].y[6] = 100.0001;
       },
       "two points at one position"},
      {"a reversed triangle",
       [](support::OldTriFile& f) {
         f.records[0].vx[2] = {5, 6, 7};  // a third slot: 5-7-6 is clockwise, 5-6-7 is not
         // A set bit marks a free slot. Bit 2 stands for the third slot and has to be cleared, or
         // the triangle just written there would not count as in use.
         f.records[0].free_triangles &= static_cast<std::uint16_t>(~4u);
       },
       "not clockwise"},
      {"a record count beyond the file", [](support::OldTriFile& f) { f.n1 = 9; },
       "record count beyond the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    const std::string base = dir.file("HILLFARM");
    support::Header107 h;
    support::OldMasterFile m;
    m.header = support::header_record_107(h);
    m.first_observation_block = support::kFirstObservationBlock107;
    support::write_old_master(base + ".SRV", m);
    support::OldTriFile f = support::make_old_tri(
        {{100, 100, 10, 1}, {200, 100, 20, 2}, {150, 200, 30, 3}}, {{1, 2, 5}});
    // The plant works on the finished model before it is written, so each case differs from the
    // sound one by its own change alone.
    c.plant(f);
    ASSERT_TRUE(support::write_old_tri_file(base + ".TRI", f));
    const examination::CheckReport r = check(base);
    // A null what marks the sound case, which must give no findings and has no text to look for.
    if (c.what == nullptr) {
      EXPECT_TRUE(r.problems.empty()) << describe(r);
      continue;
    }
    ASSERT_FALSE(r.problems.empty());
    bool found = false;
    for (const auto& p : r.problems) found = found || p.what.find(c.what) != std::string::npos;
    EXPECT_TRUE(found) << describe(r);
    // One plant can upset more than one rule, so a second finding is allowed beside the one
    // sought, but no flood of them.
    EXPECT_LE(r.problems.size(), 2u) << describe(r);
  }
}

// A damaged old file can heap its points on one spot: each is found once, beside one point it
// meets, and not once for every pair (which made a few thousand points exhaust the memory). A
// position that is not a number meets no other, and points in one column apart in y meet none.
TEST(Check, PointsOnOneSpotAreEachFoundOnce) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<support::OldPoint(int i)> point;
    int points;
    int found;  // findings of two points at one position
  };
  // In a heap of 400 the first point has none before it to meet, which leaves 399 findings. With
  // one of them at no position, 399 are left on the spot and 398 are found.
  const std::vector<Case> cases = {
      {"a heap",
       [](int) {
         return support::OldPoint{500, 500, 1, 0};
       },
       400, 399},
      {"a heap with a point at no position",
       [nan](int i) {
         return support::OldPoint{i == 7 ? nan : 500.0, 500, 1, 0};
       },
       400, 398},
      {"a column 1 m apart",
       [](int i) {
         return support::OldPoint{500, 500.0 + i, 1, 0};
       },
       400, 0},
      {"a line 0.0003 apart, each meeting the one before",
       [](int i) {
         // The five points span 4 * 0.0003 = 0.0012, so the two ends are farther apart than
         // neighbours are. Four findings show that each point after the first is reported once,
         // through whichever point it meets.
         return support::OldPoint{500 + 0.0003 * i, 500, 1, 0};
       },
       5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    const std::string base = dir.file("HEAP");
    support::OldMasterFile m;
    m.header = support::header_record_107(support::Header107{});
    m.first_observation_block = support::kFirstObservationBlock107;
    support::write_old_master(base + ".SRV", m);
    std::vector<support::OldPoint> pts;
    for (int i = 0; i < c.points; ++i) pts.push_back(c.point(i));
    ASSERT_TRUE(support::write_old_tri_file(base + ".TRI", support::make_old_tri(pts, {})));
    const examination::CheckReport r = check(base);
    std::set<std::string> seconds;
    for (const auto& p : r.problems) {
      ASSERT_EQ(p.what, "two points at one position") << describe(r);
      // Takes the end of where from its last space, which must be the number of the point found.
      // If where held no space, substr would throw and fail the test.
      seconds.insert(p.where.substr(p.where.rfind(' ')));
    }
    EXPECT_EQ(r.problems.size(), static_cast<std::size_t>(c.found));
    // A point reported against two others would put the same ending into the set twice, and the
    // set would come out smaller than the list of problems.
    EXPECT_EQ(seconds.size(), r.problems.size()) << "a point is found twice";
  }
}

// Models the triangle store builds are clean; one edge swapped away from the Delaunay
// diagonal is the one problem.
TEST(Check, ModelsTheStoreBuiltAreCleanAndASwappedEdgeIsFound) {
  for (unsigned seed : {3u, 8u, 21u}) {
    SCOPED_TRACE(seed);
    support::TempDir dir;
    const std::string base = dir.file("MODEL");
    std::vector<support::OldPoint> pts;
    std::vector<support::OldLink> links;
    examfix::small_survey(pts, links, seed);
    ASSERT_EQ(examfix::rebuild(base, pts, links), 0);
    support::write_master(base + ".SRV", examfix::sound_master());
    examination::CheckReport r = check(base);
    EXPECT_TRUE(r.problems.empty()) << describe(r);

    // An interior edge of real points, no link, whose quadrilateral is convex.
    TriFile f;
    ASSERT_TRUE(support::read_tri_file(base + ".TRI", f));
    auto point = [&](int n) {
      // A record holds 16 points, and positions in it count from 1 while the arrays count from 0.
      // The lambda reads f even when it is given triangles of the swapped copy, which relies on a
      // swap changing triangles and leaving the points alone.
      const support::TriBlock& b = f.blocks[support::tri_record_of(n, 16)];
      const int i = support::tri_position_of(n, 16) - 1;
      return std::pair<double, double>{b.x[i], b.y[i]};
    };
    // The sign of the cross product tells the turn. For 0,0 then 0,1 then 1,0 it is 0 * 0 - 1 * 1
    // = -1, clockwise. Three points in a line give 0 and are refused too, so no flat triangle
    // passes.
    auto clockwise = [&](const std::array<std::int16_t, 3>& v) {
      auto [ax, ay] = point(v[0]);
      auto [bx, by] = point(v[1]);
      auto [cx, cy] = point(v[2]);
      return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax) < 0;
    };
    bool swapped = false;
    // A triangulation has fewer than twice as many triangles as points, so this bound covers the
    // numbers in use. There may be gaps among them, which the next test skips: a missing block
    // first, as its bits can't be read, then a slot marked free.
    for (int t = 1; t <= 2 * f.header.mxpt && !swapped; ++t) {
      support::TriSlot s = support::tri_slot(f, t);
      if (s.block == nullptr || ((s.block->free_triangles >> support::tri_triangle_bit(t)) & 1u))
        continue;
      for (int k = 0; k < 3 && !swapped; ++k) {
        const int u = s.block->nb[s.i][k];
        // Below 1 there is no triangle on the other side to swap with. An edge with a link is
        // passed over because a link may hold an edge off the Delaunay diagonal, and swapping it
        // would not give the finding wanted here.
        if (u < 1 || s.block->link[s.i][k] != 0) continue;
        bool real = true;
        for (int v : s.block->vx[s.i]) real = real && v > 0;
        support::TriSlot us = support::tri_slot(f, u);
        for (int v : us.block->vx[us.i]) real = real && v > 0;
        if (!real) continue;
        // The swap is tried on a copy, since whether it is usable shows only afterwards; f stays
        // whole for the next edge.
        TriFile g = f;
        ASSERT_TRUE(support::swap_diagonal(g, t, k));
        support::TriSlot gt = support::tri_slot(g, t), gu = support::tri_slot(g, u);
        // If the quadrilateral isn't convex, the other diagonal runs outside it and one of the new
        // triangles turns over or goes flat. That would be reported as a triangle not clockwise,
        // hiding the finding this test is after.
        if (!clockwise(gt.block->vx[gt.i]) || !clockwise(gu.block->vx[gu.i])) continue;
        ASSERT_TRUE(support::write_tri_file(base + ".TRI", g));
        swapped = true;
      }
    }
    // Without this, a model that offered no edge to swap would be checked unchanged, and the
    // failure below would look like the check's.
    ASSERT_TRUE(swapped);
    r = check(base);
    ASSERT_EQ(r.problems.size(), 1u) << describe(r);
    EXPECT_NE(r.problems[0].what.find("empty-circle"), std::string::npos) << describe(r);
  }
}

// A file cut short is told once, as the first and only problem of its file: what lay beyond
// the cut (a model's points and triangles, observations, text lines) is not listed as damage.
TEST(Check, AFileCutShortIsOneProblem) {
  support::TempDir dir;
  const std::string base = dir.file("CUT");
  std::vector<support::OldPoint> pts;
  std::vector<support::OldLink> links;
  examfix::small_survey(pts, links, 6);
  ASSERT_EQ(examfix::rebuild(base, pts, links), 0);
  support::write_master(base + ".SRV", examfix::sound_master());
  support::write_text_file(base + ".TRX", examfix::sound_texts());
  std::map<std::string, std::string> good;
  // The sound bytes of all three files are kept, so that each cut starts from them.
  for (const char* ext : {".SRV", ".TRX", ".TRI"}) good[ext] = support::read_all(base + ext);
  struct Cut {
    const char* ext;
    std::size_t cut;  // bytes cut off the end
  };
  // Triangle records are 1024 bytes. The cuts take a single byte, part of the last record, and the
  // last record with half of the one before it, so the end falls at different depths in a record.
  for (const Cut c : {Cut{".TRI", 1}, Cut{".TRI", 700}, Cut{".TRI", 1024 + 512}, Cut{".SRV", 1},
                      Cut{".SRV", 300}, Cut{".TRX", 17}}) {
    SCOPED_TRACE(testing::Message() << c.ext << " less " << c.cut);
    // All three files are put back before each cut. Otherwise the file cut in the round before
    // would add a problem of its own.
    for (const auto& [ext, bytes] : good) support::write_all(base + ext, bytes);
    const std::string& b = good[c.ext];
    // The sizes are unsigned, so a cut longer than the file would wrap round in the subtraction
    // below and cut nothing.
    ASSERT_GT(b.size(), c.cut);
    support::write_all(base + c.ext, b.substr(0, b.size() - c.cut));
    const examination::CheckReport r = check(base);
    ASSERT_EQ(r.problems.size(), 1u) << describe(r);
    EXPECT_EQ(r.problems[0].file, c.ext);
    EXPECT_NE(r.problems[0].what.find("cut short"), std::string::npos) << describe(r);
  }
}

// Whatever the bytes of the three files, the check answers with its findings.
TEST(Check, AnyBytesGiveFindingsNeverACrash) {
  support::TempDir dir;
  const std::string base = dir.file("R");
  std::vector<support::OldPoint> pts;
  std::vector<support::OldLink> links;
  examfix::small_survey(pts, links, 4, 2, 8);
  ASSERT_EQ(examfix::rebuild(base, pts, links), 0);
  support::write_master(base + ".SRV", examfix::sound_master());
  support::write_text_file(base + ".TRX", examfix::sound_texts());
  std::map<std::string, std::string> good;
  for (const char* ext : {".SRV", ".TRX", ".TRI"}) good[ext] = support::read_all(base + ext);
  // A fixed seed, so that a round that fails can be run again with the same damage under the same
  // standard library.
  std::mt19937 rng(17);
  int found = 0;
  for (int round = 0; round < 120; ++round) {
    for (const auto& [ext, bytes] : good) {
      std::string b = bytes;
      // The header records, where every count lies, and anywhere else.
      std::uniform_int_distribution<std::size_t> at(0, round % 2 ? 1024 : b.size() - 1);
      // Between 1 and 5 bytes are replaced in each file. Odd rounds draw offsets from 0 to 1024,
      // even ones from the whole file, and the remainder keeps an offset inside a file shorter
      // than that. A byte may be replaced by its own value, so a round can leave a file as it was.
      for (int i = 0; i < 1 + round % 5; ++i) b[at(rng) % b.size()] = static_cast<char>(rng());
      support::write_all(base + ext, b);
    }
    const examination::CheckReport r = check(base);
    found += !r.problems.empty();
  }
  // No count is fixed, since damage may fall on bytes that break no rule. Some finding is still
  // required, or the rounds would show nothing about how damage is handled.
  EXPECT_GT(found, 0);
}

}  // namespace
