// Message notes, the range check and the initial-focus marks.

#include "fixture.h"

namespace dialogs_test {
namespace {

using NotesTest = DialogsTest;

TEST_F(NotesTest, RowsMarkAndLongLines) {
  // Passed over: only what the notes show is checked here.
  (void)dlg.WMNOTE("Two", "!", {"First", "Second", "", "  ", ""}, 20, 1);
  (void)dlg.WMNOTE("Five", " ", {"1", "2", "3", "4", "5"}, 20, 1);
  (void)dlg.WMNOTE("Long", "!", {std::string(130, 'x')}, 20, 1);
  (void)dlg.WMNOTE("", "!", {"", "after a blank line"}, 20, 1);
  const auto& w = backend.windows();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].lines, (std::vector<std::string>{"| (!) First", "|     Second", "|",
                                                  "| <Back>{disabled} <OK>{default}{focus} "
                                                  "<Cancel>{disabled}"}));
  // A blank mark: no mark, five rows.
  EXPECT_EQ(w[1].lines.size(), 7u);
  EXPECT_EQ(w[1].lines[0], "| 1");
  EXPECT_EQ(w[1].lines[4], "|     5");
  EXPECT_EQ(w[2].lines[0], "| (!) " + std::string(100, 'x') + "...");
  EXPECT_EQ(w[3].caption, "Message");
  EXPECT_EQ(w[3].lines[0], "| (!) after a blank line");
}

TEST_F(NotesTest, StatusFromTheAnswer) {
  struct Case {
    int indbut;
    const char* action;
    int status;
  };
  const Case cases[] = {{20, "press OK", 0},  {20, "key Enter", 0},  {20, "key Esc", 0},
                        {20, "close", 0},     {21, "press OK", 0},   {21, "press Cancel", 5},
                        {21, "key Esc", 5},   {21, "close", 5},      {120, "press Back", 3},
                        {164, "press No", 5}, {164, "press Yes", 0}, {164, "close", 3}};
  for (const Case& c : cases) {
    script(std::string("window Note\n") + c.action + "\n");
    EXPECT_EQ(dlg.WMNOTE("Note", "!", {"Text"}, c.indbut, 1), c.status)
        << c.indbut << " " << c.action;
  }
  expect_no_script_errors();
}

TEST_F(NotesTest, RangeCheckCorrectsOrGivesUp) {
  int value = 10;
  EXPECT_EQ(dlg.WNCHKI("Number of lines per page", 25, 1000, value), 1);  // no script: closed
  EXPECT_EQ(value, 10);
  const auto& first = backend.windows().at(0);
  EXPECT_EQ(first.caption, "Input error");
  EXPECT_EQ(first.lines,
            (std::vector<std::string>{"| Value outside permitted range 25 to 1000", "|",
                                      "| Number of lines per page : int(6)[10]{focus}", "|",
                                      "| <Back> <OK>{default} <Cancel>{disabled}"}));

  script(
      "window Input error\n"
      "set Number of lines per page = 60\n"
      "key Enter\n");
  EXPECT_EQ(dlg.WNCHKI("Number of lines per page", 25, 1000, value), 0);
  EXPECT_EQ(value, 60);

  value = 10;
  script("window Input error\nset Number of lines per page = 60\npress Back\n");
  EXPECT_EQ(dlg.WNCHKI("Number of lines per page", 25, 1000, value), 1);
  EXPECT_EQ(value, 10);

  // Still out of range: asked again with the new value.
  script(
      "window Input error\nset Number of lines per page = 1001\npress OK\n"
      "window Input error\nexpect int(6)[1001]\nset Number of lines per page = 1000\nkey Enter\n");
  EXPECT_EQ(dlg.WNCHKI("Number of lines per page", 25, 1000, value), 0);
  EXPECT_EQ(value, 1000);
  expect_no_script_errors();
  EXPECT_EQ(backend.windows_shown(), 5);

  // In range: nothing is shown. A long label is cut at 40 characters.
  EXPECT_EQ(dlg.WNCHKI("x", -5, 5, value = -5), 0);
  EXPECT_EQ(backend.windows_shown(), 5);
  value = 0;
  (void)dlg.WNCHKI(std::string(45, 'L'), 1, 2, value);  // only what the window shows is checked
  EXPECT_EQ(backend.windows().back().lines[2], "| " + std::string(40, 'L') + " : int(6)[0]{focus}");
}

TEST_F(NotesTest, FocusMarks) {
  int a = 1, b = 2, c = 3, d = 4;
  dlg.MEWINI("Focus");
  dlg.WNFOCUS(2);  // no automatic choice
  dlg.MERQI4(a, "6");
  EXPECT_EQ(dlg.FOCSTA(), -1);
  dlg.WNFOCUS(3);  // forced onto the next element
  dlg.MERQI4(b, "6");
  EXPECT_EQ(dlg.FOCSTA(), 1);
  dlg.WNFOCUS(3);  // already chosen: nothing
  dlg.MERQI4(c, "6");
  dlg.WNFOCUS(0);
  dlg.MERQI4(d, "6");       // asks with mode 1 and gets it again
  (void)dlg.MEWEND(20, 0);  // only what the window shows is checked
  EXPECT_EQ(backend.windows()[0].lines[0],
            "| int(6)[1] int(6)[2]{focus} int(6)[3] int(6)[4]{focus}");
  // A new frame starts again at 0.
  dlg.MEWINI("Next");
  EXPECT_EQ(dlg.FOCSTA(), 0);
  (void)dlg.MEWEND(20, 0);  // only what the window shows is checked
}

TEST_F(NotesTest, YieldSeesACloseRequest) {
  backend.set_close_at_yield(2);
  dlg.WNYILD();
  EXPECT_FALSE(dlg.close_requested());
  dlg.WNYILD();
  EXPECT_TRUE(dlg.close_requested());
  EXPECT_EQ(backend.yields(), 2);
}

}  // namespace
}  // namespace dialogs_test
