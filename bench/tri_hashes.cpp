// Fingerprints of what the triangle store produces, to show that a change to the store's speed
// changes none of its results.
//
// Each case builds a triangle file from a point set (TMADDP for every point, TMLINK for every
// break line, TMCLOS) or rebuilds an old-layout file of the set (TMVUPD), then prints one line:
// the case name, an FNV-1a hash of the finished file's bytes, its size, and a hash of every
// result and output the routines returned on the way. The cases are the benchmark's sets (the
// surveyor's set, random points and the grid, the last two also with break lines) and smaller
// sets shaped like the property tests' (random, clustered, collinear, cocircular
// and grid, several models, links then more points, points on edges and on links, duplicate
// positions), and a few that work the pool harder (point numbers in no order, repeated
// positions, two files in one pool, flushes and reopenings). tri_hashes.expected holds the
// fingerprints of the store before any of its speed work (every record written through, every
// walk from TFLAST); `scripts/bench build-bench check` compares with them.
//
//   bench_tri_hashes                  prints the fingerprints
//   bench_tri_hashes --check FILE     compares them with FILE (as printed before), exit 1 on
//                                     any difference
//   bench_tri_hashes --quick ...      leaves out the 32500-point sets
//   bench_tri_hashes --plain ...      with the store's walk shortcut off (every walk from TFLAST)
//   bench_tri_hashes --counts ...     also prints the walk counts of each build to stderr
//   bench_tri_hashes --trace ...      also prints the results hash after every operation to
//                                     stderr (to find the first that differs between stores)
//   bench_tri_hashes --keep DIR ...   also copies each finished file into DIR
//   bench_tri_hashes --only NAME ...  runs only the line of that name (build/grid,
//                                     rebuild/random ...; may be given more than once), for
//                                     profiling one case

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "point_sets.h"
#include "support/triangle_builder.h"
#include "triangulation/store.h"

namespace {

struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= c[i];
      h *= 1099511628211ull;
    }
  }
  void num(long long v) { bytes(&v, sizeof v); }
};

struct Options {
  bool shortcut = true, counts = false, trace = false;
  std::string keep;
};
Options options;

// (Written so that the harness also builds against a store without these switches, to take
// the fingerprints of an older store.)
template <class Store>
void configure(Store& store) {
  if constexpr (requires { store.set_walk_shortcut(true); }) {
    store.set_walk_shortcut(options.shortcut);
  }
}

template <class Store>
void print_counts(const Store& store, const std::string& name) {
  if constexpr (requires { store.walk_counts(); }) {
    if (!options.counts) return;
    const auto& w = store.walk_counts();
    std::fprintf(stderr,
                 "%s: walks %lld, near starts %lld, fallbacks %lld, steps %lld; new records "
                 "foreseen %lld, mistaken %lld\n",
                 name.c_str(), static_cast<long long>(w.walks), static_cast<long long>(w.shortcuts),
                 static_cast<long long>(w.fallbacks), static_cast<long long>(w.steps),
                 static_cast<long long>(w.fresh_foreseen),
                 static_cast<long long>(w.fresh_mistaken));
  }
}

void keep_file(const std::string& path, const std::string& name) {
  if (options.keep.empty()) return;
  std::string flat = name;
  std::replace(flat.begin(), flat.end(), '/', '-');
  std::error_code ec;
  std::filesystem::copy_file(path, options.keep + "/" + flat + ".TRI",
                             std::filesystem::copy_options::overwrite_existing, ec);
}

using bench::Folder;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One point to insert (model 1 unless said) or one link to set, in the order given.
struct Op {
  // A point to insert, a link to set, TMCLER, or TMCLOS with reopen.
  enum Kind { kPoint, kLink, kFlush, kReopen } kind = kPoint;
  int n = 0;  // point number, or first link end
  double x = 0, y = 0, z = 0;
  int model = 1, code = 0;
  int b = 0;     // second link end
  int file = 1;  // file index (files 1 and 2 share the pool)
};

struct Case {
  std::string name;
  std::vector<Op> ops;
  // Also rebuilt from an old-layout file (points 1..n of model 1 and the links, in order).
  bool rebuild = false;
};

