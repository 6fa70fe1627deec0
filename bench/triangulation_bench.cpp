// The triangle store beside CGAL's constrained Delaunay triangulation of the same points and
// break lines, on the three kinds of sets of point_sets.h (the surveyor's strings and spot
// heights, uniform random points, the 180 x 180 grid), in one process and interleaved: every
// round times, set by set,
//   build    the store's own build: every point inserted with TMADDP in the set's order, every
//            break line set with TMLINK, the file closed;
//   TMVUPD   the rebuild of an old-layout triangle file of the set (written beforehand with the
//            test builders), as the conversion runs it;
//   convert  the whole conversion of an old (1.07) survey around that triangle file by the
//            program itself (zetvupdt BASE, a child process), with its peak resident memory;
//            settings and error log are kept from run to run, as on a surveyor's machine (the
//            first run, which stores the default font, is made before the rounds and not timed);
//   check    the check the conversion makes of its converted files before their commit (part
//            of convert's time), made again here on the files it committed, as they lie in the
//            page cache just written;
//   frame    CGAL with the store's model frame inserted first, then the points in the order the
//            rebuild inserts them (each located from the one before), then the break lines in
//            the rebuild's order;
//   sorted   CGAL's own bulk insertion of the points and break lines (spatially sorted).
// The table gives min/median milliseconds over the rounds and the ratios of TMVUPD and of the
// conversion to both CGAL builds (min to min, median to median), and of the check to the
// conversion that includes it.
//
// With --against PATH the conversion is also timed with another build of the program
// (convert-b, beside convert in every round), so that a change is measured before and after in
// one run.
//
//   bench_triangulation [--rounds N] [--only SET] [--no-convert] [--program PATH]
//                       [--against PATH]
//   bench_triangulation --write-survey SET BASE   writes the old survey of a set (to profile)

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "counting_env.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "examination/staged_check.h"
#include "point_sets.h"
#include "support/survey_builder.h"
#include "support/triangle_builder.h"
#include "triangulation/store.h"

extern char** environ;

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using CDT =
    CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_predicates_tag>;
using bench::Clock;
using bench::since;

using bench::Folder;

// One timing of one step, with what the step reports besides its time.
struct Sample {
  double ms = 0;
  long long reads = 0, writes = 0;
  long rss_kb = 0;
  int result = 0;
  int refused = 0;
};

// The new point numbers in the order the rebuild inserts them: first the first point slot of
// every old record from the second data record on (old point 8 (r - 2) + 1, new number 4
// less), then all the others in order. Old points 1 to 4 are the old frame.
std::vector<int> rebuild_order(int n) {
  std::vector<int> order;
  std::vector<bool> taken(static_cast<std::size_t>(n) + 1, false);
  for (int number = 8 + 1 - 4; number <= n; number += 8) {
    order.push_back(number);
    taken[static_cast<std::size_t>(number)] = true;
  }
  for (int number = 1; number <= n; ++number) {
    if (!taken[static_cast<std::size_t>(number)]) order.push_back(number);
  }
  return order;
}

Sample build_with_store(const bench::PointSet& ps) {
  Folder dir;
  bench::CountingEnv env(environment::default_env());
  environment::FileLayer files(env);
  environment::ErrorLog log(files);
  environment::System sys(env, files);
  triangulation::TriangleStore store(files, log, sys);
  Sample s;
  const auto t0 = Clock::now();
  // A result other than 0 fails the run's check.
  if (int r = files.open(15, dir.path() + "/BENCH.TRI", environment::OpenStatus::kNew, 1024);
      r != 0) {
    s.result = r;
    return s;
  }
  store.TMINIT(15);
  triangulation::FileState& f = store.file(1);
  f.TFVERS = 2.1;
  f.TFNREC = 3;
  f.TFNPT = -199;
  f.TFMXPT = 0;
  f.TFLAST.fill(-199);
  s.result = store.TMREC1(1, 2);
  for (std::size_t i = 0; i < ps.points.size(); ++i) {
    const bench::P3& p = ps.points[i];
    int a = 0, b = 0, c = 0;
    const int r = store.TMADDP(1, static_cast<int>(i) + 1, 1, p.x, p.y, p.z, p.code, 64, a, b, c);
    if (r != 0 && r != 4) ++s.refused;
  }
  for (const auto& [a, b] : ps.segments) {
    std::array<int, 3> ob{};
    int oc = 0;
    const int r = store.TMLINK(1, a + 1, b + 1, ps.points[a].code, ob, oc);
    if (r != 0 && r != 4) ++s.refused;
  }
  if (int r = store.TMCLOS(1, 0); r != 0) s.result = r;
  s.ms = since(t0);
  s.reads = env.reads;
  s.writes = env.writes;
  return s;
}

