// The progress window of long work over many items.
//
// The work runs on the program's one thread and lets the window's events run only between its
// items: a Cancel pressed while an item is in hand is seen before the next one begins, so an
// item is never stopped half-way. The window is modeless and closed by the program alone; its
// Cancel, Esc and close box only record kProgressStop.

#include <algorithm>
#include <string>

#include "dialogs/dialogs.h"

namespace dialogs {
namespace {

// What the name line shows of a long name: its end, which tells one item from the next.
constexpr std::size_t kMaxCurrent = 60;
constexpr std::string_view kCut = "...";
constexpr int kBarChars = 50;

std::string shortened(std::string_view current) {
  if (current.size() <= kMaxCurrent) return std::string(current);
  std::size_t keep = kMaxCurrent - kCut.size();
  std::size_t from = current.size() - keep;
  // Never inside a UTF-8 sequence.
  while (from < current.size() && (static_cast<unsigned char>(current[from]) & 0xC0) == 0x80) {
    ++from;
  }
  return std::string(kCut) + std::string(current.substr(from));
}

}  // namespace

void Dialogs::open_progress(const ProgressTexts& texts) {
  close_progress();
  progress_ = std::make_unique<ProgressState>();
  ProgressState& p = *progress_;
  p.texts = texts;
  p.status = texts.hint;

  Window& w = p.window;
  w.id = next_window_id_++;
  w.caption = shown_caption(texts.caption);
  w.align = Align::kCentred;
  w.modeless = true;
  w.answer_sink = &p.answer;
  w.esc_answer = kProgressStop;
  w.close_answer = kProgressStop;

  auto line = [&w](const std::string& source) {
    Text t;
    t.source = &source;
    w.add(std::move(t));
    w.new_row();
  };
  line(p.count);
  line(p.current);
  w.add(Bar{&p.done, &p.total, kBarChars});
  w.new_row();
  line(p.status);
  w.new_row();
  Button cancel;
  cancel.text = "Cancel";
  cancel.answer = kProgressStop;
  cancel.closes = false;
  cancel.enable = &p.can_stop;
  w.add(std::move(cancel));
}

bool Dialogs::progress_events(ProgressState& p) {
  if (backend_.yield()) close_requested_ = true;
  if (!p.stop && (p.answer == kProgressStop || close_requested_)) {
    // Told at once: the item in hand may take a while yet.
    p.stop = true;
    p.status = p.texts.stopping;
    p.can_stop = 0;
    backend_.refresh_modeless(p.window);
    (void)backend_.yield();  // only to paint; the stop is decided already
  }
  return p.stop;
}

bool Dialogs::progress(int n, int total, std::string_view current) {
  if (progress_ == nullptr) return false;
  ProgressState& p = *progress_;
  if (p.shown && progress_events(p)) return true;

  p.total = std::max(total, n);
  p.done = std::max(n - 1, 0);
  p.count = p.texts.item + " " + std::to_string(n) + " of " + std::to_string(p.total);
  p.current = shortened(current);
  if (p.shown) {
    backend_.refresh_modeless(p.window);
  } else {
    backend_.open_modeless(p.window);
    p.shown = true;
  }
  // Painted before the item begins. A stop asked for now shows at once but is for the next
  // call: the item shown is the one in hand.
  (void)progress_events(p);
  return false;
}

void Dialogs::close_progress() {
  if (progress_ == nullptr) return;
  if (progress_->shown) backend_.close_modeless(progress_->window);
  progress_.reset();
}

}  // namespace dialogs