Case from_set(const bench::PointSet& ps, bool rebuild) {
  Case c;
  c.name = ps.name;
  c.rebuild = rebuild;
  for (std::size_t i = 0; i < ps.points.size(); ++i) {
    const bench::P3& p = ps.points[i];
    c.ops.push_back({Op::kPoint, static_cast<int>(i) + 1, p.x, p.y, p.z, 1, p.code, 0});
  }
  for (const auto& [a, b] : ps.segments) {
    c.ops.push_back({Op::kLink, a + 1, 0, 0, 0, 1, ps.points[a].code, b + 1});
  }
  return c;
}

void add_points(Case& c, const std::vector<std::array<double, 3>>& pts, int first = 1) {
  for (std::size_t i = 0; i < pts.size(); ++i) {
    c.ops.push_back({Op::kPoint, first + static_cast<int>(i), pts[i][0], pts[i][1], pts[i][2]});
  }
}

std::vector<std::array<double, 3>> random_points(int n, unsigned seed, double size) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, size);
  std::vector<std::array<double, 3>> out;
  for (int i = 0; i < n; ++i) {
    double x = 1000 + u(rng);
    double y = 2000 + u(rng);
    out.push_back({x, y, u(rng) / 10});
  }
  return out;
}

std::vector<Case> small_cases() {
  std::vector<Case> cases;
  {
    Case c{"random2000", {}, true};
    add_points(c, random_points(2000, 7, 500.0));
    cases.push_back(c);
  }
  {
    Case c{"clustered", {}, false};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> centre(0.0, 1000.0);
    std::normal_distribution<double> spread(0.0, 0.8);
    std::vector<std::array<double, 3>> pts;
    for (int k = 0; k < 12; ++k) {
      double cx = 5000 + centre(rng), cy = 8000 + centre(rng);
      for (int i = 0; i < 100; ++i) {
        double x = cx + spread(rng), y = cy + spread(rng);
        pts.push_back({x, y, 10.0 + spread(rng)});
      }
    }
    add_points(c, pts);
    cases.push_back(c);
  }
  {
    Case c{"collinear", {}, false};
    std::vector<std::array<double, 3>> pts;
    for (int i = 0; i < 150; ++i) pts.push_back({100.0 + 0.37 * i, 200.0 + 0.74 * i, 1.0});
    for (int i = 0; i < 150; ++i) pts.push_back({100.0 + 0.5 * i, 230.0, 2.0});
    for (int i = 0; i < 100; ++i) pts.push_back({130.0, 180.0 + 0.9 * i, 3.0});
    std::mt19937 rng(5);
    std::shuffle(pts.begin(), pts.end(), rng);
    add_points(c, pts);
    cases.push_back(c);
  }
  {
    Case c{"cocircular", {}, false};
    std::vector<std::array<double, 3>> pts;
    for (int ring = 1; ring <= 4; ++ring) {
      const int n = 64 * ring;
      for (int i = 0; i < n; ++i) {
        double a = 2 * std::numbers::pi * i / n;
        pts.push_back({500.0 + 12.5 * ring * std::cos(a), 500.0 + 12.5 * ring * std::sin(a), 0.0});
      }
    }
    pts.push_back({500.0, 500.0, 0.0});
    for (int i = 0; i < 20; ++i) {
      for (int j = 0; j < 20; ++j) pts.push_back({600.0 + 2.0 * i, 600.0 + 2.0 * j, 1.0});
    }
    std::mt19937 rng(9);
    std::shuffle(pts.begin(), pts.end(), rng);
    add_points(c, pts);
    cases.push_back(c);
  }
  {
    // A grid in shuffled order and a grid in row order, on a spacing with fractions that
    // binary reals do not hold: every point lies on lines through many others.
    Case c{"grid-shuffled", {}, true};
    std::vector<std::array<double, 3>> pts;
    for (int i = 0; i < 45; ++i) {
      for (int j = 0; j < 45; ++j) pts.push_back({3000.0 + 0.3 * j, 4000.0 + 0.3 * i, 0.1 * i});
    }
    std::mt19937 rng(13);
    std::shuffle(pts.begin(), pts.end(), rng);
    add_points(c, pts);
    cases.push_back(c);
    Case d{"grid-rows", {}, true};
    std::sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) {
      return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0];
    });
    add_points(d, pts);
    cases.push_back(d);
  }
  {
    Case c{"models", {}, false};
    auto pts = random_points(1200, 21, 300.0);
    const int models[4] = {1, 2, 5, 16};
    for (std::size_t i = 0; i < pts.size(); ++i) {
      c.ops.push_back({Op::kPoint, static_cast<int>(i) + 1, pts[i][0], pts[i][1], pts[i][2],
                       models[i % 4], 0, 0});
    }
    cases.push_back(c);
  }
  {
    // Links between nearby points, then more points, some on edges, links and vertices: the
    // midpoints of edges and links, positions within a millimetre of a point, and points a
    // fraction of a millimetre off a link.
    Case c{"links-then-points", {}, false};
    auto pts = random_points(800, 31, 300.0);
    add_points(c, pts);
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> pick(1, 800);
    std::vector<std::pair<int, int>> links;
    for (int i = 0; i < 400; ++i) {
      const int a = pick(rng);
      std::vector<std::pair<double, int>> near;
      for (int q = 1; q <= 800; ++q) {
        if (q != a) {
          near.push_back(
              {std::hypot(pts[q - 1][0] - pts[a - 1][0], pts[q - 1][1] - pts[a - 1][1]), q});
        }
      }
      std::partial_sort(near.begin(), near.begin() + 6, near.end());
      const int b = near[static_cast<std::size_t>(pick(rng) % 6)].second;
      c.ops.push_back({Op::kLink, a, 0, 0, 0, 1, 1 + i % 7, b});
      links.push_back({a, b});
    }
    add_points(c, random_points(400, 32, 300.0), 801);
    int n = 1201;
    std::uniform_real_distribution<double> off(-0.0009, 0.0009);
    for (std::size_t i = 0; i < links.size() && n <= 1600; i += 2) {
      const auto& pa = pts[links[i].first - 1];
      const auto& pb = pts[links[i].second - 1];
      const double t = i % 4 == 0 ? 0.5 : 0.3;
      c.ops.push_back({Op::kPoint, n++, pa[0] + t * (pb[0] - pa[0]) + (i % 8 == 2 ? off(rng) : 0),
                       pa[1] + t * (pb[1] - pa[1]), 0.0});
      c.ops.push_back({Op::kPoint, n++, pa[0] + off(rng), pa[1] + off(rng), 0.0});
    }
    cases.push_back(c);
  }
  {
    // Points on the edges between the points of a coarse model, and close to them.
    Case c{"on-edges", {}, true};
    auto pts = random_points(300, 41, 200.0);
    std::mt19937 rng(43);
    std::uniform_int_distribution<int> pick(0, 299);
    std::uniform_real_distribution<double> off(-0.001, 0.001);
    const std::size_t base = pts.size();
    for (std::size_t i = 0; i < 1500; ++i) {
      const auto& pa = pts[static_cast<std::size_t>(pick(rng))];
      const auto& pb = pts[static_cast<std::size_t>(pick(rng)) % base];
      const double e = i % 3 == 0 ? 0.0 : off(rng);
      pts.push_back({(pa[0] + pb[0]) / 2 + e, (pa[1] + pb[1]) / 2 - e, 1.0});
    }
    add_points(c, pts);
    cases.push_back(c);
  }
  {
    // Point numbers in no order: the file grows by several records at a time, and records stay
    // partly filled for long.
    Case c{"numbers-shuffled", {}, false};
    auto pts = random_points(3000, 51, 800.0);
    std::vector<int> numbers(3000);
    for (int i = 0; i < 3000; ++i) numbers[i] = i + 1;
    std::mt19937 rng(52);
    std::shuffle(numbers.begin(), numbers.end(), rng);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      c.ops.push_back({Op::kPoint, numbers[i], pts[i][0], pts[i][1], pts[i][2]});
    }
    cases.push_back(c);
    Case d{"numbers-sparse", {}, false};
    std::vector<int> sparse(20000);
    for (int i = 0; i < 20000; ++i) sparse[i] = i + 1;
    std::shuffle(sparse.begin(), sparse.end(), rng);
    for (std::size_t i = 0; i < 1500; ++i) {
      d.ops.push_back({Op::kPoint, sparse[i], pts[i][0], pts[i][1], pts[i][2]});
    }
    cases.push_back(d);
  }
  {
    // Every fifth point repeats an earlier position (refused with 3), some of them as the
    // first point of a new record.
    Case c{"duplicates", {}, false};
    auto pts = random_points(2500, 61, 600.0);
    std::mt19937 rng(62);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      if (i > 10 && i % 5 == 0) {
        const std::size_t j = static_cast<std::size_t>(rng() % i);
        pts[i][0] = pts[j][0] + (i % 2 == 0 ? 0.0002 : 0.0);
        pts[i][1] = pts[j][1];
      }
    }
    add_points(c, pts);
    cases.push_back(c);
  }
  {
    // Two files built side by side through the one pool, one of them with several models.
    Case c{"two-files", {}, false};
    auto a = random_points(2000, 71, 700.0);
    auto b = random_points(2000, 72, 400.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
      c.ops.push_back({Op::kPoint, static_cast<int>(i) + 1, a[i][0], a[i][1], a[i][2]});
      Op q{Op::kPoint, static_cast<int>(i) + 1,        b[i][0], b[i][1],
           b[i][2],    1 + static_cast<int>(i % 3) * 5};
      q.file = 2;
      c.ops.push_back(q);
    }
    cases.push_back(c);
  }
  {
    // Flushes and reopenings between insertions, and links across the model.
    Case c{"flush-reopen-links", {}, false};
    auto pts = random_points(4000, 81, 900.0);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      c.ops.push_back({Op::kPoint, static_cast<int>(i) + 1, pts[i][0], pts[i][1], pts[i][2]});
      if (i % 613 == 612) c.ops.push_back({Op::kFlush});
      if (i % 977 == 976) c.ops.push_back({Op::kReopen});
      if (i > 100 && i % 9 == 0) {
        // A link to the nearest of the last 50 points.
        int best = 0;
        double bd = 1e300;
        for (std::size_t j = i - 50; j < i; ++j) {
          const double d = std::hypot(pts[j][0] - pts[i][0], pts[j][1] - pts[i][1]);
          if (d < bd) {
            bd = d;
            best = static_cast<int>(j) + 1;
          }
        }
        c.ops.push_back(
            {Op::kLink, static_cast<int>(i) + 1, 0, 0, 0, 1, 1 + static_cast<int>(i % 5), best});
      }
    }
    cases.push_back(c);
  }
  return cases;
}

