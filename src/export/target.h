#pragma once
// Where an export is written. The target is judged before the survey is read, and written only
// whole: the bytes go to a new file beside it, which is synced and renamed over the name, so a
// reader never meets half an export and a failed one leaves the name as it was. A link at the
// name is replaced, never followed; a folder, a fifo or a device is refused, and so is any of
// the survey's own files (its master, triangle and text files, its lock and staging folder,
// also under a name that is not written yet); an existing file only with overwrite.

#include <string>

#include "environment/env.h"

namespace exporting {

// 0, or kTargetRefused (exporter.h) with the reason.
[[nodiscard]] int check_target(environment::Env& env, const std::string& base,
                               const std::string& path, bool overwrite, std::string& why);

// Writes bytes to path through a file beside it: 0, or kWriteFailed with the reason.
[[nodiscard]] int write_beside(environment::Env& env, const std::string& path,
                               const std::string& bytes, std::string& why);

}  // namespace exporting
