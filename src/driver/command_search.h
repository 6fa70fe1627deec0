#pragma once
// The search as the commands of the command line run it (convert, plan, info, check, export):
// what they name taken in one order, and the names and masks of a list read as they come.
// Each command keeps what it does with a survey, a name and what is passed over.

#include <functional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/search.h"
#include "environment/env.h"

namespace CLI {
class App;
}

namespace driver {

// The options that name what a command searches, as every such command offers them: the
// names and masks, --folder DIR, --subfolders, --from-list FILE|- and -0.
void add_search_options(CLI::App& app, std::vector<std::string>& targets,
                        std::vector<std::string>& folders, bool& subfolders, std::string& from_list,
                        bool& null_separated);

// The names and masks of a list (a file, or "-" standard input), one a line or, with
// null_separated, separated by NUL bytes, each handed to take as soon as it is read: a carriage
// return closing a line is dropped (unless NUL-separated), a blank line is skipped. take's
// first answer other than kSearchDone ends the reading and is returned. When the list cannot
// be read, kSearchStopped and read_error the error number (what was read before was handed
// on); read_error is 0 otherwise.
[[nodiscard]] int read_search_list(environment::Env& env, const std::string& list,
                                   bool null_separated,
                                   const std::function<int(std::string line)>& take,
                                   int& read_error);

// What a command line names, searched in its order: each name or mask through target, each
// folder walked (with its sub-folders when subfolders) handing its surveys to each, then the
// list through list (when there is one). The first answer other than kSearchDone ends the
// search and is returned.
struct CommandLineSearch {
  const std::vector<std::string>& targets;
  const std::vector<std::string>& folders;
  bool subfolders = false;
  std::function<int(const std::string& item)> target;
  ConvertSurvey each;
  std::function<int()> list;  // empty: no list
};
[[nodiscard]] int search_command_line(Driver& drv, const CommandLineSearch& s);

}  // namespace driver
