// The check of converted files before their commit: a conversion of each kind of survey adds no
// problem to what `check` finds in it, a problem the survey already had is carried, and a record
// that the disk stored other than it was written ends the conversion in kCheckFailed, with the
// survey as it was and the problem named.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conversion/fixture.h"
#include "conversion/staged_check.h"
#include "conversion/surveys.h"
#include "examination/examiner.h"
#include "examination/fixture.h"
#include "examination/staged_check.h"

namespace {

using Files = std::map<std::string, std::string>;

// Hands on every call; a write of the stages into a staging folder can be stored with some of
// its bytes inverted (the disk took the write and keeps other bytes: nothing reports it). The
// stages' writes are recorded by the file they went to, so that a run without a fault tells
// which write leaves a byte as it is committed. The copies of the survey's files, made before
// the stages open the staged master, are the survey's own bytes and are neither counted nor
// corrupted.
class CorruptingEnv final : public support::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;

  struct Write {
    std::uint64_t inode = 0;  // the file written (a work file keeps its inode when renamed)
    std::uint64_t offset = 0;
    std::size_t size = 0;
  };
  std::vector<Write> writes;  // the stages' writes since the last clear()

  // The n-th of the stages' writes (from 1) is stored with `length` bytes from file offset `at`
  // inverted.
  void corrupt(int n, std::uint64_t at, std::size_t length) {
    corrupt_at_ = n;
    at_ = at;
    length_ = length;
  }
  void clear() {
    writes.clear();
    corrupt_at_ = 0;
    stages_ = false;
  }

  int open(const std::string& p, environment::OpenMode m, int& fd) override {
    const int r = base_.open(p, m, fd);
    if (r == 0) opened(fd, p, m);
    return r;
  }
  int open_dir(const std::string& p, int& dfd) override {
    const int r = base_.open_dir(p, dfd);
    if (r == 0) paths_[dfd] = p;
    return r;
  }
  int open_dir_at(int dfd, const std::string& n, int& sub) override {
    const int r = base_.open_dir_at(dfd, n, sub);
    if (r == 0) paths_[sub] = paths_[dfd] + "/" + n;
    return r;
  }
  int open_at(int dfd, const std::string& n, environment::OpenMode m, unsigned perms,
              int& fd) override {
    const int r = base_.open_at(dfd, n, m, perms, fd);
    if (r == 0) opened(fd, paths_[dfd] + "/" + n, m);
    return r;
  }
  int close(int fd) override {
    paths_.erase(fd);
    return base_.close(fd);
  }
  int pwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) override {
    environment::FileInfo info;
    if (!stages_ || !staged(paths_[fd]) || base_.fstat(fd, info) != 0)
      return base_.pwrite(fd, buf, n, offset);
    writes.push_back({info.inode, offset, n});
    if (static_cast<int>(writes.size()) != corrupt_at_ || at_ < offset ||
        at_ + length_ > offset + n)
      return base_.pwrite(fd, buf, n, offset);
    std::string stored(static_cast<const char*>(buf), n);
    for (std::size_t i = 0; i < length_; ++i) stored[at_ - offset + i] ^= '\xff';
    return base_.pwrite(fd, stored.data(), n, offset);
  }

 private:
  static bool staged(const std::string& path) {
    return path.find(".zetstage/") != std::string::npos;
  }
  void opened(int fd, const std::string& path, environment::OpenMode m) {
    paths_[fd] = path;
    // The first stage opens the staged master to update it; the copies are made before.
    if (staged(path) && m == environment::OpenMode::kReadWrite) stages_ = true;
  }

  std::map<int, std::string> paths_;
  bool stages_ = false;
  int corrupt_at_ = 0;
  std::uint64_t at_ = 0;
  std::size_t length_ = 0;
};

std::string describe(const examination::CheckReport& r) {
  std::string s;
  for (const auto& f : r.problems) s += f.file + ": " + f.where + ": " + f.what + "\n";
  return s;
}

// What a problem is, without where: the file and what is wrong.
std::vector<std::string> kinds(const examination::CheckReport& r) {
  std::vector<std::string> out;
  for (const auto& f : r.problems) out.push_back(f.file + ": " + f.what);
  return out;
}

class StagedCheck : public cnvtest::ConversionTest {
 protected:
  StagedCheck() : corrupting(env) { fresh_program(); }

  void fresh_program() {
    program.reset();
    program = std::make_unique<cnvtest::Program>(corrupting);
    program->cnv.set_staged_check(&checker);
  }
  int convert() {
    const std::string b = base();
    return program->cnv.BATO33(b, static_cast<int>(b.size()));
  }
  examination::CheckReport check() {
    examination::CheckReport r;
    (void)examination::Examiner(environment::default_env()).check(base(), r);
    return r;
  }
  Files survey_files() const {
    Files out;
    for (const auto& [name, data] : files()) {
      if (name == "S.SRV" || name == "S.TRI" || name == "S.TRX") out[name] = data;
    }
    return out;
  }

