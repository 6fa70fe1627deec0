/*
 * Turns a module's file name into a callable entry: locate the program, pick a candidate file,
 * load it, look up the symbol. The first step that fails ends the load with nullptr. The desktop
 * loader then calls that entry with the interface version, so a mismatch shows only after loading.
 */
#include "driver/desktop_loader.h"

#include <cerrno>
#include <cstring>

#include "common/paths.h"
#include "desktop_module.h"

namespace driver {

void* load_module_entry(environment::Env& env, const ModuleFile& module, std::string& path,
                        std::string& why) {
  std::string program;
  if (const int e = env.program_path(program); e != 0) {
    why = std::string("the program's own path is unknown: ") + std::strerror(e);
    return nullptr;
  }
  std::string real;
  // When the program is started through a symbolic link, this makes the search start from the
  // link's target; if resolving fails, the unresolved path serves.
  if (env.real_path(program, real) == 0) program = real;
  const std::string folder = common::folder_prefix(program);

  path.clear();
  const std::string name(module.name);
  for (const std::string& candidate :
       {folder + name, folder + std::string(module.installed_dir) + "/" + name}) {
    environment::FileInfo info;
    if (env.stat(candidate, info) == 0 && !info.is_dir) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) {
    why = name + " is neither beside " + program + " nor in " + folder + module.installed_dir;
    return nullptr;
  }
  void* handle = nullptr;
  // The first file found is final: if it does not load, the other candidate is not tried.
  if (env.load_module(path, handle, why) != 0) return nullptr;
  return env.module_symbol(handle, module.entry, why);
}

std::unique_ptr<desktop::Toolkit> load_desktop_toolkit(environment::Env& env, std::string& why) {
  std::string path;
  void* entry = load_module_entry(
      env, {build::kDesktopModuleName, build::kDesktopModuleDir, desktop::kEntryName}, path, why);
  if (entry == nullptr) return nullptr;
  auto make = reinterpret_cast<desktop::EntryFunction>(entry);
  std::unique_ptr<desktop::Toolkit> toolkit(make(desktop::kInterfaceVersion));
  // A null toolkit is the entry's refusal of the version passed to it.
  if (!toolkit) why = path + " is of another version of the program";
  return toolkit;
}

}  // namespace driver
