/*
 * Plays the program's windows from a written script, with no screen. Parsing turns each "window"
 * or "progress" line into a step and the lines under it into that step's actions. Showing a window
 * takes the next step and applies its actions to the variables bound to the window's elements.
 * Windows and dialogs opened by a button's call-back nest: a window takes a further step, while a
 * file, folder or printer dialog reads its answer from the lines of the innermost playing step.
 * Views, actions, print output and script errors go into one transcript, and errors are also
 * collected apart without stopping the play.
 */
#include "dialogs/backends/script.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "common/fixed_text.h"

namespace dialogs {
namespace {

// The limit is 16777216 bytes; from_file compares the file's size with it before it makes room for
// the text.
constexpr std::uint64_t kMaxScriptBytes = 16u << 20;

// Carriage returns count as blanks here, so a script with CR LF line ends parses the same as one
// with plain newlines.
std::string trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  std::size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// A label as a script names it: no surrounding blanks, no trailing ":".
std::string label_of(std::string_view s) {
  // Each round drops one colon and trims again, so "Name : :" becomes "Name :" and then "Name". A
  // label made of colons alone ends up empty.
  std::string t = trim(s);
  while (!t.empty() && t.back() == ':') t = trim(std::string_view(t).substr(0, t.size() - 1));
  return t;
}

// Takes the whole trimmed text or fails: "12x", an empty text and a number too big for an int all
// give false. Use v only after true, since "12x" has already stored 12 in it.
bool parse_int(std::string_view s, int& v) {
  std::string t = trim(s);
  if (t.empty()) return false;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over first.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  return ec == std::errc() && p == e;
}

// "NAME #N" -> NAME and N (1 when there is no "#N").
std::pair<std::string, int> split_ordinal(std::string_view arg) {
  std::string a = trim(arg);
  // The last "#" counts, and only at the start or after a blank. "Save #2" gives "Save" and 2,
  // while "C#2" stays one name with ordinal 1, and so does "Save #0", because ordinals start at 1.
  std::size_t hash = a.find_last_of('#');
  if (hash != std::string::npos && (hash == 0 || a[hash - 1] == ' ')) {
    int n = 0;
    if (parse_int(std::string_view(a).substr(hash + 1), n) && n >= 1) {
      return {trim(std::string_view(a).substr(0, hash)), n};
    }
  }
  return {a, 1};
}

// The result has at least one part, even for an empty text, so callers may read parts[0]
// unchecked. Empty parts are kept, which holds later ones in place: "A||default" gives "A", "" and
// "default".
std::vector<std::string> split_bar(std::string_view s) {
  std::vector<std::string> parts;
  while (true) {
    std::size_t bar = s.find('|');
    parts.push_back(trim(s.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    s.remove_prefix(bar + 1);
  }
  return parts;
}

// The value of a text field as shown: its characters up to its length, without trailing
// blanks; a NUL shows as a blank.
std::string field_text(const TextField& f) {
  if (f.value == nullptr) return {};
  // A length of 0 means the field has no fixed length, so the whole value is shown.
  std::string v =
      f.length == 0 ? *f.value : f.value->substr(0, std::min(f.length, f.value->size()));
  // This has to come before the trimming, so that NULs at the end of a fixed-length value
  // disappear like blanks.
  for (char& c : v) {
    if (c == '\0') c = ' ';
  }
  return common::trim_right(v);
}

// The integer flag matters for editable fields only; the two other kinds read the same for numbers
// and text.
const char* kind_name(FieldKind k, bool integer) {
  switch (k) {
    case FieldKind::kEditable:
      return integer ? "int" : "text";
    case FieldKind::kReadOnlyBox:
      return "box";
    case FieldKind::kDisplayOnly:
      return "show";
  }
  return "?";
}

// The order of the marks is fixed, and "expect" and "until" compare with this text, so changing
// the order or the spelling breaks existing scripts.
std::string flags(const Item& item, bool focus, bool is_default) {
  std::string f;
  if (!enabled(item)) f += "{disabled}";
  if (is_default) f += "{default}";
  if (focus) f += "{focus}";
  return f;
}

// Gives one element as text, for instance "int(4)[12]{focus}" for an editable integer field of
// width 4 that holds 12. The lambda also captures the variant itself, because flags needs the
// whole Item to evaluate its enable switch.
std::string render_item(const Item& item) {
  return std::visit(
      [&item](const auto& it) -> std::string {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, Text>) {
          // A bound source wins over the fixed text, so a changing message is rendered with its
          // present value.
          return it.source != nullptr ? common::trim_right(*it.source) : it.text;
        } else if constexpr (std::is_same_v<T, Mark>) {
          return std::string("(") + it.symbol + ")";
        } else if constexpr (std::is_same_v<T, Spacer>) {
          return {};
        } else if constexpr (std::is_same_v<T, IntField>) {
          std::string s = kind_name(it.kind, true);
          if (it.width > 0) s += "(" + std::to_string(it.width) + ")";
          s += "[" + (it.value != nullptr ? std::to_string(*it.value) : std::string()) + "]";
          return s + flags(item, it.focus, false);
        } else if constexpr (std::is_same_v<T, TextField>) {
          std::string s = kind_name(it.kind, false);
          if (it.width > 0) s += "(" + std::to_string(it.width) + ")";
          return s + "[" + field_text(it) + "]" + flags(item, it.focus, false);
        } else if constexpr (std::is_same_v<T, Radio>) {
          // A missing variable shows as off, the same as the value 0.
          return std::string(it.value != nullptr && *it.value != 0 ? "(o) " : "( ) ") + it.label +
                 flags(item, it.focus, false);
        } else if constexpr (std::is_same_v<T, Check>) {
          return std::string(it.value != nullptr && *it.value != 0 ? "[x] " : "[ ] ") + it.label +
                 flags(item, it.focus, false);
        } else if constexpr (std::is_same_v<T, Button>) {
          return "<" + it.text + ">" + flags(item, it.focus, it.is_default);
        } else if constexpr (std::is_same_v<T, Bar>) {
          auto number = [](const int* v) { return v != nullptr ? std::to_string(*v) : "0"; };
          return "bar[" + number(it.value) + "/" + number(it.maximum) + "]";
        } else {
          return {};  // viewers and groups are laid out by render_rows
        }
      },
      item);
}

void add_part(std::string& line, const std::string& part) {
  // Spacers render as nothing; skipping them here keeps a second blank out of the line.
  if (part.empty()) return;
  if (!line.empty()) line += ' ';
  line += part;
}

// Declared ahead because rows and items call each other: a group inside a row holds rows of its
// own.
void render_rows(const std::vector<Row>& rows, const std::string& indent,
                 std::vector<std::string>& out);

// Renders the items of one row onto `line` (flushing lines to out where a block starts).
void render_items(const std::vector<Item>& items, const std::string& indent, std::string& line,
                  std::vector<std::string>& out) {
  // Ends the line collected so far. It must run before a block writes straight to out, or the
  // elements left of the block would appear below it.
  auto flush = [&] {
    if (!line.empty()) out.push_back(indent + line);
    line.clear();
  };
  for (const Item& item : items) {
    if (const auto* g = std::get_if<Group>(&item)) {
      if (g->framed) {
        flush();
        out.push_back(indent + "+-- " + g->title);
        render_rows(g->rows, indent + "| ", out);
        out.push_back(indent + "+--");
      } else {
        // A borderless group continues the row it is on; its further rows follow below.
        for (std::size_t r = 0; r < g->rows.size(); ++r) {
          // Further rows start with three blanks, and add_part puts one more before the first
          // element, so they stand four columns in under the row they continue.
          if (r > 0) {
            flush();
            line = "   ";
          }
          render_items(g->rows[r].items, indent, line, out);
        }
      }
    } else if (const auto* v = std::get_if<Viewer>(&item)) {
      flush();
      out.push_back(indent + "viewer(" + std::to_string(v->columns) + "x" +
                    std::to_string(v->lines) + (v->face.empty() ? "" : " " + v->face) + ")" +
                    (v->focus ? "{focus}" : ""));
      if (v->text != nullptr) {
        std::string_view t(*v->text);
        // A newline at the very end adds no line, but empty lines inside the text are kept:
        // "a\n\nb" gives ": a", ": " and ": b".
        while (!t.empty()) {
          std::size_t nl = t.find('\n');
          out.push_back(indent + ": " + std::string(t.substr(0, nl)));
          if (nl == std::string_view::npos) break;
          t.remove_prefix(nl + 1);
        }
      }
    } else {
      add_part(line, render_item(item));
    }
  }
}

void render_rows(const std::vector<Row>& rows, const std::string& indent,
                 std::vector<std::string>& out) {
  for (const Row& row : rows) {
    std::string line;
    // Remembering the size tells an empty row from one that ended in a block. The empty row still
    // gets a line of its own, so vertical gaps stay visible; after a block nothing is added.
    std::size_t before = out.size();
    render_items(row.items, indent, line, out);
    if (!line.empty() || out.size() == before) out.push_back(common::trim_right(indent + line));
  }
}

// Every element of a window in order, with the label each field, radio button or check box
// goes by.
struct Located {
  // Points into the window's own rows, so it holds only as long as those vectors are not changed.
  Item* item = nullptr;
  std::string label;
};

void locate_rows(std::vector<Row>& rows, std::vector<Located>& out);

// The label is passed by reference and travels along the row: a text, radio button or check box
// sets it, and the elements after it inherit it. With "Size:" followed by two fields, both go by
// "Size", and a script reaches the second as "Size #2".
void locate_items(std::vector<Item>& items, std::string& label, std::vector<Located>& out) {
  for (Item& item : items) {
    if (auto* t = std::get_if<Text>(&item)) {
      std::string text = t->source != nullptr ? *t->source : t->text;
      // A text of only blanks or colons leaves the label as it was, so a separator between two
      // fields does not take away the second one's name.
      if (!label_of(text).empty()) label = label_of(text);
      out.push_back({&item, label});
    } else if (auto* r = std::get_if<Radio>(&item)) {
      label = label_of(r->label);
      out.push_back({&item, label});
    } else if (auto* c = std::get_if<Check>(&item)) {
      label = label_of(c->label);
      out.push_back({&item, label});
    } else if (auto* g = std::get_if<Group>(&item)) {
      // A framed group starts its rows with fresh labels, and the label outside the frame is still
      // in force for what follows it.
      if (g->framed) {
        locate_rows(g->rows, out);
      } else {
        for (std::size_t r = 0; r < g->rows.size(); ++r) {
          // The first row of a borderless group continues the outer row and so keeps its label;
          // later rows start without one. The label of the last row carries on to the elements
          // behind the group.
          if (r > 0) label.clear();
          locate_items(g->rows[r].items, label, out);
        }
      }
    } else {
      out.push_back({&item, label});
    }
  }
}

void locate_rows(std::vector<Row>& rows, std::vector<Located>& out) {
  for (Row& row : rows) {
    std::string label;
    locate_items(row.items, label, out);
  }
}

// Radio buttons of a group, for clearing the others.
void radios_of(std::vector<Row>& rows, int group, std::vector<Radio*>& out) {
  // Searches nested groups too, framed or not, so radio buttons with the same group number exclude
  // each other across the whole window.
  for (Row& row : rows) {
    for (Item& item : row.items) {
      if (auto* r = std::get_if<Radio>(&item)) {
        if (r->group == group) out.push_back(r);
      } else if (auto* g = std::get_if<Group>(&item)) {
        radios_of(g->rows, group, out);
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Print jobs: pages are written down in the backend's jobs and in the transcript.

class ScriptBackend::Device : public PrintDevice {
 public:
  Device(ScriptBackend& owner, std::size_t job, DeviceMetrics metrics)
      : owner_(owner), job_(job), metrics_(metrics) {}
  const DeviceMetrics& metrics() const override { return metrics_; }
  void set_font(const environment::FontChoice& font) override {
    owner_.jobs_[job_].fonts.push_back(font);
    owner_.note("print: font " + font.face + " " + std::to_string(font.width) + "x" +
                std::to_string(font.height) + " weight " + std::to_string(font.weight));
  }
  void draw_text(int x, int y, std::string_view text) override {
    std::string entry = std::to_string(x) + "," + std::to_string(y) + " " + std::string(text);
    // Relies on the job having at least one page, which open_printer adds before it creates the
    // device.
    owner_.jobs_[job_].pages.back().push_back(entry);
    owner_.note("print: " + entry);
  }
  // The first page exists from the start, so the first call here begins page 2.
  bool new_page() override {
    owner_.jobs_[job_].pages.emplace_back();
    owner_.note("print: page " + std::to_string(owner_.jobs_[job_].pages.size()));
    return true;
  }
  bool end_job() override {
    PrintJob& j = owner_.jobs_[job_];
    // A job finishes once, by its end or by being dropped. A second end reports failure, and a
    // drop after the end changes nothing.
    if (j.ended || j.aborted) return false;
    j.ended = true;
    owner_.note("print: end of job, " + std::to_string(j.pages.size()) + " pages");
    return true;
  }
  void abort() override {
    PrintJob& j = owner_.jobs_[job_];
    if (j.ended || j.aborted) return;
    j.aborted = true;
    owner_.note("print: job dropped");
  }

 private:
  // The backend must outlive its devices, since each call writes into its jobs and transcript.
  ScriptBackend& owner_;
  // An index and not a pointer, so that it stays right when further jobs are added while this one
  // is open.
  std::size_t job_;
  DeviceMetrics metrics_;
};

DeviceMetrics ScriptBackend::metrics_for(bool landscape, bool palette) {
  DeviceMetrics m;
  int pw = 4960, ph = 7016;  // A4 at 600 dots per inch
  // Swapped before anything is derived, so the printable area and the millimetres follow the
  // orientation.
  if (landscape) std::swap(pw, ph);
  m.physical_width = pw;
  m.physical_height = ph;
  m.offset_x = 100;
  m.offset_y = 100;
  // The offset of 100 dots is taken off on both sides: upright, 4960 - 200 = 4760 dots across and
  // 7016 - 200 = 6816 down.
  m.page_width = pw - 200;
  m.page_height = ph - 200;
  m.graphics_width = m.page_width;
  m.graphics_height = m.page_height;
  m.dpi_x = m.dpi_y = 600;
  // The printable size, cut to whole millimetres: 4760 / 600 * 25.4 = 201.5 gives 201 for the
  // upright width.
  m.width_mm = static_cast<int>(m.page_width / 600.0 * 25.4);
  m.height_mm = static_cast<int>(m.page_height / 600.0 * 25.4);
  m.aspect_x = m.aspect_y = 600;
  // The diagonal of 600 by 600, which is 848.5, cut to a whole number.
  m.aspect_xy = 848;
  m.bits_per_pixel = 24;
  m.fonts = 1;
  // The palette bit and the palette size below depend on the same flag and must change together.
  m.raster_caps = 0x2E8F | (palette ? kRasterPalette : 0);
  m.pens = m.colours = m.brushes = -1;
  m.palette_size = palette ? 256 : 0;
  return m;
}

// ---------------------------------------------------------------------------------------------

ScriptBackend::ScriptBackend(std::string_view script) {
  append(script);
}

// Returns nullptr exactly when status is not 0. Mistakes in the script's lines do not count as
// failure here: they are recorded in the backend that is returned.
std::unique_ptr<ScriptBackend> ScriptBackend::from_file(environment::Env& env,
                                                        const std::string& path, int& status) {
  int fd = -1;
  status = env.open(path, environment::OpenMode::kRead, fd);
  if (status != 0) return nullptr;
  std::uint64_t size = 0;
  status = env.size(fd, size);
  if (status == 0 && size > kMaxScriptBytes) status = EFBIG;
  std::string text;
  if (status == 0) {
    text.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    status = env.pread(fd, text.data(), text.size(), 0, got);
    // Keeps only the bytes really read, in case the read gave fewer than the size promised.
    text.resize(got);
  }
  (void)env.close(fd);  // only read
  if (status != 0) return nullptr;
  return std::make_unique<ScriptBackend>(text);
}

void ScriptBackend::append(std::string_view script) {
  while (!script.empty()) {
    std::size_t nl = script.find('\n');
    // The line count runs on over several calls, so messages number the lines of all appended text
    // together. A piece's last line is parsed even without a newline, so pieces must be split at
    // line ends.
    parse_line(++line_count_, script.substr(0, nl));
    if (nl == std::string_view::npos) break;
    script.remove_prefix(nl + 1);
  }
}

void ScriptBackend::error(int line, const std::string& message) {
  // A line number of 0 or less leaves the number out of the message.
  std::string e = (line > 0 ? "script line " + std::to_string(line) + ": " : "script: ") + message;
  errors_.push_back(e);
  transcript_.push_back("!! " + e);
}

void ScriptBackend::add_printer(const PrinterInfo& info, bool is_default, bool unusable,
                                bool palette) {
  printers_.push_back(ScriptPrinter{info, unusable, palette});
  // The default is kept as an index into printers_, with a negative value for none; when several
  // printers are marked, the last one stays.
  if (is_default) default_printer_ = static_cast<int>(printers_.size()) - 1;
}

void ScriptBackend::parse_line(int number, std::string_view raw) {
  std::string line = trim(raw);
  // A "#" starts a comment only as the first character of a line, so "set #2 = 5" is still an
  // action.
  if (line.empty() || line[0] == '#') return;
  std::size_t sp = line.find_first_of(" \t");
  std::string verb = line.substr(0, sp);
  std::string arg = sp == std::string::npos ? std::string() : trim(line.substr(sp + 1));

  // System lines take effect while parsing and belong to no step, so they may stand before the
  // first window line or between the actions of one.
  if (verb == "system") {
    std::size_t s2 = arg.find(' ');
    std::string what = arg.substr(0, s2);
    std::string rest = s2 == std::string::npos ? std::string() : trim(arg.substr(s2 + 1));
    int n = 0;
    // The value is part of the condition, so "screen-width 0" or a word in place of the number
    // falls through to the error at the end of the chain.
    if (what == "screen-width" && parse_int(rest, n) && n > 0) {
      screen_width_ = n;
    } else if (what == "close-at-yield" && parse_int(rest, n) && n > 0) {
      close_at_yield_ = n;
    } else if (what == "printer" && !rest.empty()) {
      std::vector<std::string> parts = split_bar(rest);
      PrinterInfo info;
      info.name = parts[0];
      // The second part is the port by position. To give properties without a port, leave it
      // empty, as in "Laser||default".
      if (parts.size() > 1) info.port = parts[1];
      bool is_default = false, unusable = false, palette = false;
      for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i] == "landscape") {
          info.landscape = true;
        } else if (parts[i] == "portrait") {
          info.landscape = false;
        } else if (parts[i] == "default") {
          is_default = true;
        } else if (parts[i] == "unusable") {
          unusable = true;
        } else if (parts[i] == "palette") {
          palette = true;
        } else {
          // An unknown property is reported, but the printer is added all the same with the
          // properties that were understood.
          error(number, "unknown printer property \"" + parts[i] + "\"");
        }
      }
      if (info.name.empty()) {
        error(number, "a printer needs a name");
      } else {
        add_printer(info, is_default, unusable, palette);
      }
    } else {
      error(number, "unknown system line \"" + arg + "\"");
    }
    return;
  }
  if (verb == "window" || verb == "progress") {
    Step s;
    s.line = number;
    // Without a caption, or with "*", the step fits a window of any caption.
    if (!arg.empty() && arg != "*") s.caption = arg;
    s.progress = verb == "progress";
    steps_.push_back(std::move(s));
    return;
  }
  // A new verb has to be added here as well as where it is played: in the table in apply, or in
  // the answers a dialog accepts. "file", "folder", "printer" and "cancel" are handled only by the
  // dialogs.
  static const char* kVerbs[] = {"set",  "tick",   "untick",  "choose", "press", "key",    "close",
                                 "file", "folder", "printer", "cancel", "copy",  "expect", "until"};
  if (std::find_if(std::begin(kVerbs), std::end(kVerbs),
                   [&verb](const char* v) { return verb == v; }) == std::end(kVerbs)) {
    error(number, "unknown line \"" + line + "\"");
    return;
  }
  if (steps_.empty()) {
    error(number, "\"" + verb + "\" before the first window line");
    return;
  }
  steps_.back().actions.push_back(Action{number, verb, arg});
}

std::string ScriptBackend::transcript_text() const {
  std::string t;
  for (const std::string& l : transcript_) t += l + "\n";
  return t;
}

// Builds the text used both for the transcript and for "expect" and "until", so scripts can match
// just what a reader of the transcript sees.
std::vector<std::string> ScriptBackend::render(const Window& window) {
  std::vector<std::string> out;
  render_rows(window.rows, "| ", out);
  return out;
}

int ScriptBackend::show(Window& w) {
  // The index is kept because windows opened by call-backs add their own entries to shown_ before
  // this one gets its answer.
  std::size_t index = shown_.size();
  shown_.push_back(Shown{w.caption, render(w), 0});
  shown_ids_.push_back(w.id);
  note("--- window \"" + w.caption + "\"" + (w.align == Align::kLeft ? " (left)" : ""));
  for (const std::string& l : shown_[index].lines) note(l);
  auto key = [](const std::optional<int>& a) { return a ? std::to_string(*a) : std::string("-"); };
  note("keys: Enter=" + key(w.enter_answer) + " Esc=" + key(w.esc_answer) +
       " close=" + std::to_string(w.close_answer));

  // Stands unless an action closes the window, both when the script has run out and when the step
  // ends early.
  int answer = w.close_answer;
  if (next_step_ >= steps_.size()) {
    note("(script ended: the window is closed)");
  } else {
    Playing p;
    p.window = &w;
    // The step is taken before its actions run, so a window opened by one of them gets the step
    // after it.
    p.step = next_step_++;
    const Step& s = steps_[p.step];
    if (s.progress) {
      // A mismatch is only reported. The step is used up and its actions are still tried on the
      // window that came.
      error(s.line, "expected a progress window, shown \"" + w.caption + "\"");
    } else if (s.caption && *s.caption != w.caption) {
      error(s.line, "expected window \"" + *s.caption + "\", shown \"" + w.caption + "\"");
    }
    // Puts this window on top of the stack, where take_dialog_answer looks; a dialog opened by a
    // call-back then reads this step's next lines.
    playing_.push_back(&p);
    while (!p.closed && p.pos < steps_[p.step].actions.size()) {
      // The position moves on before the action is applied. After "press Browse", a file dialog
      // opened by that button must find the line below it, not the press itself.
      const Action& a = steps_[p.step].actions[p.pos++];
      note("> " + a.verb + (a.arg.empty() ? "" : " " + a.arg));
      apply(p, a);
    }
    playing_.pop_back();
    if (p.closed) {
      answer = p.answer;
    } else {
      note("(step ended: the window is closed)");
    }
    const Step& done = steps_[p.step];
    if (p.pos < done.actions.size()) {
      // Lines are left over only when an action closed the window before the step's end; the first
      // of them is reported, not each one.
      error(done.actions[p.pos].line, "the window closed before this line");
    }
  }
  shown_ids_.pop_back();
  shown_[index].answer = answer;
  note("answer " + std::to_string(answer));
  return answer;
}

// The window an action is played in, with its items located once.
struct ScriptBackend::Scene {
  Playing& p;
  const Action& a;
  Window& w;
  std::vector<Located> all;
};

namespace {

// Takes in display-only and disabled fields as well, so ordinals count what the window shows;
// play_set refuses those it may not change afterwards.
bool is_field(const Located& l) {
  return std::holds_alternative<IntField>(*l.item) || std::holds_alternative<TextField>(*l.item);
}

}  // namespace

// The nth item of the window that pred takes, or nullptr with the script's error.
template <class Pred>
Item* ScriptBackend::find_item(Scene& s, Pred pred, std::string_view what, const std::string& name,
                               int nth) {
  int seen = 0;
  for (Located& l : s.all) {
    // Only matching items are counted, so "Save #2" means the second button with that text,
    // whatever stands between the two.
    if (pred(l) && ++seen == nth) return l.item;
  }
  error(s.a.line, std::string("no ") + std::string(what) + " \"" + name + "\" in the window");
  return nullptr;
}

void ScriptBackend::apply(Playing& p, const Action& a) {
  using Play = void (ScriptBackend::*)(Scene&);
  struct Verb {
    std::string_view verb;
    Play play;
  };
  // Three verbs share play_choice, which looks at the verb again to tell them apart.
  static constexpr Verb kVerbs[] = {
      {"set", &ScriptBackend::play_set},       {"tick", &ScriptBackend::play_choice},
      {"untick", &ScriptBackend::play_choice}, {"choose", &ScriptBackend::play_choice},
      {"press", &ScriptBackend::play_press},   {"key", &ScriptBackend::play_key},
      {"close", &ScriptBackend::play_close},   {"until", &ScriptBackend::play_until},
      {"copy", &ScriptBackend::play_copy},     {"expect", &ScriptBackend::play_expect},
  };
  for (const Verb& v : kVerbs) {
    if (a.verb != v.verb) continue;
    Scene s{p, a, *p.window, {}};
    // Located anew for each action, because an earlier action or its call-back may have changed a
    // text that serves as a label.
    locate_rows(s.w.rows, s.all);
    (this->*v.play)(s);
    return;
  }
  // Reached by the dialog verbs when no dialog has taken the line, for example a "file" line after
  // a button that opened none.
  error(a.line, "\"" + a.verb + "\" answers a dialog, but none is open");
}

// set LABEL = VALUE (or #N = VALUE): an editable field gets a value.
void ScriptBackend::play_set(Scene& s) {
  const Action& a = s.a;
  // The blank before "=" is required, so a label may itself contain "=". The one exception is an
  // "=" at the very end: "Name=" empties a text field.
  std::size_t eq = a.arg.find(" =");
  if (eq == std::string::npos && !a.arg.empty() && a.arg.back() == '=') eq = a.arg.size() - 1;
  if (eq == std::string::npos) {
    error(a.line, "\"set\" needs LABEL = VALUE");
    return;
  }
  std::string target = trim(std::string_view(a.arg).substr(0, eq));
  // For "Name = Ann" the blank is at 4; skipping two characters leaves " Ann", and the next line
  // drops one blank. Any further leading blanks belong to the value. When nothing follows "=", the
  // value is empty.
  std::string value = a.arg.substr(std::min(a.arg.size(), eq + (a.arg[eq] == ' ' ? 2 : 1)));
  if (!value.empty() && value[0] == ' ') value.erase(0, 1);
  Item* item = nullptr;
  int n = 0;
  // "#3" is the third field of the whole window whatever its label, while "Size #3" is the third
  // field that goes by "Size".
  if (!target.empty() && target[0] == '#' && parse_int(target.substr(1), n) && n >= 1) {
    item = find_item(s, is_field, "field", target, n);
  } else {
    auto [name, nth] = split_ordinal(target);
    std::string want = label_of(name);
    item = find_item(
        s, [&](const Located& l) { return is_field(l) && l.label == want; }, "field", name, nth);
  }
  if (item == nullptr) return;
  if (!enabled(*item)) {
    error(a.line, "the field \"" + target + "\" is disabled");
    return;
  }
  if (auto* f = std::get_if<IntField>(item)) {
    int v = 0;
    if (f->kind != FieldKind::kEditable) {
      error(a.line, "the field \"" + target + "\" cannot be edited");
    } else if (!parse_int(value, v)) {
      error(a.line, "\"" + value + "\" is not a whole number");
    } else {
      *f->value = v;
    }
  } else if (auto* t = std::get_if<TextField>(item)) {
    if (t->kind != FieldKind::kEditable) {
      error(a.line, "the field \"" + target + "\" cannot be edited");
    } else if (t->length == 0) {
      *t->value = value;
    } else if (value.size() > t->length) {
      // A value that is too long is refused, not cut, and the variable keeps what it had.
      error(a.line, "\"" + value + "\" is longer than the field (" + std::to_string(t->length) +
                        " characters)");
    } else {
      // Grows a short string first so that the replacement covers the full field. Characters
      // beyond the field's length are left alone.
      if (t->value->size() < t->length) t->value->resize(t->length, ' ');
      t->value->replace(0, t->length, common::pad(value, t->length));
    }
  }
}

// tick / untick LABEL (a check box), choose LABEL (a radio button, its group's others off).
void ScriptBackend::play_choice(Scene& s) {
  const Action& a = s.a;
  const bool radio = a.verb == "choose";
  auto [name, nth] = split_ordinal(a.arg);
  std::string want = label_of(name);
  Item* item = find_item(
      s,
      [&](const Located& l) {
        bool kind =
            radio ? std::holds_alternative<Radio>(*l.item) : std::holds_alternative<Check>(*l.item);
        if (!kind) return false;
        return label_of(radio ? std::get<Radio>(*l.item).label : std::get<Check>(*l.item).label) ==
               want;
      },
      radio ? "radio button" : "check box", name, nth);
  if (item == nullptr) return;
  if (!enabled(*item)) {
    error(a.line, "\"" + name + "\" is disabled");
    return;
  }
  if (radio) {
    Radio& r = std::get<Radio>(*item);
    std::vector<Radio*> group;
    radios_of(s.w.rows, r.group, group);
    // The chosen button is in this list too, so the clearing must come before it is set.
    for (Radio* o : group) {
      if (o->value != nullptr) *o->value = 0;
    }
    *r.value = 1;
  } else {
    *std::get<Check>(*item).value = a.verb == "tick" ? 1 : 0;
  }
}

// press TEXT: a button's call-back runs, or its answer is given.
void ScriptBackend::play_press(Scene& s) {
  const Action& a = s.a;
  // Not a structured binding: a lambda may not capture one in every compiler we build with.
  const std::pair<std::string, int> ordinal = split_ordinal(a.arg);
  const std::string& name = ordinal.first;
  const int nth = ordinal.second;
  Item* item = find_item(
      s,
      [&](const Located& l) {
        const auto* b = std::get_if<Button>(l.item);
        // Button text must match exactly apart from surrounding blanks; a trailing colon is not
        // dropped as it is for labels.
        return b != nullptr && b->text == name;
      },
      "button", name, nth);
  if (item == nullptr) return;
  if (!enabled(*item)) {
    error(a.line, "the button \"" + name + "\" is disabled");
    return;
  }
  Button& b = std::get<Button>(*item);
  // A call-back takes the place of the answer: the sink is not written and the window stays open
  // for the next action.
  if (b.callback) {
    std::function<void()> cb = b.callback;  // the call-back may show windows of its own
    cb();
    return;
  }
  // The sink gets the answer even from a button that does not close the window.
  if (s.w.answer_sink != nullptr) *s.w.answer_sink = b.answer;
  if (b.closes && !s.w.modeless) {
    s.p.closed = true;
    s.p.answer = b.answer;
  }
}

// The program closes a modeless window: what would close another only records its answer.
void ScriptBackend::record_answer(Scene& s, int answer) {
  // Here the sink is written for a modeless window only; a modal one hands its answer back through
  // show.
  if (s.w.modeless) {
    if (s.w.answer_sink != nullptr) *s.w.answer_sink = answer;
    return;
  }
  s.p.closed = true;
  s.p.answer = answer;
}

// key Enter / key Esc: the window's answer for that key, where it has one.
void ScriptBackend::play_key(Scene& s) {
  const Action& a = s.a;
  std::optional<int> answer;
  if (a.arg == "Enter") {
    answer = s.w.enter_answer;
  } else if (a.arg == "Esc") {
    answer = s.w.esc_answer;
  } else {
    error(a.line, "unknown key \"" + a.arg + "\" (Enter or Esc)");
    return;
  }
  // A key without an answer is noted but is not a script error, and the window stays open.
  if (!answer) {
    note("(" + a.arg + " does nothing here)");
    return;
  }
  record_answer(s, *answer);
}

void ScriptBackend::play_close(Scene& s) {
  record_answer(s, s.w.close_answer);
}

void ScriptBackend::play_until(Scene& s) {
  // Progress windows handle "until" in play_modeless before apply is called, so only a modal
  // window's step gets here.
  error(s.a.line, "\"until\" waits in a progress window only");
}

// copy [FIRST LAST]: lines of the window's text viewer go to its copy call-back.
void ScriptBackend::play_copy(Scene& s) {
  const Action& a = s.a;
  Viewer* v = nullptr;
  // The first viewer in the window is used; if there is none, the last lookup leaves v null.
  for (Located& l : s.all) {
    if ((v = std::get_if<Viewer>(l.item)) != nullptr) break;
  }
  if (v == nullptr || v->text == nullptr) {
    error(a.line, "no text viewer in the window");
    return;
  }
  std::vector<std::string_view> lines;
  std::string_view t(*v->text);
  while (!t.empty()) {
    std::size_t nl = t.find('\n');
    lines.push_back(t.substr(0, nl));
    if (nl == std::string_view::npos) break;
    t.remove_prefix(nl + 1);
  }
  int first = 1, last = static_cast<int>(lines.size());
  if (!a.arg.empty()) {
    std::size_t sp = a.arg.find(' ');
    if (sp == std::string::npos || !parse_int(a.arg.substr(0, sp), first) ||
        !parse_int(a.arg.substr(sp + 1), last)) {
      error(a.line, "\"copy\" takes FIRST LAST");
      return;
    }
  }
  std::string selection;
  for (int i = std::max(first, 1); i <= std::min(last, static_cast<int>(lines.size())); ++i) {
    if (!selection.empty()) selection += '\n';
    selection += lines[static_cast<std::size_t>(i - 1)];
  }
  if (v->on_copy) v->on_copy(selection);
}

// expect TEXT: the window as the transcript shows it holds TEXT.
void ScriptBackend::play_expect(Scene& s) {
  // Rendered afresh, so it shows the effect of the actions before it. The text searched for is one
  // script line and so cannot span two lines of the window.
  std::string shown;
  for (const std::string& l : render(s.w)) shown += l + "\n";
  if (shown.find(s.a.arg) == std::string::npos) {
    error(s.a.line, "the window does not show \"" + s.a.arg + "\"");
  }
}

const ScriptBackend::Action* ScriptBackend::take_dialog_answer(
    std::initializer_list<std::string_view> verbs, std::string_view dialog) {
  if (playing_.empty()) {
    note("(no window step: the " + std::string(dialog) + " is cancelled)");
    return nullptr;
  }
  // The innermost playing window owns the dialog, since its action led to the call.
  Playing& p = *playing_.back();
  const std::vector<Action>& acts = steps_[p.step].actions;
  if (p.pos >= acts.size()) {
    note("(no answer: the " + std::string(dialog) + " is cancelled)");
    return nullptr;
  }
  const Action& a = acts[p.pos];
  // The line is left in place when it does not fit: the dialog counts as cancelled, and the window
  // then plays the line as its own next action.
  if (std::find(verbs.begin(), verbs.end(), a.verb) == verbs.end()) {
    error(a.line, "the " + std::string(dialog) + " is open; this line does not answer it");
    return nullptr;
  }
  ++p.pos;
  note("> " + a.verb + (a.arg.empty() ? "" : " " + a.arg));
  return &a;
}

std::optional<std::string> ScriptBackend::file_dialog(const FileDialogRequest& r) {
  std::string filters;
  for (const auto& [desc, pattern] : r.filters) {
    filters += (filters.empty() ? "" : ", ") + desc + " (" + pattern + ")";
  }
  // The filters and the must-exist wish are only written down; the path comes back just as the
  // script gives it.
  note("--- file dialog \"" + r.title + "\" in \"" + r.start_dir + "\" name \"" + r.name +
       "\" filters " + filters + (r.must_exist ? " (must exist)" : ""));
  const Action* a = take_dialog_answer({"file", "cancel"}, "file dialog");
  if (a == nullptr || a->verb == "cancel") return std::nullopt;
  return a->arg;
}

std::optional<std::string> ScriptBackend::folder_dialog(const FolderDialogRequest& r) {
  note("--- folder dialog \"" + r.title + "\" in \"" + r.start_dir + "\"");
  const Action* a = take_dialog_answer({"folder", "cancel"}, "folder dialog");
  if (a == nullptr || a->verb == "cancel") return std::nullopt;
  return a->arg;
}

ScriptBackend::Modeless* ScriptBackend::modeless_of(const Window& window) {
  for (auto& m : modeless_) {
    // Windows are told apart by address, so the program must pass the same object to open, refresh
    // and close.
    if (m->window == &window) return m.get();
  }
  return nullptr;
}

void ScriptBackend::show_modeless(Modeless& m, std::string_view what) {
  std::vector<std::string> view = render(*m.window);
  note("--- progress window \"" + m.window->caption + "\"" + std::string(what));
  for (const std::string& l : view) note(l);
  // Moves the view away, so it has to follow the notes. The entry is found by index and remains
  // after the window is closed.
  progress_shown_[m.index].views.push_back(std::move(view));
}

void ScriptBackend::play_modeless(Modeless& m) {
  // No step was taken for this window, so it is shown but nothing is played in it.
  if (!m.playing) return;
  Playing& p = *m.playing;
  const std::vector<Action>& acts = steps_[p.step].actions;
  // On the stack only while its actions run, so a dialog the program opens between two refreshes
  // does not take this step's lines.
  playing_.push_back(&p);
  while (p.pos < acts.size()) {
    const Action& a = acts[p.pos];
    if (a.verb == "until") {
      std::string shown;
      for (const std::string& l : render(*p.window)) shown += l + "\n";
      // The position is not moved, so the same line is tested again after the next refresh. "until
      // bar[50/100]" holds back the lines below it until the bar shows just that.
      if (shown.find(a.arg) == std::string::npos) break;
      ++p.pos;
      note("> until " + a.arg);
      continue;
    }
    ++p.pos;
    note("> " + a.verb + (a.arg.empty() ? "" : " " + a.arg));
    apply(p, a);
  }
  playing_.pop_back();
}

void ScriptBackend::open_modeless(Window& w) {
  // Opening a window that is already open does nothing: no second view is noted and no step is
  // used up.
  if (modeless_of(w) != nullptr) return;
  auto m = std::make_unique<Modeless>();
  m->window = &w;
  m->index = progress_shown_.size();
  progress_shown_.push_back(ShownProgress{w.caption, {}});
  show_modeless(*m, "");
  auto key = [](const std::optional<int>& a) { return a ? std::to_string(*a) : std::string("-"); };
  note("keys: Enter=" + key(w.enter_answer) + " Esc=" + key(w.esc_answer) +
       " close=" + std::to_string(w.close_answer));
  // Only a step written for a progress window is taken: the scripts of the windows around it
  // need not know that it appears.
  if (next_step_ < steps_.size() && steps_[next_step_].progress) {
    Playing p;
    p.window = &w;
    p.step = next_step_++;
    const Step& s = steps_[p.step];
    if (s.caption && *s.caption != w.caption) {
      error(s.line, "expected progress window \"" + *s.caption + "\", shown \"" + w.caption + "\"");
    }
    // Copied into the window's record, because the position in the step must last from one refresh
    // to the next.
    m->playing = p;
  }
  // Entered in the list before playing, so that a refresh from a call-back already finds the
  // window.
  modeless_.push_back(std::move(m));
  play_modeless(*modeless_.back());
}

void ScriptBackend::refresh_modeless(Window& w) {
  Modeless* m = modeless_of(w);
  if (m == nullptr) return;
  // The new view is noted first, then the actions that were waiting for it are played.
  show_modeless(*m, " updated");
  play_modeless(*m);
}

void ScriptBackend::close_modeless(Window& w) {
  auto it = std::find_if(modeless_.begin(), modeless_.end(),
                         [&w](const std::unique_ptr<Modeless>& m) { return m->window == &w; });
  if (it == modeless_.end()) return;
  note("--- progress window \"" + w.caption + "\" closed");
  if (const auto& p = (*it)->playing) {
    const std::vector<Action>& acts = steps_[p->step].actions;
    // Also catches an "until" whose text never appeared, since that line is still the next one.
    if (p->pos < acts.size()) error(acts[p->pos].line, "the window closed before this line");
  }
  modeless_.erase(it);
}

bool ScriptBackend::yield() {
  ++yields_;
  // With "close-at-yield 3" the first two calls give false, and the third and each later one true.
  // A value of 0 means no close is asked for.
  return close_at_yield_ > 0 && yields_ >= close_at_yield_;
}

bool ScriptBackend::window_rect(int window_id, Rect& rect) {
  // Only windows opened by show are listed, and only until they are answered; a progress window
  // has no rectangle here.
  if (std::find(shown_ids_.begin(), shown_ids_.end(), window_id) == shown_ids_.end()) {
    return false;
  }
  // A nominal 640 x 480 window in the middle of a 4:3 screen.
  int sw = screen_width_, sh = screen_width_ * 3 / 4;
  // For a screen width of 1024 the height is 768, which gives left 192, top 144, right 832 and
  // bottom 624. A screen narrower than 640 gives a negative left edge.
  rect.left = (sw - 640) / 2;
  rect.top = (sh - 480) / 2;
  rect.right = rect.left + 640;
  rect.bottom = rect.top + 480;
  return true;
}

std::vector<PrinterInfo> ScriptBackend::printers() {
  std::vector<PrinterInfo> list;
  // Unusable printers are listed too, so a script can have one chosen and then see the opening
  // fail.
  for (const ScriptPrinter& p : printers_) list.push_back(p.info);
  return list;
}

std::optional<PrinterInfo> ScriptBackend::default_printer() {
  if (default_printer_ < 0) return std::nullopt;
  return printers_[static_cast<std::size_t>(default_printer_)].info;
}

std::optional<PrinterInfo> ScriptBackend::select_printer(const PrinterInfo& current) {
  note("--- printer dialog on \"" + current.name + "\"");
  const Action* a = take_dialog_answer({"printer", "cancel"}, "printer dialog");
  if (a == nullptr || a->verb == "cancel") return std::nullopt;
  std::vector<std::string> parts = split_bar(a->arg);
  for (const ScriptPrinter& p : printers_) {
    if (p.info.name != parts[0]) continue;
    // Starts from the printer as the script declared it, not from the current choice, so an
    // orientation set earlier is not carried over.
    PrinterInfo chosen = p.info;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "landscape") chosen.landscape = true;
      if (parts[i] == "portrait") chosen.landscape = false;
    }
    return chosen;
  }
  // An unknown name is a script error, and to the program it looks like a cancelled dialog.
  error(a->line, "no printer \"" + parts[0] + "\"");
  return std::nullopt;
}

std::unique_ptr<PrintDevice> ScriptBackend::open_printer(const PrinterInfo& printer,
                                                         const std::string& job_name, int copies) {
  const ScriptPrinter* found = nullptr;
  for (const ScriptPrinter& p : printers_) {
    if (p.info.name == printer.name) found = &p;
  }
  // The program gets nullptr and has to cope with a printer that cannot be opened; no job is
  // recorded.
  if (found == nullptr || found->unusable) {
    note("print: cannot open \"" + printer.name + "\"");
    return nullptr;
  }
  PrintJob job;
  job.job = job_name;
  job.printer = printer.name;
  job.copies = copies;
  // The first page is there at once, so drawing may begin without a call to new_page.
  job.pages.emplace_back();
  jobs_.push_back(std::move(job));
  note("print: job \"" + job_name + "\" on \"" + printer.name + "\", " + std::to_string(copies) +
       " copies");
  // The device refers to the job just added, so this must follow the push. The orientation comes
  // from the caller's printer, the palette from the script's declaration.
  return std::make_unique<Device>(*this, jobs_.size() - 1,
                                  metrics_for(printer.landscape, found->palette));
}

}  // namespace dialogs
