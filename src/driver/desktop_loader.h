#pragma once
// Finds and loads the desktop module (desktop/desktop.h) for the runs that show windows, print
// through the toolkit or draw: the desktop run, a scripted run's PDF printout and show. Batch
// conversion never loads it.
//
// The module is looked for beside the program's real file (the build folder), then where the
// installation puts it relative to that file (LIBDIR/zetvupdt/modules beside BINDIR): never in the
// current folder, PATH or a folder an environment variable names.

#include <memory>
#include <string>

#include "desktop/desktop.h"
#include "environment/env.h"

namespace driver {

// A module of the program and the one entry it exports.
struct ModuleFile {
  const char* name;           // its file name
  const char* installed_dir;  // where the installation puts it, relative to the program's folder
  const char* entry;          // the exported entry's name
};
// Finds the module as above, loads it and answers its entry's address; nullptr, with the
// reason in why, when it cannot be found or loaded or has no such entry. path is where it was
// found.
[[nodiscard]] void* load_module_entry(environment::Env& env, const ModuleFile& module,
                                      std::string& path, std::string& why);

// The toolkit of the desktop module; nullptr, with the reason in why, when the module cannot be
// found or loaded or is of another version.
[[nodiscard]] std::unique_ptr<desktop::Toolkit> load_desktop_toolkit(environment::Env& env,
                                                                     std::string& why);

}  // namespace driver
