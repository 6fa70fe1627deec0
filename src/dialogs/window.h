#pragma once
// The window model: what a dialog window contains, in which order, bound to which of the
// caller's variables, and what it answers. It knows nothing of any toolkit; a backend
// (backends/script, backends/qt) draws a Window, runs it modally and reports its answer.
//
// A window is a list of rows; a row is a list of items laid out left to right. Groups (framed
// with a title, or borderless) hold rows of their own. Fields, radio buttons and check boxes
// are bound to the caller's variables by pointer: the backend writes what the user types or
// chooses into them while the window is shown, so they are final when the window's answer is
// returned. The variables must outlive the showing of the window (they always do: a window
// is built and shown within one call of its builder).
//
// Enable switches: an item with `enable` set is enabled while *enable != 0 and re-evaluated
// whenever a variable may have changed (after every user action and every call-back).
//
// Answers: a button with an answer records it at once (in Window::answer_sink when set) and
// closes the window unless `closes` is false. Enter, Esc and closing the window by its frame
// (or Alt+F4) give the window's enter_answer, esc_answer and close_answer; a key without an
// answer does nothing. A call-back button runs its call-back and leaves the window open; the
// backend then refreshes every item from its variable.
//
// A modeless window (a progress window during long work) is shown without waiting for its
// answer and closed by the program, never by the user: its buttons, keys and close box only
// record their answers in answer_sink, which the program looks at between steps of its work
// (Backend::open_modeless).

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dialogs {

enum class Align {
  kCentred,  // every row centred in the window
  kLeft,     // rows start at the left; the button row stays centred
};

enum class FieldKind {
  kEditable,     // an editable box
  kReadOnlyBox,  // a box that cannot be edited, in the button-face colour
  kDisplayOnly,  // plain text in the button-face colour (in a box of `width` when width > 0)
};

// A text on a row. When `source` is set, the text shown is *source without trailing blanks
// (refreshed like a field); otherwise `text`. Notes draw their lines in the button-face colour.
struct Text {
  std::string text;
  const std::string* source = nullptr;
  bool button_face = false;
};

// The standard picture of a mark character ('!' = warning) at the left of a note's text,
// `rows` rows high.
struct Mark {
  char symbol = '!';
  int rows = 1;
};

// Blank space of `chars` character widths between items.
struct Spacer {
  int chars = 1;
};

// An integer field bound to *value.
struct IntField {
  int* value = nullptr;
  FieldKind kind = FieldKind::kEditable;
  int width = 0;  // characters; 0 = the toolkit's default width (or natural length)
  const int* enable = nullptr;
  bool focus = false;  // receives the initial keyboard focus
};

// A text field bound to the first `length` characters of *value. What the user types is
// written back blank-padded to `length` characters (cut when longer); characters of *value
// beyond `length` are left alone. Trailing blanks are not shown. Length 0: the whole variable
// becomes what is typed.
struct TextField {
  std::string* value = nullptr;
  std::size_t length = 0;
  FieldKind kind = FieldKind::kEditable;
  int width = 0;
  const int* enable = nullptr;
  bool focus = false;
};

// A radio button bound to *value: choosing it sets *value to 1 and the variable of every other
// radio button of the same group (in the same window) to 0. Shown chosen while *value != 0.
struct Radio {
  std::string label;
  int* value = nullptr;
  int group = 0;
  const int* enable = nullptr;
  bool focus = false;
};

// A check box bound to *value (1 ticked, 0 not).
struct Check {
  std::string label;
  int* value = nullptr;
  const int* enable = nullptr;
  bool focus = false;
};

struct Button {
  std::string text;
  // Without a call-back: pressing records `answer` and closes the window when `closes`.
  // With a call-back: pressing runs it and the window stays open.
  int answer = 0;
  bool closes = true;
  std::function<void()> callback;
  bool placeholder = false;  // a disabled stand-in that keeps the row's shape
  const int* enable = nullptr;
  bool is_default = false;  // the window's default button (the pointer is moved onto it)
  bool focus = false;
  int min_chars = 0;  // a wider button when > 0
};

// The read-only multi-line text viewer: `*text` (lines separated by '\n'), `columns` x `lines`
// characters, scroll bars both ways, growing and shrinking with the window.
struct Viewer {
  const std::string* text = nullptr;
  int columns = 80;
  int lines = 24;
  bool fixed_pitch = true;
  std::string face;  // the fixed-pitch face to draw in; empty = the toolkit's fixed font
  // Ctrl+C / Ctrl+Ins: called with the selected text.
  std::function<void(const std::string& selection)> on_copy;
  bool focus = false;
};

// A bar showing *value of *maximum done (a maximum of 0 or less shows an empty bar), at least
// `width` characters wide.
struct Bar {
  const int* value = nullptr;
  const int* maximum = nullptr;
  int width = 40;
};

struct Row;

struct Group {
  bool framed = true;
  std::string title;            // framed groups only
  int offset_quarter_rows = 0;  // drawn this many quarter rows lower than the row it is on
  std::vector<Row> rows;
};

using Item =
    std::variant<Text, Mark, Spacer, IntField, TextField, Radio, Check, Button, Viewer, Bar, Group>;

struct Row {
  std::vector<Item> items;
  bool centred = false;  // centred even in a window whose rows start at the left
};

struct Window {
  int id = 0;           // unique in the run; the handle of MXWLIM
  std::string caption;  // as shown (already through the caption rules)
  Align align = Align::kCentred;
  std::vector<Row> rows{Row{}};

  std::optional<int> enter_answer;
  std::optional<int> esc_answer;
  int close_answer = -1;
  int* answer_sink = nullptr;  // every button's answer is written here when pressed
  bool modeless = false;       // shown without waiting for an answer (see above)

  // Texts the window itself owns (shortened copies of long paths); fields may be bound to
  // them. A deque keeps their addresses while more are added.
  std::deque<std::string> owned_texts;

  // Building: items go onto the current row of the innermost open group.
  void add(Item item);
  void new_row();
  // Opens a group on the current row; items go into it until end_group().
  void begin_group(bool framed, std::string title = {}, int offset_quarter_rows = 0);
  void end_group();
  // The current row (of the innermost open group).
  Row& current_row();
  int open_groups() const { return static_cast<int>(cursor_.size()); }

 private:
  // The rows of each open group, innermost last; empty means the window's own rows.
  std::vector<std::vector<Row>*> cursor_;
};

// Whether an item is enabled now (its enable switch, and not a place holder).
bool enabled(const Item& item);

}  // namespace dialogs