// An old-layout triangle file of the set: points as old points 5 on, each break line on the
// two triangle slots of its sides.
Sample rebuild_with_store(const bench::PointSet& ps) {
  Folder dir;
  bench::write_old_triangles(ps, dir.path() + "/OLD.TRI");
  bench::CountingEnv env(environment::default_env());
  environment::FileLayer files(env);
  environment::ErrorLog log(files);
  environment::System sys(env, files);
  triangulation::TriangleStore store(files, log, sys);
  const std::string base = dir.path() + "/OLD";
  Sample s;
  const auto t0 = Clock::now();
  s.result = store.TMVUPD(base, static_cast<int>(base.size()), 15, 98, dir.path());
  s.ms = since(t0);
  s.reads = env.reads;
  s.writes = env.writes;
  return s;
}

// Forces a file or folder to the disk (a survey to convert has long been on it: the
// conversion's own syncs then do not write what the benchmark has just written).
void settle(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Where one build of the program keeps its settings and its error log from round to round, as
// on a surveyor's machine: the first run of a build stores the default font it chose, and a
// later run only reads it (Settled runs that first conversion, untimed, before the rounds).
class Settled {
 public:
  Settled() {
    for (const char* sub : {"/config", "/machine", "/state"}) {
      std::filesystem::create_directory(dir_.path() + sub);
    }
  }
  std::string config() const { return dir_.path() + "/config"; }
  std::string machine() const { return dir_.path() + "/machine"; }
  std::string state() const { return dir_.path() + "/state"; }

 private:
  Folder dir_;
};

// The check of converted files before their commit, on a survey the program converted (the
// survey is its own original: clean, as the conversion leaves it, only the staged files are
// read).
Sample check_converted(const std::string& base) {
  Sample s;
  examination::StagedExamination check;
  std::vector<std::string> problems;
  environment::Env& env = environment::default_env();
  // The memory this process freed goes back to the system first: the check then finds none
  // ready to reuse, as in the program, which makes it once after the conversion's own.
  (void)malloc_trim(0);
  const auto t0 = Clock::now();
  s.result = check.check(env, base, env, base, true, problems);
  s.ms = since(t0);
  for (const std::string& p : problems) std::fprintf(stderr, "bench: check: %s\n", p.c_str());
  return s;
}

// The program converting the old survey of the set, in a folder of its own, with the build's
// settings and state folders; with `check`, the check of the converted files is timed after it.
Sample convert_with_program(const bench::PointSet& ps, const std::string& program,
                            const Settled& settled, std::vector<Sample>* check = nullptr) {
  Folder dir;
  const std::string base = dir.path() + "/BENCH";
  write_old_survey(ps, base);
  for (const std::string& p : {base + ".SRV", base + ".TRI", dir.path()}) settle(p);
  for (const char* sub : {"/home", "/tmp"}) std::filesystem::create_directory(dir.path() + sub);
  std::vector<std::string> vars = {"HOME=" + dir.path() + "/home",
                                   "XDG_CONFIG_HOME=" + settled.config(),
                                   "XDG_CONFIG_DIRS=" + settled.machine(),
                                   "XDG_STATE_HOME=" + settled.state(),
                                   "TMPDIR=" + dir.path() + "/tmp",
                                   "QT_QPA_PLATFORM=offscreen",
                                   "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string prog = program, arg = base;
  char* argv[] = {prog.data(), arg.data(), nullptr};

  Sample s;
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    s.result = -1000;
    return s;
  }
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid) {
    s.result = -1001;
    return s;
  }
  s.ms = since(t0);
  s.rss_kb = use.ru_maxrss;
  s.result = WIFEXITED(status) ? WEXITSTATUS(status) : -1002;
  // The triangle file was rebuilt: a current-layout file's tag.
  std::FILE* tri = std::fopen((base + ".TRI").c_str(), "rb");
  char tag[9] = {};
  if (tri == nullptr || std::fread(tag, 1, 8, tri) != 8 || std::string(tag) != "TRIANGLE") {
    if (s.result == 0) s.result = -1003;
  }
  if (tri != nullptr) std::fclose(tri);
  if (check != nullptr && s.result == 0) check->push_back(check_converted(base));
  return s;
}

