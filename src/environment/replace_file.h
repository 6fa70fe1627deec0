#pragma once
// A file written only whole: the bytes go to a new file beside the name (created exclusively,
// so that nothing already there is opened), which is synced and renamed over the name, and the
// folder synced after. A reader never meets half a file, and a failure leaves the name as it
// was. The new file keeps the mode of a plain file it replaces; a link at the name is
// replaced, never followed; a folder and anything else that is not a plain file (a fifo, a
// device, a socket: renaming over one would destroy it, /dev/null as root) is refused.

#include <string>
#include <string_view>

#include "environment/env.h"

namespace environment {

struct ReplaceRules {
  // A plain file at the name that the user may not write is refused, as a shell's redirection
  // would refuse it.
  bool refuse_read_only = false;
  // How a name that is no plain file is told, after the path.
  std::string_view not_plain = " is not a plain file";
};

// 0, or the reason in why (the path or folder and what is wrong) and a value other than 0.
[[nodiscard]] int replace_file(Env& env, const std::string& path, const std::string& bytes,
                               const ReplaceRules& rules, std::string& why);

}  // namespace environment
