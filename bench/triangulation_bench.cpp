// Triangulation through the triangle store and a real file, beside CGAL's constrained
// Delaunay triangulation of the same points and break lines.
//
// For each point set: the store's build (every point inserted with TMADDP, then every break
// line with TMLINK, then the file closed), and CGAL's build of the same points and segments.
// Then TMVUPD on old-layout files of the same sets, written with the test builders. At the end
// two tables give each time, its ratio to CGAL, the store's read and write calls and the time
// spent in them, and the process's peak memory after each build.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "counting_env.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "point_sets.h"
#include "support/triangle_builder.h"
#include "triangulation/store.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using CDT =
    CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_predicates_tag>;

struct Run {
  double seconds = 0;
  std::int64_t reads = 0, writes = 0;
  double io_seconds = 0;
  long peak_rss_kb = 0;
  int refused_points = 0, refused_links = 0;
  long triangles = 0;
  int points = 0, segments = 0;
  int result = 0;
};

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

class Folder {
 public:
  Folder() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zetbench.XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Run build_with_store(const bench::PointSet& ps) {
  Folder dir;
  bench::CountingEnv env(environment::default_env());
  environment::FileLayer files(env);
  environment::ErrorLog log(files);
  triangulation::TriangleStore store(files, log);
  Run run;
  run.points = static_cast<int>(ps.points.size());
  run.segments = static_cast<int>(ps.segments.size());
  auto t0 = std::chrono::steady_clock::now();
  files.open(15, dir.path() + "/BENCH.TRI", environment::OpenStatus::kNew, 1024);
  store.TMINIT(15);
  triangulation::FileState& f = store.file(1);
  f.TFVERS = 2.1;
  f.TFNREC = 3;
  f.TFNPT = -199;
  f.TFMXPT = 0;
  f.TFLAST.fill(-199);
  store.TMREC1(1, 2);
  for (std::size_t i = 0; i < ps.points.size(); ++i) {
    const bench::P3& p = ps.points[i];
    int a = 0, b = 0, c = 0;
    int r = store.TMADDP(1, static_cast<int>(i) + 1, 1, p.x, p.y, p.z, p.code, 64, a, b, c);
    if (r != 0 && r != 4) ++run.refused_points;
  }
  for (const auto& [a, b] : ps.segments) {
    std::array<int, 3> ob{};
    int oc = 0;
    int r = store.TMLINK(1, a + 1, b + 1, ps.points[a].code, ob, oc);
    if (r != 0 && r != 4) ++run.refused_links;
  }
  run.triangles = 2L * store.file(1).TFNPT + 2;
  store.TMCLOS(1, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.reads = env.reads;
  run.writes = env.writes;
  run.io_seconds = env.io_seconds;
  run.peak_rss_kb = peak_rss_kb();
  return run;
}

// An old-layout triangle file of the set (points as old points 5 on, each break line on the
// two triangle slots of its sides), written with the test builders.
void write_old_file(const bench::PointSet& ps, const std::string& path) {
  std::vector<support::OldPoint> pts;
  pts.reserve(ps.points.size());
  for (const bench::P3& p : ps.points) pts.push_back({p.x, p.y, p.z, p.code});
  std::vector<support::OldLink> links;
  for (const auto& [a, b] : ps.segments) links.push_back({a + 1, b + 1, ps.points[a].code});
  support::write_old_tri_file(path, support::make_old_tri(pts, links));
}

// TMVUPD on an old file of the set: read, triangulated point by point in its two passes,
// linked, written and renamed over the old file.
Run rebuild_with_store(const bench::PointSet& ps, const std::string& folder) {
  bench::CountingEnv env(environment::default_env());
  environment::FileLayer files(env);
  environment::ErrorLog log(files);
  environment::System sys(env, files);
  triangulation::TriangleStore store(files, log, &sys);
  Run run;
  run.points = static_cast<int>(ps.points.size());
  run.segments = static_cast<int>(ps.segments.size());
  const std::string base = folder + "/OLD";
  auto t0 = std::chrono::steady_clock::now();
  int r = store.TMVUPD(base, static_cast<int>(base.size()), 15, 98, folder);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.result = r;
  run.reads = env.reads;
  run.writes = env.writes;
  run.io_seconds = env.io_seconds;
  run.peak_rss_kb = peak_rss_kb();
  return run;
}

Run build_with_cgal(const bench::PointSet& ps) {
  std::vector<K::Point_2> pts;
  pts.reserve(ps.points.size());
  for (const bench::P3& p : ps.points) pts.emplace_back(p.x, p.y);
  std::vector<std::pair<std::size_t, std::size_t>> idx;
  for (const auto& [a, b] : ps.segments) idx.emplace_back(a, b);
  Run run;
  auto t0 = std::chrono::steady_clock::now();
  CDT cdt;
  if (idx.empty()) {
    cdt.insert(pts.begin(), pts.end());
  } else {
    cdt.insert_constraints(pts.begin(), pts.end(), idx.begin(), idx.end());
  }
  run.triangles = static_cast<long>(cdt.number_of_faces());
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.peak_rss_kb = peak_rss_kb();
  return run;
}

struct Results {
  std::map<std::string, Run> runs;  // "store/surveyor", "cgal/surveyor", ...
  std::vector<std::string> sets;
};

void register_all(Results& results, std::vector<bench::PointSet>& sets) {
  // The store's builds first, so that their peak memory is read before CGAL's.
  for (bench::PointSet& ps : sets) {
    results.sets.push_back(ps.name);
    benchmark::RegisterBenchmark(("store/" + ps.name).c_str(),
                                 [&results, &ps](benchmark::State& st) {
                                   for (auto _ : st) {
                                     Run r = build_with_store(ps);
                                     st.SetIterationTime(r.seconds);
                                     auto& best = results.runs["store/" + ps.name];
                                     if (best.seconds == 0 || r.seconds < best.seconds) best = r;
                                     st.counters["refused_points"] = r.refused_points;
                                     st.counters["refused_links"] = r.refused_links;
                                     st.counters["reads"] = static_cast<double>(r.reads);
                                     st.counters["writes"] = static_cast<double>(r.writes);
                                   }
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  for (bench::PointSet& ps : sets) {
    benchmark::RegisterBenchmark(("rebuild/" + ps.name).c_str(),
                                 [&results, &ps](benchmark::State& st) {
                                   for (auto _ : st) {
                                     Folder dir;
                                     write_old_file(ps, dir.path() + "/OLD.TRI");
                                     Run r = rebuild_with_store(ps, dir.path());
                                     st.SetIterationTime(r.seconds);
                                     auto& best = results.runs["rebuild/" + ps.name];
                                     if (best.seconds == 0 || r.seconds < best.seconds) best = r;
                                     st.counters["result"] = r.result;
                                     st.counters["reads"] = static_cast<double>(r.reads);
                                     st.counters["writes"] = static_cast<double>(r.writes);
                                   }
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  for (bench::PointSet& ps : sets) {
    benchmark::RegisterBenchmark(("cgal/" + ps.name).c_str(),
                                 [&results, &ps](benchmark::State& st) {
                                   for (auto _ : st) {
                                     Run r = build_with_cgal(ps);
                                     st.SetIterationTime(r.seconds);
                                     auto& best = results.runs["cgal/" + ps.name];
                                     if (best.seconds == 0 || r.seconds < best.seconds) best = r;
                                   }
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

void print_summary(const Results& results) {
  std::printf("\n%-9s %7s %9s %10s %10s %7s %9s %8s %8s %10s %10s\n", "set", "points", "segments",
              "store ms", "cgal ms", "ratio", "reads", "writes", "io ms", "rss store", "rss cgal");
  for (const std::string& name : results.sets) {
    if (!results.runs.count("store/" + name) || !results.runs.count("cgal/" + name)) continue;
    const Run& s = results.runs.at("store/" + name);
    const Run& c = results.runs.at("cgal/" + name);
    std::printf("%-9s %7d %9d %10.1f %10.1f %7.1f %9lld %8lld %8.1f %8.1fMB %8.1fMB\n",
                name.c_str(), s.points, s.segments, 1000 * s.seconds, 1000 * c.seconds,
                s.seconds / c.seconds, static_cast<long long>(s.reads),
                static_cast<long long>(s.writes), 1000 * s.io_seconds, s.peak_rss_kb / 1024.0,
                c.peak_rss_kb / 1024.0);
  }
  std::printf("\n%-9s %7s %9s %10s %10s %7s %9s %8s %8s %10s %7s\n", "TMVUPD", "points", "segments",
              "rebuild ms", "cgal ms", "ratio", "reads", "writes", "io ms", "rss", "result");
  for (const std::string& name : results.sets) {
    if (!results.runs.count("rebuild/" + name) || !results.runs.count("cgal/" + name)) continue;
    const Run& s = results.runs.at("rebuild/" + name);
    const Run& c = results.runs.at("cgal/" + name);
    std::printf("%-9s %7d %9d %10.1f %10.1f %7.1f %9lld %8lld %8.1f %8.1fMB %7d\n", name.c_str(),
                s.points, s.segments, 1000 * s.seconds, 1000 * c.seconds, s.seconds / c.seconds,
                static_cast<long long>(s.reads), static_cast<long long>(s.writes),
                1000 * s.io_seconds, s.peak_rss_kb / 1024.0, s.result);
  }
  std::printf(
      "rss: the process's peak resident memory after the build (point sets included); the "
      "store's own state is %zu bytes\n",
      sizeof(triangulation::TriangleStore));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::PointSet> sets = {bench::surveyor_set(), bench::random_set(),
                                       bench::grid_set()};
  Results results;
  register_all(results, sets);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  print_summary(results);
  benchmark::Shutdown();
  return 0;
}
