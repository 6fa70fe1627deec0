// Integer and text fields: formats, enable switches, shortened long paths.

#include "fixture.h"

namespace dialogs_test {
namespace {

using ValuesTest = DialogsTest;

std::string long_path(char fill) {
  return "/" + std::string(29, fill) + "/" + std::string(25, 'z') + ".TXT";  // 60 characters
}

TEST_F(ValuesTest, FormatsAndFocus) {
  int a = 5, b = 6, c = 42;
  std::string t = "display";
  std::string u = common::pad("port 1", 40);
  std::string v = common::pad("editable", 100);
  int off = 0;
  dlg.MEWINI("Fields");
  dlg.MERQI4(a, "6");  // edit state -1: editable, asks for the focus
  dlg.MERQI4(b, "6");
  dlg.MERQI4(c, "`");
  dlg.new_row();
  dlg.MERQCH(t, "`10");
  dlg.MERQCH(u, "20`");
  dlg.MERQCH(v, "30", off);  // starts disabled: asks for no focus
  dlg.MERQCH(v, "");
  (void)dlg.MEWEND(20, 0);  // only what the window shows is checked
  EXPECT_EQ(backend.windows()[0].lines[0], "| int(6)[5]{focus} int(6)[6] show[42]");
  EXPECT_EQ(backend.windows()[0].lines[1],
            "| show(10)[display] box(20)[port 1] text(30)[editable]{disabled} text[editable]");
}

TEST_F(ValuesTest, TypedValuesReachTheVariables) {
  int n = 1;
  std::string name = common::pad("old", 30);
  script("window\nset Count = 25\nset Name = new name\nset Name = " + std::string(31, 'x') +
         "\npress OK\n");
  dlg.MEWINI("Edit");
  dlg.add_text("Count :");
  dlg.MERQI4(n, "6");
  dlg.new_row();
  dlg.add_text("Name :");
  dlg.MERQCH(name, "30");
  EXPECT_EQ(dlg.MEWEND(21, 1), 1);
  ASSERT_EQ(backend.errors().size(), 1u);  // more than the field takes: not typed
  EXPECT_NE(backend.errors()[0].find("longer than the field (30 characters)"), std::string::npos);
  EXPECT_EQ(n, 25);
  EXPECT_EQ(name, common::pad("new name", 30));  // keeps its declared length
}

TEST_F(ValuesTest, EnableSwitchFollowsItsVariable) {
  int on = 0;
  std::string name = common::pad("", 20);
  script(
      "window\n"
      "set Name = refused\n"  // disabled: an error, nothing typed
      "tick Allow\n"
      "set Name = typed\n"
      "press OK\n");
  dlg.MEWINI("Switch");
  dlg.add_check("Allow", on);
  dlg.new_row();
  dlg.add_text("Name :");
  dlg.MERQCH(name, "20", on);
  (void)dlg.MEWEND(21, 1);  // only what the window shows is checked
  ASSERT_EQ(backend.errors().size(), 1u) << transcript();
  EXPECT_NE(backend.errors()[0].find("disabled"), std::string::npos);
  EXPECT_EQ(common::trim_right(name), "typed");
  EXPECT_EQ(on, 1);
}

TEST_F(ValuesTest, LongPathsAreShortenedInReadOnlyFieldsOnly) {
  std::string path = long_path('a');
  ASSERT_EQ(path.size(), 60u);
  std::string copy = path;
  dlg.MEWINI("Paths");
  dlg.MERQCH(copy, "30`");
  dlg.new_row();
  dlg.MERQCH(copy, "40");
  (void)dlg.MEWEND(20, 0);  // only what the window shows is checked
  EXPECT_EQ(copy, path);    // the caller's text stays whole
  const auto& lines = backend.windows()[0].lines;
  EXPECT_EQ(lines[0], "| box(30)[/a..." + path.substr(35) + "]");
  EXPECT_EQ(path.substr(35).size(), 25u);
  EXPECT_EQ(lines[1], "| text(40)[" + path + "]{focus}");

  // A display-only field with a width shortens any long text; five per window at most.
  std::vector<std::string> texts(6, long_path('b') + "/more");  // 65 characters
  std::string plain(40, 'p');
  dlg.MEWINI("Six");
  for (std::string& t : texts) {
    dlg.MERQCH(t, "50`");
    dlg.new_row();
  }
  dlg.MERQCH(plain, "`20");
  EXPECT_EQ(dlg.NABBRV(), 5);
  (void)dlg.MEWEND(20, 0);  // only what the window shows is checked
  const auto& six = backend.windows()[1].lines;
  std::string shortened = "| box(50)[/b..." + texts[0].substr(20) + "]";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(six[static_cast<std::size_t>(i)], shortened) << i;
  EXPECT_EQ(six[5], "| box(50)[" + texts[5] + "]");
  EXPECT_EQ(six[6], "| show(20)[" + plain + "]");  // any text would be: the count is spent

  // Not a path and no leading backquote: shown whole.
  std::string words(80, 'w');
  dlg.MEWINI("Words");
  dlg.MERQCH(words, "30`");
  (void)dlg.MEWEND(20, 0);  // only what the window shows is checked
  EXPECT_EQ(backend.windows()[2].lines[0], "| box(30)[" + words + "]");
}

TEST_F(ValuesTest, TrailingNulBecomesBlank) {
  std::string name = common::pad("REPORT.TXT", 20);
  name[10] = '\0';
  dlg.MEWINI("Nul");
  dlg.MERQCH(name, "40");
  (void)dlg.MEWEND(20, 0);  // only what the window shows is checked
  EXPECT_EQ(name, common::pad("REPORT.TXT", 20));
}

}  // namespace
}  // namespace dialogs_test