  CorruptingEnv corrupting;
  examination::StagedExamination checker;
  std::unique_ptr<cnvtest::Program> program;
};

// ---- Surveys of each kind the conversion meets ----

void survey107(const std::string& base) {
  cnvtest::write_survey107(base, 3);
}

// A 1.25 survey whose old triangle file holds strings with break lines and spot heights: the
// rebuild triangulates, sets links and trims, all of which the check walks.
void survey_rebuilt(const std::string& base) {
  cnvtest::write_survey125(base);
  std::vector<support::OldPoint> pts;
  std::vector<support::OldLink> links;
  examfix::small_survey(pts, links);
  support::write_old_tri_file(base + ".TRI", support::make_old_tri(pts, links));
}

// Texts the text model changes, wipes, moves and boxes, one with leaders.
support::TextFile some_texts() {
  support::TextFile x;
  x.texts.push_back(cnvtest::text(10, 10, {"PLAIN", "TWO LINES"}, 20));
  x.texts.push_back(cnvtest::text(20, 20, {"WIPED"}, 7));
  std::array<support::Leader, 4> leaders{};
  leaders[0] = {10, 3, 5000, 7000};  // to a free point
  leaders[1] = {13, 5, 1, 0};        // to text 1
  x.texts.push_back(cnvtest::text(30, 30,
                                  {support::box_measures_line(0, 40, 500, 0),
                                   support::box_style_line(cnvtest::old_box_style(true)),
                                   support::leader_line(leaders), "LEADERS"},
                                  18, 2));
  x.texts.back().records = {11, 12, 13, 14};
  x.texts.push_back(cnvtest::text(40, 40, {"LAST"}, 19, 20));
  return x;
}

void survey160_tri20(const std::string& base) {
  support::write_master(base + ".SRV", cnvtest::master(1.6));
  support::write_tri_file(base + ".TRI",
                          cnvtest::current_tri({{10, 20, 1, 2}, {30, 40, 3, 66}}, 2.0));
}

void survey160_texts(const std::string& base) {
  support::write_master(base + ".SRV", cnvtest::master(1.6));
  support::write_old_tri_file(base + ".TRI", cnvtest::old_tri());
  support::write_text_file(base + ".TRX", some_texts());
}

void survey_current_tri(const std::string& base, double version) {
  support::write_master(base + ".SRV", cnvtest::master(version));
  support::write_tri_file(base + ".TRI", cnvtest::current_tri({{0, 0, 0}, {50, 10, 2}}));
  support::write_text_file(base + ".TRX", some_texts());
}

// Set-up chains, texts and a triangulated model, at a version from 3.16 on.
void survey_with_chains(const std::string& base, double version) {
  support::write_master(base + ".SRV", examfix::sound_master(version));
  support::write_text_file(base + ".TRX", examfix::sound_texts());
  ASSERT_TRUE(support::write_tri_file(base + ".TRI", examfix::quad_file()));
}

struct Kind {
  const char* name;
  std::function<void(const std::string& base)> write;
  int result;
};

const std::vector<Kind>& kinds_of_survey() {
  static const std::vector<Kind> k = {
      {"1.07, old triangle file", survey107, 0},
      {"1.25, old triangle file of strings and break lines", survey_rebuilt, 0},
      {"1.60, triangle file 2.0", survey160_tri20, 0},
      {"1.60, old triangle file, texts", survey160_texts, 0},
      {"2.05, texts", [](const std::string& b) { survey_current_tri(b, 2.05); }, 0},
      {"3.15, texts", [](const std::string& b) { survey_current_tri(b, 3.15); }, 0},
      {"3.16, set-up chains", [](const std::string& b) { survey_with_chains(b, 3.16); }, 0},
      {"3.19, set-up chains", [](const std::string& b) { survey_with_chains(b, 3.19); }, 0},
      // Nothing to convert, but its missing text file is made and committed.
      {"3.20 without a text file",
       [](const std::string& b) {
         survey_with_chains(b, 3.2);
         std::remove((b + ".TRX").c_str());
       },
       3},
  };
  return k;
}

