// The README's recipes for converting an archive on many machines, run as they stand: GNU
// parallel with this machine as the only host, and a Slurm job array when a Slurm controller
// answers here. Each must leave every survey converted, each exactly once.

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace e2e {
namespace {

class Recipes : public E2ETest {
 protected:
  // The shell block that follows "<!-- recipe: NAME -->" in the README.
  static std::string recipe(const std::string& name) {
    const std::string readme = support::read_all(std::string(ZET_SOURCE_PATH) + "/README.md");
    const std::size_t at = readme.find("<!-- recipe: " + name + " -->");
    if (at == std::string::npos) return "";
    const std::size_t begin = readme.find("```sh\n", at);
    const std::size_t end = readme.find("\n```", begin + 6);
    if (begin == std::string::npos || end == std::string::npos) return "";
    return readme.substr(begin + 6, end - begin - 6) + "\n";
  }
  static bool have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
  }
  // Runs COMMAND with bash in the test's folder, the program's folder first on PATH.
  int shell(const std::string& command, const std::string& vars = "") const {
    const std::string bin = std::filesystem::path(binary_).parent_path().string();
    return std::system(("cd " + root_ + " && env -i PATH=" + bin +
                        ":/usr/bin:/bin HOME=" + path("home") + " XDG_STATE_HOME=" + path("state") +
                        " XDG_CONFIG_HOME=" + path("config") + " TMPDIR=" + path("tmp") + " " +
                        vars + " bash -c '" + command + "' >" + path("shell.out") + " 2>" +
                        path("shell.err"))
                           .c_str());
  }
  // An archive of old surveys in two folders, and the list of those that need converting.
  void write_archive() {
    folder("archive/north");
    for (int i = 0; i < 9; ++i) {
      const std::string name =
          "archive/" + std::string(i % 2 ? "north/" : "") + "S" + std::to_string(i);
      if (i % 3 == 0) {
        write_survey_107(path(name));
      } else {
        write_survey(path(name), i % 3 == 1 ? 2.05 : 3.16);
      }
    }
    write_survey(path("archive/DONE"), 3.2);  // needs nothing: not in the list
  }
  // Every line of the JSON Lines files: each survey converted once, nothing failed.
  void expect_each_converted_once(const std::vector<std::string>& files) {
    std::map<std::string, int> seen;
    for (const std::string& f : files) {
      for (const std::string& l : lines_of(support::read_all(path(f)))) {
        const auto j = nlohmann::json::parse(l);
        if (j.value("summary", false)) continue;
        EXPECT_TRUE(j["ok"].get<bool>()) << l;
        EXPECT_EQ(j["result"], 0) << l;
        ++seen[j["survey"].get<std::string>()];
      }
    }
    EXPECT_EQ(seen.size(), 9u);
    for (const auto& [survey, n] : seen) EXPECT_EQ(n, 1) << survey;
    Result plan = run({"plan", "--folder", path("archive"), "--subfolders"});
    for (const std::string& l : lines_of(plan.out)) {
      if (l.find(" found: ") != std::string::npos) continue;  // the summary line
      EXPECT_NE(l.find("already latest version"), std::string::npos) << l;
    }
  }
};

TEST_F(Recipes, GnuParallel) {
  if (!have("parallel") || !have("jq")) GTEST_SKIP() << "GNU parallel and jq are not installed";
  const std::string r = recipe("parallel");
  ASSERT_NE(r, "");
  write_archive();
  support::write_all(path("recipe.sh"), r);
  // Slices of 100 would give this small archive to one host: slices of 2 share it out.
  std::string text = support::read_all(path("recipe.sh"));
  const std::size_t at = text.find("-N 100");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 6, "-N 2");
  support::write_all(path("recipe.sh"), text);
  EXPECT_EQ(shell("bash recipe.sh", "HOSTS=2/: SURVEYS=" + path("archive")), 0)
      << support::read_all(path("shell.err"));
  EXPECT_EQ(lines_of(support::read_all(path("todo.txt"))).size(), 9u);
  // Step 3 lists the failures: there are none.
  EXPECT_EQ(support::read_all(path("shell.out")), "");
  expect_each_converted_once({"results.jsonl"});
}

TEST_F(Recipes, SlurmJobArray) {
  if (!have("sbatch") || shell("sinfo -h -o %a | grep -q up") != 0) {
    GTEST_SKIP() << "no Slurm controller answers on this machine";
  }
  const std::string r = recipe("slurm");
  ASSERT_NE(r, "");
  write_archive();
  ASSERT_EQ(shell("zetvupdt plan --folder " + path("archive") +
                  " --subfolders --json - | jq -r \"select(.summary != true and .ok and "
                  "(.stages | length) > 0) | .survey\" >todo.txt"),
            0);
  support::write_all(path("convert.sh"), r);
  // Four tasks of one processor: what a single test node can give.
  ASSERT_EQ(shell("sbatch --wait --quiet --array=0-3 --cpus-per-task=1 convert.sh"), 0)
      << support::read_all(path("shell.err"));
  expect_each_converted_once(
      {"results-0.jsonl", "results-1.jsonl", "results-2.jsonl", "results-3.jsonl"});
}

}  // namespace
}  // namespace e2e
