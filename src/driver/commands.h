#pragma once
// The commands of the command line, for conversions from scripts, scheduled jobs and servers
// without a display:
//
//   zetvupdt convert [SURVEY|MASK ...] [--folder DIR [--subfolders]] [--from-list FILE|-]
//                    [--report FILE [--overwrite]] [--json FILE|-] [--jobs N] [--quiet]
//                    [--dry-run]
//   zetvupdt plan ...          the same as convert --dry-run
//
// They search as the request window does (a name, a mask, a folder with or without its
// sub-folders, with the same checks), hand each survey to the same conversion chain and write
// the same report lines, without a window and without the window's limit on the number of
// surveys. An argument that is exactly a command's name is the command; a survey of that name
// is given with its folder (./convert).

#include <span>
#include <string_view>

namespace driver {

// Exit statuses of a command.
inline constexpr int kCommandOk = 0;        // every survey converted or needing nothing
inline constexpr int kCommandFailed = 1;    // a survey failed, or the report was not saved
inline constexpr int kCommandUsage = 2;     // a command line it cannot use
inline constexpr int kCommandNoSurvey = 3;  // nothing matched

// One command of the command line: its name, a line for the program's --help, an example, and
// its entry, which gets argv[1] (the name) and the arguments after it.
struct Command {
  std::string_view name;
  std::string_view summary;
  std::string_view example;
  int (*main)(int argc, char** argv);
};

// Every command, in the order --help lists them.
[[nodiscard]] std::span<const Command> commands();

// Whether the first argument names a command.
[[nodiscard]] bool is_command(std::string_view arg);

// Runs the command argv[1] with the arguments after it; the exit status.
[[nodiscard]] int command_main(int argc, char** argv);

// The entry of convert and plan.
[[nodiscard]] int convert_main(int argc, char** argv);

}  // namespace driver