TEST_F(StagedCheck, AConversionOfEachKindAddsNoProblem) {
  for (const Kind& k : kinds_of_survey()) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    k.write(base());
    const examination::CheckReport before = check();
    ASSERT_TRUE(before.problems.empty()) << describe(before);
    fresh_program();
    ASSERT_EQ(convert(), k.result) << testing::PrintToString(program->cnv.check_problems());
    EXPECT_TRUE(program->cnv.check_problems().empty());
    const examination::CheckReport after = check();
    EXPECT_TRUE(after.problems.empty()) << describe(after);
    ASSERT_TRUE(after.version.has_value());
    EXPECT_NEAR(*after.version, 3.2, 1e-9);
    EXPECT_TRUE(support::file_exists(trx()));
  }
}

// A problem the survey came with is carried through the conversion, not counted as added, even
// where the conversion moves the records it is found in (the observations of a layout-1.20
// file lie further back once converted).
TEST_F(StagedCheck, AProblemTheOriginalHadIsCarried) {
  struct Case {
    const char* name;
    std::function<void(const std::string& base)> write;
  };
  const Case cases[] = {
      {"3.19: observation 3 in set-up 1's chain names set-up 2",
       [](const std::string& base) {
         support::MasterFile m = examfix::sound_master(3.19);
         support::ObsRaw o = support::get_observation(m.block(support::section_block(11, 3)),
                                                      support::section_position(11, 3));
         o.NSUP = 2;
         m.observation(3, o);
         support::write_master(base + ".SRV", m);
         support::write_text_file(base + ".TRX", examfix::sound_texts());
         ASSERT_TRUE(support::write_tri_file(base + ".TRI", examfix::quad_file()));
       }},
      {"1.50: observation 3 in set-up 1's chain names set-up 2, of none",
       [](const std::string& base) {
         support::Header120 h;
         h.VERSN = 1.5;
         h.NOBS = 3;
         h.NSUPS = 1;
         support::OldMasterFile f;
         f.header = support::header_record_120(h);
         f.nobs = 3;
         f.setup120(1, 'S', 3, 1);
         for (int MO = 1; MO <= 3; ++MO) {
           support::ObsRaw o;
           o.INDSOB = 64;
           o.NSUP = MO == 3 ? 2 : 1;
           o.NEXTOB = MO < 3 ? MO + 1 : 0;
           f.observation(MO, o);
         }
         support::write_old_master(base + ".SRV", f);
         support::write_old_tri_file(base + ".TRI", cnvtest::old_tri());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    c.write(base());
    const examination::CheckReport before = check();
    ASSERT_FALSE(before.problems.empty());
    fresh_program();
    ASSERT_EQ(convert(), 0) << testing::PrintToString(program->cnv.check_problems());
    const examination::CheckReport after = check();
    EXPECT_EQ(kinds(after), kinds(before)) << describe(before) << "--\n" << describe(after);
    EXPECT_NEAR(after.version.value_or(0), 3.2, 1e-9);
  }
}

// A record stored other than it was written, in each staged file a conversion writes: the last
// write of that record (found in a run without the fault) is stored with its bytes inverted. The
// conversion ends in kCheckFailed, the survey is byte for byte as it was, the problem is named,
// and a second run converts it as an undisturbed run does.
TEST_F(StagedCheck, ARecordStoredWrongLeavesTheSurveyAsItWas) {
  struct Target {
    const char* what;
    const char* ext;
    std::uint64_t at;
    std::size_t length;
    const char* found;  // the first problem named begins so
  };
  const Target master_header = {"master header record", ".SRV", 0, 512,
                                "S.SRV: header record 1: tag"};
  const Target version = {"master version only", ".SRV", 8, 8,
                          "S.SRV: header record 1: version of the converted"};
  const Target text_header = {"text header record", ".TRX", 0, 512, "S.TRX: header record"};
  const Target tri_record8 = {"triangle record 8", ".TRI", 7 * 1024, 1024, "S.TRI: "};
  // (The triangle file's header is read back by the staged update, which fails on it itself.)
  const Kind rebuilt = {"1.25, old triangle file of strings and break lines", survey_rebuilt, 0};
  const Kind tri20 = {"1.60, triangle file 2.0", survey160_tri20, 0};
  // Its triangle file is already current: the conversion does not write it.
  const Kind texts = {"3.15, texts", [](const std::string& b) { survey_current_tri(b, 3.15); }, 0};
  const std::pair<Kind, Target> cases[] = {
      {rebuilt, master_header}, {rebuilt, version}, {rebuilt, text_header}, {rebuilt, tri_record8},
      {tri20, master_header},   {tri20, version},   {tri20, text_header},   {tri20, tri_record8},
      {texts, master_header},   {texts, version},   {texts, text_header},
  };
  for (const auto& [k, t] : cases) {
    {
      SCOPED_TRACE(testing::Message() << k.name << ": " << t.what);
      std::filesystem::remove_all(dir.path());
      std::filesystem::create_directory(dir.path());
      k.write(base());
      const Files original = survey_files();
      fresh_program();
      corrupting.clear();
      ASSERT_EQ(convert(), 0);
      const Files converted = survey_files();
      environment::FileInfo committed;
      ASSERT_EQ(environment::default_env().stat(base() + t.ext, committed), 0);
      int last = 0;
      for (std::size_t i = 0; i < corrupting.writes.size(); ++i) {
        const CorruptingEnv::Write& w = corrupting.writes[i];
        if (w.inode == committed.inode && w.offset <= t.at && t.at + t.length <= w.offset + w.size)
          last = static_cast<int>(i) + 1;
      }
      ASSERT_GT(last, 0) << "no write of the stages leaves those bytes";

      std::filesystem::remove_all(dir.path());
      std::filesystem::create_directory(dir.path());
      k.write(base());
      const Files folder = files();
      fresh_program();
      corrupting.clear();
      corrupting.corrupt(last, t.at, t.length);
      EXPECT_EQ(convert(), conversion::kCheckFailed);
      EXPECT_TRUE(files() == folder);  // no staging folder, lock or work file left either
      const std::vector<std::string>& problems = program->cnv.check_problems();
      ASSERT_FALSE(problems.empty());
      EXPECT_EQ(problems.front().rfind(dir.path() + "/" + t.found, 0), 0u) << problems.front();
      const auto& log = program->log.lines();
      EXPECT_NE(std::find(log.begin(), log.end(),
                          "BATO33 : converted files failed their check: " + base()),
                log.end());
      EXPECT_NE(std::find(log.begin(), log.end(), "  " + problems.front()), log.end());

      fresh_program();
      corrupting.clear();
      EXPECT_EQ(convert(), 0);
      EXPECT_TRUE(survey_files() == converted);
    }
  }
}

// A read or a stat that fails anywhere in a conversion, the check's own among them, either
// leaves the conversion as an undisturbed run ends it or fails it with the survey as it was (or,
// past the commit decision, lets the next run finish it): a look the check could not take is
// never a survey it passed.
TEST_F(StagedCheck, EachFailedReadOrStatConvertsRightOrLeavesTheSurveyAsItWas) {
  survey107(base());
  const Files folder = files();
  fault.reset_counts();
  ASSERT_EQ(convert(), 0);
  const Files converted = files();
  const int counts[2] = {fault.reads(), fault.stats()};
  ASSERT_GT(counts[0], 20);
  ASSERT_GT(counts[1], 10);
  for (int kind = 0; kind < 2; ++kind) {
    int refused = 0;  // by the check
    for (int n = 1; n <= counts[kind]; ++n) {
      SCOPED_TRACE(testing::Message() << (kind == 0 ? "read " : "stat ") << n);
      std::filesystem::remove_all(dir.path());
      std::filesystem::create_directory(dir.path());
      survey107(base());
      fresh_program();
      fault.reset_counts();
      if (kind == 0) fault.fail_read_at(n);
      if (kind == 1) fault.fail_stat_at(n);
      const int r = convert();
      // Past the commit decision a failure is completed by the next run.
      const bool decided =
          support::file_exists(conversion::SurveyTransaction::stage_dir_of(base()) + "/JOURNAL");
      if (r < 0 && decided) {
        fresh_program();
        fault.reset_counts();
        const int again = convert();
        EXPECT_TRUE(again == 0 || again == 3) << again;
        EXPECT_TRUE(files() == converted);
      } else if (r < 0) {
        refused += r == conversion::kCheckFailed;
        EXPECT_TRUE(files() == folder);
      } else {
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(files() == converted);
      }
    }
    EXPECT_GT(refused, 0);
  }
  fault.reset_counts();
}

// A rebuilt triangle file carries the current layout's title, whatever title the old file had:
// the update refuses a current-layout file with any other, and so does the check. Until the
// rebuild writes that title, the check refuses such a survey (-65, the survey as it was); the
// test is enabled with the rebuild's change.
TEST_F(StagedCheck, ARebuiltFileWithAnOddOldTitleConverts) {
  cnvtest::write_survey125(base());
  support::OldTriFile old = cnvtest::old_tri();
  old.title = "WESTLEA SITE MODEL";
  support::write_old_tri_file(tri(), old);
  ASSERT_EQ(convert(), 0) << testing::PrintToString(program->cnv.check_problems());
  support::TriFile rebuilt;
  ASSERT_TRUE(support::read_tri_file(tri(), rebuilt));
  EXPECT_EQ(rebuilt.header.title, support::kTriangleTitle);
  const examination::CheckReport after = check();
  EXPECT_TRUE(after.problems.empty()) << describe(after);
}

}  // namespace
