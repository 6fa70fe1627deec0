#pragma once
// A backend that answers the program's windows from a script and writes down everything it
// was shown. Used by the tests and by the program's --script option.
//
// Script lines (leading and trailing blanks are ignored; "#" starts a comment line):
//
//   window [CAPTION]        the next window shown; its caption must be CAPTION (none or "*":
//                           any caption). The lines after it, up to the next "window", are
//                           what the user does in that window, in order:
//   set LABEL = VALUE       type VALUE into the field labelled LABEL (an empty VALUE clears it)
//   tick LABEL / untick LABEL   tick or clear a check box
//   choose LABEL            choose a radio button
//   press TEXT              press a button by its text
//   key Enter / key Esc     press a key
//   close                   close the window by its frame
//   file PATH / folder PATH answer the file or folder dialog a call-back opened
//   printer NAME [| landscape | portrait]   choose a printer in the printer dialog
//   cancel                  cancel the file, folder or printer dialog
//   copy [FIRST LAST]       copy lines FIRST..LAST (from 1; default all) of the text viewer
//   expect TEXT             the window as it now stands must show TEXT
//
// A field's label is the text, radio button or check box before it on its row, without a
// trailing ":". "LABEL #N" (and "TEXT #N") means the N-th of that name; "#N" alone the N-th
// field of the window.
//
//   progress [CAPTION]      the next progress window (a window shown while work goes on, such
//                           as the one over the surveys of a folder); its lines are played as
//                           the window is shown and updated:
//   until TEXT              the lines after it wait until the window shows TEXT (as expect
//                           reads it); "until Survey 2 of 5" then "press Cancel" presses
//                           Cancel while the second survey is in hand
// A progress window takes the next step only when that is a "progress" step; otherwise it runs
// with nothing done in it. It is printed when it opens and each time it is updated. Its
// buttons, keys and close box record their answers and close nothing: the program closes it.
// Lines of its step left over when it closes are mistakes.
//
//   system screen-width N   the screen width in pixels (default 1024)
//   system printer NAME | PORT [| landscape] [| default] [| unusable] [| palette]
//   system close-at-yield N the N-th event yield reports that the program is asked to close
//
// A window with no step left, or whose step ends while it is still open, is answered as if it
// were closed by its frame; the transcript says so. Mistakes (a caption that differs, a label
// that is not there, a disabled element, a step with actions left over) are recorded in
// errors() and in the transcript; nothing waits, so no script can hang.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/backend.h"
#include "environment/env.h"

namespace dialogs {

class ScriptBackend : public Backend {
 public:
  explicit ScriptBackend(std::string_view script = {});
  // The script of a file; status 0, or the error number when it cannot be read.
  [[nodiscard]] static std::unique_ptr<ScriptBackend> from_file(environment::Env& env,
                                                                const std::string& path,
                                                                int& status);

  // Adds script lines (steps are taken in the order they were added).
  void append(std::string_view script);

  // Set-up that the script's "system" lines also make.
  void set_screen_width(int pixels) { screen_width_ = pixels; }
  struct ScriptPrinter {
    PrinterInfo info;
    bool unusable = false;
    bool palette = false;
  };
  void add_printer(const PrinterInfo& info, bool is_default, bool unusable = false,
                   bool palette = false);
  void set_close_at_yield(int n) { close_at_yield_ = n; }

  // What happened.
  const std::vector<std::string>& transcript() const { return transcript_; }
  std::string transcript_text() const;
  const std::vector<std::string>& errors() const { return errors_; }
  // Each window shown: its caption, its rendering when it was shown, and its answer.
  struct Shown {
    std::string caption;
    std::vector<std::string> lines;
    int answer = 0;
  };
  const std::vector<Shown>& windows() const { return shown_; }
  // Each progress window: its caption and its rendering each time it was shown or updated.
  struct ShownProgress {
    std::string caption;
    std::vector<std::vector<std::string>> views;
  };
  const std::vector<ShownProgress>& progress_windows() const { return progress_shown_; }
  // Windows shown so far, and steps not yet used.
  int windows_shown() const { return static_cast<int>(shown_.size()); }
  std::size_t steps_left() const { return steps_.size() - next_step_; }
  int yields() const { return yields_; }

