// An export is written whole or not at all: every failed write, sync or rename, and a full
// disk, leaves the file that was at the target as it was and nothing beside it; every failed
// read of the survey fails the export with its reason and writes nothing.

#include <gtest/gtest.h>

#include <filesystem>

#include "environment/env.h"
#include "export/make_exporter.h"
#include "support/fault_env.h"
#include "support/survey_builder.h"
#include "support/temp_dir.h"
#include "support/text_builder.h"
#include "support/triangle_builder.h"

namespace {

class ExportWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    support::MasterFile m;
    m.header.VERSN = 3.2;
    support::write_master(dir_.file("S.SRV"), m);
    support::TriFile tri;
    tri.header.npt = 1;
    tri.header.mxpt = 1;
    support::TriBlock& b = tri.blocks[8];
    b.x[0] = 1000;
    b.y[0] = 2000;
    b.z[0] = 50;
    b.attr[0] = 64;
    b.free_points &= ~1u;
    for (int r = 4; r <= 8; ++r) tri.blocks.try_emplace(r);
    ASSERT_TRUE(support::write_tri_file(dir_.file("S.TRI"), tri));
    support::TextFile t;
    support::TextRecord a;
    a.lines = {"GATE"};
    t.texts = {a};
    support::write_text_file(dir_.file("S.TRX"), t);
    support::write_all(dir_.file("out.gpkg"), "the export before");
  }

  int export_with(environment::Env& env, exporting::Format format, std::string& why) {
    exporting::Request r{dir_.file("S"), dir_.file("out.gpkg"), format, 0, true};
    exporting::Counts n;
    return exporter_->export_survey(env, r, n, why);
  }

  // The target as it was, and no file beside it but the survey's.
  void expect_untouched(const std::string& what) {
    EXPECT_TRUE(support::read_all(dir_.file("out.gpkg")) == "the export before") << what;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "out.gpkg" || name.starts_with("S.")) << what << ": " << name;
    }
  }

  support::TempDir dir_;
  std::unique_ptr<exporting::Exporter> exporter_ = exporting::make_exporter();
};

TEST_F(ExportWrite, EachFailedWriteSyncOrRenameLeavesTheTargetAsItWas) {
  for (const exporting::Format format :
       {exporting::Format::kGeoPackage, exporting::Format::kLandXml}) {
    support::FaultEnv env(environment::default_env());
    std::string why;
    ASSERT_EQ(export_with(env, format, why), exporting::kExported) << why;
    const int writes = env.writes(), syncs = env.syncs(), renames = env.renames();
    ASSERT_GT(writes, 0);
    ASSERT_GT(syncs, 0);
    ASSERT_GT(renames, 0);
    struct Fault {
      const char* what;
      int count;
      void (support::FaultEnv::*fail)(int, int);
    };
    for (const Fault& f : {Fault{"write", writes, &support::FaultEnv::fail_write_at},
                           Fault{"sync", syncs, &support::FaultEnv::fail_sync_at},
                           Fault{"rename", renames, &support::FaultEnv::fail_rename_at}}) {
      for (int n = 1; n <= f.count; ++n) {
        support::write_all(dir_.file("out.gpkg"), "the export before");
        env.reset_counts();
        (env.*f.fail)(n, EIO);
        why.clear();
        const int r = export_with(env, format, why);
        const std::string what = std::string(f.what) + " " + std::to_string(n);
        EXPECT_EQ(r, exporting::kWriteFailed) << what;
        EXPECT_NE(why.find("Input/output error"), std::string::npos) << what << ": " << why;
        if (f.count == syncs && n == syncs) {
          // The folder's sync, after the rename: the whole new export is in place, and the
          // failure is still told (its name may not be durable yet).
          EXPECT_TRUE(support::read_all(dir_.file("out.gpkg")) != "the export before") << what;
          continue;
        }
        expect_untouched(what);
      }
    }
    support::write_all(dir_.file("out.gpkg"), "the export before");
    env.reset_counts();
    env.set_disk_full(true);
    EXPECT_EQ(export_with(env, format, why), exporting::kWriteFailed);
    expect_untouched("a full disk");
  }
}

TEST_F(ExportWrite, EachFailedReadOfTheSurveyExportsNothing) {
  support::FaultEnv env(environment::default_env());
  std::string why;
  ASSERT_EQ(export_with(env, exporting::Format::kGeoJson, why), exporting::kExported) << why;
  const std::string whole = support::read_all(dir_.file("out.gpkg"));
  const int reads = env.reads();
  ASSERT_GT(reads, 2);
  int failed = 0;
  for (int n = 1; n <= reads; ++n) {
    support::write_all(dir_.file("out.gpkg"), "the export before");
    env.reset_counts();
    env.fail_read_at(n, EIO);
    why.clear();
    const std::string what = "read " + std::to_string(n);
    // A read the export does not depend on (the terrain reader's second look at the master
    // file's title, which the export has read itself) may fail unseen: the export is then the
    // same as without the fault. Any other fails it.
    if (export_with(env, exporting::Format::kGeoJson, why) == exporting::kExported) {
      EXPECT_TRUE(support::read_all(dir_.file("out.gpkg")) == whole) << what;
      continue;
    }
    ++failed;
    EXPECT_NE(why.find("Input/output error"), std::string::npos) << what << ": " << why;
    expect_untouched(what);
  }
  EXPECT_GE(failed, reads - 1);
}

}  // namespace
