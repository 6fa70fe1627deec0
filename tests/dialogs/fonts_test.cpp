// The font survey, the default font setting and the toolkit's fonts.

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>

#include "dialogs/fonts_qt.h"
#include "fixture.h"

namespace dialogs_test {
namespace {

using environment::FontFace;
using environment::Fonts;
using environment::ListFontSource;

// Feeds made-up lists of faces to the font survey and checks the sorted table, the default font,
// the saved setting and the face picked for each use. Each call of survey() builds a new source,
// Fonts and Dialogs and then runs BAFINT, so anything referring to the previous Fonts must be read
// before the next call. The settings outlive the surveys of a test: what one survey saves, the
// next one reads, unless a new text is passed. The last test runs the built-in source and the
// toolkit's own fonts instead of a list.
FontFace face(std::string name, bool fixed = false) {
  FontFace f;
  f.name = std::move(name);
  f.fixed_pitch = fixed;
  return f;
}

class FontsTest : public DialogsTest {
 protected:
  // A survey over a list of faces with the setting "Font" holding saved (when not empty).
  int survey(std::vector<FontFace> faces, const std::string& saved = {}) {
    // With no text given the setting is left alone, so the survey sees whatever an earlier one in
    // the same test saved.
    if (!saved.empty()) {
      EXPECT_EQ(settings.BARGYW("Defaults", "Font", saved, 2), 0);
    }
    hooks.reset();  // before the fonts it holds on to
    list_fonts.reset();
    source = std::make_unique<ListFontSource>(std::move(faces));
    list_fonts = std::make_unique<Fonts>(*source, settings);
    // The Dialogs object has to exist before BAFINT runs, or the survey would have nothing to show
    // its notes with.
    hooks =
        std::make_unique<dialogs::Dialogs>(backend, env, system, files, settings, *list_fonts, log);
    return list_fonts->BAFINT();
  }
  std::string saved_setting() {
    std::string v;
    (void)settings.BARGYR("Defaults", "Font", v, 1);  // absent reads as blank
    return common::trim_right(v);
  }

