// Link edges joined into break lines (content.h). The triangle file keeps a break line only as
// the codes of the edges along it; a reader of the export wants the line itself. Edges of one
// code are walked end to end: a line starts at a point where the code's edges do not meet in
// exactly two (an end or a fork) and runs until it reaches another such point; what is left is
// closed rings, each walked from any of its edges back to its start.

#include <algorithm>
#include <numeric>

#include "export/content.h"

namespace exporting {

std::vector<BreakLine> chain_links(const std::vector<examination::TerrainLink>& links,
                                   int point_count) {
  std::vector<BreakLine> out;
  const int E = static_cast<int>(links.size());
  if (E == 0 || point_count <= 0) return out;

  // The edges in code order, so that each code's edges are one run.
  std::vector<int> order(static_cast<std::size_t>(E));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return links[a].code < links[b].code; });

  // Per run: the edges at each point (compressed rows over the points the run touches).
  std::vector<int> degree(static_cast<std::size_t>(point_count), 0);
  std::vector<int> start(static_cast<std::size_t>(point_count) + 1, 0);
  std::vector<int> at;
  std::vector<char> used(static_cast<std::size_t>(E), 0);
  auto valid = [&](const examination::TerrainLink& l) {
    return l.a >= 0 && l.a < point_count && l.b >= 0 && l.b < point_count && l.a != l.b;
  };

  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j < order.size() && links[order[j]].code == links[order[i]].code) ++j;
    const int code = links[order[i]].code;
    std::vector<int> run;
    std::vector<int> touched;
    for (std::size_t k = i; k < j; ++k) {
      const examination::TerrainLink& l = links[order[k]];
      if (!valid(l)) continue;
      run.push_back(order[k]);
      for (int p : {l.a, l.b}) {
        if (degree[p]++ == 0) touched.push_back(p);
      }
    }
    std::sort(touched.begin(), touched.end());
    // Rows of the touched points only: start[p] .. start[p] + degree[p].
    int offset = 0;
    for (int p : touched) {
      start[p] = offset;
      offset += degree[p];
    }
    at.assign(static_cast<std::size_t>(offset), -1);
    std::vector<int> fill(touched.size(), 0);
    auto slot = [&](int p) {
      const auto it = std::lower_bound(touched.begin(), touched.end(), p);
      return static_cast<std::size_t>(it - touched.begin());
    };
    for (int e : run) {
      for (int p : {links[e].a, links[e].b}) {
        at[static_cast<std::size_t>(start[p] + fill[slot(p)]++)] = e;
      }
    }
    auto next_unused = [&](int p) {
      for (int k = start[p]; k < start[p] + degree[p]; ++k) {
        const int e = at[static_cast<std::size_t>(k)];
        if (!used[static_cast<std::size_t>(e)]) return e;
      }
      return -1;
    };
    auto walk = [&](int from, int e) {
      BreakLine line;
      line.code = code;
      line.points.push_back(from);
      int p = from;
      while (e >= 0) {
        used[static_cast<std::size_t>(e)] = 1;
        p = links[e].a == p ? links[e].b : links[e].a;
        line.points.push_back(p);
        // A line goes on only through a point where exactly two of the code's edges meet.
        e = degree[p] == 2 ? next_unused(p) : -1;
      }
      out.push_back(std::move(line));
    };
    for (int p : touched) {
      if (degree[p] == 2) continue;
      for (int e = next_unused(p); e >= 0; e = next_unused(p)) walk(p, e);
    }
    for (int e : run) {
      if (!used[static_cast<std::size_t>(e)]) walk(links[e].a, e);
    }
    for (int p : touched) degree[p] = 0;
    i = j;
  }
  return out;
}

}  // namespace exporting
