#pragma once
// A triangle store over real files in a temporary folder, and a fresh triangle file to build
// models in.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"
#include "triangulation/store.h"
#include "triangulation/tri_checker.h"

namespace trifix {

struct Store {
  explicit Store(environment::Env& env = environment::default_env())
      : files(env), log(files), sys(env, files), store(files, log, sys) {}
  support::TempDir dir;
  environment::FileLayer files;
  environment::ErrorLog log;
  environment::System sys;
  triangulation::TriangleStore store;

  // Creates an empty triangle file (no frames yet, as the rebuild starts one) on channel ch
  // and binds it to NTF.
  void new_file(int NTF = 1, int ch = 15, const std::string& name = "T.TRI") {
    ASSERT_EQ(files.open(ch, dir.file(name), environment::OpenStatus::kNew, 1024), 0);
    store.bind(NTF, ch);
    triangulation::FileState& f = store.file(NTF);
    f.TFVERS = 2.1;
    f.TFNREC = 3;
    f.TFNPT = -199;
    f.TFMXPT = 0;
    f.TFLAST.fill(-199);
    f.TFEXT.fill(0);
    f.TFRES.fill(0);
    f.TFPCNT.fill(0);
    f.TFLCNT.fill(0);
    f.TFTCNT.fill(0);
    f.TFBUSY = 0;
    f.TFSTAL = 0;
    f.TFORGX = 0;
    f.TFORGY = 0;
    ASSERT_EQ(store.TMREC1(NTF, 2), 0);
  }

  // TMADDP with the outputs dropped.
  int add(int n, double x, double y, double z = 0.0, int model = 1, int NTF = 1, int code = 0) {
    int a = 0, b = 0, c = 0;
    return store.TMADDP(NTF, n, model, x, y, z, code, 64, a, b, c);
  }
  int link(int p1, int p2, int code, int NTF = 1) {
    std::array<int, 3> ob{};
    int oc = 0;
    return store.TMLINK(NTF, p1, p2, code, ob, oc);
  }
  tricheck::Snapshot snap(int NTF = 1) { return tricheck::from_store(store, NTF); }
};

#define EXPECT_VALID(snapshot)                                 \
  do {                                                         \
    auto faults_ = tricheck::check(snapshot);                  \
    EXPECT_TRUE(faults_.empty()) << tricheck::report(faults_); \
  } while (0)

}  // namespace trifix
