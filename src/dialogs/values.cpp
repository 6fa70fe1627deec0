// Integer and text fields bound to the caller's variables.

#include <cctype>

#include "common/fixed_text.h"
#include "dialogs/dialogs.h"

namespace dialogs {
namespace {

// The backquotes in a format choose the field's kind: none gives an editable box, one in front
// display-only text, one anywhere else a read-only box.
struct Format {
  FieldKind kind = FieldKind::kEditable;
  int width = 0;
  bool backquote = false;
  bool backquote_first = false;
  bool backquote_edge = false;  // first or last
  std::size_t length = 0;       // of the trimmed format
};

// Only trailing blanks are trimmed, so a blank ahead of the backquote yields a read-only box
// instead of display-only text.
Format parse_format(std::string_view format) {
  std::string f = common::trim_right(format);
  Format r;
  r.length = f.size();
  r.backquote = f.find('`') != std::string::npos;
  r.backquote_first = !f.empty() && f.front() == '`';
  bool last = !f.empty() && f.back() == '`' && !r.backquote_first;
  r.backquote_edge = r.backquote_first || last;
  if (r.backquote_first) {
    r.kind = FieldKind::kDisplayOnly;
  } else if (r.backquote) {
    r.kind = FieldKind::kReadOnlyBox;
  }
  // Digits are joined across the whole format, whatever stands between them: "4x0" gives 40. The
  // limit is tested before multiplying, so w never passes 99999.
  int w = 0;
  bool any = false;
  for (char c : f) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0 && w < 10000) {
      w = w * 10 + (c - '0');
      any = true;
    }
  }
  r.width = any ? w : 0;
  return r;
}

}  // namespace

void Dialogs::MERQI4(int& value, std::string_view format, int& edit_state) {
  Format f = parse_format(format);
  IntField field;
  field.value = &value;
  field.kind = f.kind;
  field.width = f.width;
  // The value at build time decides: 0 or 1 ties the field to the variable, so later changes
  // switch it; any other value leaves it enabled for good.
  if (f.kind != FieldKind::kDisplayOnly && (edit_state == 0 || edit_state == 1)) {
    field.enable = &edit_state;
  }
  if (f.kind == FieldKind::kEditable && edit_state != 0) WNFOCUS(1);
  field.focus = take_focus();
  add_item(field);
}

void Dialogs::MERQI4(int& value, std::string_view format) {
  // The field outlives this local, so its address must not be kept.
  int always = -1;  // never bound: only 0 and 1 are enable switches
  MERQI4(value, format, always);
}

// The text's present size becomes the field's length, so typing keeps that size. An empty text
// gives length 0 and takes whatever is typed.
void Dialogs::MERQCH(std::string& text, std::string_view format, int& edit_state) {
  add_text_field(text, text.size(), format, &edit_state);
}

void Dialogs::MERQCH(std::string& text, std::string_view format) {
  add_text_field(text, text.size(), format, nullptr);
}

void Dialogs::add_text_field(std::string& value, std::size_t length, std::string_view format,
                             int* edit_state) {
  Window* w = building();
  if (w == nullptr) {
    log_.line("MERQCH : no window being built");
    return;
  }
  std::size_t used = length == 0 ? value.size() : std::min(length, value.size());
  // A NUL that ends the text (the end mark of a name) becomes a blank.
  std::size_t last = common::trim_right(std::string_view(value).substr(0, used)).size();
  // This changes the caller's variable: "AB", a NUL and two blanks have a trimmed length of 3, so
  // index 2 is blanked.
  if (last > 0 && value[last - 1] == '\0') value[last - 1] = ' ';

  Format f = parse_format(format);
  int edit = edit_state != nullptr ? *edit_state : -1;
  TextField field;
  field.value = &value;
  field.length = length;
  field.kind = f.kind;
  field.width = f.width;
  if (f.kind != FieldKind::kDisplayOnly && edit_state != nullptr && (edit == 0 || edit == 1)) {
    field.enable = edit_state;
  }

  // Long texts in display-only and read-only fields are shown shortened: the first two
  // characters, "..." and the end, so that the end of a path stays visible.
  int width = f.backquote_edge && f.length > 1 ? f.width : 60;
  std::string shown = common::trim_right(std::string_view(value).substr(0, used));
  bool path = !shown.empty() && shown[0] == '/';
  // Paths are shortened under any backquoted format, other texts only when the backquote leads and
  // more follows. At width 60, 70 characters stay whole and 71 are cut.
  if (f.backquote && nabbrv_ < 5 && static_cast<int>(shown.size()) > width + 10 &&
      (path || (f.backquote_first && f.length > 1))) {
    // Width 60 gives a tail of 55, and 2 + 3 + 55 makes 60. Widths below 5 give no tail.
    std::size_t tail = static_cast<std::size_t>(std::max(width - 5, 0));
    std::string copy = shown.substr(0, 2) + "..." + shown.substr(shown.size() - tail);
    w->owned_texts.push_back(std::move(copy));
    ++nabbrv_;
    // The field now shows a copy, so later changes to the caller's variable do not reach it.
    field.value = &w->owned_texts.back();
    field.length = 0;
    if (field.kind == FieldKind::kEditable) field.kind = FieldKind::kReadOnlyBox;
  }

  if (f.kind == FieldKind::kEditable && edit != 0 && auto_focus_text_) WNFOCUS(1);
  field.focus = take_focus();
  add_item(field);
}

}  // namespace dialogs
