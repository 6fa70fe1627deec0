// The script backend: its line format, its transcript and the ways a script goes wrong.

#include "fixture.h"

namespace dialogs_test {
namespace {

using ScriptTest = DialogsTest;

// Feeds scripts to the script backend and checks the answers, errors and transcript that result. A
// script is a list of window steps, each played when the program shows its next window, with
// "system" lines describing the machine. Mistakes are collected while the script is read and while
// it is played, and a window whose step runs out is closed, so a faulty script cannot leave the
// program waiting. The error checks quote script line numbers, so adding or moving a script line
// means updating them.
TEST_F(ScriptTest, MistakesAreRecordedAndNothingWaits) {
  dialogs::ScriptBackend bad(
      "press OK\n"  // before any window
      "window First\n"
      "jump around\n"     // not a line of the format
      "system printer\n"  // a printer without a name
      "  # a comment\n"
      "\n"
      "set Missing = 1\n"
      "press OK\n"
      "press OK\n"  // the window has closed by then
      "window Second\n"
      "key Enter\n");
  EXPECT_EQ(bad.errors().size(), 3u);
  dialogs::Dialogs d(bad, env, system, files, settings, fonts, log);
  d.MEWINI("Other");
  EXPECT_EQ(d.MEWEND(21, 1), 1);
  d.MEWINI("Second");
  d.add_text("Enter is not bound here");
  // Closing answers 1 with row 20 here, but -1 with row 21 in the next window.
  EXPECT_EQ(d.MEWEND(20, 3), 1);  // the step ends: closed
  d.MEWINI("Third");
  EXPECT_EQ(d.MEWEND(21, 1), -1);  // no step left: closed
  const std::string t = bad.transcript_text();
  EXPECT_EQ(bad.errors().size(), 6u) << t;
  EXPECT_NE(t.find("!! script line 2: expected window \"First\", shown \"Other\""),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("!! script line 7: no field \"Missing\" in the window"), std::string::npos);
  EXPECT_NE(t.find("!! script line 9: the window closed before this line"), std::string::npos);
  EXPECT_NE(t.find("(Enter does nothing here)"), std::string::npos);
  EXPECT_NE(t.find("(step ended: the window is closed)"), std::string::npos);
  EXPECT_NE(t.find("(script ended: the window is closed)\nanswer -1"), std::string::npos);
  EXPECT_EQ(bad.steps_left(), 0u);
}

TEST_F(ScriptTest, ExpectOrdinalsAndDialogsOutOfTurn) {
  int a = 0, b = 0;
  std::string x = common::pad("", 10), y = common::pad("", 10);
  // Fields are made in the order a, x, b, y. "#2" counts through the window and finds x; "Value
  // #3" counts the fields labelled Value, a, x, b, so 9 goes to b.
  script(
      "window *\n"
      "set #2 = second\n"
      "set Value #3 = 9\n"  // both fields of a row go by the row's label
      "expect text(10)[second]\n"
      "expect nowhere to be seen\n"
      "file /not/asked\n"
      "press Pick\n"
      "press OK\n"  // answers no file dialog: refused, the dialog is cancelled
      "press OK\n");
  dlg.MEWINI("Ordinals");
  dlg.add_text("Value :");
  dlg.MERQI4(a, "6");
  dlg.MERQCH(x, "10");
  dlg.new_row();
  dlg.add_text("Value :");
  dlg.MERQI4(b, "6");
  dlg.MERQCH(y, "10");
  // Starts with a value, so that finding none afterwards proves the callback ran and its dialog
  // was cancelled.
  std::optional<std::string> picked = "untouched";
  dlg.add_callback_button("Pick", [&] {
    dialogs::FileDialogRequest r;
    r.title = "Existing file";
    picked = backend.file_dialog(r);
  });
  EXPECT_EQ(dlg.MEWEND(21, 1), 1);
  EXPECT_EQ(common::trim_right(x), "second");
  EXPECT_EQ(b, 9);
  EXPECT_EQ(a, 0);
  EXPECT_FALSE(picked.has_value());
  ASSERT_EQ(backend.errors().size(), 4u) << transcript();
  EXPECT_NE(backend.errors()[0].find("does not show \"nowhere to be seen\""), std::string::npos);
  EXPECT_NE(backend.errors()[1].find("\"file\" answers a dialog, but none is open"),
            std::string::npos);
  EXPECT_NE(backend.errors()[2].find("the file dialog is open; this line does not answer it"),
            std::string::npos);
  EXPECT_NE(backend.errors()[3].find("line 9: the window closed before this line"),
            std::string::npos);
}

TEST_F(ScriptTest, ViewerCopyAndClipboard) {
  ASSERT_EQ(fonts.BAFINT(), 0);
  std::string report = "line one\nline two\nline three";
  // Two steps, one for each pass of the loop: "copy 2 3" takes lines two to three, counted from
  // one and both included, while a bare "copy" takes the whole report.
  script("window\ncopy 2 3\nkey Enter\nwindow\ncopy\nclose\n");
  for (int i = 0; i < 2; ++i) {
    dlg.MEWINIW("ZETVUPDT report file");
    // The copied text reaches the clipboard through this callback, so the check below covers the
    // callback as well.
    dlg.add_viewer(report, 112, 24, [&](const std::string& s) { backend.set_clipboard(s); });
    (void)dlg.MEWEND(20, 1);  // only what the window shows is checked
    EXPECT_EQ(backend.clipboard(), i == 0 ? "line two\nline three" : report);
  }
  expect_no_script_errors();
  EXPECT_NE(transcript().find("| viewer(112x24 Monospace)\n| : line one\n| : line two\n"),
            std::string::npos)
      << transcript();
}

TEST_F(ScriptTest, ScriptFromAFileWithSystemLines) {
  support::write_all(dir.file("run.script"),
                     "system screen-width 800\n"
                     "system printer Office Laser | lp0 | landscape | default\n"
                     "system printer Spare | lp1\n"
                     "system close-at-yield 3\n"
                     "window Message\n"
                     "press OK\n");
  // Starts at -1, so that a 0 afterwards must have been set by from_file.
  int status = -1;
  auto b = dialogs::ScriptBackend::from_file(env, dir.file("run.script"), status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->errors().empty());
  EXPECT_EQ(b->screen_width(), 800);
  ASSERT_TRUE(b->default_printer().has_value());
  EXPECT_EQ(b->default_printer()->name, "Office Laser");
  EXPECT_EQ(b->default_printer()->port, "lp0");
  EXPECT_TRUE(b->default_printer()->landscape);
  EXPECT_EQ(b->printers().size(), 2u);
  // With close-at-yield 3 the first two calls give false and the third gives true, so the number
  // of calls here matters.
  EXPECT_FALSE(b->yield());
  EXPECT_FALSE(b->yield());
  EXPECT_TRUE(b->yield());
  // A file that is not there gives a null backend and a status other than 0.
  EXPECT_EQ(dialogs::ScriptBackend::from_file(env, dir.file("none"), status), nullptr);
  EXPECT_NE(status, 0);
}

}  // namespace
}  // namespace dialogs_test
