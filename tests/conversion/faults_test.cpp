// One survey, one transaction: a write, sync or rename (and, for the survey with texts, a read)
// that fails anywhere in a conversion leaves the survey as it was (or, once the commit is
// decided, lets the next run finish it), and a power loss at any sync point is recovered by the
// next run. Either way a second run ends with the files of an uninterrupted conversion.

#include "fixture.h"
#include "surveys.h"

namespace {

using Files = std::map<std::string, std::string>;

class Faults : public cnvtest::ConversionTest {
 public:
  // A layout-1.07 survey with an old triangle file (the early update, the rebuild and the
  // staged update all run; the text file is created).
  void survey107() { cnvtest::write_survey107(base(), 3); }

  // A 1.60 survey with an old triangle file and texts the text model changes, wipes, moves
  // and boxes, one with leaders whose codes are brought into their canonical form. Its last
  // leader's free point lies beyond every box: a leader the box pass drops after a header write
  // that failed would give other extents.
  void survey160() {
    support::write_master(srv(), cnvtest::master(1.6));
    support::write_old_tri_file(tri(), cnvtest::old_tri());
    support::TextFile x;
    x.texts.push_back(cnvtest::text(10, 10, {"PLAIN", "TWO LINES"}, 20));
    x.texts.push_back(cnvtest::text(20, 20, {"WIPED"}, 7));
    const std::array<std::uint8_t, 32> s = cnvtest::old_box_style(true);
    std::array<support::Leader, 4> leaders{};
    leaders[0] = {10, 3, 5000, 7000};  // to a free point
    leaders[1] = {13, 5, 1, 0};        // to text 1
    leaders[2] = {10, 7, 90000, 80000};
    x.texts.push_back(
        cnvtest::text(30, 30,
                      {support::box_measures_line(0, 40, 500, 0), support::box_style_line(s),
                       support::leader_line(leaders), "LEADERS"},
                      18, 2));
    // Its lines in another line block than those of the text its leader reaches.
    x.texts.back().records = {11, 12, 13, 14};
    x.texts.push_back(cnvtest::text(40, 40, {"LAST"}, 19, 20));
    // Boxed once only, and read in the box pass from a line block the text before it did not
    // leave in the cache: a read of it that fails there would leave its box out of the extents.
    x.texts.push_back(cnvtest::text(-500, -500, {"FAR"}));
    x.texts.back().records = {5};
    support::write_text_file(trx(), x);
  }

  // The survey's three files (what the survey is), and everything in the folder.
  Files survey_files() {
    Files out;
    for (const char* ext : {".SRV", ".TRI", ".TRX"}) {
      const std::string p = base() + ext;
      if (support::file_exists(p)) out[std::string("S") + ext] = support::read_all(p);
    }
    return out;
  }
  void restore(const Files& state) {
    for (const auto& [name, data] : files()) {
      (void)data;
      if (name.back() != '/') std::remove(dir.file(name).c_str());
    }
    for (const auto& [name, data] : files()) {
      (void)data;
      if (name.back() == '/') environment::default_env().remove_dir(dir.file(name));
    }
    for (const auto& [name, data] : state) support::write_all(dir.file(name), data);
    fault.forget_history();
    fault.reset_counts();
    restart();
  }
  // A second run, in a new program: it ends where an uninterrupted conversion ends.
  void second_run(const Files& converted) {
    restart();
    fault.reset_counts();
    const int r = bato33();
    EXPECT_TRUE(r == 0 || r == 3) << r;
    EXPECT_TRUE(files() == converted);
  }

