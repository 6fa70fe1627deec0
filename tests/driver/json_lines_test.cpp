// JSON Lines of any bytes: what is UTF-8 and what is not, the replacement text and the bytes
// kept beside it, and control bytes kept off a terminal.

#include "driver/json_lines.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace driver {
namespace {

TEST(JsonLines, TellsUtf8FromOtherBytes) {
  struct Case {
    std::string bytes;
    bool utf8;
    std::string text;  // as utf8_text makes it
  };
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain ASCII", true, "plain ASCII"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},  // two-byte sequences
      {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},            // three bytes
      {"\xF0\x9F\x97\xBA", true, "\xF0\x9F\x97\xBA"},    // four bytes
      {"A\xFF"
       "B",
       false, "A" + R + "B"},  // never in UTF-8
      {"\x80", false, R},      // a stray continuation
      {"\xC3", false, R},      // cut short at the end
      {"\xE2\x82"
       "A",
       false, R + R + "A"},                        // cut short inside
      {"\xC0\xAF", false, R + R},                  // overlong
      {"\xE0\x80\xAF", false, R + R + R},          // overlong
      {"\xED\xA0\x80", false, R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex_bytes(c.bytes));
    EXPECT_EQ(is_utf8(c.bytes), c.utf8);
    EXPECT_EQ(utf8_text(c.bytes), c.text);
    EXPECT_TRUE(is_utf8(utf8_text(c.bytes)));
  }
  EXPECT_EQ(hex_bytes(std::string("\x00\x1b\xff", 3)), "001bff");
  EXPECT_EQ(escape_controls(std::string("a\x1b[31m\tb\x7f\x00", 10)), "a\\x1b[31m\\x09b\\x7f\\x00");
  EXPECT_EQ(escape_controls("\xC3\xA9 stays"), "\xC3\xA9 stays");
}

TEST(JsonLines, WritesAnyBytesAsValidJsonWithTheBytesBeside) {
  support::TempDir dir;
  auto env = environment::make_posix_env();
  const std::string name = "S/\xFF\x1b[31mA";
  {
    JsonLines out(*env);
    ASSERT_EQ(out.open(dir.file("j.jsonl")), 0);
    Json j = {{"survey", name},
              {"ok", false},
              {"stages", {"fine", std::string("bad\xFE")}},
              {"problems", Json::array({Json{{"found", std::string("SURV\xE2\x82")}}})}};
    ASSERT_EQ(out.line(j), 0);
    ASSERT_EQ(out.close(), 0);
  }
  const std::string text = support::read_all(dir.file("j.jsonl"));
  ASSERT_TRUE(is_utf8(text));
  const Json j = Json::parse(text);
  const std::string R = "\xEF\xBF\xBD";
  // The members in their order, each one not UTF-8 followed by its bytes.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"survey", "survey_bytes", "ok", "stages", "problems"}));
  EXPECT_EQ(j["survey"], "S/" + R + "\x1b[31mA");
  EXPECT_EQ(j["survey_bytes"], hex_bytes(name));
  EXPECT_EQ(j["stages"], Json({"fine", "bad" + R}));
  EXPECT_EQ(j["problems"][0]["found"], "SURV" + R + R);
  EXPECT_EQ(j["problems"][0]["found_bytes"], "53555256e282");
}

}  // namespace
}  // namespace driver
