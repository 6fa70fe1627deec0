#pragma once
// The layout of the commands' --help: the options library's own, with every line within 79
// columns and without the library's notes on how options depend on each other ("Needs:",
// "Excludes:", a check's range after the value's name), which the texts say in words. A long
// description or footer line goes on over lines indented by two blanks, an option's text over
// lines indented to its column; packaging/make-docs reads both as one paragraph.

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace driver {

inline constexpr std::size_t kHelpWidth = 79;

// TEXT's lines, each longer than WIDTH broken at blanks; the lines a break makes start with
// INDENT (and the line's own leading blanks). A word longer than the room stays whole.
[[nodiscard]] std::string wrap_text(std::string_view text, std::size_t width,
                                    std::string_view indent);

class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override;
  std::string make_footer(const CLI::App* app) const override;
  std::string make_option_opts(const CLI::Option* opt) const override;
  std::string make_option_desc(const CLI::Option* opt) const override;
};

// Gives APP that layout.
void use_help_layout(CLI::App& app);

}  // namespace driver
