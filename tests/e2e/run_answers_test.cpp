// What the commands tell scripts and people about a whole run: an exit status that counts every
// survey left unconverted, causes in plain words, plans that foresee the failures a look shows,
// interrupts that leave a report and nothing else behind, JSON of any bytes, and the checks made
// before anything is converted.

#include <pwd.h>
#include <signal.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "common/fixed_text.h"
#include "driver/json_lines.h"
#include "driver/report.h"
#include "e2e.h"

namespace e2e {
namespace {

using driver::result_text;

class Answers : public E2ETest {
 protected:
  // Runs the program as a user without privileges: as root through setpriv (to nobody, with
  // the test's folder handed to that user), otherwise as the user the test runs as. False when
  // that cannot be done here.
  bool run_plain(const std::vector<std::string>& args, Result& r,
                 const std::map<std::string, std::string>& extra_env = {}) {
    if (::geteuid() != 0) {
      r = run(args, extra_env);
      return true;
    }
    if (::access("/usr/bin/setpriv", X_OK) != 0 || ::getpwuid(65534) == nullptr) return false;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (::lchown(it->path().c_str(), 65534, 65534) != 0) return false;
    }
    if (::chown(root_.c_str(), 65534, 65534) != 0) return false;
    std::vector<std::string> full = {"--reuid=65534", "--regid=65534", "--clear-groups", binary_};
    full.insert(full.end(), args.begin(), args.end());
    const std::string program = binary_;
    binary_ = "/usr/bin/setpriv";
    r = run(full, extra_env);
    binary_ = program;
    // The program itself must have run: it reaches nothing of the folder when setpriv fails.
    return r.status != 127 && r.err.find("setpriv:") == std::string::npos;
  }
  static std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> out;
    for (const auto& l : lines_of(text)) out.push_back(nlohmann::json::parse(l));
    return out;
  }
};

// The master file's version, as the conversion leaves it ("" while the file cannot be read).
double master_version(const std::string& path) {
  const std::string head = support::read_all(path);
  if (head.size() < 16) return 0;
  double v = 0;
  std::memcpy(&v, head.data() + 8, sizeof v);
  return v;
}

