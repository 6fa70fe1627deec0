// convert --backup DIR, restore, info --backup and plan --backup from the command line, on the
// sample surveys (tools/make_samples) and on small surveys of their own.

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace e2e {
namespace {

// A file's bytes, mode and owner, by path below the folder.
using Tree = std::map<std::string, std::string>;

class Backup : public E2ETest {
 protected:
  Tree tree(const std::string& rel) const {
    Tree out;
    const std::string top = path(rel);
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      out[e.path().string().substr(top.size())] =
          fmt::format("{:o} {}:{} ", st.st_mode & 07777, st.st_uid, st.st_gid) +
          (e.is_regular_file() ? support::read_all(e.path().string()) : "<dir>");
    }
    return out;
  }
  static std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> out;
    for (const auto& l : lines_of(text)) out.push_back(nlohmann::json::parse(l));
    return out;
  }
};

// The demo's samples, with modes and (as root) owners of their own, come back as they were.
TEST_F(Backup, TheSamplesRoundTripWithModesAndOwners) {
  make_samples();
  int i = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(path("S"))) {
    if (!e.is_regular_file()) continue;
    ::chmod(e.path().c_str(), (i % 2) != 0 ? 0640 : 0604);
    if (::geteuid() == 0) (void)!::chown(e.path().c_str(), 1000 + i, 2000 + i);
    ++i;
  }
  const Tree before = tree("S");
  const Result plan =
      run({"plan", "--folder", path("S"), "--subfolders", "--backup", path("K"), "--json", "-"});
  EXPECT_EQ(plan.status, 1) << plan.err;  // the damaged sample would fail
  bool would_keep = false;
  for (const auto& j : json_lines(plan.out)) {
    if (j.contains("backup") && !j["backup"]["would_keep"].empty()) would_keep = true;
  }
  EXPECT_TRUE(would_keep);
  EXPECT_FALSE(std::filesystem::exists(path("K")));  // a plan makes nothing

  const Result conv =
      run({"convert", "--folder", path("S"), "--subfolders", "--backup", path("K")});
  EXPECT_EQ(conv.status, 1) << conv.out;  // the damaged sample fails, as without a backup
  EXPECT_NE(tree("S"), before);
  const Tree kept = tree("K");

  const Result info = run({"info", path("S/A27NORTH"), "--backup", path("K")});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("  backup          kept in " + path("K") + " (3.19 to 3.20, "),
            std::string::npos)
      << info.out;

  const Result dry =
      run({"restore", "--folder", path("S"), "--subfolders", "--from", path("K"), "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  const Result r =
      run({"restore", "--folder", path("S"), "--subfolders", "--from", path("K"), "--json", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree("S"), before);
  EXPECT_EQ(tree("K"), kept);  // the backup stays
  const auto lines = json_lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["summary"], true);
  EXPECT_EQ(lines.back()["restored"], static_cast<int>(lines.size()) - 1);
  EXPECT_EQ(lines.back()["failed"], 0);
}

TEST_F(Backup, RestoreStatusesRefusalsAndForce) {
  const std::string s = folder("S");
  write_survey_107(s + "/A");
  write_survey(s + "/B", 2.05);
  const Tree before = tree("S");
  ASSERT_EQ(run({"convert", s + "/A", s + "/B", "--backup", path("K")}).status, 0);
  support::write_all(s + "/B.SRV", support::read_all(s + "/B.SRV") + "EDITED");
  const Tree edited = tree("S");
  std::filesystem::create_directory_symlink(path("K"), path("KL"));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;  // a line of standard output, or ""
  };
  const std::vector<Case> cases = {
      {{"restore", s + "/B", "--from", path("K")},
       1,
       s + "/B ...changed since its conversion (--force restores it all the same)"},
      {{"restore", s + "/B", "--from", path("K"), "--force", "--dry-run"},
       0,
       s + "/B ...would be restored (forced: it had changed since its conversion)"},
      {{"restore", s + "/NONE", "--from", path("K")},
       1,
       s + "/NONE ...no backup of the survey in the backup folder"},
      {{"restore", s + "/Z*", "--from", path("K")}, 3, ""},
      {{"restore", s + "/B"}, 2, ""},                             // no --from
      {{"restore", s + "/B", "--from", path("KL")}, 2, ""},       // a link
      {{"restore", "--subfolders", "--from", path("K")}, 2, ""},  // nothing named
      {{"restore", s + "/B", "--from", path("nowhere")}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.line.empty()) {
      EXPECT_EQ(lines_of(r.out), std::vector<std::string>{c.line});
    }
    EXPECT_EQ(tree("S"), edited);
  }
  // A mask of the backup's names, forced: both come back as they were.
  const Result r = run({"restore", s + "/?", "--from", path("K"), "--force", "--json", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree("S"), before);
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  const auto& a = lines[0];
  for (const char* key : {"schema", "survey", "dry_run", "result", "text", "ok", "error",
                          "version_from", "version_to", "restored", "removed", "changed_since"}) {
    EXPECT_TRUE(a.contains(key)) << key;
  }
  EXPECT_EQ(a["survey"], s + "/A");
  EXPECT_EQ(a["removed"], nlohmann::json::array({"A.TRX"}));  // the text file A did not have
  EXPECT_EQ(lines[1]["changed_since"], nlohmann::json::array({"B.SRV"}));

  // info: a backup kept, none, and one that is damaged (a survey info cannot answer for).
  const std::string real = std::filesystem::canonical(s).string();
  support::write_all(path("K") + real + "/B.zetbackup", "{");
  const Result info =
      run({"info", s + "/A", s + "/B", s + "/NONE", "--backup", path("K"), "--json", "-"});
  EXPECT_EQ(info.status, 1);
  const auto infos = json_lines(info.out);
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos[0]["backup"]["kept"], true);
  EXPECT_EQ(infos[0]["backup"]["files"], nlohmann::json::array({"A.SRV", "A.TRI"}));
  EXPECT_EQ(infos[1]["backup"]["kept"], false);
  EXPECT_EQ(infos[1]["ok"], false);
  EXPECT_FALSE(infos[1]["backup"]["error"].is_null());
  EXPECT_EQ(infos[2]["backup"]["kept"], false);
}

// A backup that cannot be made fails the survey, which stays as it was.
TEST_F(Backup, ABackupThatCannotBeMadeFailsTheSurvey) {
  const std::string s = folder("S");
  write_survey(s + "/B", 2.05);
  const Tree before = tree("S");
  folder("K");
  std::filesystem::create_directory_symlink(path("K"), path("KL"));
  const Result r = run({"convert", s + "/B", "--backup", path("KL")});
  EXPECT_EQ(r.status, 1);
  const auto lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), s + "/B ... the originals could not be kept - not converted");
  EXPECT_EQ(tree("S"), before);
  EXPECT_TRUE(std::filesystem::is_empty(path("K")));
  // A backup folder inside the folders searched is a command line it cannot use.
  for (const std::string& inside : {s + "/K", s + "/new/K", s}) {
    const Result in = run({"convert", "--folder", s, "--subfolders", "--backup", inside});
    EXPECT_EQ(in.status, 2) << inside;
    EXPECT_EQ(tree("S"), before);
  }
}

}  // namespace
}  // namespace e2e