  // Every write, sync and rename of a conversion in turn fails; with `reads`, every read too
  // (among them those of the box pass, whose routines pass over what they report).
  void each_failure(void (Faults::*build)(), bool reads = false) {
    // With one sync of the file system, and with a sync of each file and folder (as on a
    // network share, which answers that it has none).
    for (const bool whole : {true, false}) {
      SCOPED_TRACE(whole ? "one sync of the file system" : "each file and folder synced");
      fault.set_file_system_sync(whole);
      each_failure_of(build, reads, whole);
    }
    fault.set_file_system_sync(true);
  }
  void each_failure_of(void (Faults::*build)(), bool reads, bool whole) {
    restore({});
    (this->*build)();
    const Files original = files();
    fault.reset_counts();
    ASSERT_EQ(bato33(), 0);
    const Files converted = files();
    const int counts[4] = {fault.writes(), fault.syncs(), fault.renames(), fault.reads()};
    ASSERT_GT(counts[0], 20);
    ASSERT_GT(counts[1], whole ? 1 : 3);
    ASSERT_GT(counts[2], 2);
    if (reads) {
      // The stages' record reads come through the file layer's read-ahead: a read of the file
      // fails where a record the window does not hold is read.
      ASSERT_GT(counts[3], 10);
    }
    for (int kind = 0; kind < (reads ? 4 : 3); ++kind) {
      for (int n = 1; n <= counts[kind]; ++n) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << " call " << n);
        restore(original);
        if (kind == 0) fault.fail_write_at(n);
        if (kind == 1) fault.fail_sync_at(n);
        if (kind == 2) fault.fail_rename_at(n);
        if (kind == 3) fault.fail_read_at(n);
        const int r = bato33();
        const bool decided =
            support::file_exists(conversion::SurveyTransaction::stage_dir_of(base()) + "/JOURNAL");
        if (r < 0 && !decided) {
          EXPECT_TRUE(files() == original);
        } else if (r >= 0) {
          EXPECT_TRUE(files() == converted);
        }
        second_run(converted);
      }
    }
  }

  // The n-th call of one kind fails (0 write, 1 sync, 2 rename, 3 read, 4 stat, 5 listing).
  void plan(int kind, int n) {
    if (kind == 0) fault.fail_write_at(n);
    if (kind == 1) fault.fail_sync_at(n);
    if (kind == 2) fault.fail_rename_at(n);
    if (kind == 3) fault.fail_read_at(n);
    if (kind == 4) fault.fail_stat_at(n);
    if (kind == 5) fault.fail_list_at(n);
  }
  std::array<int, 6> counts() const {
    return {fault.writes(), fault.syncs(), fault.renames(),
            fault.reads(),  fault.stats(), fault.lists()};
  }

  // The power fails at each sync point; the next run's recovery then meets each failing call
  // of its own in turn. After the crash, and after a next run that failed, the
  // survey is as it was or converted (or its commit decided and left to the run after); a last
  // run ends where an uninterrupted conversion ends.
  void each_crash(void (Faults::*build)(), bool recovery_faults = true) {
    (this->*build)();
    const Files original = files();
    fault.reset_counts();
    ASSERT_EQ(bato33(), 0);
    const Files converted = files();
    const Files converted_survey = survey_files();
    const int syncs = fault.syncs();
    restore(original);
    const Files original_survey = survey_files();
    auto crash = [&](int n) {
      restore(original);
      fault.crash_at_sync(n);
      bato33();
      fault.drop_unsynced();
      fault.reset_counts();
      restart();
    };
    for (int n = 1; n <= syncs + 1; ++n) {
      SCOPED_TRACE(testing::Message() << "crash at sync " << n);
      crash(n);
      const Files after = survey_files();
      EXPECT_TRUE(after == original_survey || after == converted_survey);
      second_run(converted);
      if (!recovery_faults) continue;
      // The calls of the next run's recovery (its lock and what it completes or removes);
      // what the run does after it is what a run on an untouched survey does.
      crash(n);
      {
        std::vector<char> buffer;
        conversion::SurveyTransaction tx(env, buffer);
        ASSERT_EQ(tx.lock(base()), 0);
        (void)tx.recover();  // the calls are what is counted here
      }
      std::array<int, 6> calls = counts();
      for (int& c : calls) ++c;  // and the first call after it
      for (int kind = 0; kind < 6; ++kind) {
        for (int k = 1; k <= calls[static_cast<std::size_t>(kind)]; ++k) {
          SCOPED_TRACE(testing::Message() << "then kind " << kind << " call " << k);
          crash(n);
          plan(kind, k);
          const int r = bato33();
          const Files state = survey_files();
          if (r >= 0) {
            EXPECT_TRUE(state == converted_survey) << r;
          } else if (!support::file_exists(conversion::SurveyTransaction::stage_dir_of(base()) +
                                           "/JOURNAL")) {
            EXPECT_TRUE(state == original_survey || state == converted_survey) << r;
          }
          second_run(converted);
        }
      }
    }
  }
};

TEST_F(Faults, EachFailedCallOfAnEarlySurvey) {
  each_failure(&Faults::survey107);
}
TEST_F(Faults, EachFailedCallOfASurveyWithTexts) {
  each_failure(&Faults::survey160, true);
}
TEST_F(Faults, CrashAtEachSyncPointOfAnEarlySurvey) {
  each_crash(&Faults::survey107);
}
TEST_F(Faults, CrashAtEachSyncPointOfASurveyWithTexts) {
  each_crash(&Faults::survey160);
}

}  // namespace
