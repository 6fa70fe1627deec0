// The program's entry: hands the command line to the driver, which runs the whole program.

#include "environment/env.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"

int main(int /*argc*/, char** /*argv*/) {
  auto env = environment::make_posix_env();
  environment::FileLayer files(*env);
  environment::ErrorLog log(files);
  return log.open_in(environment::ErrorLog::default_folder(*env)) == 0 ? 0 : 1;
}
