// A triangle file of the current layout: the input is the file (its first eight bytes are made
// the tag, so that every input is taken for such a file). It is bound to the store as the
// staged update binds it and asked for its statistics and every point in use; then, on a
// fresh copy, the rebuild brings it to version 2.1 in place, and a file it accepted is read
// through the store again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "fuzz/fuzz_support.h"
#include "triangulation/store.h"

namespace {

const std::string kBase = std::string(fuzz::kMemDir) + "/S";
const std::string kTri = kBase + ".TRI";
constexpr int kChannel = 15;
constexpr int kOldChannel = 98;

// The staged update's reading of a bound triangle file; the result of TMSTAT.
int read_points(fuzz::MemEnv& env) {
  environment::FileLayer files(env);
  environment::ErrorLog log(files);
  environment::System sys(env, files);
  triangulation::TriangleStore tri(files, log, sys);
  fuzz::require(files.open(kChannel, kTri, environment::OpenStatus::kOld, 1024) == 0, "open");
  tri.TMINIT(kChannel);
  int npt = 0, mxpt = 0;
  std::array<double, 2> xr{}, yr{}, zr{};
  const int r = tri.TMSTAT(1, npt, mxpt, xr, yr, zr);
  fuzz::require(fuzz::one_of(r, {0, -5, -6, -7, -8}), "TMSTAT: a documented result");
  if (r == 0) {
    fuzz::require(mxpt >= 0 && mxpt <= triangulation::kMaxPoint, "TMSTAT: a point count in range");
    for (int k = 1; k <= mxpt; ++k) {
      int model = 0, code = 0;
      double x = 0, y = 0, z = 0;
      std::int32_t attr = 0;
      const int g = tri.TMGETP(1, k, model, x, y, z, code, attr);
      fuzz::require(fuzz::one_of(g, {0, 1, -5, -6, -8}), "TMGETP: a documented result");
      if (g < 0) break;
    }
  }
  if (tri.file(1).TFCHAN != 0) {
    fuzz::require(fuzz::one_of(tri.TMCLOS(1, 0), {0, -5, -6, -7, -8}), "TMCLOS");
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.replace(0, std::min<std::size_t>(8, bytes.size()), std::string(triangulation::kTag), 0,
                std::min<std::size_t>(8, bytes.size()));
  {
    fuzz::MemEnv env;
    env.put(kTri, bytes);
    read_points(env);
  }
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
  if (r == 0) read_points(env);
  return 0;
}
