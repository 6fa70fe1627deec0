/*
 * Builds a window's tree of rows and items, and tells whether an item is enabled. Additions go to
 * the last row of the innermost open group, which cursor_ tracks as a stack of pointers; with none
 * open they go to the window's own rows.
 */
#include "dialogs/window.h"

namespace dialogs {

// The reference holds only until another row is added to the same list.
Row& Window::current_row() {
  std::vector<Row>& target = cursor_.empty() ? rows : *cursor_.back();
  if (target.empty()) target.emplace_back();
  return target.back();
}

void Window::add(Item item) {
  current_row().items.push_back(std::move(item));
}

void Window::new_row() {
  std::vector<Row>& target = cursor_.empty() ? rows : *cursor_.back();
  target.emplace_back();
}

void Window::begin_group(bool framed, std::string title, int offset_quarter_rows) {
  Group g;
  g.framed = framed;
  g.title = std::move(title);
  g.offset_quarter_rows = offset_quarter_rows;
  g.rows.emplace_back();
  std::vector<Item>& row = current_row().items;
  row.push_back(std::move(g));
  // Nothing is added to this row while the group is open, so the address stays valid.
  cursor_.push_back(&std::get<Group>(row.back()).rows);
}

// A call with no group open does nothing.
void Window::end_group() {
  if (!cursor_.empty()) cursor_.pop_back();
}

bool enabled(const Item& item) {
  return std::visit(
      [](const auto& it) -> bool {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, Button>) {
          if (it.placeholder) return false;
        }
        // Item types without an enable member, groups among them, count as enabled.
        if constexpr (requires { it.enable; }) {
          return it.enable == nullptr || *it.enable != 0;
        }
        return true;
      },
      item);
}

}  // namespace dialogs