  // The order of these three members matters. They are destroyed from last to first, so hooks goes
  // before the fonts it uses, and the fonts before their source.
  std::unique_ptr<ListFontSource> source;
  std::unique_ptr<Fonts> list_fonts;
  std::unique_ptr<dialogs::Dialogs> hooks;  // shows the survey's notes
};

TEST_F(FontsTest, FallbackOrderForAFaceNotInstalled) {
  struct Case {
    std::vector<std::string> installed;
    const char* chosen;
  };
  // The saved face is missing from each list. Courier New is preferred, then Arial, then Times New
  // Roman, wherever they stand in the list; otherwise the first name in byte order is taken.
  const Case cases[] = {
      {{"Times New Roman", "Arial", "Courier New", "Zeta"}, "Courier New"},
      {{"Times New Roman", "Arial", "Zeta"}, "Arial"},
      {{"Zeta", "Times New Roman"}, "Times New Roman"},
      {{"Zeta", "Beta"}, "Beta"},  // the first in byte order
  };
  for (const Case& c : cases) {
    std::vector<FontFace> faces;
    for (const std::string& n : c.installed) faces.push_back(face(n, n == "Courier New"));
    ASSERT_EQ(survey(faces, "Gone Sans, 700, 1, 1"), 0);
    const auto& d = list_fonts->default_font();
    EXPECT_EQ(common::trim_right(d.face), c.chosen);
    EXPECT_EQ(list_fonts->face_name(d.index), c.chosen);
    // The saved 700, 1, 1 belonged to the missing face, so weight and styles fall back to plain
    // along with it, and the setting is rewritten to match.
    EXPECT_EQ(d.weight, 400);
    EXPECT_EQ(d.italic, 0);
    EXPECT_EQ(saved_setting(), std::string(c.chosen) + ", 400, 0, 0");
    EXPECT_EQ(list_fonts->styles(), (std::array<int, 4>{d.index, d.index, d.index, d.index}));
  }
  // A saved face that is installed is kept with its styles, and not rewritten.
  ASSERT_EQ(survey({face("Arial"), face("Courier New", true)}, "arial, 700, 1, 0"), 0);
  // Names are matched without regard to case, and indexes count from 1. The spelling of the
  // setting is kept, which is why the description reads "arial".
  EXPECT_EQ(list_fonts->default_font().index, 1);
  EXPECT_EQ(list_fonts->default_font().weight, 700);
  EXPECT_EQ(list_fonts->MNCHFN(), "arial / italic");
  EXPECT_EQ(saved_setting(), "arial, 700, 1, 0");
}

TEST_F(FontsTest, TableStandardFacesAndFlags) {
  std::vector<FontFace> faces = {face("Microsoft Sans Serif"), face("arial"), face("Zapf", false),
                                 face("Courier New", true)};
  FontFace bitmap = face("Fixedsys", true);
  bitmap.outline = false;
  FontFace empty = face("Nothing");
  empty.sizes_nonzero = false;
  FontFace symbol = face("Symbol");
  symbol.symbol = true;
  // The negative internal leading alone is enough to have this face flagged like a symbol font, as
  // the check of t[3] shows.
  FontFace leading = face("Tight");
  leading.internal_leading = -2;
  faces.insert(faces.end(), {bitmap, empty, symbol, leading});
  ASSERT_EQ(survey(faces), 0);
  const auto& t = list_fonts->table();
  std::vector<std::string> names;
  for (const auto& e : t) names.push_back(common::trim_right(e.face));
  // Byte order: capitals before small letters; bitmap and empty fonts left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Courier New", "Microsoft Sans Serif", "Symbol",
                                             "Tight", "Zapf", "arial"}));
  EXPECT_EQ(t[0].face.size(), 32u);
  // Face numbers count from 1 and 0 means not installed, while the table itself is indexed from 0.
  // Face 6 is therefore t[5], "arial".
  EXPECT_EQ(list_fonts->fixed_face(), 1);
  EXPECT_EQ(list_fonts->sans_face(), 6);
  EXPECT_EQ(list_fonts->serif_face(), 0);
  EXPECT_EQ(list_fonts->dialog_face(), 2);  // only while "MS Sans Serif" is absent
  EXPECT_EQ(t[2].symbol, 'Y');
  EXPECT_EQ(t[3].symbol, 'Y');
  EXPECT_EQ(t[4].symbol, 'N');
  EXPECT_EQ(list_fonts->fixed_list(), (std::vector<int>{1}));
  EXPECT_EQ(list_fonts->base_face(), 1);
  EXPECT_EQ(list_fonts->second_face(), 6);
  EXPECT_EQ(list_fonts->third_face(), 2);
  EXPECT_EQ(list_fonts->viewer_face(), "Courier New");
  // Without Courier New the first fixed-pitch font serves the viewer.
  ASSERT_EQ(survey({face("Arial"), face("Mono B", true), face("Mono A", true)}), 0);
  // The table is sorted before the choice is made, so Mono A wins although Mono B came first in
  // the list.
  EXPECT_EQ(list_fonts->viewer_face(), "Mono A");
  ASSERT_EQ(survey({face("Beta"), face("Alpha")}), 0);
  EXPECT_EQ(list_fonts->viewer_index(), 1);  // the base face: the first font

  // survey() takes its list by value, so faces still holds the first set and needs only this one
  // addition.
  faces.push_back(face("MS Sans Serif"));
  ASSERT_EQ(survey(faces), 0);
  EXPECT_EQ(list_fonts->face_name(list_fonts->dialog_face()), "MS Sans Serif");
}

TEST_F(FontsTest, SettingTextParsing) {
  ASSERT_EQ(survey({face("Arial")}), 0);
  struct Case {
    const char* text;
    int status;
  };
  // Weights run from 100 to 900 in whole hundreds, so 450, 0 and 1000 fail, and the styles must be
  // 0 or 1. The weight is required, but styles left out count as 0, and blanks around the face are
  // dropped.
  const Case cases[] = {{"Arial, 450, 0, 0", 1},  {"Arial, 1000, 0, 0", 1}, {"Arial, 0, 0, 0", 1},
                        {"Arial, 400, 2, 0", 1},  {"Arial, 400, 0, -1", 1}, {"Arial", 1},
                        {"Arial, bold, 0, 0", 1}, {"Arial, 100, 0, 0", 0},  {"Arial, 900, 1, 1", 0},
                        {"  Arial  ,700", 0}};
  for (const Case& c : cases) {
    std::string text = c.text;
    // This has to be a copy. A reference would follow the default font, and the comparison after a
    // refused text would prove nothing.
    auto before = list_fonts->default_font();
    EXPECT_EQ(list_fonts->BALSFN(1, text), c.status) << c.text;
    if (c.status != 0) {
      EXPECT_EQ(list_fonts->default_font().weight, before.weight) << c.text;
      EXPECT_EQ(list_fonts->default_font().face, before.face) << c.text;
    }
  }
  std::string out;
  // Mode 2 writes the default font out as text, mode 1 reads it in. The 700 expected here comes
  // from the last entry of the table, so the order of the cases matters.
  ASSERT_EQ(list_fonts->BALSFN(2, out), environment::kFontTextDone);
  EXPECT_EQ(out, "Arial, 700, 0, 0");
  EXPECT_EQ(list_fonts->default_font().index, 1);
  std::string styled = "Arial, 900, 1, 1";
  ASSERT_EQ(list_fonts->BALSFN(1, styled), environment::kFontTextDone);
  EXPECT_EQ(list_fonts->MNCHFN(), "Arial / italic / underline - ");

  // Saved weights at the limits are taken by the survey; others are replaced.
  ASSERT_EQ(survey({face("Arial")}, "Arial, 900, 0, 0"), 0);
  EXPECT_EQ(list_fonts->default_font().weight, 900);
  ASSERT_EQ(survey({face("Arial")}, "Arial, 450, 0, 0"), 0);
  EXPECT_EQ(list_fonts->default_font().weight, 400);
  EXPECT_EQ(saved_setting(), "Arial, 400, 0, 0");
}

