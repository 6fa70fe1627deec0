#pragma once
// The read-only commands of the command line:
//
//   zetvupdt info SURVEY... [--json FILE|-]    what each survey's files hold
//   zetvupdt check SURVEY... [--json FILE|-]   every problem of each survey's files
//
// SURVEY is a base name (folder and name); NAME.SRV is taken as NAME. Neither command writes,
// locks or stages anything of a survey.

namespace driver {

// Exit statuses (commands.h names the common ones): info 0 every survey read, 1 a survey that
// could not be read; check 0 every survey clean, 1 problems (each one listed); both 2 a command
// line they cannot use, 3 no survey named exists.
[[nodiscard]] int info_main(int argc, char** argv);
[[nodiscard]] int check_main(int argc, char** argv);

}  // namespace driver
