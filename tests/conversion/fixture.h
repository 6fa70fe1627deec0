#pragma once
// Shared fixture of the conversion tests: a survey folder and a "current folder" of their own,
// the real Env under a FaultEnv and an Env that reports the test's current folder (and, when
// asked, a free space), and one program's worth of subsystems over them.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion/converter.h"
#include "conversion/transaction.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "support/conversion_program.h"
#include "support/fault_env.h"
#include "support/forwarding_env.h"
#include "support/survey_builder.h"
#include "support/temp_dir.h"
#include "support/triangle_builder.h"
#include "surveydb/survey_db.h"
#include "triangulation/store.h"

namespace cnvtest {

// The process's current folder is the test's; the free space can be set.
class CwdEnv final : public support::ForwardingEnv {
 public:
  CwdEnv(environment::Env& base, std::string cwd) : ForwardingEnv(base), cwd_(std::move(cwd)) {}
  int current_dir(std::string& p) override {
    p = cwd_;
    return 0;
  }
  int free_space(const std::string& p, std::uint64_t& bytes) override {
    if (free_bytes) {
      bytes = *free_bytes;
      return 0;
    }
    if (free_space_fails) return EIO;
    return base_.free_space(p, bytes);
  }
  int free_space_at(int dfd, std::uint64_t& bytes) override {
    if (free_bytes) {
      bytes = *free_bytes;
      return 0;
    }
    if (free_space_fails) return EIO;
    return base_.free_space_at(dfd, bytes);
  }
  std::optional<std::uint64_t> free_bytes;
  bool free_space_fails = false;

 private:
  std::string cwd_;
};

// The subsystems of one run of the program, as the program creates them.
using Program = support::ConversionProgram;

// Every file under a folder (hidden ones and sub-folders included), by relative name.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::vector<environment::DirEntry> entries;
  if (environment::default_env().list_dir(dir, entries) != 0) return out;
  for (const auto& e : entries) {
    const std::string p = dir + "/" + e.name;
    if (e.is_dir) {
      for (auto& [k, v] : snapshot(p)) out[e.name + "/" + k] = v;
      out[e.name + "/"] = "";
    } else if (environment::FileInfo info;
               environment::default_env().lstat(p, info) == 0 && !info.is_regular) {
      out[e.name] = "(not a plain file)";  // never read: a fifo would wait
    } else {
      out[e.name] = support::read_all(p);
    }
  }
  return out;
}

class ConversionTest : public ::testing::Test {
 protected:
  ConversionTest() : fault(environment::default_env()), env(fault, cwd.path()) { restart(); }

  // A fresh program (a new run after the previous one ended or was interrupted).
  void restart() {
    prog.reset();
    prog = std::make_unique<Program>(env);
  }
  conversion::Converter& cnv() { return prog->cnv; }
  surveydb::SurveyDb& db() { return prog->db; }

  std::string base(const std::string& name = "S") const { return dir.file(name); }
  std::string srv(const std::string& name = "S") const { return base(name) + ".SRV"; }
  std::string tri(const std::string& name = "S") const { return base(name) + ".TRI"; }
  std::string trx(const std::string& name = "S") const { return base(name) + ".TRX"; }

  int bato33(const std::string& name = "S") {
    const std::string b = base(name);
    return cnv().BATO33(b, static_cast<int>(b.size()));
  }
  std::map<std::string, std::string> files() const { return snapshot(dir.path()); }

  support::TempDir dir;   // the surveys
  support::TempDir cwd;   // the process's current folder
  support::TempDir work;  // a work folder for stages run on their own
  support::FaultEnv fault;
  CwdEnv env;
  std::unique_ptr<Program> prog;
};

// An empty current-layout triangle file (frames not yet built).
inline support::TriFile empty_tri() {
  support::TriFile f;
  f.header.nrec = 7;
  f.header.npt = 0;
  return f;
}

}  // namespace cnvtest
