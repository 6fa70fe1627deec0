/*
 * Takes the folder of the program file, picks the first of two candidate paths that exists and is
 * not a folder, loads it and calls its entry with this program's interface version; a failed step
 * ends with nullptr.
 */
#include "driver/desktop_loader.h"

#include <cerrno>
#include <cstring>

#include "desktop_module.h"

namespace driver {

std::unique_ptr<desktop::Toolkit> load_desktop_toolkit(environment::Env& env, std::string& why) {
  std::string program;
  if (const int e = env.program_path(program); e != 0) {
    why = std::string("the program's own path is unknown: ") + std::strerror(e);
    return nullptr;
  }
  std::string real;
  // A path that cannot be resolved is used as it was given.
  if (env.real_path(program, real) == 0) program = real;
  // With no slash in the path, rfind gives npos and npos + 1 is 0, so the folder is empty.
  const std::string folder = program.substr(0, program.rfind('/') + 1);

  std::string path;
  for (const std::string& candidate :
       {folder + build::kDesktopModuleName,
        folder + build::kDesktopModuleDir + "/" + build::kDesktopModuleName}) {
    environment::FileInfo info;
    if (env.stat(candidate, info) == 0 && !info.is_dir) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) {
    why = std::string(build::kDesktopModuleName) + " is neither beside " + program + " nor in " +
          folder + build::kDesktopModuleDir;
    return nullptr;
  }

  void* handle = nullptr;
  if (env.load_module(path, handle, why) != 0) return nullptr;
  void* entry = env.module_symbol(handle, desktop::kEntryName, why);
  if (entry == nullptr) return nullptr;
  auto make = reinterpret_cast<desktop::EntryFunction>(entry);
  std::unique_ptr<desktop::Toolkit> toolkit(make(desktop::kInterfaceVersion));
  if (!toolkit) why = path + " is of another version of the program";
  return toolkit;
}

}  // namespace driver
