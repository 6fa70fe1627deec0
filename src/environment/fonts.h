#pragma once
// The font survey made at start-up: the outline fonts the system offers, sorted by face name,
// the standard faces the windows and the printed report use, and the user's default font
// (kept in the setting "Font" of section "Defaults").
//
// Fonts come from a FontSource: the toolkit's font database (fontconfig underneath, see
// dialogs/fonts_qt.h) when the program has a display, else one built-in fixed-pitch face (also
// what the script backend uses). Tests give their own list.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "environment/settings.h"

namespace environment {

// One face as the source reports it.
struct FontFace {
  std::string name;
  int weight = 400;  // 1 to 1000
  bool italic = false;
  bool outline = true;        // scalable (TrueType or OpenType), not a bitmap font
  bool sizes_nonzero = true;  // its measured sizes are not all zero
  bool fixed_pitch = false;
  bool symbol = false;       // symbol character set
  int internal_leading = 0;  // ascent + descent - em size, in pixels at 100 pixels
};

class FontSource {
 public:
  virtual ~FontSource() = default;
  // Font number n (from 1); false when there is none (the enumeration ends).
  [[nodiscard]] virtual bool face(int n, FontFace& out) = 0;
};

// Results of Fonts::BAFINT.
inline constexpr int kFontsReady = 0;
inline constexpr int kNoUsableFont = 1;  // its note has been shown: the program must stop
inline constexpr int kCloseAsked = 2;    // the user asked to close during the survey
// Results of Fonts::BALSFN.
inline constexpr int kFontTextDone = 0;
inline constexpr int kFontTextInvalid = 1;  // an invalid text or mode: the default is unchanged
// Results of Fonts::BAFONT.
inline constexpr int kFontSelected = 0;
inline constexpr int kNoSuchFont = 1;

// The face of the built-in source, and the source.
inline constexpr const char* kBuiltinFace = "Monospace";
[[nodiscard]] std::unique_ptr<FontSource> make_builtin_font_source();

// A source over a fixed list (tests, and the built-in source).
class ListFontSource : public FontSource {
 public:
  explicit ListFontSource(std::vector<FontFace> faces) : faces_(std::move(faces)) {}
  [[nodiscard]] bool face(int n, FontFace& out) override;

 private:
  std::vector<FontFace> faces_;
};

struct FontEntry {
  std::string face;  // 32 characters, blank-padded
  int weight = 400;
  int italic = 0;
  char symbol = 'N';  // 'Y' for the symbol set or a negative internal leading
  bool fixed_pitch = false;
};

struct DefaultFont {
  std::string face;  // 40 characters, blank-padded
  int weight = 400;
  int italic = 0;
  int underline = 0;
  int index = 0;  // in the font table, 0 when absent
};

// A font to draw with: face, character width and height in device pixels, weight, styles.
struct FontChoice {
  std::string face;
  int width = 0;
  int height = 0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
};

class Fonts {
 public:
  static constexpr int kMaxFonts = 1000;
  static constexpr int kMaxFixed = 20;

  Fonts(FontSource& source, Settings& settings);
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // yield: lets pending window events run and answers true when the program has been asked to
  // close; note: shows a message note. The dialogs layer installs both.
  void set_hooks(std::function<bool()> yield, NoteSink note);

  // The start-up survey: kFontsReady, kNoUsableFont or kCloseAsked.
  [[nodiscard]] int BAFINT();
  // Mode 1: parses TEXT and, when valid, makes it the default font; mode 2: formats the
  // default font into TEXT. kFontTextDone or kFontTextInvalid.
  [[nodiscard]] int BALSFN(int MODE, std::string& TEXT);
  // Makes the font of table entry INDEX (0 = the default font) with that character width,
  // height and weight (0 = the entry's own) the selected font for measuring and printing.
  // kFontSelected or kNoSuchFont.
  [[nodiscard]] int BAFONT(int INDEX, int WIDTH, int HEIGHT, int WEIGHT);
  // "face", then " / italic", then " / underline - " as they apply.
  std::string MNCHFN() const;

  const std::vector<FontEntry>& table() const { return table_; }  // entry i is index i + 1
  int fixed_face() const { return fixed_; }
  int sans_face() const { return sans_; }
  int serif_face() const { return serif_; }
  int dialog_face() const { return dialog_; }
  const std::vector<int>& fixed_list() const { return fixed_list_; }
  const DefaultFont& default_font() const { return default_; }
  int base_face() const { return base_; }
  int second_face() const { return second_; }
  int third_face() const { return third_; }
  const std::array<int, 4>& styles() const { return styles_; }
  // Face name of an entry without trailing blanks ("" when there is no such entry).
  std::string face_name(int index) const;
  // The face the report viewer and the printout draw in: the fixed-pitch face, else the first
  // fixed-pitch font found, else the base face (0 when there is no font).
  int viewer_index() const;
  std::string viewer_face() const { return face_name(viewer_index()); }
  const FontChoice& selected() const { return selected_; }

 private:
  int index_of(const std::string& upper_name) const;

  FontSource& source_;
  Settings& settings_;
  std::function<bool()> yield_;
  NoteSink note_;

  std::vector<FontEntry> table_;
  int fixed_ = 0, sans_ = 0, serif_ = 0, dialog_ = 0;
  std::vector<int> fixed_list_;
  DefaultFont default_;
  int base_ = 0, second_ = 0, third_ = 0;
  std::array<int, 4> styles_{};
  FontChoice selected_;
};

}  // namespace environment
