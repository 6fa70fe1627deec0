/*
 * Builds a numbered table of usable fonts from a FontSource, settles a default font and the fonts
 * for fixed roles, and turns a font request into the selected FontChoice. BAFINT does the
 * building; it reads the saved default through BALSFN and, when that font is not in the table,
 * picks another and saves it the same way. BAFONT then works from the table or the default.
 * Indexes count from 1 and hold until the next BAFINT; 0 means none, or the default when passed to
 * BAFONT.
 */
#include "environment/fonts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/fixed_text.h"
#include "common/paths.h"

namespace environment {
namespace {

constexpr std::size_t kFaceLength = 32;
// Wider than a table face, which does no harm to lookups: names are compared with their right-hand
// padding trimmed and in upper case.
constexpr std::size_t kDefaultFaceLength = 40;

std::string trim_both(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  std::size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\0')) --e;
  return std::string(s.substr(b, e - b));
}

// An integer field of a setting text: blank means "not given"; false when it is not a number.
bool int_field(std::string_view field, int& value, bool& given) {
  std::string t = trim_both(field);
  given = !t.empty();
  if (!given) return true;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  // from_chars accepts a minus sign but no plus, so a leading plus is stepped over first.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, value);
  // The number must fill the field: "400x" is refused, and so is a value too large for an int.
  return ec == std::errc() && p == e;
}

}  // namespace

bool ListFontSource::face(int n, FontFace& out) {
  if (n < 1 || n > static_cast<int>(faces_.size())) return false;
  out = faces_[static_cast<std::size_t>(n - 1)];
  return true;
}

std::unique_ptr<FontSource> make_builtin_font_source() {
  FontFace f;
  f.name = kBuiltinFace;
  f.fixed_pitch = true;
  return std::make_unique<ListFontSource>(std::vector<FontFace>{f});
}

Fonts::Fonts(FontSource& source, Settings& settings) : source_(source), settings_(settings) {
  default_.face = common::pad("", kDefaultFaceLength);
}

void Fonts::set_hooks(std::function<bool()> yield, NoteSink note) {
  yield_ = std::move(yield);
  note_ = std::move(note);
}

// Expects a name already trimmed and in upper case. When several entries share a face, the lowest
// index wins.
int Fonts::index_of(const std::string& upper_name) const {
  if (upper_name.empty()) return 0;
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (common::upper_ascii(common::trim_right(table_[i].face)) == upper_name)
      return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string Fonts::face_name(int index) const {
  if (index < 1 || index > static_cast<int>(table_.size())) return {};
  return common::trim_right(table_[static_cast<std::size_t>(index - 1)].face);
}

int Fonts::viewer_index() const {
  if (fixed_ != 0) return fixed_;
  // Without Courier New, the first fixed-pitch face in name order serves; base_ is the last resort
  // and is 0 when the table is empty.
  if (!fixed_list_.empty()) return fixed_list_.front();
  return base_;
}

int Fonts::BAFINT() {
  table_.clear();
  fixed_ = sans_ = serif_ = dialog_ = 0;
  fixed_list_.clear();
  base_ = second_ = third_ = 0;
  styles_.fill(0);
  default_ = DefaultFont{};
  default_.face = common::pad("", kDefaultFaceLength);

  std::string text;
  // Read while the table is still empty, so BALSFN sets the face and style but looks up no index;
  // the loop over found does that below.
  if (settings_.BARGYR("Defaults", "Font", text, 1) == kSettingFound) {
    (void)BALSFN(1, text);  // a saved text that is not valid leaves the default blank
  }

  // Enumerate; a font enters only when it is an outline font with real sizes.
  std::vector<FontFace> found;
  for (int n = 1; n <= kMaxFonts; ++n) {
    // Stopping here leaves the table empty and the roles at 0, because faces collect in found and
    // enter table_ only after the loop.
    if (yield_ && yield_()) return kCloseAsked;
    FontFace f;
    // The first missing or blank-named face ends the enumeration, whereas a face that fails the
    // next test is just skipped.
    if (!source_.face(n, f) || common::trim_right(f.name).empty()) break;
    if (f.outline && f.sizes_nonzero) found.push_back(std::move(f));
  }
  // Byte order of the face names (char_traits<char> compares as unsigned bytes).
  std::stable_sort(found.begin(), found.end(),
                   [](const FontFace& a, const FontFace& b) { return a.name < b.name; });

  std::string saved = common::upper_ascii(common::trim_right(default_.face));
  int ms_sans = 0, microsoft_sans = 0;
  default_.index = 0;
  for (const FontFace& f : found) {
    FontEntry e;
    e.face = common::pad(f.name, kFaceLength);
    e.weight = f.weight;
    e.italic = f.italic ? 1 : 0;
    e.symbol = (f.symbol || f.internal_leading < 0) ? 'Y' : 'N';
    e.fixed_pitch = f.fixed_pitch;
    table_.push_back(e);
    int i = static_cast<int>(table_.size());
    std::string u = common::upper_ascii(common::trim_right(e.face));
    // The tests for 0 keep the first entry of a face that occurs more than once, here and for the
    // other roles.
    if (u == "COURIER NEW" && fixed_ == 0) fixed_ = i;
    if (u == "ARIAL" && sans_ == 0) sans_ = i;
    if (u == "TIMES NEW ROMAN" && serif_ == 0) serif_ = i;
    if (u == "MS SANS SERIF" && ms_sans == 0) ms_sans = i;
    if (u == "MICROSOFT SANS SERIF" && microsoft_sans == 0) microsoft_sans = i;
    if (!saved.empty() && u == saved && default_.index == 0) default_.index = i;
    if (f.fixed_pitch && static_cast<int>(fixed_list_.size()) < kMaxFixed) fixed_list_.push_back(i);
  }
  dialog_ = ms_sans != 0 ? ms_sans : microsoft_sans;

  // Reached when no valid default was saved or its face is not in the table. With an empty table
  // the saved setting is left untouched.
  if (default_.index == 0 && !table_.empty()) {
    // With no Courier New, Arial at 3 and Times New Roman at 7, the pick is 3; with none of the
    // three it is entry 1.
    int pick = fixed_ != 0 ? fixed_ : sans_ != 0 ? sans_ : serif_ != 0 ? serif_ : 1;
    default_ = DefaultFont{};
    default_.face = common::pad(face_name(pick), kDefaultFaceLength);
    default_.index = pick;
    std::string setting;
    (void)BALSFN(2, setting);  // formatting the default cannot fail
    // Unsaved, the font is still the default of this run.
    (void)settings_.BARGYW("Defaults", "Font", setting, 1);  // a failure has shown its note
  }

  // Same order of preference as the pick above, but made whether or not a saved default was found,
  // so base_ and the default can differ.
  base_ = fixed_ != 0 ? fixed_ : sans_ != 0 ? sans_ : serif_ != 0 ? serif_ : table_.empty() ? 0 : 1;
  second_ = sans_ != 0 ? sans_ : base_;
  third_ = dialog_ != 0 ? dialog_ : base_;
  styles_.fill(default_.index);

  if (table_.empty()) {
    if (note_) {
      note_(UserNote{"ZET Initialisation",
                     "!",
                     {"Unable to identify TrueType fonts within Windows.", "ZET will exit."},
                     20,
                     1});
    }
    return kNoUsableFont;
  }
  return kFontsReady;
}

// MODE 2 writes the default into TEXT; MODE 1 reads TEXT into the default. Reading changes
// default_ only after every check has passed, so an invalid text leaves the previous default
// whole.
int Fonts::BALSFN(int MODE, std::string& TEXT) {
  if (MODE == 2) {
    TEXT = common::trim_right(default_.face) + ", " + std::to_string(default_.weight) + ", " +
           std::to_string(default_.italic) + ", " + std::to_string(default_.underline);
    return kFontTextDone;
  }
  if (MODE != 1) return kFontTextInvalid;
  std::string text = common::trim_right(TEXT);
  std::vector<std::string_view> fields;
  std::string_view rest(text);
  while (true) {
    std::size_t comma = rest.find(',');
    fields.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A face name alone is not enough: the text needs at least one comma.
  if (fields.size() <= 1) return kFontTextInvalid;
  // Blank or absent fields keep these values: "Arial, 700, , 1" gives weight 700, italic 0,
  // underline 1. Fields after the fourth are ignored.
  int values[3] = {400, 0, 0};
  for (std::size_t i = 0; i < 3 && i + 1 < fields.size(); ++i) {
    int v = 0;
    bool given = false;
    if (!int_field(fields[i + 1], v, given)) return kFontTextInvalid;
    if (given) values[i] = v;
  }
  int weight = values[0], italic = values[1], underline = values[2];
  if (weight < 1 || weight > 900 || weight % 100 != 0) return kFontTextInvalid;
  if (italic != 0 && italic != 1) return kFontTextInvalid;
  if (underline != 0 && underline != 1) return kFontTextInvalid;
  std::string face = trim_both(fields[0]).substr(0, kDefaultFaceLength);
  default_.face = common::pad(face, kDefaultFaceLength);
  default_.weight = weight;
  default_.italic = italic;
  default_.underline = underline;
  // A face that is not in the table is still stored, with index 0.
  if (!table_.empty())
    default_.index = index_of(common::upper_ascii(common::trim_right(default_.face)));
  return kFontTextDone;
}

int Fonts::BAFONT(int INDEX, int WIDTH, int HEIGHT, int WEIGHT) {
  FontChoice choice;
  // The default is used by its stored name, so this works even when its index is 0; a blank face
  // is refused and selected_ keeps its earlier choice.
  if (INDEX == 0) {
    choice.face = common::trim_right(default_.face);
    if (choice.face.empty()) return kNoSuchFont;
    choice.weight = default_.weight;
    choice.italic = default_.italic != 0;
    choice.underline = default_.underline != 0;
  } else {
    if (INDEX < 1 || INDEX > static_cast<int>(table_.size())) return kNoSuchFont;
    const FontEntry& e = table_[static_cast<std::size_t>(INDEX - 1)];
    choice.face = common::trim_right(e.face);
    choice.weight = e.weight;
    choice.italic = e.italic != 0;
  }
  // Zero or a negative weight keeps the font's own, while negative sizes become 0.
  if (WEIGHT > 0) choice.weight = WEIGHT;
  choice.width = std::max(WIDTH, 0);
  choice.height = std::max(HEIGHT, 0);
  selected_ = choice;
  return kFontSelected;
}

// Gives a display text, not one BALSFN can read: Arial with both styles becomes "Arial / italic /
// underline - ", and the closing dash appears only with underline.
std::string Fonts::MNCHFN() const {
  std::string s = common::trim_right(default_.face);
  if (default_.italic != 0) s += " / italic";
  if (default_.underline != 0) s += " / underline - ";
  return s;
}

}  // namespace environment
