// The commands' search (command_search.h).

#include "driver/command_search.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <utility>

#include "common/fixed_text.h"

namespace driver {

// CLI11 keeps references to these variables and fills them only when the app parses, so they must
// outlive that parse.
void add_search_options(CLI::App& app, std::vector<std::string>& targets,
                        std::vector<std::string>& folders, bool& subfolders, std::string& from_list,
                        bool& null_separated) {
  app.add_option("SURVEY", targets,
                 "A survey (folder and name; NAME.SRV is taken as NAME) or a mask (A27*)");
  app.add_option("--folder", folders, "Every survey in the folder DIR")->type_name("DIR");
  app.add_flag("--subfolders", subfolders, "With --folder: its sub-folders too");
  CLI::Option* list = app.add_option("--from-list", from_list,
                                     "Surveys or masks one a line from FILE (- standard input)")
                          ->type_name("FILE|-");
  // Given without --from-list, this flag makes the parse fail.
  app.add_flag("-0,--null", null_separated,
               "With --from-list: the names are separated by NUL characters, as find -print0 "
               "writes them")
      ->needs(list);
}

int read_search_list(environment::Env& env, const std::string& list, bool null_separated,
                     const std::function<int(std::string line)>& take, int& read_error) {
  read_error = 0;
  // Trimming only decides whether the line is blank; take gets it with its blanks kept. A skipped
  // line answers kSearchDone so that the reading goes on.
  auto item = [&](std::string line) {
    if (!null_separated && !line.empty() && line.back() == '\r') line.pop_back();
    if (common::trim_right(line).empty()) return kSearchDone;
    return take(std::move(line));
  };
  const char separator = null_separated ? '\0' : '\n';
  if (list == "-") {
    std::string line;
    while (std::getline(std::cin, line, separator)) {
      if (int r = item(line); r != kSearchDone) return r;
    }
    return kSearchDone;
  }
  int fd = -1;
  if (int r = env.open(list, environment::OpenMode::kRead, fd); r != 0) {
    read_error = r;
    return kSearchStopped;
  }
  // Read in blocks and split here, so that a list of any length is held one line at a time.
  std::vector<char> buf(1 << 16);
  // Carries a name over a block's end: "A27" closing one block and "NORTH" opening the next are
  // handed on as "A27NORTH".
  std::string pending;
  std::uint64_t offset = 0;
  int result = kSearchDone;
  // Once the file is open, a stop or a failed read leaves through result rather than a return, so
  // that fd is still closed below.
  while (result == kSearchDone) {
    std::size_t got = 0;
    if (int r = env.pread(fd, buf.data(), buf.size(), offset, got); r != 0) {
      read_error = r;
      result = kSearchStopped;
      break;
    }
    if (got == 0) break;
    offset += got;
    for (std::size_t i = 0; i < got && result == kSearchDone; ++i) {
      if (buf[i] == separator) {
        result = item(std::move(pending));
        // A moved-from string has no specified content, so it is emptied before the next name.
        pending.clear();
      } else {
        pending += buf[i];
      }
    }
  }
  (void)env.close(fd);  // only read
  // The last name may have no separator after it. After a read error it is dropped, as it may be
  // cut short.
  if (result == kSearchDone && !pending.empty()) result = item(std::move(pending));
  return result;
}

int search_command_line(Driver& drv, const CommandLineSearch& s) {
  int searched = kSearchDone;
  for (const std::string& t : s.targets) {
    // After a stop the remaining turns do nothing, and the answer also holds back the folders and
    // the list.
    if (searched == kSearchDone) searched = s.target(t);
  }
  for (const std::string& F : s.folders) {
    if (searched == kSearchDone) searched = drv.walk_folder(F, s.subfolders, s.each);
  }
  // Calling an empty std::function would throw, hence the test.
  if (searched == kSearchDone && s.list) searched = s.list();
  return searched;
}

}  // namespace driver
