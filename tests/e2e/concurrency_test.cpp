// Two runs of the program started together on one survey, as a person and a scheduled job (or
// two machines sharing the drive) would, each from its own current folder: whatever the timing,
// a run that says 0 has the survey converted, the survey ends as it was or as converted, and no
// staging folder or lock file is left.

#include "e2e.h"

namespace {

using Files = std::map<std::string, std::string>;

class Concurrency : public e2e::E2ETest {
 protected:
  Files survey(const std::string& base) const {
    Files out;
    for (const char* ext : {".SRV", ".TRI", ".TRX"}) {
      if (support::file_exists(base + ext)) out[ext] = support::read_all(base + ext);
    }
    return out;
  }
  void put(const std::string& base, const Files& files) const {
    for (const char* ext : {".SRV", ".TRI", ".TRX"}) std::remove((base + ext).c_str());
    for (const auto& [ext, data] : files) support::write_all(base + ext, data);
  }

  void race(void (*write)(const std::string&), int pairs) {
    const std::string dir = folder("surveys");
    const std::string base = dir + "/RACE";
    const std::string cwd1 = folder("cwd1"), cwd2 = folder("cwd2");
    write(base);
    const Files original = survey(base);
    ASSERT_EQ(wait_for(start({base}, cwd1)), 0);
    const Files converted = survey(base);
    ASSERT_NE(converted, original);
    int both_zero = 0, one_refused = 0;
    for (int i = 0; i < pairs; ++i) {
      SCOPED_TRACE(i);
      put(base, original);
      const pid_t a = start({base}, cwd1);
      const pid_t b = start({base}, cwd2);
      const int ra = wait_for(a), rb = wait_for(b);
      ASSERT_TRUE((ra == 0 || ra == 1) && (rb == 0 || rb == 1)) << ra << " " << rb;
      const Files after = survey(base);
      if (ra == 0 || rb == 0) {
        EXPECT_EQ(after, converted) << ra << " " << rb;
      } else {
        EXPECT_EQ(after, original);
      }
      both_zero += ra == 0 && rb == 0;
      one_refused += (ra == 0) != (rb == 0);
      std::vector<std::string> left;
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n != "RACE.SRV" && n != "RACE.TRI" && n != "RACE.TRX") left.push_back(n);
      }
      EXPECT_TRUE(left.empty()) << left.front();
      // A run that found the survey busy leaves it to the other; the next run has nothing to do.
      EXPECT_EQ(wait_for(start({base}, cwd1)), 0);
      EXPECT_EQ(survey(base), converted);
    }
    RecordProperty("both_zero", both_zero);
    RecordProperty("one_refused", one_refused);
  }
};

TEST_F(Concurrency, TwoRunsOnAnEarlySurvey) {
  race([](const std::string& b) { e2e::write_survey_107(b); }, 60);
}

TEST_F(Concurrency, TwoRunsOnASurveyOf319) {
  race([](const std::string& b) { e2e::write_survey(b, 3.19); }, 60);
}

}  // namespace
