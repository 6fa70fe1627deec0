#pragma once
// End-to-end tests: the real program (ZET_BINARY) run in a folder of its own, with its home,
// settings, error log and temporary folders inside it and no display, the windows answered by a
// script. Surveys are built with tests/support.
//
// The folders are made beside the program (in the build tree) rather than in the system's
// temporary folder: that may be a RAM disk, where the folder checks refuse every folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/survey_builder.h"
#include "support/temp_dir.h"
#include "support/text_builder.h"
#include "support/triangle_builder.h"

namespace e2e {

inline const std::string kMain = "window ZET survey file conversion to ZET version 4\n";
inline const std::string kViewer = "window ZETVUPDT report file\n";
inline const std::string kNote = "window Message\n";

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A master file of a version from 1.60 on with the two standard type-4 codes.
inline support::MasterFile master(double version) {
  support::MasterFile f;
  f.header.VERSN = version;
  f.header.NCODES = {0, 0, 0, 2};
  f.code(4, 1, "DFLT", "DEFAULT STYLE", {20, 15, ' ', ' ', 1, 15, 0, 2, ' ', ' ', 0, 1});
  f.code(4, 2, "STNS", "STATIONS", {20, 15, ' ', ' ', 1, 4, 0, 3, ' ', ' ', 0, 2});
  return f;
}

inline support::TriFile small_tri() {
  support::TriFile f;
  f.header.npt = 1;
  f.header.mxpt = 1;
  f.header.ext = {1000, 1000, 50, 1000, 1000, 50};
  support::TriBlock& b = f.blocks[8];
  b.x[0] = 1000;
  b.y[0] = 1000;
  b.z[0] = 50;
  b.attr[0] = 64;
  b.free_points &= ~1u;
  for (int r = 4; r <= 8; ++r) f.blocks.try_emplace(r);
  return f;
}

// A survey of a version from 1.60 on (or below 1.07) with its three files.
inline void write_survey(const std::string& base, double version = 3.2) {
  support::write_master(base + ".SRV", master(version));
  ASSERT_TRUE(support::write_tri_file(base + ".TRI", small_tri()));
  support::TextFile t;
  t.header.extents = version >= 2.05;
  support::write_text_file(base + ".TRX", t);
}

// A version 1.07 survey with a triangle file in the old layout.
inline void write_survey_107(const std::string& base) {
  support::Header107 h;
  h.VERSN = 1.07;
  support::OldMasterFile f;
  f.header = support::header_record_107(h);
  f.first_observation_block = support::kFirstObservationBlock107;
  support::write_old_master(base + ".SRV", f);
  ASSERT_TRUE(support::write_old_tri_file(
      base + ".TRI", support::make_old_tri(
                         {{100, 100, 10, 1}, {200, 100, 20, 2}, {150, 200, 30, 3}}, {{1, 2, 5}})));
}

// A master file that ends inside its first header record.
inline void write_damaged(const std::string& base) {
  support::write_master(base + ".SRV", master(2.05));
  support::write_all(base + ".SRV", support::read_all(base + ".SRV").substr(0, 100));
  ASSERT_TRUE(support::write_tri_file(base + ".TRI", small_tri()));
}

class E2ETest : public ::testing::Test {
 protected:
  E2ETest() {
    // ZET_BINARY names the program; without it, the program of this build.
    const char* bin = std::getenv("ZET_BINARY");
    binary_ = bin != nullptr && *bin != '\0' ? bin : ZET_BINARY_PATH;
    std::string base = std::filesystem::path(binary_).parent_path().string() + "/e2e-tmp";
    std::filesystem::create_directories(base);
    std::string tmpl = base + "/run.XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) root_ = tmpl;
    for (const char* d : {"home", "config", "state", "tmp", "runtime"})
      ::mkdir(path(d).c_str(), 0700);
  }
  ~E2ETest() override {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_, ec);
  }

  void SetUp() override {
    ASSERT_TRUE(!binary_.empty() && ::access(binary_.c_str(), X_OK) == 0)
        << "no program at \"" << binary_ << "\" (set ZET_BINARY)";
    ASSERT_FALSE(root_.empty());
  }

  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  // The sample maker built beside the program.
  static std::string sample_maker() {
    return std::filesystem::path(ZET_BINARY_PATH).parent_path().string() + "/make_samples";
  }
  // The sample folder S, written by the sample maker.
  void make_samples() {
    const std::string tool = sample_maker();
    ASSERT_EQ(::access(tool.c_str(), X_OK), 0) << "no sample maker at " << tool;
    const std::string cmd = "'" + tool + "' '" + path("S") + "' > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // The array of pointers execve takes, ending in a null pointer.
  static std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  }
  std::string folder(const std::string& rel) const {
    std::filesystem::create_directories(path(rel));
    return path(rel);
  }
  std::string report() const { return path("REPORT.RPT"); }

