// Message notes, the integer range check, the initial-focus marks and event yielding.

#include <string>

#include "common/fixed_text.h"
#include "dialogs/dialogs.h"

namespace dialogs {

namespace {
constexpr std::size_t kMaxNoteLine = 100;
constexpr std::size_t kMaxLabel = 40;
}  // namespace

// Looks at the first five lines only; blank ones are dropped but still count towards the five. A
// line of 120 characters shows its first 100 and three dots.
int Dialogs::WMNOTE(std::string_view caption, std::string_view mark,
                    const std::vector<std::string>& lines, int INDBUT, int NDFLT) {
  MEWINI(caption);
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < lines.size() && i < 5; ++i) {
    std::string t = common::trim_right(lines[i]);
    if (t.empty()) continue;
    if (t.size() > kMaxNoteLine) t = t.substr(0, kMaxNoteLine) + "...";
    shown.push_back(std::move(t));
  }
  std::string m = common::trim_right(mark);
  // A mark of any other length is left out. Its height follows the lines shown, with at least one.
  if (m.size() == 1) {
    add_item(Mark{m[0], std::max<int>(1, static_cast<int>(shown.size()))});
  }
  begin_borderless_group();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) new_row();
    Text t;
    t.text = shown[i];
    t.button_face = true;
    add_item(std::move(t));
  }
  end_group();
  int answer = MEWEND(INDBUT, NDFLT);
  if (answer == kLeftAnswer) return kNoteBack;
  if (answer == kRightAnswer) return kNoteCancelled;
  return kNoteOk;
}

// Edits a copy and asks again until it is in range, so VALUE is unchanged when the user gives up.
// A minimum above the maximum can only end that way.
int Dialogs::WNCHKI(std::string_view label, int minimum, int maximum, int& VALUE) {
  int field = VALUE;
  std::string shown_label = common::trim_right(label).substr(0, kMaxLabel);
  while (field < minimum || field > maximum) {
    MEWINI("- Input error");
    add_text("Value outside permitted range " + std::to_string(minimum) + " to " +
             std::to_string(maximum));
    new_row(2);
    add_text(shown_label + " :");
    MERQI4(field, "6");
    if (MEWEND(120, 11) != kMiddleAnswer) return kValueGivenUp;
  }
  VALUE = field;
  return kValueAccepted;
}

// In focsta_, 0 means open, 1 given and -1 held back. Mode 1 needs 0, while mode 3 also overrides
// -1; neither gives the focus twice.
void Dialogs::WNFOCUS(int mode) {
  switch (mode) {
    case 0:
      focsta_ = 0;
      break;
    case 1:
      if (focsta_ == 0) {
        focus_next_ = true;
        focsta_ = 1;
      }
      break;
    case 2:
      if (focsta_ == 0) focsta_ = -1;
      break;
    case 3:
      if (focsta_ != 1) {
        focus_next_ = true;
        focsta_ = 1;
      }
      break;
    default:
      break;
  }
}

void Dialogs::WNYILD() {
  if (backend_.yield()) close_requested_ = true;
}

}  // namespace dialogs
