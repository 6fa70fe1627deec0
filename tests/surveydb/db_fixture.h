#pragma once
// Shared fixture of the survey database tests: a temporary folder, the real Env under a
// read-counting (and read-failing) layer and a FaultEnv, the file layer, an error log kept in
// memory, and a fresh SurveyDb.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/codec.h"
#include "common/fixed_text.h"
#include "environment/env.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "support/fault_env.h"
#include "support/forwarding_env.h"
#include "support/survey_builder.h"
#include "support/temp_dir.h"
#include "surveydb/survey_db.h"

namespace sdbtest {

// Counts reads (pread calls) and can make the n-th one fail.
class ReadCountingEnv final : public support::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;
  int reads() const { return reads_; }
  void fail_read_at(int n, int error = EIO) {
    fail_at_ = reads_ + n;
    error_ = error;
  }

  int pread(int fd, void* buf, std::size_t n, std::uint64_t off, std::size_t& got) override {
    ++reads_;
    if (reads_ == fail_at_) {
      got = 0;
      return error_;
    }
    return base_.pread(fd, buf, n, off, got);
  }

 private:
  int reads_ = 0;
  int fail_at_ = 0;
  int error_ = EIO;
};

class DbTest : public ::testing::Test {
 protected:
  DbTest()
      : counting(environment::default_env()),
        fault(counting),
        files(fault),
        log(files),
        db(files, log) {}

  // Base name (no extension) of survey `name` in the test folder.
  std::string base(const std::string& name = "SURVEY") const { return dir.file(name); }
  std::string srv(const std::string& name = "SURVEY") const { return base(name) + ".SRV"; }

  // Opens the master file of `name` in slot `slot` as the conversion does (NAOPEN 1).
  void attach(int slot = 1, const std::string& name = "SURVEY") {
    ASSERT_EQ(db.open_file(slot, base(name), surveydb::SurveyFile::kMaster,
                           environment::OpenStatus::kOld),
              0);
    db.NAOPEN(slot) = 1;
  }
  // Writes `file` as survey `name`, attaches it to `slot` and reads its header.
  void attach_file(const support::MasterFile& file, int slot = 1,
                   const std::string& name = "SURVEY") {
    support::write_master(srv(name), file);
    attach(slot, name);
    ASSERT_EQ(db.BAHDIO(slot, 1), 0);
  }

  const std::vector<std::string>& lines() const { return log.lines(); }

  support::TempDir dir;
  ReadCountingEnv counting;
  support::FaultEnv fault;
  environment::FileLayer files;
  environment::ErrorLog log;
  surveydb::SurveyDb db;
};

}  // namespace sdbtest
