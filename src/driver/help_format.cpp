/*
 * Lays out --help by overriding the pieces of the library's formatter that carry long text. The
 * description, footer and option texts all go through wrap_text, which treats each
 * newline-separated line on its own. The overrides take effect only on an app given to
 * use_help_layout.
 */
#include "driver/help_format.h"

namespace driver {

std::string wrap_text(std::string_view text, std::size_t width, std::string_view indent) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    const std::size_t lead = line.find_first_not_of(' ');
    const std::string next_prefix =
        (lead == std::string::npos ? std::string() : line.substr(0, lead)) + std::string(indent);
    // Each piece keeps its blanks as written; a break goes at the last blank that leaves the
    // piece within the width (or, for a longer word, the first blank after it).
    while (line.size() > width) {
      const std::size_t from = line.find_first_not_of(' ');
      // The search starts at index width, so a piece may fill the width exactly: at width 10,
      // "aaaa bbbbb cc" breaks at blank 10 and keeps ten characters.
      std::size_t cut = line.rfind(' ', width);
      if (cut == std::string::npos || cut <= from) cut = line.find(' ', width);
      if (cut == std::string::npos) break;
      std::size_t piece = line.find_last_not_of(' ', cut);
      const std::size_t rest = line.find_first_not_of(' ', cut);
      // Only blanks follow, so they are trimmed without a new line; for an all-blank line piece is
      // npos, and piece + 1 wraps to 0.
      if (rest == std::string::npos) {
        line.resize(piece + 1);
        break;
      }
      out += line.substr(0, piece + 1) + "\n";
      line = next_prefix + line.substr(rest);
      if (line.size() <= next_prefix.size()) break;
    }
    out += line;
    if (end == text.size()) break;
    out += "\n";
    start = end + 1;
  }
  return out;
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
  const std::string d = app->get_description();
  return d.empty() ? std::string() : wrap_text(d, kHelpWidth, "  ") + "\n";
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
  const std::string f = app->get_footer();
  return f.empty() ? std::string() : wrap_text(f, kHelpWidth, "  ") + "\n";
}

std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
  // A flag takes no value, so nothing follows its name.
  if (opt->get_type_size() == 0) return {};
  std::string out;
  std::string type = opt->get_type_name();
  // "N:INT in [1 - 256]": the value's name alone; the text tells the range.
  if (const auto colon = type.find(':'); colon != std::string::npos) type.resize(colon);
  if (!type.empty()) out += " " + type;
  if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
  return out;
}

std::string HelpFormatter::make_option_desc(const CLI::Option* opt) const {
  const std::size_t column = get_column_width();
  // The subtraction is unsigned; the floor of 20 keeps a column of 79 or more from wrapping round.
  return wrap_text(opt->get_description(), kHelpWidth > column ? kHelpWidth - column : 20, "");
}

// Subcommands copy the parent's formatter when they are added, so call this before adding them.
void use_help_layout(CLI::App& app) {
  app.formatter(std::make_shared<HelpFormatter>());
}

}  // namespace driver