  struct PrintJob {
    std::string job;
    std::string printer;
    int copies = 1;
    // Each page's text lines as "x,y text".
    std::vector<std::vector<std::string>> pages;
    std::vector<environment::FontChoice> fonts;
    bool ended = false;
    bool aborted = false;
  };
  const std::vector<PrintJob>& jobs() const { return jobs_; }

  // Backend.
  [[nodiscard]] int show(Window& window) override;
  [[nodiscard]] bool yield() override;
  void open_modeless(Window& window) override;
  void refresh_modeless(Window& window) override;
  void close_modeless(Window& window) override;
  [[nodiscard]] std::optional<std::string> file_dialog(const FileDialogRequest& request) override;
  [[nodiscard]] std::optional<std::string> folder_dialog(
      const FolderDialogRequest& request) override;
  [[nodiscard]] int screen_width() override { return screen_width_; }
  [[nodiscard]] bool window_rect(int window_id, Rect& rect) override;
  void set_clipboard(const std::string& text) override { clipboard_ = text; }
  std::string clipboard() override { return clipboard_; }
  [[nodiscard]] std::vector<PrinterInfo> printers() override;
  [[nodiscard]] std::optional<PrinterInfo> default_printer() override;
  [[nodiscard]] std::optional<PrinterInfo> select_printer(const PrinterInfo& current) override;
  [[nodiscard]] std::unique_ptr<PrintDevice> open_printer(const PrinterInfo& printer,
                                                          const std::string& job_name,
                                                          int copies) override;

  // The text form of a window, as the transcript shows it.
  static std::vector<std::string> render(const Window& window);

  // Print metrics of a script printer (A4 at 600 dots per inch).
  static DeviceMetrics metrics_for(bool landscape, bool palette);

 private:
  struct Action {
    int line = 0;
    std::string verb;
    std::string arg;
  };
  struct Step {
    int line = 0;
    std::optional<std::string> caption;
    bool progress = false;  // a "progress" step
    std::vector<Action> actions;
  };
  // The step being played in a shown window (windows nest when call-backs show windows).
  struct Playing {
    Window* window = nullptr;
    std::size_t step = 0;  // index into steps_
    std::size_t pos = 0;
    bool closed = false;
    int answer = 0;
  };
  // A modeless window on the screen and its step, if it took one.
  struct Modeless {
    Window* window = nullptr;
    std::optional<Playing> playing;
    std::size_t index = 0;  // into progress_shown_
  };
  class Device;
  friend class Device;

  Modeless* modeless_of(const Window& window);
  void show_modeless(Modeless& m, std::string_view what);
  // Plays the step's lines up to an "until" whose text the window does not show yet.
  void play_modeless(Modeless& m);

  void parse_line(int number, std::string_view line);
  void error(int line, const std::string& message);
  // Plays one line of a step in its window, through the table of verbs.
  void apply(Playing& p, const Action& a);
  struct Scene;
  template <class Pred>
  Item* find_item(Scene& s, Pred pred, std::string_view what, const std::string& name, int nth);
  void play_set(Scene& s);
  void play_choice(Scene& s);
  void play_press(Scene& s);
  void play_key(Scene& s);
  void play_close(Scene& s);
  void play_until(Scene& s);
  void play_copy(Scene& s);
  void play_expect(Scene& s);
  void record_answer(Scene& s, int answer);
  // The next action of the innermost window if it is one of verbs (and takes it).
  const Action* take_dialog_answer(std::initializer_list<std::string_view> verbs,
                                   std::string_view dialog);
  void note(const std::string& text) { transcript_.push_back(text); }

  std::vector<Step> steps_;
  std::size_t next_step_ = 0;
  int line_count_ = 0;
  std::vector<Playing*> playing_;
  std::vector<int> shown_ids_;
  std::vector<std::string> transcript_;
  std::vector<std::string> errors_;
  std::vector<Shown> shown_;
  std::vector<std::unique_ptr<Modeless>> modeless_;
  std::vector<ShownProgress> progress_shown_;
  int screen_width_ = 1024;
  int yields_ = 0;
  int close_at_yield_ = 0;
  std::string clipboard_;
  std::vector<ScriptPrinter> printers_;
  int default_printer_ = -1;
  std::vector<PrintJob> jobs_;
};

}  // namespace dialogs