// CGAL with the store's frame first (the first point inserted +- 50 km), then the points in the
// rebuild's order, each located from the vertex inserted before it, then the break lines.
Sample cgal_frame_first(const bench::PointSet& ps, const std::vector<int>& order) {
  Sample s;
  const auto t0 = Clock::now();
  CDT cdt;
  const bench::P3& first = ps.points[static_cast<std::size_t>(order.front() - 1)];
  const double fx = std::round(first.x * 1000) / 1000, fy = std::round(first.y * 1000) / 1000;
  CDT::Vertex_handle last;
  for (const auto& [dx, dy] :
       {std::pair{-5e4, -5e4}, std::pair{-5e4, 5e4}, std::pair{5e4, 5e4}, std::pair{5e4, -5e4}}) {
    last = cdt.insert(K::Point_2(fx + dx, fy + dy));
  }
  std::vector<CDT::Vertex_handle> vh(ps.points.size() + 1);
  for (int n : order) {
    const bench::P3& p = ps.points[static_cast<std::size_t>(n - 1)];
    last = cdt.insert(K::Point_2(p.x, p.y), last->face());
    vh[static_cast<std::size_t>(n)] = last;
  }
  for (const auto& [a, b] : ps.segments) {
    cdt.insert_constraint(vh[static_cast<std::size_t>(std::min(a, b) + 1)],
                          vh[static_cast<std::size_t>(std::max(a, b) + 1)]);
  }
  s.result = static_cast<int>(cdt.number_of_faces() > 0 ? 0 : 1);
  s.ms = since(t0);
  return s;
}

Sample cgal_sorted(const bench::PointSet& ps) {
  Sample s;
  const auto t0 = Clock::now();
  std::vector<K::Point_2> pts;
  pts.reserve(ps.points.size());
  for (const bench::P3& p : ps.points) pts.emplace_back(p.x, p.y);
  std::vector<std::pair<std::size_t, std::size_t>> idx;
  for (const auto& [a, b] : ps.segments) idx.emplace_back(a, b);
  CDT cdt;
  cdt.insert_constraints(pts.begin(), pts.end(), idx.begin(), idx.end());
  s.result = static_cast<int>(cdt.number_of_faces() > 0 ? 0 : 1);
  s.ms = since(t0);
  return s;
}

// A small survey's model: 1000 random points with their break lines.
bench::PointSet small_set() {
  bench::PointSet ps = bench::random_lines_set(1000, 4);
  ps.name = "small";
  return ps;
}

