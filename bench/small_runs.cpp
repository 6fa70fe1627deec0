// What a run costs when it has little to do, beside what it cannot cost less than, in one
// process and interleaved (every round times each row and its anchors in turn):
//   --version   the program started by posix_spawn and waited for, beside a bare C program
//               (libc only) and a C++ program linked with libstdc++ only, started the same way;
//   convert     the whole conversion of a 1.07 survey of 1000 random points with break lines
//               (zetvupdt BASE), beside copying its files: each read, written to a new file
//               and synced, then the folder synced (what moving them elsewhere would cost).
// The settings and the error log are kept from run to run, as on a surveyor's machine (a first
// conversion, which stores the default font, is made before the rounds and not timed).
// The table gives min/median milliseconds over the rounds and the ratios of the program to each
// anchor (min to min, median to median).
//
//   bench_small_runs [--rounds N] [--starts N] [--program PATH] [--against PATH]
// --starts: starts of each program per round for the --version row (each timed on its own);
// --against: another build of the program, timed beside it in every round.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "point_sets.h"
#include "support/survey_builder.h"
#include "support/triangle_builder.h"

namespace {

using bench::Clock;
using bench::since;

using bench::Folder;

void settle(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The time of one start of a program with arguments, waited for; negative when it failed.
double spawn_ms(const std::vector<std::string>& args, std::vector<std::string> vars,
                bool quiet = true) {
  std::vector<std::string> a = args;
  std::vector<char*> argv, envp;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  const double ms = since(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The 1000-point survey: an old master file and an old-layout triangle file.
void write_small_survey(const std::string& base) {
  bench::write_old_survey(bench::random_lines_set(1000, 4), base);
}

// Reads a file and writes it to a new one, synced; false on any failure.
bool copy_synced(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<char> data;
  char buf[65536];
  ssize_t n = 0;
  while ((n = ::read(in, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  ::close(in);
  if (n < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return false;
  bool ok = ::write(out, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = ::fsync(out) == 0 && ok;
  return ::close(out) == 0 && ok;
}

// A build of the program with the settings and state folders it keeps from run to run.
struct Program {
  std::string path;
  Folder state;
  std::vector<std::string> vars(const std::string& home) const {
    return {"HOME=" + home,
            "XDG_CONFIG_HOME=" + state.path() + "/config",
            "XDG_CONFIG_DIRS=" + state.path() + "/machine",
            "XDG_STATE_HOME=" + state.path() + "/state",
            "TMPDIR=" + home,
            "PATH=/usr/bin:/bin"};
  }
};

// One conversion of a fresh copy of the survey by the program; negative when it failed.
double convert_ms(const Program& p) {
  Folder dir;
  const std::string base = dir.path() + "/SMALL";
  write_small_survey(base);
  for (const std::string& f : {base + ".SRV", base + ".TRI", dir.path()}) settle(f);
  const double ms = spawn_ms({p.path, base}, p.vars(dir.path()));
  char tag[9] = {};
  std::FILE* tri = std::fopen((base + ".TRI").c_str(), "rb");
  const bool rebuilt =
      tri != nullptr && std::fread(tag, 1, 8, tri) == 8 && std::string(tag) == "TRIANGLE";
  if (tri != nullptr) std::fclose(tri);
  return rebuilt ? ms : -1;
}

double copy_ms() {
  Folder dir;
  const std::string base = dir.path() + "/SMALL";
  write_small_survey(base);
  std::filesystem::create_directory(dir.path() + "/copy");
  for (const std::string& f : {base + ".SRV", base + ".TRI", dir.path(), dir.path() + "/copy"})
    settle(f);
  const auto t0 = Clock::now();
  bool ok = copy_synced(base + ".SRV", dir.path() + "/copy/SMALL.SRV") &&
            copy_synced(base + ".TRI", dir.path() + "/copy/SMALL.TRI");
  settle(dir.path() + "/copy");
  const double ms = since(t0);
  return ok ? ms : -1;
}

double minimum(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15, starts = 20;
  std::string program = ZET_BINARY_PATH, against;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--starts" && i + 1 < argc) {
      starts = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (a == "--against" && i + 1 < argc) {
      against = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rounds N] [--starts N] [--program PATH] [--against PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  std::vector<Program> programs(against.empty() ? 1 : 2);
  programs[0].path = program;
  if (!against.empty()) programs[1].path = against;
  for (Program& p : programs) {
    for (const char* sub : {"/config", "/machine", "/state"}) {
      std::filesystem::create_directory(p.state.path() + sub);
    }
    if (convert_ms(p) < 0) std::fprintf(stderr, "bench: a first, untimed conversion failed\n");
  }

  // Row -> what was timed -> the samples (a failed run counts in `failed`).
  std::map<std::string, std::vector<double>> t;
  int failed = 0;
  auto add = [&](const std::string& key, double ms) {
    if (ms < 0) {
      ++failed;
    } else {
      t[key].push_back(ms);
    }
  };
  const Folder home;
  const std::vector<std::string> plain = {"HOME=" + home.path(), "PATH=/usr/bin:/bin"};
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
    for (int s = 0; s < starts; ++s) {
      add("bare C", spawn_ms({ZET_BARE_C_PATH}, plain));
      add("libstdc++", spawn_ms({ZET_BARE_CXX_PATH}, plain));
      for (std::size_t k = 0; k < programs.size(); ++k) {
        const Program& p = programs[(k + static_cast<std::size_t>(round + s)) % programs.size()];
        add("version " + p.path, spawn_ms({p.path, "--version"}, p.vars(home.path())));
      }
    }
    add("copy", copy_ms());
    for (std::size_t k = 0; k < programs.size(); ++k) {
      const Program& p = programs[(k + static_cast<std::size_t>(round)) % programs.size()];
      add("convert " + p.path, convert_ms(p));
    }
  }

  auto cell = [&](const std::string& key) {
    char c[40];
    std::snprintf(c, sizeof c, "%.2f/%.2f", minimum(t[key]), median(t[key]));
    return std::string(c);
  };
  auto ratio = [&](const std::string& a, const std::string& b) {
    char c[40];
    std::snprintf(c, sizeof c, "%.2fx/%.2fx", minimum(t[a]) / minimum(t[b]),
                  median(t[a]) / median(t[b]));
    return std::string(c);
  };
  std::printf(
      "\n%d interleaved rounds (%d starts each for --version); min/median ms; ratios "
      "min/min and median/median\n",
      rounds, starts);
  std::printf("%-22s %13s %13s %13s %15s %15s\n", "row", "program", "anchor", "anchor 2",
              "to anchor", "to anchor 2");
  for (const Program& p : programs) {
    if (programs.size() > 1) std::printf("%s\n", p.path.c_str());
    const std::string v = "version " + p.path, c = "convert " + p.path;
    std::printf("%-22s %13s %13s %13s %15s %15s\n", "--version", cell(v).c_str(),
                cell("bare C").c_str(), cell("libstdc++").c_str(), ratio(v, "bare C").c_str(),
                ratio(v, "libstdc++").c_str());
    std::printf("%-22s %13s %13s %13s %15s %15s\n", "convert, 1000 points", cell(c).c_str(),
                cell("copy").c_str(), "-", ratio(c, "copy").c_str(), "-");
  }
  std::printf(
      "anchors: --version: a bare C program, then a libstdc++-only one, started the same "
      "way; convert: copying the survey's files (read, write, sync each, sync the "
      "folder)\n%s\n",
      failed == 0 ? "results: all 0" : "results: SOME FAILED");
  return failed == 0 ? 0 : 1;
}
