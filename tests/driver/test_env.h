#pragma once
// The Env of the driver tests: another Env with a few answers a test can replace.

#include <optional>
#include <string>
#include <vector>

#include "environment/env.h"
#include "support/forwarding_env.h"

namespace driver_test {

class TestEnv final : public support::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;

  // Kind of every existing path (a missing path stays missing, unless kind is kMissing). The
  // default is a fixed drive, whatever the test machine's temporary folder is on.
  std::optional<environment::FsKind> kind = environment::FsKind::kFixed;
  std::optional<std::string> tmpdir;  // the value of TMPDIR

  environment::FsKind fs_kind(const std::string& p) override {
    environment::FsKind k = base_.fs_kind(p);
    if (!kind || k == environment::FsKind::kMissing) return k;
    return *kind;
  }
  std::string get_env(const std::string& n) override {
    if (n == "TMPDIR" && tmpdir) return *tmpdir;
    return base_.get_env(n);
  }
};

}  // namespace driver_test
