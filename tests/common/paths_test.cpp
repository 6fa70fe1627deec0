// The path and text helpers, one table of paths for all of them.

#include "common/paths.h"

#include <gtest/gtest.h>

namespace {

TEST(Paths, FolderAndNameOfEveryKindOfPath) {
  struct Case {
    const char* path;
    const char* folder;
    const char* prefix;
    const char* name;
  };
  // Prefix plus name gives back the path exactly, which the folder cannot promise: WESTLEA and
  // ./S107 both have the folder ".", but their prefixes are empty and "./". The folder loses just
  // one slash, so a//b gives a/, while the root keeps its own.
  const Case cases[] = {
      {"WESTLEA", ".", "", "WESTLEA"},
      {"s/WESTLEA", "s", "s/", "WESTLEA"},
      {"/srv/surveys/A27", "/srv/surveys", "/srv/surveys/", "A27"},
      {"/A27", "/", "/", "A27"},
      {"s/", "s", "s/", ""},
      {"/", "/", "/", ""},
      {"", ".", "", ""},
      {"a//b", "a/", "a//", "b"},
      {"./S107", ".", "./", "S107"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(common::folder_of(c.path), c.folder);
    EXPECT_EQ(common::folder_prefix(c.path), c.prefix);
    EXPECT_EQ(common::last_part(c.path), c.name);
    std::string folder, name;
    // The split in one call must agree with folder_of and last_part, so it is held to the same two
    // columns.
    common::split_path(c.path, folder, name);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
  }
}

TEST(Paths, UpperCasingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(common::upper_ascii("west.srv"), "WEST.SRV");
  EXPECT_EQ(common::upper_ascii("A27*.z?"), "A27*.Z?");
  EXPECT_EQ(common::upper_ascii("caf\xc3\xa9"), "CAF\xc3\xa9");  // bytes beyond ASCII kept
  EXPECT_EQ(common::upper_ascii(""), "");
}

}  // namespace
