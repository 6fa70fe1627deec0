#include "driver/progress_line.h"

#include <fmt/format.h>

#include <utility>

namespace driver {
namespace {

// The line stays within 79 columns, so that a terminal of 80 never wraps it; a long survey
// path loses its beginning, the name at its end being what a person follows.
constexpr std::size_t kWidth = 79;
constexpr auto kInterval = std::chrono::milliseconds(100);

std::string clock_text(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace

ProgressLine::ProgressLine(bool active, std::function<void(const std::string&)> write)
    : active_(active && write), write_(std::move(write)) {}

std::string ProgressLine::text(int done, int found, bool search_done, const std::string& survey,
                               int inserted, int total, double elapsed) {
  std::string head = fmt::format("{} of {}{}", done, found, search_done ? "" : "+");
  std::string tail;
  if (total > 0) tail += fmt::format(" - {}/{} points", inserted, total);
  // The time left is told once the count is known and a survey has shown the pace.
  if (search_done && done > 0 && done < found) {
    tail += fmt::format(" - {} left", clock_text(elapsed / done * (found - done)));
  }
  std::string name = survey;
  const std::size_t room =
      kWidth > head.size() + tail.size() + 2 ? kWidth - head.size() - tail.size() - 2 : 0;
  if (name.size() > room) name = room > 3 ? "..." + name.substr(name.size() - (room - 3)) : "";
  return head + (name.empty() ? "" : "  " + name) + tail;
}

void ProgressLine::found(int count) {
  if (!active_) return;
  std::lock_guard lk(m_);
  found_ = count;
  draw_locked(false);
}

void ProgressLine::search_done() {
  if (!active_) return;
  std::lock_guard lk(m_);
  search_done_ = true;
  draw_locked(true);
}

void ProgressLine::total(int count) {
  if (!active_) return;
  std::lock_guard lk(m_);
  found_ = count;
  search_done_ = true;
  draw_locked(true);
}

void ProgressLine::begin(const std::string& survey) {
  if (!active_) return;
  std::lock_guard lk(m_);
  survey_ = survey;
  inserted_ = total_ = 0;
  draw_locked(false);
}

void ProgressLine::points(int inserted, int total) {
  if (!active_) return;
  std::lock_guard lk(m_);
  inserted_ = inserted;
  total_ = total;
  draw_locked(inserted == total);
}

void ProgressLine::done(const std::string& survey) {
  if (!active_) return;
  std::lock_guard lk(m_);
  ++done_;
  // Another job's survey may be in hand by now; only the one done leaves the line.
  if (survey == survey_) {
    survey_.clear();
    inserted_ = total_ = 0;
  }
  draw_locked(false);
}

void ProgressLine::around(const std::function<void()>& print) {
  if (!active_) {
    print();
    return;
  }
  std::lock_guard lk(m_);
  clear_locked();
  print();
  draw_locked(true);
}

void ProgressLine::finish() {
  if (!active_) return;
  std::lock_guard lk(m_);
  clear_locked();
}

void ProgressLine::draw_locked(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && shown_ && now - last_ < kInterval) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - t0_).count();
  // Carriage return, the line, then erase what a longer line before it left.
  write_("\r" + text(done_, found_, search_done_, survey_, inserted_, total_, elapsed) + "\033[K");
  shown_ = true;
}

void ProgressLine::clear_locked() {
  if (!shown_) return;
  write_("\r\033[K");
  shown_ = false;
}

}  // namespace driver
