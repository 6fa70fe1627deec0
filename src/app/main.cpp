// The program's entry. For now it runs the start-up sequence and ends; the conversion run is
// joined in as it is built.

#include "environment/env.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/startup.h"
#include "environment/system.h"

int main(int /*argc*/, char** /*argv*/) {
  auto env = environment::make_posix_env();
  environment::FileLayer files(*env);
  environment::ErrorLog log(files);
  environment::System system(*env, files);
  environment::Startup startup(*env, log);
  startup.add_start_values([&system] { system.set_start_values(); });
  return startup.BAINIT() == 0 ? 0 : 1;
}