TEST_F(FontsTest, NoFontAndCloseRequest) {
  // Despite its name this face keeps the default outline flag and is accepted. The same name with
  // outline switched off leaves no usable font and gives 1.
  EXPECT_EQ(survey({face("Bitmap only")}), 0);
  FontFace bitmap = face("Bitmap only");
  bitmap.outline = false;
  EXPECT_EQ(survey({bitmap}), 1);
  ASSERT_GE(backend.windows_shown(), 1);
  const auto& w = backend.windows().back();
  EXPECT_EQ(w.caption, "ZET Initialisation");
  EXPECT_EQ(w.lines[0], "| (!) Unable to identify TrueType fonts within Windows.");
  EXPECT_EQ(w.lines[1], "|     ZET will exit.");

  // The close request is timed for the second yield from now, while three faces are being
  // surveyed. The survey then ends with 2, and the window count must not grow.
  backend.set_close_at_yield(backend.yields() + 2);
  std::size_t shown = backend.windows().size();
  EXPECT_EQ(survey({face("A"), face("B"), face("C")}), 2);
  EXPECT_EQ(backend.windows().size(), shown);  // no note
}

TEST_F(FontsTest, SelectedFontForPrinting) {
  ASSERT_EQ(survey({face("Arial"), face("Courier New", true)}, "Arial, 400, 0, 1"), 0);
  EXPECT_EQ(list_fonts->BAFONT(2, 20, 30, 700), 0);
  const auto& s = list_fonts->selected();
  EXPECT_EQ(s.face, "Courier New");
  EXPECT_EQ(s.width, 20);
  EXPECT_EQ(s.height, 30);
  EXPECT_EQ(s.weight, 700);
  // Face 0 stands for the default font. The weight of 0 is replaced by the default's 400, and the
  // underline comes from the saved setting.
  EXPECT_EQ(list_fonts->BAFONT(0, 10, 12, 0), 0);
  EXPECT_EQ(list_fonts->selected().face, "Arial");
  EXPECT_TRUE(list_fonts->selected().underline);
  EXPECT_EQ(list_fonts->selected().weight, 400);
  // Only two faces are installed, so 3 is out of range. The call fails and the earlier selection
  // stays in force.
  EXPECT_EQ(list_fonts->BAFONT(3, 10, 12, 0), 1);
  EXPECT_EQ(list_fonts->selected().face, "Arial");  // unchanged
}

TEST_F(FontsTest, BuiltInAndToolkitSources) {
  // The fixture's fonts: one built-in fixed-pitch face.
  ASSERT_EQ(fonts.BAFINT(), 0);
  ASSERT_EQ(fonts.table().size(), 1u);
  EXPECT_EQ(fonts.face_name(1), environment::kBuiltinFace);
  EXPECT_EQ(fonts.viewer_face(), environment::kBuiltinFace);
  EXPECT_EQ(fonts.fixed_list(), (std::vector<int>{1}));

  // Qt's fonts need an application object, so it has to exist before the source is made and
  // surveyed.
  ensure_qt_app();
  auto qt = dialogs::make_qt_font_source();
  Fonts real(*qt, settings);
  ASSERT_EQ(real.BAFINT(), 0);
  ASSERT_FALSE(real.table().empty());
  for (std::size_t i = 1; i < real.table().size(); ++i) {
    EXPECT_LE(real.table()[i - 1].face, real.table()[i].face);
  }
  EXPECT_FALSE(real.fixed_list().empty());
  // A font of a given character width and height.
  environment::FontChoice choice{real.viewer_face(), 20, 40, 700, false, false};
  QFont f = dialogs::qfont(choice);
  EXPECT_EQ(f.pixelSize(), 40);
  EXPECT_EQ(f.weight(), QFont::Bold);
  QFontMetrics m(f);
  // The average character width depends on the installed font, so up to 3 pixels either side of 20
  // are accepted, whereas the pixel height must be exact.
  EXPECT_NEAR(m.averageCharWidth(), 20, 3);
}

}  // namespace
}  // namespace dialogs_test
