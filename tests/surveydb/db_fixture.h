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
#include "support/survey_builder.h"
#include "support/temp_dir.h"
#include "surveydb/survey_db.h"

namespace sdbtest {

// Counts reads (pread calls) and can make the n-th one fail.
class ReadCountingEnv final : public environment::Env {
 public:
  explicit ReadCountingEnv(environment::Env& base) : base_(base) {}
  int reads() const { return reads_; }
  void fail_read_at(int n, int error = EIO) {
    fail_at_ = reads_ + n;
    error_ = error;
  }

  int open(const std::string& p, environment::OpenMode m, int& fd) override {
    return base_.open(p, m, fd);
  }
  int pread(int fd, void* buf, std::size_t n, std::uint64_t off, std::size_t& got) override {
    ++reads_;
    if (reads_ == fail_at_) {
      got = 0;
      return error_;
    }
    return base_.pread(fd, buf, n, off, got);
  }
  int pwrite(int fd, const void* buf, std::size_t n, std::uint64_t off) override {
    return base_.pwrite(fd, buf, n, off);
  }
  int append(int fd, const void* buf, std::size_t n) override { return base_.append(fd, buf, n); }
  int sync(int fd) override { return base_.sync(fd); }
  int close(int fd) override { return base_.close(fd); }
  int try_lock(int fd) override { return base_.try_lock(fd); }
  int size(int fd, std::uint64_t& bytes) override { return base_.size(fd, bytes); }
  int rename(const std::string& a, const std::string& b) override { return base_.rename(a, b); }
  int remove(const std::string& p) override { return base_.remove(p); }
  int make_dir(const std::string& p) override { return base_.make_dir(p); }
  int remove_dir(const std::string& p) override { return base_.remove_dir(p); }
  int sync_dir(const std::string& p) override { return base_.sync_dir(p); }
  int stat(const std::string& p, environment::FileInfo& i) override { return base_.stat(p, i); }
  int list_dir(const std::string& p, std::vector<environment::DirEntry>& e) override {
    return base_.list_dir(p, e);
  }
  int set_writable(const std::string& p, bool w) override { return base_.set_writable(p, w); }
  int set_mode(const std::string& p, unsigned mode) override { return base_.set_mode(p, mode); }
  int free_space(const std::string& p, std::uint64_t& b) override { return base_.free_space(p, b); }
  environment::FsKind fs_kind(const std::string& p) override { return base_.fs_kind(p); }
  int real_path(const std::string& p, std::string& r) override { return base_.real_path(p, r); }
  int enter_dir(const std::string& p) override { return base_.enter_dir(p); }
  int current_dir(std::string& p) override { return base_.current_dir(p); }
  int program_path(std::string& p) override { return base_.program_path(p); }
  std::string get_env(const std::string& n) override { return base_.get_env(n); }
  std::time_t now() override { return base_.now(); }
  void local_time(std::time_t t, std::tm& out) override { base_.local_time(t, out); }

 private:
  environment::Env& base_;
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
