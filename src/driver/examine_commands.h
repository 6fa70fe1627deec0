#pragma once
// The read-only commands of the command line:
//
//   zetvupdt info [SURVEY|MASK ...] [--folder DIR [--subfolders]] [--from-list FILE|- [-0]]
//                 [--json FILE|-]      what each survey's files hold
//   zetvupdt check ...                 every problem of each survey's files
//
// They search as convert does; SURVEY is a base name (folder and name), NAME.SRV is taken as
// NAME. Neither command writes, locks or stages anything of a survey.

#include <string>
#include <string_view>

namespace driver {

// Text for a terminal: every control byte (C0, DEL, and the C1 controls in UTF-8) and every
// byte that is not part of a UTF-8 character is written as \xHH; the rest is kept.
[[nodiscard]] std::string terminal_text(std::string_view text);

// Exit statuses (commands.h names the common ones): info 0 every survey read, 1 a survey that
// could not be read; check 0 every survey clean, 1 problems (each one listed); both 2 a command
// line they cannot use, 3 no survey named exists.
[[nodiscard]] int info_main(int argc, char** argv);
[[nodiscard]] int check_main(int argc, char** argv);

}  // namespace driver
