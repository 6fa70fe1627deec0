// A triangle file of the old 512-byte layout: the input is the file (a first record that would
// carry the current layout's tag loses it, so that every input goes to the rebuild). The
// rebuild triangulates its points and links afresh into a new file; a file it rebuilt must be
// one the store reads back whole, with a sound structure (neighbours that point back, links
// on both sides, the point and triangle counts of each model).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "fuzz/fuzz_support.h"
#include "triangulation/store.h"
#include "triangulation/tri_checker.h"

namespace {

const std::string kBase = std::string(fuzz::kMemDir) + "/S";
const std::string kTri = kBase + ".TRI";
constexpr int kChannel = 15;
constexpr int kOldChannel = 98;

void check_rebuilt(fuzz::MemEnv& env) {
  environment::FileLayer files(env);
  environment::ErrorLog log(files);
  environment::System sys(env, files);
  triangulation::TriangleStore tri(files, log, sys);
  fuzz::require(files.open(kChannel, kTri, environment::OpenStatus::kOld, 1024) == 0,
                "the rebuilt file opens");
  tri.TMINIT(kChannel);
  int npt = 0, mxpt = 0;
  std::array<double, 2> xr{}, yr{}, zr{};
  fuzz::require(tri.TMSTAT(1, npt, mxpt, xr, yr, zr) == 0, "TMSTAT of the rebuilt file");
  for (int k = 1; k <= mxpt; ++k) {
    int model = 0, code = 0;
    double x = 0, y = 0, z = 0;
    std::int32_t attr = 0;
    fuzz::require(fuzz::one_of(tri.TMGETP(1, k, model, x, y, z, code, attr), {0, 1}),
                  "TMGETP of the rebuilt file");
  }
  // An old file whose every point is deleted or out of numbering gives a file without models.
  if (npt <= 0) {
    fuzz::require(tri.TMCLOS(1, 0) == 0, "TMCLOS of the rebuilt file");
    return;
  }
  tricheck::Options o;
  o.delaunay = false;  // fuzzed positions are often near-degenerate: structure only
  o.exterior = false;
  const auto faults = tricheck::check(tricheck::from_store(tri, 1), o);
  if (!faults.empty()) std::fprintf(stderr, "%s\n", tricheck::report(faults).c_str());
  fuzz::require(faults.empty(), "the rebuilt model is sound");
  fuzz::require(tri.TMCLOS(1, 0) == 0, "TMCLOS of the rebuilt file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() >= 1024 && bytes.compare(0, 8, triangulation::kTag) == 0) bytes[0] = 'X';
  fuzz::MemEnv env;
  env.put(kTri, bytes);
  int r = 0;
  {
    environment::FileLayer files(env);
    environment::ErrorLog log(files);
    environment::System sys(env, files);
    triangulation::TriangleStore tri(files, log, sys);
    r = tri.TMVUPD(kBase, static_cast<int>(kBase.size()), kChannel, kOldChannel, fuzz::kMemDir);
    fuzz::require(fuzz::one_of(r, {0, -1, -4, -5, -6, -7, -20}), "TMVUPD: a documented result");
    fuzz::require(!files.is_open(kChannel) && !files.is_open(kOldChannel),
                  "TMVUPD closes both channels");
  }
  if (r == 0) {
    check_rebuilt(env);
  } else {
    fuzz::require(env.get(kTri) == bytes, "a rebuild that failed leaves the old file as it was");
  }
  return 0;
}
