// What the commands tell scripts and people about a whole run: an exit status that counts every
// survey left unconverted, causes in plain words, plans that foresee the failures a look shows,
// interrupts that leave a report and nothing else behind, JSON of any bytes, and the checks made
// before anything is converted.

#include <pwd.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace e2e {
namespace {

class Answers : public E2ETest {
 protected:
  // Runs the program as a user without privileges: as root through setpriv (to nobody, with
  // the test's folder handed to that user), otherwise as the user the test runs as. False when
  // that cannot be done here.
  bool run_plain(const std::vector<std::string>& args, Result& r) {
    if (::geteuid() != 0) {
      r = run(args);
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
    r = run(full);
    binary_ = program;
    // The program itself must have run: it reaches nothing of the folder when setpriv fails.
    return r.status != 127 && r.err.find("setpriv:") == std::string::npos;
  }
};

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

}  // namespace
}  // namespace e2e