double minimum(const std::vector<Sample>& v) {
  double m = 1e300;
  for (const Sample& s : v) m = std::min(m, s.ms);
  return m;
}
double median(const std::vector<Sample>& v) {
  std::vector<double> ms;
  for (const Sample& s : v) ms.push_back(s.ms);
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  return n % 2 == 1 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  bool convert = true;
  std::string only;
  std::string program = ZET_BINARY_PATH;
  std::string against;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--no-convert") {
      convert = false;
    } else if (a == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (a == "--against" && i + 1 < argc) {
      against = argv[++i];
    } else if (a == "--write-survey" && i + 2 < argc) {
      // For profiling the conversion: the old survey of one set, as BASE.SRV and BASE.TRI.
      const std::string name = argv[++i], base = argv[++i];
      for (const bench::PointSet& ps : {bench::surveyor_set(), bench::random_lines_set(),
                                        bench::grid_lines_set(), small_set()}) {
        if (ps.name == name) write_old_survey(ps, base);
      }
      return 0;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rounds N] [--only surveyor|random-lines|grid-lines] "
                   "[--no-convert] [--program PATH] [--against PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  std::vector<bench::PointSet> sets;
  for (bench::PointSet ps :
       {bench::surveyor_set(), bench::random_lines_set(), bench::grid_lines_set()}) {
    if (only.empty() || ps.name == only) sets.push_back(std::move(ps));
  }
  std::vector<const char*> steps = {"build", "TMVUPD", "convert", "check", "frame", "sorted"};
  if (!against.empty()) steps.insert(steps.begin() + 3, "convert-b");
  std::map<std::string, std::map<std::string, std::vector<Sample>>> got;  // set -> step -> runs
  // Each build's first run, untimed: it chooses and stores the default font.
  const Settled settled, settled_b;
  if (convert && !sets.empty()) {
    bool first_ok = convert_with_program(sets.front(), program, settled).result == 0;
    if (!against.empty()) {
      first_ok = convert_with_program(sets.front(), against, settled_b).result == 0 && first_ok;
    }
    if (!first_ok) std::fprintf(stderr, "bench: a first, untimed conversion failed\n");
  }
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
    // The sets in turn, from another one each round, each step beside the others.
    for (std::size_t k = 0; k < sets.size(); ++k) {
      const bench::PointSet& ps = sets[(k + static_cast<std::size_t>(round)) % sets.size()];
      const std::vector<int> order = rebuild_order(static_cast<int>(ps.points.size()));
      auto& g = got[ps.name];
      g["build"].push_back(build_with_store(ps));
      g["TMVUPD"].push_back(rebuild_with_store(ps));
      // The two builds in turn, from the other one every round.
      if (convert && !against.empty() && round % 2 == 1) {
        g["convert-b"].push_back(convert_with_program(ps, against, settled_b));
      }
      if (convert) g["convert"].push_back(convert_with_program(ps, program, settled, &g["check"]));
      if (convert && !against.empty() && round % 2 == 0) {
        g["convert-b"].push_back(convert_with_program(ps, against, settled_b));
      }
      g["frame"].push_back(cgal_frame_first(ps, order));
      g["sorted"].push_back(cgal_sorted(ps));
    }
  }

  std::printf("\n%d interleaved rounds; min/median ms; ratios min/min and median/median\n", rounds);
  std::printf("%-13s %6s %5s", "set", "points", "lines");
  for (const char* step : steps) std::printf(" %15s", step);
  std::printf("\n");
  for (const bench::PointSet& ps : sets) {
    auto& g = got[ps.name];
    std::printf("%-13s %6zu %5zu", ps.name.c_str(), ps.points.size(), ps.segments.size());
    for (const char* step : steps) {
      if (g[step].empty()) {
        std::printf(" %15s", "-");
        continue;
      }
      char cell[40];
      std::snprintf(cell, sizeof cell, "%.1f/%.1f", minimum(g[step]), median(g[step]));
      std::printf(" %15s", cell);
    }
    std::printf("\n");
  }
  std::printf("\n%-13s %15s %15s %15s %15s %15s %9s %11s %s\n", "ratios", "TMVUPD:frame",
              "TMVUPD:sorted", "convert:frame", "convert:sorted", "check:convert", "conv RSS",
              "TMVUPD I/O", "results");
  for (const bench::PointSet& ps : sets) {
    auto& g = got[ps.name];
    auto ratio = [&](const char* a, const char* b) -> std::string {
      if (g[a].empty() || g[b].empty()) return "-";
      char c[40];
      std::snprintf(c, sizeof c, "%.2fx/%.2fx", minimum(g[a]) / minimum(g[b]),
                    median(g[a]) / median(g[b]));
      return c;
    };
    long rss = 0;
    for (const Sample& s : g["convert"]) rss = std::max(rss, s.rss_kb);
    // Every result of every round: 0 everywhere when each step did what it should.
    int bad = 0;
    for (const char* step : steps) {
      for (const Sample& s : g[step]) bad += s.result != 0 || s.refused != 0;
    }
    const Sample& io = g["TMVUPD"].front();
    char rss_cell[20], io_cell[30];
    std::snprintf(rss_cell, sizeof rss_cell, "%.1f MB", rss / 1024.0);
    std::snprintf(io_cell, sizeof io_cell, "%lld/%lld", io.reads, io.writes);
    std::printf("%-13s %15s %15s %15s %15s %15s %9s %11s %s\n", ps.name.c_str(),
                ratio("TMVUPD", "frame").c_str(), ratio("TMVUPD", "sorted").c_str(),
                ratio("convert", "frame").c_str(), ratio("convert", "sorted").c_str(),
                ratio("check", "convert").c_str(), convert ? rss_cell : "-", io_cell,
                bad == 0 ? "all 0" : "SOME FAILED");
  }
  std::printf(
      "check:convert: the check of the converted files to the conversion that makes it; conv "
      "RSS: the conversion's peak resident memory (largest round); TMVUPD I/O: the rebuild's "
      "read and write calls\n");
  if (!against.empty() && convert) {
    std::printf("\nconvert-b: %s\n%-13s %15s %15s\n", against.c_str(), "ratios", "convert-b:frame",
                "convert:conv-b");
    for (const bench::PointSet& ps : sets) {
      auto& g = got[ps.name];
      auto ratio = [&](const char* a, const char* b) {
        char c[40];
        std::snprintf(c, sizeof c, "%.2fx/%.2fx", minimum(g[a]) / minimum(g[b]),
                      median(g[a]) / median(g[b]));
        return std::string(c);
      };
      std::printf("%-13s %15s %15s\n", ps.name.c_str(), ratio("convert-b", "frame").c_str(),
                  ratio("convert", "convert-b").c_str());
    }
  }
  return 0;
}