// Builds the case's file through the store and returns its line.
std::string build(const Case& c) {
  Folder dir;
  environment::FileLayer files(environment::default_env());
  environment::ErrorLog log(files);
  environment::System sys(environment::default_env(), files);
  triangulation::TriangleStore store(files, log, sys);
  configure(store);
  Fnv results;
  const bool two =
      std::any_of(c.ops.begin(), c.ops.end(), [](const Op& op) { return op.file == 2; });
  const int nfiles = two ? 2 : 1;
  std::string paths[2];
  for (int n = 1; n <= nfiles; ++n) {
    paths[n - 1] = dir.path() + "/CASE" + std::to_string(n) + ".TRI";
    // A line no expected one matches.
    if (files.open(14 + n, paths[n - 1], environment::OpenStatus::kNew, 1024) != 0) {
      return c.name + " cannot create " + paths[n - 1];
    }
    store.bind(n, 14 + n);
    triangulation::FileState& f = store.file(n);
    f.TFVERS = 2.1;
    f.TFNREC = 3;
    f.TFNPT = -199;
    f.TFMXPT = 0;
    f.TFLAST.fill(-199);
    results.num(store.TMREC1(n, 2));
  }
  for (const Op& op : c.ops) {
    if (op.kind == Op::kPoint) {
      int a = 0, b = 0, lc = 0;
      results.num(store.TMADDP(op.file, op.n, op.model, op.x, op.y, op.z, op.code, 64, a, b, lc));
      results.num(a);
      results.num(b);
      results.num(lc);
    } else if (op.kind == Op::kLink) {
      std::array<int, 3> ob{};
      int oc = 0;
      results.num(store.TMLINK(op.file, op.n, op.b, op.code, ob, oc));
      for (int v : ob) results.num(v);
      results.num(oc);
    } else if (op.kind == Op::kFlush) {
      results.num(store.TMCLER());
    } else {
      results.num(store.TMCLOS(op.file, 1));
    }
    results.num(store.LOCCOD());
    if (options.trace) {
      std::fprintf(stderr, "%s %d: %016llx\n", c.name.c_str(), op.n,
                   static_cast<unsigned long long>(results.h));
    }
  }
  print_counts(store, c.name);
  Fnv file;
  std::size_t size = 0;
  for (int n = 1; n <= nfiles; ++n) {
    results.num(store.TMCLOS(n, 0));
    keep_file(paths[n - 1], "build/" + c.name + (n == 1 ? "" : "-2"));
    const std::string bytes = file_bytes(paths[n - 1]);
    file.bytes(bytes.data(), bytes.size());
    size += bytes.size();
  }
  char line[160];
  std::snprintf(line, sizeof line, "%-24s %016llx %8zu %016llx", ("build/" + c.name).c_str(),
                static_cast<unsigned long long>(file.h), size,
                static_cast<unsigned long long>(results.h));
  return line;
}

