// Window frame, caption rules and the coded button rows.

#include "fixture.h"

namespace dialogs_test {
namespace {

using dialogs::Dialogs;

class FrameTest : public DialogsTest {
 protected:
  // Shows a one-line window with the row and plays one action in it.
  int answer_of(int indbut, int ndflt, const std::string& action) {
    script("window Test\n" + action + "\n");
    dlg.MEWINI("Test");
    dlg.add_text("Content");
    return dlg.MEWEND(indbut, ndflt);
  }
};

TEST_F(FrameTest, ButtonRowAnswers) {
  struct Case {
    int indbut, ndflt;
    const char* action;
    int answer;
  };
  const Case cases[] = {
      {120, 11, "press Back", 0},
      {120, 11, "press OK", 1},
      {120, 11, "key Enter", 1},
      {120, 11, "key Esc", 0},
      {120, 11, "close", 0},
      {21, 1, "press OK", 1},
      {21, 1, "key Enter", 1},
      {21, 1, "press Cancel", -1},
      {21, 1, "key Esc", -1},
      {21, 1, "close", -1},
      {0, 2, "press OK", 1},
      {0, 2, "press Cancel", 0},
      {0, 2, "key Enter", -1},
      {0, 2, "key Esc", -1},
      {42, 0, "press Continue", 1},
      {42, 0, "press Finish", -1},
      {42, 0, "key Esc", -1},
      {42, 0, "close", -2},
      {164, 0, "press Yes", 1},
      {164, 0, "press No", -1},
      {164, 0, "close", 0},
      {164, 0, "key Esc", 0},
      {20, 1, "key Esc", 1},
      {20, 1, "close", 1},
      {20, 1, "key Enter", 1},
      {213, 0, "press Exit ZET", -1},
      {230, 1, "press Return", 0},
      {-21, 1, "press Cancel", -1},
      {1021, 1, "press OK\nclose", -1},
  };
  for (const Case& c : cases) {
    int got = answer_of(c.indbut, c.ndflt, c.action);
    EXPECT_EQ(got, c.answer) << c.indbut << "/" << c.ndflt << " " << c.action;
    EXPECT_EQ(dlg.LASTRS(), c.answer);
  }
  expect_no_script_errors();
  EXPECT_EQ(dlg.NWOPEN(), 0);
}

TEST_F(FrameTest, RowLayoutDefaultsAndFocus) {
  answer_of(120, 11, "close");
  answer_of(21, 1, "close");
  answer_of(0, 2, "close");
  answer_of(330, 0, "close");
  answer_of(-20, 3, "close");
  const auto& w = backend.windows();
  ASSERT_EQ(w.size(), 5u);
  // Two new rows: the content, an empty row, the buttons.
  EXPECT_EQ(w[0].lines, (std::vector<std::string>{
                            "| Content", "|", "| <Back> <OK>{default}{focus} <Cancel>{disabled}"}));
  EXPECT_EQ(w[1].lines.back(), "| <Back>{disabled} <OK>{default}{focus} <Cancel>");
  EXPECT_EQ(w[2].lines.back(), "| <OK> <Cancel>{default}{focus}");
  // 300 and up: the middle button takes the focus but is no default.
  EXPECT_EQ(w[3].lines.back(), "| <Back>{disabled} <Print>{focus} <Cancel>{disabled}");
  // A negative code puts the buttons on the current row; default 3 on a place holder does
  // nothing.
  EXPECT_EQ(w[4].lines,
            (std::vector<std::string>{"| Content <Back>{disabled} <OK> <Cancel>{disabled}"}));
  EXPECT_NE(transcript().find("keys: Enter=- Esc=1 close=1"), std::string::npos);
}

TEST_F(FrameTest, DisabledPlaceHolderCannotBePressed) {
  EXPECT_EQ(answer_of(21, 1, "press Back"), -1);  // the step ends; the window is closed
  ASSERT_EQ(backend.errors().size(), 1u);
  EXPECT_NE(backend.errors()[0].find("disabled"), std::string::npos);
}

TEST_F(FrameTest, InvalidCodesGiveTheProgrammingErrorNote) {
  struct Case {
    int indbut, ndflt;
    const char* reason;
  };
  const Case cases[] = {{475, 1, "Invalid INDBUT value."}, {80, 1, "Invalid INDBUT value."},
                        {5, 1, "Invalid INDBUT value."},   {1475, 1, "Invalid INDBUT value."},
                        {20, 5, "Invalid NDFLT value."},   {20, 4, "Invalid NDFLT value."}};
  for (const Case& c : cases) {
    std::size_t before = backend.windows().size();
    dlg.MEWINI("Broken");
    dlg.add_text("So far");
    EXPECT_EQ(dlg.MEWEND(c.indbut, c.ndflt), -1) << c.indbut;
    const auto& w = backend.windows();
    ASSERT_EQ(w.size(), before + 2) << c.indbut;
    // The window as built, without buttons, then the note.
    EXPECT_EQ(w[before].caption, "Broken");
    EXPECT_EQ(w[before].lines, (std::vector<std::string>{"| So far"}));
    EXPECT_EQ(w[before + 1].caption, "Programming error");
    EXPECT_EQ(w[before + 1].lines[0], "| (!) MEWEND called -");
    EXPECT_EQ(w[before + 1].lines[1], "|     " + std::string(c.reason));
    EXPECT_EQ(dlg.NWOPEN(), 0);
  }
  dialogs::ButtonRowPlan plan;
  EXPECT_EQ(dialogs::describe_button_row(474, 13, plan), 0);
  EXPECT_EQ(dialogs::describe_button_row(-474, 0, plan), 0);
}

TEST_F(FrameTest, CaptionRules) {
  EXPECT_EQ(Dialogs::shown_caption("- File Close"), "File Close");
  EXPECT_EQ(Dialogs::shown_caption("-Input error  "), "Input error");
  EXPECT_EQ(Dialogs::shown_caption("   "), "Message");
  EXPECT_EQ(Dialogs::shown_caption(""), "Message");
  EXPECT_EQ(Dialogs::shown_caption("-  two blanks"), " two blanks");
  EXPECT_EQ(Dialogs::shown_caption("Report - draft"), "Report - draft");
  dlg.MEWINIW("- File Close");
  EXPECT_EQ(dlg.NWOPEN(), 1);
  (void)dlg.MEWEND(20, 1);  // only what the window shows is checked
  EXPECT_NE(transcript().find("--- window \"File Close\" (left)"), std::string::npos);
}

TEST_F(FrameTest, NestedWindowsStackAndKeepTheirOwnAnswers) {
  // A call-back of the outer window shows a note; the outer window keeps its own answer.
  script(
      "window Outer\n"
      "press Ask\n"
      "press OK\n"
      "window Inner\n"
      "press Cancel\n");
  int inner = 0;
  int open_during = 0;
  dlg.MEWINI("Outer");
  dlg.add_callback_button("Ask", [&] {
    open_during = dlg.NWOPEN();
    dlg.add_text("stray");  // a shown window takes no more content
    inner = dlg.WMNOTE("Inner", " ", {"Really?"}, 21, 1);
  });
  int outer = dlg.MEWEND(21, 1);
  expect_no_script_errors();
  EXPECT_EQ(transcript().find("stray"), std::string::npos);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "DIALOGS : an element was added with no window being built");
  EXPECT_EQ(open_during, 1);
  EXPECT_EQ(inner, 5);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(dlg.NWOPEN(), 0);
}

TEST_F(FrameTest, WindowRectangleOfShownWindowsOnly) {
  std::array<int, 4> rect{};
  int during = -1;
  int id = 0;
  script("window\npress Where\nclose\n");
  dlg.MEWINI("Placed");
  id = dlg.building()->id;
  dlg.add_callback_button("Where", [&] { during = dlg.MXWLIM(id, rect); });
  (void)dlg.MEWEND(20, 1);  // only what the window shows is checked
  EXPECT_EQ(during, 1);
  EXPECT_EQ(system.LastSystemResult, 1);
  EXPECT_LT(rect[0], rect[2]);
  EXPECT_LT(rect[1], rect[3]);
  EXPECT_EQ(dlg.MXWLIM(id, rect), 0);  // closed now
  EXPECT_EQ(system.LastSystemResult, 0);
}

}  // namespace
}  // namespace dialogs_test
