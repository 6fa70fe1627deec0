// The window frame, the coded button rows and the window stack.

#include <algorithm>

#include "common/fixed_text.h"
#include "dialogs/dialogs.h"
#include "environment/system.h"

namespace dialogs {

Dialogs::Dialogs(Backend& backend, environment::Env& env, environment::System& system,
                 environment::FileLayer& files, environment::Settings& settings,
                 environment::Fonts& fonts, environment::ErrorLog& log)
    : backend_(backend),
      env_(env),
      system_(system),
      files_(files),
      settings_(settings),
      fonts_(fonts),
      log_(log) {
  types_ = {
      {"ZET", {{"Survey", "*.SRV"}}, "Survey"},
      {"TXT", {{"Text file", "*.TXT;*.RPT;*.PRT"}, {"Text file", "*.*"}}, "Text file"},
  };
  // Must come after types_ is filled, because remembered_ gets one slot for each type, here two.
  set_start_values();
  // Settings and fonts tell the user through the notes of this layer.
  settings_.set_note_sink([this](const environment::UserNote& n) { note_sink(n); });
  // The first hook lets pending events run and then reports whether closing has been asked for;
  // the second passes notes to the user.
  fonts_.set_hooks(
      [this] {
        WNYILD();
        return close_requested_;
      },
      [this](const environment::UserNote& n) { note_sink(n); });
}

Dialogs::~Dialogs() {
  close_progress();  // the backend must not keep a window that goes with this object
  // The sink and the hooks capture this object, so they are taken back before it goes; a later
  // note would otherwise call into a destroyed object.
  settings_.set_note_sink(nullptr);
  fonts_.set_hooks(nullptr, nullptr);
  MCDVCE();
}

// Leaves next_window_id_, close_requested_ and types_ as they are, so window ids keep rising
// across a reset.
void Dialogs::set_start_values() {
  close_progress();
  stack_.clear();
  nwopen_ = 0;
  lastrs_ = 0;
  focsta_ = 0;
  focus_next_ = false;
  nabbrv_ = 0;
  for (FileEntry& e : entries_) e = FileEntry{};
  remembered_.assign(types_.size(), std::string());
  iflcur_ = 0;
  brwdir_.clear();
  folder_entry_ = nullptr;
}

void Dialogs::note_sink(const environment::UserNote& note) {
  (void)WMNOTE(note.caption, note.mark, note.lines, note.indbut, note.ndflt);  // it only tells
}

// Drops a leading dash and one blank after it, so "- Input error" shows as "Input error". A blank
// caption becomes "Message".
std::string Dialogs::shown_caption(std::string_view caption) {
  std::string c = common::trim_right(caption);
  if (c.empty()) return "Message";
  if (c[0] == '-') {
    c.erase(0, 1);
    if (!c.empty() && c[0] == ' ') c.erase(0, 1);
  }
  return c;
}

// Starts a window on top of the stack. The focus state is cleared first, so a mark requested
// before the window was begun does not reach its elements. The window gets the address of lastrs_,
// which ties it to the life of this object.
void Dialogs::open_frame(std::string_view caption, Align align) {
  focsta_ = 0;
  focus_next_ = false;
  nabbrv_ = 0;
  ++nwopen_;
  auto w = std::make_unique<Window>();
  w->id = next_window_id_++;
  w->caption = shown_caption(caption);
  w->align = align;
  w->answer_sink = &lastrs_;
  // The stack owns the window through a pointer, so its address stays good when the vector grows
  // under windows begun from call-backs.
  stack_.push_back(Stacked{std::move(w), false});
}

void Dialogs::MEWINI(std::string_view caption) {
  open_frame(caption, Align::kCentred);
}

void Dialogs::MEWINIW(std::string_view caption) {
  open_frame(caption, Align::kLeft);
}

Window* Dialogs::building() {
  // A window that is being shown takes no more content: a call-back builds its own window.
  if (stack_.empty() || stack_.back().shown) return nullptr;
  return stack_.back().window.get();
}

// Reading the mark clears it, so one element at most takes it. Texts and spacers do not call this
// and leave the mark for the next control.
bool Dialogs::take_focus() {
  bool f = focus_next_;
  focus_next_ = false;
  return f;
}

void Dialogs::add_item(Item item) {
  Window* w = building();
  if (w == nullptr) {
    log_.line("DIALOGS : an element was added with no window being built");
    return;
  }
  w->add(std::move(item));
}

void Dialogs::add_text(std::string_view text) {
  add_item(Text{std::string(text)});
}

// Keeps the address of the string and not its text, so the string must outlive the window.
void Dialogs::add_bound_text(const std::string& source) {
  Text t;
  t.source = &source;
  add_item(std::move(t));
}

void Dialogs::add_line(std::string_view text) {
  add_text(text);
  new_row();
}

void Dialogs::new_row(int count) {
  Window* w = building();
  if (w == nullptr) return;
  for (int i = 0; i < count; ++i) w->new_row();
}

void Dialogs::begin_group(std::string_view title) {
  if (Window* w = building()) w->begin_group(true, std::string(title));
}

void Dialogs::begin_borderless_group(int offset_quarter_rows) {
  if (Window* w = building()) w->begin_group(false, {}, offset_quarter_rows);
}

void Dialogs::end_group() {
  if (Window* w = building()) w->end_group();
}

// The window keeps the addresses of value and enable; the caller's variables must stay alive until
// it has been shown and closed.
void Dialogs::add_radio(std::string_view label, int& value, int group, const int* enable) {
  Radio r;
  r.label = std::string(label);
  r.value = &value;
  r.group = group;
  r.enable = enable;
  r.focus = take_focus();
  add_item(std::move(r));
}

void Dialogs::add_check(std::string_view label, int& value, const int* enable) {
  Check c;
  c.label = std::string(label);
  c.value = &value;
  c.enable = enable;
  c.focus = take_focus();
  add_item(std::move(c));
}

void Dialogs::add_button(std::string_view text, int answer, bool closes) {
  Button b;
  b.text = std::string(text);
  b.answer = answer;
  b.closes = closes;
  b.focus = take_focus();
  add_item(std::move(b));
}

// The button does not close its window. The call-back may build another one, since the shown
// window no longer counts as being built.
void Dialogs::add_callback_button(std::string_view text, std::function<void()> callback,
                                  const int* enable) {
  Button b;
  b.text = std::string(text);
  b.callback = std::move(callback);
  b.closes = false;
  b.enable = enable;
  b.focus = take_focus();
  add_item(std::move(b));
}

void Dialogs::add_viewer(const std::string& text, int columns, int lines,
                         std::function<void(const std::string&)> on_copy) {
  Viewer v;
  v.text = &text;
  v.columns = columns;
  v.lines = lines;
  v.face = fonts_.viewer_face();
  v.on_copy = std::move(on_copy);
  v.focus = take_focus();
  add_item(std::move(v));
}

void Dialogs::set_keys(std::optional<int> enter, std::optional<int> esc, int close) {
  if (Window* w = building()) {
    w->enter_answer = enter;
    w->esc_answer = esc;
    w->close_answer = close;
  }
}

int Dialogs::show(Window& window) {
  // The window is the innermost of the stack; windows shown from its call-backs stack over it
  // and are gone again when show returns.
  auto it = std::find_if(stack_.begin(), stack_.end(),
                         [&window](const Stacked& s) { return s.window.get() == &window; });
  if (it != stack_.end()) it->shown = true;
  int answer = backend_.show(window);
  // Looked up again because call-backs may have changed the stack while the backend ran, which can
  // invalidate the earlier iterator.
  it = std::find_if(stack_.begin(), stack_.end(),
                    [&window](const Stacked& s) { return s.window.get() == &window; });
  if (it != stack_.end()) {
    // Windows a call-back began but never showed are dropped with it.
    if (it + 1 != stack_.end()) log_.line("DIALOGS : a window was built but never shown");
    stack_.erase(it, stack_.end());
  }
  // Held at zero because a reset during the show may already have cleared the count.
  nwopen_ = std::max(0, nwopen_ - 1);
  // Set last, so it holds this window's answer and not that of a window shown from a call-back.
  lastrs_ = answer;
  return answer;
}

int Dialogs::show_window() {
  Window* w = building();
  if (w == nullptr) return kNoWindow;
  return show(*w);
}

// Decodes INDBUT without touching any window. After the sign, the 1000 and the 300 are taken off,
// the hundreds digit picks the left button, the tens the middle and the units the right: 120 gives
// Back and OK, with a placeholder on the right. A refused code can leave the plan partly filled,
// so the result must be checked first.
int describe_button_row(int INDBUT, int NDFLT, ButtonRowPlan& plan) {
  plan = ButtonRowPlan{};
  // Widened before the sign is turned, because the smallest int has no positive counterpart in
  // int.
  long long k = INDBUT < 0 ? -static_cast<long long>(INDBUT) : INDBUT;
  // 1120 becomes 120 with the window kept open. Exactly 1000 is not reduced and fails the range
  // check below.
  if (k > 1000) {
    k -= 1000;
    plan.keep_open = true;
  }
  plan.new_rows = INDBUT >= 0;
  if (k < 0 || k > 474) return kBadINDBUT;
  static constexpr int kDefaults[] = {0, 1, 2, 3, 10, 11, 12, 13};
  if (std::find(std::begin(kDefaults), std::end(kDefaults), NDFLT) == std::end(kDefaults)) {
    return kBadNDFLT;
  }
  // The tens digit only passes the check above; 11 acts here as 1, and 10 as no default.
  int n = NDFLT % 10;

  if (k == 0) {
    plan.ok_cancel = true;
    plan.buttons = {RowButton{"OK", kMiddleAnswer}, RowButton{"Cancel", kLeftAnswer}};
    if (n == 1) {
      plan.default_position = 0;
      plan.enter_answer = kMiddleAnswer;
      plan.focus_default = true;
    } else if (n == 2) {
      plan.default_position = 1;
      plan.enter_answer = kRightAnswer;
      plan.focus_default = true;
    }
    plan.esc_answer = kRightAnswer;
    plan.close_answer = kRightAnswer;
    return kRowValid;
  }

  // 420 becomes 120 with the focus asked for the middle button. 300 becomes 0 but is not the OK
  // and Cancel row, as that test has already been passed.
  if (k >= 300) {
    k -= 300;
    plan.focus_middle = true;
  }
  int h = static_cast<int>(k / 100), t = static_cast<int>(k / 10 % 10),
      u = static_cast<int>(k % 10);
  // The digits index the tables below, so this keeps them in bounds: 180 passes the range check
  // but is refused for its tens digit 8.
  if (h > 2 || t > 7 || u > 4) return kBadINDBUT;
  plan.k = static_cast<int>(k);

  static const char* kLeft[] = {"Back", "Back", "Return"};
  static const char* kMiddle[] = {"OK",       "Next",   "OK",  "Print",
                                  "Continue", "Re-try", "Yes", "Apply"};
  static const char* kRight[] = {"Cancel", "Cancel", "Finish", "Exit ZET", "No"};
  // A zero digit still makes an entry, marked as placeholder, so positions 0, 1 and 2 stay left,
  // middle and right.
  plan.buttons = {RowButton{kLeft[h], kLeftAnswer, h == 0},
                  RowButton{kMiddle[t], kMiddleAnswer, t == 0},
                  RowButton{kRight[u], kRightAnswer, u == 0, u == 3}};

  // A default counts only if its button is not a placeholder: with code 120, NDFLT 2 names the
  // empty right place and sets nothing.
  if (n == 1 && t != 0) {
    plan.default_position = 1;
    plan.enter_answer = kMiddleAnswer;
    plan.focus_default = true;
  } else if (n == 2 && u != 0) {
    plan.default_position = 2;
    plan.enter_answer = kRightAnswer;
    plan.focus_default = true;
  } else if (n == 3 && h != 0) {
    plan.default_position = 0;  // asks for the focus only; Enter stays unbound
    plan.focus_default = true;
  }

  // Esc takes the left button if there is one, then the right, then the middle: 120 answers left,
  // 21 answers right.
  plan.esc_answer = h >= 1 ? kLeftAnswer : (u >= 1 ? kRightAnswer : kMiddleAnswer);
  // Tested first, because the units digit 4 would otherwise answer right. Finish has its own close
  // answer, so closing the window differs from pressing the button.
  if (k == 164) {
    plan.close_answer = kLeftAnswer;
  } else if (u == 2) {
    plan.close_answer = kFinishClosed;
  } else if (u == 0) {
    plan.close_answer = h >= 1 ? kLeftAnswer : kMiddleAnswer;
  } else {
    plan.close_answer = kRightAnswer;
  }
  return kRowValid;
}

// Completes the window being built with its button row, shows it and returns the answer. The
// window is gone from the stack afterwards.
int Dialogs::MEWEND(int INDBUT, int NDFLT, int /*unused*/) {
  Window* w = building();
  if (w == nullptr) {
    log_.line("MEWEND : no window being built");
    return kNoWindow;
  }
  ButtonRowPlan plan;
  int bad = describe_button_row(INDBUT, NDFLT, plan);
  if (bad != kRowValid) {
    // Shown as built so far, without buttons; then the note. The answer stays kNoWindow.
    w->enter_answer.reset();
    w->esc_answer.reset();
    w->close_answer = kNoWindow;
    (void)show(*w);  // a window without buttons has nothing to answer
    // Passed over: the note only tells.
    (void)WMNOTE(
        "Programming error", "!",
        {"MEWEND called -", bad == kBadINDBUT ? "Invalid INDBUT value." : "Invalid NDFLT value."},
        20, 1);
    // The note went through MEWEND itself and left its own answer here. Its codes 20 and 1 are
    // valid, so the nesting ends there.
    lastrs_ = kNoWindow;
    return kNoWindow;
  }

  // A negative INDBUT skips this, and the buttons continue the current row.
  if (plan.new_rows) new_row(2);
  w->current_row().centred = true;
  bool mode3_pending = plan.focus_middle;
  for (std::size_t i = 0; i < plan.buttons.size(); ++i) {
    const RowButton& rb = plan.buttons[i];
    if (i > 0) add_item(Spacer{plan.ok_cancel ? 4 : 2});
    bool is_default = static_cast<int>(i) == plan.default_position;
    // Mode 3 also overrides a focus held back by mode 2, whereas the default's mode 1 does not.
    // The first to succeed wins: with 420 and NDFLT 3 the left button has already taken the focus,
    // and this call changes nothing.
    if (!plan.ok_cancel && i == 1 && mode3_pending) WNFOCUS(3);
    if (is_default && plan.focus_default) WNFOCUS(1);
    Button b;
    b.text = rb.text;
    b.answer = rb.answer;
    b.closes = !plan.keep_open;
    b.placeholder = rb.placeholder;
    // With NDFLT 3 the left button has the focus but is not marked as default, since no Enter
    // answer is set.
    b.is_default = is_default && plan.enter_answer.has_value();
    b.min_chars = rb.wide ? 12 : 0;
    b.focus = take_focus();
    add_item(std::move(b));
  }
  w->enter_answer = plan.enter_answer;
  w->esc_answer = plan.esc_answer;
  w->close_answer = plan.close_answer;
  return show(*w);
}

// The rectangle is overwritten even on failure, so callers must look at the result, which
// LastSystemResult repeats.
int Dialogs::MXWLIM(int window_id, std::array<int, 4>& rect) {
  Rect r;
  bool ok = backend_.window_rect(window_id, r);
  rect = {r.left, r.top, r.right, r.bottom};
  system_.LastSystemResult = ok ? kRectFound : kNoRect;
  return ok ? kRectFound : kNoRect;
}

}  // namespace dialogs