// Rebuilds an old-layout file of the case's points (model 1) and links with TMVUPD.
std::string rebuild(const Case& c) {
  Folder dir;
  std::vector<support::OldPoint> pts;
  std::vector<support::OldLink> links;
  for (const Op& op : c.ops) {
    if (op.kind == Op::kPoint) {
      pts.push_back({op.x, op.y, op.z, op.code});
    } else if (op.kind == Op::kLink) {
      links.push_back({op.n, op.b, op.code});
    }
  }
  const std::string base = dir.path() + "/OLD";
  support::write_old_tri_file(base + ".TRI", support::make_old_tri(pts, links));
  environment::FileLayer files(environment::default_env());
  environment::ErrorLog log(files);
  environment::System sys(environment::default_env(), files);
  triangulation::TriangleStore store(files, log, sys);
  configure(store);
  Fnv results;
  results.num(store.TMVUPD(base, static_cast<int>(base.size()), 15, 98, dir.path()));
  const triangulation::FileState& f = store.file(1);
  results.num(f.TFNPT);
  results.num(f.TFMXPT);
  for (double e : f.TFEXT) results.bytes(&e, sizeof e);
  keep_file(base + ".TRI", "rebuild/" + c.name);
  const std::string bytes = file_bytes(base + ".TRI");
  Fnv file;
  file.bytes(bytes.data(), bytes.size());
  char line[160];
  std::snprintf(line, sizeof line, "%-24s %016llx %8zu %016llx", ("rebuild/" + c.name).c_str(),
                static_cast<unsigned long long>(file.h), bytes.size(),
                static_cast<unsigned long long>(results.h));
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string check;
  bool quick = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check" && i + 1 < argc) {
      check = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      only.push_back(argv[++i]);
    } else if (a == "--counts") {
      options.counts = true;
    } else if (a == "--trace") {
      options.trace = true;
    } else if (a == "--plain") {
      options.shortcut = false;
    } else if (a == "--keep" && i + 1 < argc) {
      options.keep = argv[++i];
    } else if (a == "--quick") {
      quick = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--plain] [--counts] [--trace] [--keep DIR] "
                   "[--only NAME] [--check FILE]\n",
                   argv[0]);
      return 2;
    }
  }
  std::vector<Case> cases;
  if (!quick) {
    cases.push_back(from_set(bench::surveyor_set(), true));
    cases.push_back(from_set(bench::random_set(), true));
    cases.push_back(from_set(bench::grid_set(), true));
    cases.push_back(from_set(bench::random_lines_set(), true));
    cases.push_back(from_set(bench::grid_lines_set(), true));
  }
  for (Case& c : small_cases()) cases.push_back(std::move(c));

  std::map<std::string, std::string> want;
  if (!check.empty()) {
    std::ifstream in(check);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", check.c_str());
      return 2;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      want[line.substr(0, line.find(' '))] = line;
    }
  }
  int differ = 0;
  auto emit = [&](const std::string& line) {
    const std::string name = line.substr(0, line.find(' '));
    std::printf("%s", line.c_str());
    if (!check.empty()) {
      auto it = want.find(name);
      if (it == want.end()) {
        std::printf("   (not in %s)", check.c_str());
      } else if (it->second != line) {
        std::printf("   DIFFERS from: %s", it->second.c_str());
        ++differ;
      } else {
        std::printf("   same");
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  };
  auto wanted = [&](const std::string& name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };
  for (const Case& c : cases) {
    if (wanted("build/" + c.name)) emit(build(c));
    if (c.rebuild && wanted("rebuild/" + c.name)) emit(rebuild(c));
  }
  if (!check.empty()) {
    if (differ == 0) {
      std::printf("all fingerprints as in %s\n", check.c_str());
    } else {
      std::printf("%d fingerprint(s) differ from %s\n", differ, check.c_str());
    }
  }
  return differ == 0 ? 0 : 1;
}
