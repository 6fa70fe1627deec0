// Reading a text file line by line, its buffer sized to what is left of the file: lines that
// cross a refill, a last line without its end, and files of one byte and of none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environment/file_layer.h"
#include "support/temp_dir.h"

namespace {

TEST(TextRead, EveryLineWhateverTheFilesSize) {
  support::TempDir dir;
  environment::FileLayer files(environment::default_env());
  // Lines of growing length, so that refills (64 KiB) fall inside lines and between them.
  std::vector<std::string> many;
  std::string text;
  for (int i = 0; text.size() < 3 * 65536 + 100; ++i) {
    many.push_back(std::string(static_cast<std::size_t>(i % 997), static_cast<char>('a' + i % 26)));
    text += many.back() + (i % 3 == 0 ? "\r\n" : "\n");
  }
  many.push_back("last, without its end");
  text += many.back();
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"many", text, many},
      {"one byte", "x", {"x"}},
      {"one end", "\n", {""}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file("T.TXT");
    support::write_all(name, c.bytes);
    ASSERT_EQ(files.open_text(6, name, environment::TextMode::kRead), 0);
    std::vector<std::string> got;
    std::string line;
    int r = 0;
    while ((r = files.read_line(6, 100000, line)) == 0) got.push_back(line);
    EXPECT_EQ(r, environment::kEndOfFile);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(files.close(6), 0);
  }
}

}  // namespace