  // Runs the program in the test's folder with arguments; extra_env adds to (or, with an
  // empty value, removes from) the environment given.
  // open_files, when not 0, is the program's limit of open descriptors.
  Result run(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& extra_env = {},
             rlim_t open_files = 0) const {
    std::map<std::string, std::string> vars = {{"PATH", "/usr/bin:/bin"},
                                               {"HOME", path("home")},
                                               {"XDG_CONFIG_HOME", path("config")},
                                               {"XDG_CONFIG_DIRS", path("config-system")},
                                               {"XDG_STATE_HOME", path("state")},
                                               {"XDG_RUNTIME_DIR", path("runtime")},
                                               {"TMPDIR", path("tmp")},
                                               {"QT_QPA_PLATFORM", "offscreen"},
                                               {"LANG", "C.UTF-8"}};
    for (const auto& [k, v] : extra_env) {
      if (v.empty()) {
        vars.erase(k);
      } else {
        vars[k] = v;
      }
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    std::vector<std::string> argv_strings = {binary_};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> envp = pointers(env_strings), argv = pointers(argv_strings);

    const std::string out = path("stdout.txt"), err = path("stderr.txt");
    Result r;
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(root_.c_str()) != 0) {
        ::_exit(126);
      }
      const struct rlimit limit = {open_files, open_files};
      if (open_files != 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
      ::execve(binary_.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    r.out = support::read_all(out);
    r.err = support::read_all(err);
    return r;
  }

  // Starts the program with arguments in a folder of its own choosing, its output dropped;
  // wait_for() gives its exit status.
  // The environment of a program started by start(): the test's own folders, no display.
  std::vector<std::string> child_env() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + path("home"),
            "XDG_STATE_HOME=" + path("state"),
            "XDG_CONFIG_HOME=" + path("config"),
            "TMPDIR=" + path("tmp"),
            "QT_QPA_PLATFORM=offscreen"};
  }
  // The program followed by ARGS.
  std::vector<std::string> program_args(const std::vector<std::string>& args) const {
    std::vector<std::string> out = {binary_};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }

  pid_t start(const std::vector<std::string>& args, const std::string& cwd) const {
    std::vector<std::string> env_strings = child_env();
    std::vector<std::string> argv_strings = program_args(args);
    std::vector<char*> envp = pointers(env_strings), argv = pointers(argv_strings);
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::chdir(cwd.c_str()) != 0)
        ::_exit(126);
      ::execve(binary_.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }
  static int wait_for(pid_t pid) {
    int st = 0;
    if (pid <= 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
  }

  // Runs the program on a script; the transcript is its standard output.
  Result run_script(const std::string& script, const std::vector<std::string>& more = {}) const {
    support::write_all(path("run.script"), script);
    std::vector<std::string> args = {"--script", path("run.script")};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }

  // The request window's steps: report to the test's report file, then the request.
  std::string by_name(const std::string& name, bool overwrite = true) const {
    return kMain + "choose File :\nset File = " + report() + "\n" +
           (overwrite ? "tick" : "untick") +
           " Overwrite report file\nchoose Survey name/mask\nset Survey name/mask = " + name +
           "\npress OK\n";
  }
  std::string by_folder(const std::string& f, bool subfolders) const {
    return kMain + "choose File :\nset File = " + report() +
           "\ntick Overwrite report file\nchoose All surveys in folder\n"
           "set All surveys in folder = " +
           f + "\n" + (subfolders ? "tick" : "untick") + " Include sub-folders\npress OK\n";
  }
  static std::string exit_and_save() { return kMain + "press Exit\n" + kViewer + "press OK\n"; }

  // Lines of a text, and of the report file.
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      out.push_back(text.substr(pos, nl - pos));
      pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }
  std::vector<std::string> report_lines() const { return lines_of(support::read_all(report())); }
  // The survey lines of the report file.
  std::vector<std::string> survey_lines() const {
    std::vector<std::string> out;
    for (const auto& l : report_lines()) {
      if (l.find(" ... ") != std::string::npos) out.push_back(l);
    }
    return out;
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  // Files left in the program's temporary folder (the report's work file).
  std::vector<std::string> work_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path("tmp"))) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  std::string binary_;
  std::string root_;
};

// The script must have fitted the windows shown: no "!!" line in the transcript, status 0.
#define EXPECT_SCRIPT_FOLLOWED(r)                                   \
  do {                                                              \
    EXPECT_EQ((r).status, 0) << (r).err << (r).out;                 \
    EXPECT_EQ((r).out.find("\n!! "), std::string::npos) << (r).out; \
  } while (0)

}  // namespace e2e
