#pragma once
// The progress line of a command on a terminal: surveys done of those found, the survey in
// hand, the points inserted while its triangle file is rebuilt, and the time left. It is drawn
// on standard error, over itself, only when asked for and when standard error is a terminal a
// person watches; a log or a pipe never sees it. Other output clears it first and it is drawn
// again at the next change, so lines printed meanwhile stay whole.
//
// Worker threads report through begin(), points() and done(); drawing is serialised and at
// most ten times a second, so a rebuild reporting every few hundred points costs nothing.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace driver {

class ProgressLine {
 public:
  // WRITE puts text on the terminal (standard error); nullptr or !ACTIVE: nothing is drawn.
  ProgressLine(bool active, std::function<void(const std::string&)> write);

  bool active() const { return active_; }

  void found(int count);                  // surveys found so far
  void search_done();                     // the count found is final
  void total(int count);                  // the final count, known before any survey
  void begin(const std::string& survey);  // a survey is taken in hand
  void points(int inserted, int total);   // a rebuild's progress
  void done(const std::string& survey);   // a survey is done
  // Runs PRINT (which writes lines of its own) with the progress line cleared around it.
  void around(const std::function<void()>& print);
  void finish();  // clears the line for good

  // The line for the state given; ELAPSED in seconds. Public for the tests.
  static std::string text(int done, int found, bool search_done, const std::string& survey,
                          int inserted, int total, double elapsed);

 private:
  void draw_locked(bool force);
  void clear_locked();

  const bool active_;
  std::function<void(const std::string&)> write_;
  std::mutex m_;
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
  int done_ = 0, found_ = 0, inserted_ = 0, total_ = 0;
  bool search_done_ = false;
  std::string survey_;
};

}  // namespace driver
