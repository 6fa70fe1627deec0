// The export command on a survey of 32500 points (each point set of point_sets.h converted by
// the program first, so that its triangle file is a current-layout model of some 65000
// triangles with its break lines): wall time and peak memory of the whole program, per form.
//
// Usage: bench_export_run [--rounds N] [--program PATH] [--keep DIR]
// (--keep: the surveys and exports are written into DIR and left there, for profiling.)
// Prints one line per set and form: the least and the median wall time in milliseconds and the
// largest resident size seen, in MiB.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "point_sets.h"
#include "support/survey_builder.h"
#include "support/temp_dir.h"
#include "support/triangle_builder.h"

namespace {

struct Run {
  int status = -1;
  double ms = 0;
  double max_mib = 0;
};

// The program with args in dir, its output dropped.
Run run(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> vars = {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config",
                                   "XDG_STATE_HOME=" + dir + "/state", "TMPDIR=" + dir,
                                   "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Run r;
  std::fflush(stdout);  // nothing printed so far is printed again by the child
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr || ::chdir(dir.c_str()) != 0) _exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int st = 0;
  rusage ru{};
  if (pid > 0 && ::wait4(pid, &st, 0, &ru) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  r.max_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string program = ZET_BINARY_PATH;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--program PATH] [--keep DIR]\n", argv[0]);
      return 2;
    }
  }
  support::TempDir scratch;
  const std::string folder = keep.empty() ? scratch.path() : keep;
  std::filesystem::create_directories(folder);
  auto file = [&](const std::string& name) { return folder + "/" + name; };
  std::printf("%-14s %-8s %10s %10s %10s\n", "set", "form", "min ms", "median ms", "max MiB");
  for (const bench::PointSet& ps : {bench::surveyor_set(), bench::random_lines_set()}) {
    const std::string base = file(ps.name);
    bench::write_old_survey(ps, base);
    if (run(program, {"convert", base}, folder).status != 0) {
      std::fprintf(stderr, "bench: the conversion of %s failed\n", ps.name.c_str());
      return 1;
    }
    for (const char* ext : {"gpkg", "geojson", "csv", "xml"}) {
      std::vector<double> ms;
      double mib = 0;
      for (int k = 0; k < rounds; ++k) {
        const Run r = run(
            program, {"export", base, "--to", file(ps.name + "." + ext), "--overwrite"}, folder);
        if (r.status != 0) {
          std::fprintf(stderr, "bench: the export of %s as %s failed\n", ps.name.c_str(), ext);
          return 1;
        }
        ms.push_back(r.ms);
        mib = std::max(mib, r.max_mib);
      }
      std::sort(ms.begin(), ms.end());
      std::printf("%-14s %-8s %10.1f %10.1f %10.1f\n", ps.name.c_str(), ext, ms.front(),
                  ms[ms.size() / 2], mib);
    }
  }
  return 0;
}