TEST_F(Answers, EverySurveyLeftUnconvertedFailsTheRun) {
  // A 248-character folder: a survey in it has a path longer than 252 characters.
  const std::string deep = "L/" + std::string(120, 'a') + "/" + std::string(125, 'b');
  struct Case {
    std::string name;
    std::function<void()> make;
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error under --quiet ("" none at all)
  };
  const std::vector<Case> cases = {
      {"read-only survey beside a good one",
       [&] {
         write_survey(folder("S") + "/A", 2.05);
         write_survey(path("S/B"), 2.05);
         ::chmod(path("S/A.SRV").c_str(), 0444);
       },
       {"convert", "--folder", "S", "--quiet"},
       1,
       "Survey not converted - it is read-only: S/A.SRV"},
      {"only survey read-only",
       [&] {
         write_survey(folder("S") + "/A", 2.05);
         ::chmod(path("S/A.SRV").c_str(), 0444);
       },
       {"convert", "--folder", "S"},
       1,
       "it is read-only: S/A.SRV"},
      {"a hidden survey beside a good one",
       [&] {
         write_survey(folder("S") + "/.H", 2.05);
         write_survey(path("S/B"), 2.05);
       },
       {"convert", "--folder", "S", "--quiet"},
       1,
       // A dot-name always holds a second dot, so the name rule is what passes it over.
       "Survey not converted - the name is not NAME.SRV: S/.H.SRV"},
      {"a master file that is not a plain file",
       [&] {
         write_survey(folder("S") + "/B", 2.05);
         ASSERT_EQ(::mkfifo(path("S/F.SRV").c_str(), 0644), 0);
       },
       {"convert", "--folder", "S", "--quiet"},
       1,
       "Survey not converted - it is not a plain file: S/F.SRV"},
      {"a master file under a lower-case name",
       [&] {
         write_survey(folder("S") + "/A", 3.2);
         std::filesystem::rename(path("S/A.SRV"), path("S/low.srv"));
       },
       {"convert", "--folder", "S", "--quiet"},
       1,
       "the name is not NAME.SRV: S/low.srv"},
      {"a name that only looks like a master file's",
       [&] {
         write_survey(folder("S") + "/A", 3.2);
         support::write_all(path("S/notes.srv"), "notes");
       },
       {"convert", "--folder", "S", "--quiet"},
       0,
       ""},
      {"a path too long",
       [&] { write_survey(folder(deep) + "/ABCDEFG", 3.2); },
       {"convert", "--folder", "L", "--subfolders", "--quiet"},
       1,
       "path longer than 252 characters: " + deep + "/ABCDEFG.SRV"},
      {"a read-only survey folder, not searched",
       [&] {
         write_survey(folder("S/locked") + "/A", 2.05);
         write_survey(path("S/B"), 3.2);
         ::chmod(path("S/locked").c_str(), 0555);
       },
       {"convert", "--folder", "S", "--subfolders", "--quiet"},
       1,
       "Folder not searched - it is read-only: S/locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* d : {"S", "L"}) {
      std::error_code ec;
      std::filesystem::permissions(path(std::string(d) + "/locked"),
                                   std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
      std::filesystem::remove_all(path(d), ec);
    }
    c.make();
    Result r;
    if (!run_plain(c.args, r)) GTEST_SKIP() << "no way to run as a plain user here";
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

// Four surveys that fail, each for a cause a look at its files shows: a master file cut short,
// a master file whose tag is no survey's, an old terrain model with two points at one
// position, and an old survey without its triangle file.
void write_failing(const std::string& dir) {
  write_damaged(dir + "/CUT");
  write_survey(dir + "/TAG", 2.05);
  std::string bytes = support::read_all(dir + "/TAG.SRV");
  bytes.replace(0, 8, "NOTASURV");
  support::write_all(dir + "/TAG.SRV", bytes);
  write_survey_107(dir + "/TWIN");
  ASSERT_TRUE(support::write_old_tri_file(
      dir + "/TWIN.TRI",
      support::make_old_tri({{100, 100, 10, 1}, {100.0001, 100.0001, 20, 2}, {150, 200, 30, 3}},
                            {})));
  write_survey_107(dir + "/NOTRI");
  std::filesystem::remove(dir + "/NOTRI.TRI");
}

TEST_F(Answers, ASurveyBusyWithAnotherRunFailsTheRun) {
  write_survey(folder("S") + "/A", 2.05);
  write_survey(path("S/B"), 2.05);
  // Another run's lock on A, held for the whole of this run.
  const int fd = ::open(path("S/.A.zetlock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  Result r = run({"convert", "--folder", "S", "--quiet"});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zetvupdt: S/A ... survey is being converted by another run\n");
  EXPECT_GT(master_version(path("S/B.SRV")), 3.1);
}

// What each of the four failing surveys must be told by: its file and the problem.
const std::map<std::string, std::string> kCauses = {
    {"F/CUT", "F/CUT.SRV: header record 1: cut short (expected 444 bytes, found 100 bytes)"},
    {"F/TAG", "F/TAG.SRV: header record 1: tag SRVTAG"},
    {"F/TWIN", "F/TWIN.TRI: points 5 and 6: two points at one position"},
    {"F/NOTRI", "F/NOTRI.TRI: the file: missing"}};

TEST_F(Answers, FailuresTellTheirCauseOnTheLineInTheJsonAndInTheLog) {
  write_failing(folder("F"));
  Result r = run({"convert", "--folder", "F", "--json", "J.jsonl"});
  EXPECT_EQ(r.status, 1);
  const std::string log = support::read_all(path("state/zet/ZET.ERR"));
  std::set<std::string> seen;
  for (const nlohmann::json& j : json_lines(support::read_all(path("J.jsonl")))) {
    if (j.contains("summary")) continue;
    const std::string s = j["survey"];
    SCOPED_TRACE(s);
    ASSERT_TRUE(kCauses.count(s));
    seen.insert(s);
    const std::string cause = kCauses.at(s);
    EXPECT_FALSE(j["ok"].get<bool>());
    // The report's words stay in text; error tells the cause.
    EXPECT_EQ(j["text"], common::trim_right(result_text(j["result"].get<int>())).substr(1));
    EXPECT_EQ(j["error"].get<std::string>().rfind(cause, 0), 0u) << j["error"];
    const std::string line = s + " ..." + result_text(j["result"].get<int>()) + ": " + cause;
    EXPECT_NE(r.err.find("zetvupdt: " + line), std::string::npos) << r.err;
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
  EXPECT_EQ(seen.size(), kCauses.size());
}

TEST_F(Answers, PlanForeseesWhatALookShows) {
  write_failing(folder("F"));
  write_survey(path("F/OLD"), 2.05);
  write_survey(path("F/NEW"), 3.2);
  Result r = run({"plan", "--folder", "F", "--json", "-"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::map<std::string, nlohmann::json> by_name;
  nlohmann::json summary;
  for (const nlohmann::json& j : json_lines(r.out)) {
    (j.contains("summary") ? summary : by_name[j["survey"]]) = j;
  }
  ASSERT_EQ(by_name.size(), 6u) << r.out;
  for (const auto& [s, cause] : kCauses) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(by_name[s]["ok"].get<bool>());
    EXPECT_EQ(by_name[s]["error"].get<std::string>().rfind(cause, 0), 0u) << by_name[s];
    EXPECT_NE(r.err.find("zetvupdt: " + s + " ..."), std::string::npos) << r.err;
  }
  EXPECT_TRUE(by_name["F/OLD"]["ok"].get<bool>());
  EXPECT_TRUE(by_name["F/NEW"]["ok"].get<bool>());
  EXPECT_EQ(summary["found"], 6);
  EXPECT_EQ(summary["would_convert"], 1);
  EXPECT_EQ(summary["needs_nothing"], 1);
  EXPECT_EQ(summary["would_fail"], 4);
  EXPECT_EQ(summary["passed_over"], 0);
  EXPECT_FALSE(summary.contains("unchanged"));
}

TEST_F(Answers, DestinationsAreCheckedBeforeAnythingIsConverted) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  };
  const std::vector<Case> cases = {
      {{"convert", "S/A", "--report", "nofolder/R.RPT"}, 2, "cannot write the report"},
      {{"convert", "S/A", "--report", "S"}, 2, "Is a directory"},
      {{"convert", "S/A", "--report", "S/A.SRV/R.RPT"}, 2, "Not a directory"},
      {{"convert", "S/A", "--json", "nofolder/J.jsonl"}, 2, "cannot write the JSON output"},
      {{"convert", "S/A", "--report", "-", "--json", "-"}, 2, "both write to standard output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::filesystem::remove_all(path("S"));
    write_survey(folder("S") + "/A", 2.05);
    const std::string before = support::read_all(path("S/A.SRV"));
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(support::read_all(path("S/A.SRV")), before);  // nothing converted
    EXPECT_FALSE(support::file_exists(path("nofolder")));
  }
  // "-" is standard output: the report's lines instead of the text lines, and no file "-".
  Result r = run({"convert", "S/A", "--report", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(support::file_exists(path("-")));
  EXPECT_EQ(r.out.rfind("\f\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" S/A ... conversion satisfactory\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "S/A ..."), 1) << r.out;
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

TEST_F(Answers, AnyBytesInANameOrAFileGiveValidJsonAndSafeText) {
  // A name that is not UTF-8 and holds a terminal escape, and a master file whose tag holds
  // both too.
  const std::string name = "S/\xFF\x1b[31mA";
  const std::string bytes = "SURV\x1b[3\xFE";
  auto make = [&] {
    std::filesystem::remove_all(path("S"));
    write_survey(folder("S") + "/OK", 2.05);
    write_survey(path(name), 2.05);
    write_survey(path("S/TAG"), 2.05);
    std::string srv = support::read_all(path("S/TAG.SRV"));
    srv.replace(0, 8, bytes);
    support::write_all(path("S/TAG.SRV"), srv);
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", "--folder", "S", "--json", "-"},
        std::vector<std::string>{"plan", "--folder", "S", "--json", "-"},
        std::vector<std::string>{"check", name, "S/TAG", "S/OK", "--json", "-"},
        std::vector<std::string>{"info", name, "S/TAG", "S/OK", "--json", "-"}}) {
    SCOPED_TRACE(args[0]);
    make();
    Result r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;  // TAG fails, or has a problem; nothing aborts
    std::vector<nlohmann::json> lines;
    ASSERT_NO_THROW(lines = json_lines(r.out)) << r.out;
    bool named = false, tag = false, summary = false;
    for (const nlohmann::json& j : lines) {
      summary = summary || j.contains("summary");
      if (!j.contains("survey")) continue;
      if (j.contains("survey_bytes")) {
        EXPECT_EQ(j["survey_bytes"], driver::hex_bytes(name));
        named = true;
      }
      tag = tag || j["survey"] == "S/TAG";
    }
    EXPECT_TRUE(named && tag) << r.out;
    if (args[0] == "convert" || args[0] == "plan") {
      EXPECT_TRUE(summary) << r.out;
      // OK is converted (or planned) after the others: nothing stops the run.
      EXPECT_NE(r.out.find("\"survey\":\"S/OK\""), std::string::npos) << r.out;
    }
  }
  // The text lines keep control bytes off the terminal.
  make();
  Result r = run({"convert", "--folder", "S"});
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("S/TAG ..."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SURV\\x1b[3"), std::string::npos) << r.err;
}

TEST_F(Answers, TheSilentFormSaysWhenItsSurveyIsNotThere) {
  write_survey(folder("S") + "/A", 2.05);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // "" none at all
  };
  const std::vector<Case> cases = {
      {{"paln", "S/A"},
       1,
       "zetvupdt: no survey paln (paln.SRV does not exist; commands such as convert and plan "
       "exist: zetvupdt --help)\n"},
      {{"S/NOSUCH"}, 1, "zetvupdt: no survey S/NOSUCH (S/NOSUCH.SRV does not exist; "},
      {{"S/A"}, 0, ""},
      {{"S/A"}, 0, ""},  // needing nothing now
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

TEST_F(Answers, HelpFitsSeventyNineColumnsAndTellsWhatAPlanSays) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"convert", "--help"},
        std::vector<std::string>{"plan", "--help"}}) {
    SCOPED_TRACE(args[0]);
    Result r = run(args);
    EXPECT_EQ(r.status, 0);
    for (const std::string& l : lines_of(r.out)) EXPECT_LE(l.size(), 79u) << l;
    for (const char* fragment : {"Needs:", "Excludes:", "INT in ["}) {
      EXPECT_EQ(r.out.find(fragment), std::string::npos) << r.out;
    }
  }
  Result r = run({"plan", "--help"});
  EXPECT_NE(r.out.find("would fail:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 every survey named or found would be converted or needs no"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("every survey converted"), std::string::npos) << r.out;
}

TEST_F(Answers, ATextRunEndsWithItsSummaryLine) {
  write_failing(folder("F"));
  write_survey(path("F/OLD"), 2.05);
  write_survey(path("F/NEW"), 3.2);
  support::write_all(path("F/low.srv"), support::read_all(path("F/NEW.SRV")));
  Result r = run({"plan", "--folder", "F"});
  EXPECT_EQ(lines_of(r.out).back(),
            "6 surveys found: 1 would be converted, 1 needs no conversion, 4 would fail; 1 "
            "passed over, 1 of them a failure");
  r = run({"convert", "--folder", "F"});
  EXPECT_EQ(lines_of(r.out).back(),
            "6 surveys found: 1 converted, 1 needing no conversion, 4 failed; 1 passed over, 1 "
            "of them a failure");
  r = run({"convert", "--folder", "F", "--quiet"});
  EXPECT_EQ(r.out, "");
}

TEST_F(Answers, AnUnusableStateFolderDoesNotStopARun) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool plain;  // as a user without privileges, for whom the folder is not writable
  };
  const std::vector<Case> cases = {
      {"under a file, convert", {"convert", "S/A"}, false},
      {"under a file, silent form", {"S/A"}, false},
      {"another user's folder", {"convert", "S/A"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path("S"));
    write_survey(folder("S") + "/A", 2.05);
    support::write_all(path("afile"), "");
    std::string state = path("afile/state");
    Result r;
    if (c.plain) {
      state = "/usr";  // root's: no plain user may make a folder there
      if (!run_plain(c.args, r, {{"XDG_STATE_HOME", state}})) {
        GTEST_SKIP() << "no way to run as a plain user here";
      }
    } else {
      r = run(c.args, {{"XDG_STATE_HOME", state}});
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(master_version(path("S/A.SRV")), 3.1);
    EXPECT_EQ(r.err, "zetvupdt: the error log cannot be written in " + state +
                         "/zet; this run keeps its lines in memory\n");
  }
}

TEST_F(Answers, ASignalStopsAfterTheSurveyInHandAndLeavesTheReportAndNothingElse) {
  struct Case {
    int signal;
    int status;
    std::string name;
    std::string jobs;
  };
  for (const Case& c : {Case{SIGINT, 130, "SIGINT", "1"}, Case{SIGTERM, 143, "SIGTERM", "1"},
                        Case{SIGHUP, 129, "SIGHUP", "1"}, Case{SIGINT, 130, "SIGINT", "2"}}) {
    SCOPED_TRACE(c.name + " with jobs " + c.jobs);
    std::filesystem::remove_all(path("S"));
    std::filesystem::remove(report());
    const std::string s = folder("S");
    for (const char* n : {"A1", "A2", "A3", "B1", "B2", "B3", "B4"}) {
      write_survey(s + "/" + n, 2.05);
    }
    const std::string before = support::read_all(s + "/B1.SRV");

    // The list comes through a pipe: three names, then (once they are converted and the signal
    // is sent) a mask of four more. The signal is pending before the mask can be read, so the
    // run stops before the first of them, whatever the timing.
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    std::vector<std::string> env_strings = child_env();
    std::vector<std::string> argv_strings =
        program_args({"convert", "--from-list", "-", "--report", report(), "--overwrite", "--json",
                      path("J.jsonl")});
    std::vector<char*> envp = pointers(env_strings), argv = pointers(argv_strings);
    const std::string out = path("stdout.txt"), err = path("stderr.txt");
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || ::dup2(in[0], 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
          ::chdir(root_.c_str()) != 0) {
        ::_exit(126);
      }
      ::close(in[1]);
      ::execve(binary_.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ASSERT_GT(pid, 0);
    const std::string first = "S/A1\nS/A2\nS/A3\n";
    ASSERT_EQ(::write(in[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // Waits for a state, not for a time: A3 converted (the program is then past start-up).
    for (int i = 0; i < 6000 && master_version(s + "/A3.SRV") < 3.1; ++i) ::usleep(10000);
    ASSERT_GT(master_version(s + "/A3.SRV"), 3.1);
    ASSERT_EQ(::kill(pid, c.signal), 0);
    const std::string rest = "S/B*\n";
    ASSERT_EQ(::write(in[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(in[1]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), c.status) << support::read_all(err);

    const std::string rpt = support::read_all(report());
    EXPECT_EQ(count(rpt, " ... conversion satisfactory"), 3) << rpt;
    EXPECT_NE(rpt.find("Run interrupted by " + c.name + " - surveys left unconverted: 4"),
              std::string::npos)
        << rpt;
    EXPECT_NE(support::read_all(err).find("interrupted by " + c.name), std::string::npos);
    const auto lines = json_lines(support::read_all(path("J.jsonl")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["interrupted"], c.name);
    EXPECT_EQ(lines.back()["left"], 4);
    EXPECT_EQ(lines.back()["converted"], 3);
    // The surveys left are as they were; nothing of the run stays behind.
    EXPECT_EQ(support::read_all(s + "/B1.SRV"), before);
    std::vector<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(s)) {
      const std::string n = e.path().filename().string();
      if (n.front() == '.') beside.push_back(n);
    }
    EXPECT_EQ(beside, std::vector<std::string>{});
    EXPECT_EQ(work_files(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace e2e
