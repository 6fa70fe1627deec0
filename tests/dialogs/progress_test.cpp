// The progress window over long work, answered by the script backend: what it shows for each
// item, when a Cancel takes effect, and how its script steps fit among those of other windows.

#include "fixture.h"

namespace dialogs_test {
namespace {

const dialogs::ProgressTexts kTexts{.caption = "Work",
                                    .item = "Item",
                                    .hint = "Cancel stops after the item in hand.",
                                    .stopping = "Stopping after the item in hand..."};

// Work over `total` items named /d/I1, /d/I2, ...: the items begun.
std::vector<int> work(dialogs::Dialogs& d, int total) {
  std::vector<int> begun;
  d.open_progress(kTexts);
  for (int n = 1; n <= total; ++n) {
    if (d.progress(n, total, "/d/I" + std::to_string(n))) break;
    begun.push_back(n);
  }
  d.close_progress();
  return begun;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

using ProgressTest = DialogsTest;

TEST_F(ProgressTest, CancelWhileAnItemIsInHandStopsBeforeTheNext) {
  script(
      "progress Work\n"
      "expect Item 1 of 4\n"
      "until Item 2 of 4\n"
      "expect bar[1/4]\n"
      "press Cancel\n"
      "until Stopping after the item in hand...\n"
      "expect <Cancel>{disabled}\n");
  EXPECT_EQ(work(dlg, 4), (std::vector<int>{1, 2}));
  expect_no_script_errors();

  ASSERT_EQ(backend.progress_windows().size(), 1u);
  const auto& views = backend.progress_windows()[0].views;
  EXPECT_EQ(backend.progress_windows()[0].caption, "Work");
  ASSERT_EQ(views.size(), 3u) << transcript();  // item 1, item 2, then the stop
  EXPECT_EQ(joined(views[0]),
            "| Item 1 of 4\n| /d/I1\n| bar[0/4]\n| Cancel stops after the item in hand.\n|\n"
            "| <Cancel>\n");
  EXPECT_EQ(joined(views[2]),
            "| Item 2 of 4\n| /d/I2\n| bar[1/4]\n| Stopping after the item in hand...\n|\n"
            "| <Cancel>{disabled}\n");
  const std::string t = transcript();
  EXPECT_NE(t.find("--- progress window \"Work\"\n| Item 1 of 4"), std::string::npos) << t;
  EXPECT_NE(t.find("--- progress window \"Work\" updated\n| Item 2 of 4"), std::string::npos);
  EXPECT_NE(t.find("> press Cancel"), std::string::npos);
  EXPECT_NE(t.find("--- progress window \"Work\" closed"), std::string::npos);
  // Modeless: no window of the frame's stack was opened.
  EXPECT_EQ(dlg.NWOPEN(), 0);
  EXPECT_FALSE(dlg.progress_open());
}

TEST_F(ProgressTest, WaysOfAskingToStop) {
  struct Case {
    std::string lines;
    std::vector<int> begun;
  };
  const Case cases[] = {
      {"press Cancel\n", {1}},
      {"key Esc\n", {1}},
      {"close\n", {1}},  // the close box records the stop; the window stays until closed
      {"key Enter\n", {1, 2, 3}},
      {"until Item 3 of 3\npress Cancel\n", {1, 2, 3}},  // nothing was left to stop
      {"system close-at-yield 2\n", {1}},                // the program is asked to close
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    dialogs::ScriptBackend b("progress\n" + c.lines);
    dialogs::Dialogs d(b, env, system, files, settings, fonts, log);
    EXPECT_EQ(work(d, 3), c.begun) << b.transcript_text();
    EXPECT_TRUE(b.errors().empty()) << b.transcript_text();
    EXPECT_EQ(b.steps_left(), 0u);
  }
}

TEST_F(ProgressTest, StepsFitAmongTheOtherWindows) {
  // A progress window without a step of its own leaves the other windows' steps to them.
  script("window Before\npress OK\nwindow After\npress OK\n");
  dlg.MEWINI("Before");
  EXPECT_EQ(dlg.MEWEND(21, 1), 1);
  EXPECT_EQ(work(dlg, 2), (std::vector<int>{1, 2}));
  dlg.MEWINI("After");
  EXPECT_EQ(dlg.MEWEND(21, 1), 1);
  expect_no_script_errors();

  // Work over no item shows nothing: the progress step is still there for a later window,
  // which then must be a progress window.
  script("progress Work\nuntil Item 9 of 9\npress Cancel\n");
  EXPECT_TRUE(work(dlg, 0).empty());
  EXPECT_EQ(backend.progress_windows().size(), 1u);
  EXPECT_EQ(backend.steps_left(), 1u);
  dlg.MEWINI("Note");
  (void)dlg.MEWEND(21, 1);  // only the script's mistake is looked at
  ASSERT_EQ(backend.errors().size(), 2u) << transcript();
  EXPECT_NE(backend.errors()[0].find("expected a progress window, shown \"Note\""),
            std::string::npos);
  EXPECT_NE(backend.errors()[1].find("\"until\" waits in a progress window only"),
            std::string::npos);

  // Lines its window never got to, and a caption that differs, are mistakes.
  dialogs::ScriptBackend b("progress Other\nuntil Item 9 of 9\npress Cancel\n");
  dialogs::Dialogs d(b, env, system, files, settings, fonts, log);
  EXPECT_EQ(work(d, 2), (std::vector<int>{1, 2}));
  ASSERT_EQ(b.errors().size(), 2u) << b.transcript_text();
  EXPECT_NE(b.errors()[0].find("expected progress window \"Other\", shown \"Work\""),
            std::string::npos);
  EXPECT_NE(b.errors()[1].find("line 2: the window closed before this line"), std::string::npos);
}

TEST_F(ProgressTest, LongNamesShowTheirEndAndTheCountNeverFallsBehind) {
  const std::string name = "/" + std::string(80, 'd') + "/SURVEY";
  dlg.open_progress(kTexts);
  EXPECT_FALSE(dlg.progress(3, 2, name));  // more than were counted: n of n
  dlg.close_progress();
  ASSERT_EQ(backend.progress_windows().size(), 1u);
  const std::string shown = joined(backend.progress_windows()[0].views[0]);
  EXPECT_NE(shown.find("| Item 3 of 3\n| ..." + name.substr(name.size() - 57) + "\n| bar[2/3]"),
            std::string::npos)
      << shown;
  // Without a window nothing can ask to stop.
  EXPECT_FALSE(dlg.progress(1, 1, "x"));
  EXPECT_EQ(backend.progress_windows().size(), 1u);
}

}  // namespace
}  // namespace dialogs_test
