#pragma once
// Small files a run keeps beside what it works on (a commit's journal, a backup's manifest),
// read and written whole through a folder descriptor, never through a link.

#include <cstddef>
#include <string>
#include <string_view>

#include "environment/env.h"

namespace environment {

// The whole of the plain file `name` in folder dfd, read to the size it has (and one byte more,
// to see one that grew meanwhile). 0; ENOENT; ELOOP when it is a link; EINVAL when it is not a
// plain file or holds more than max bytes; or the error of the open or the read.
[[nodiscard]] int read_small_at(Env& env, int dfd, const std::string& name, std::size_t max,
                                std::string& text);

// Makes the file `name` in folder dfd, which must not be there yet (private to the user), with
// `text`, synced with sync. 0, or the error of the first call that failed (the close's
// among them: a write may fail only there).
[[nodiscard]] int write_new_at(Env& env, int dfd, const std::string& name, std::string_view text,
                               bool sync);

}  // namespace environment
