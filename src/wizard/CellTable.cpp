/*
 * A container that lays its children out on a grid of equal standing lines and asks for almost no
 * room itself. Attach records which lines bound a child; on_size_allocate turns the table's
 * current size into pixel positions of those lines and gives each visible child the rectangle
 * between its four. The children's own size requests have no influence on the result. The list of
 * children is the single record that layout, iteration and removal share.
 */
#include "wizard/CellTable.h"

#include "wizard/PageLayout.h"

#include <algorithm>

namespace {
// What the table asks for itself: enough to be seen, never enough to push
// its window beyond the size that the window asks for.
constexpr int kTokenSize = 1;
}  // namespace

CellTable::CellTable(int rows, int columns)
    : Glib::ObjectBase("CellTable"), rows_(rows), columns_(columns) {
  // Without a window of its own the table uses its parent's, which is why child positions include
  // the allocation's origin.
  set_has_window(false);
  set_redraw_on_allocate(false);
}

CellTable::~CellTable() {
  // Children made with Gtk::manage go with the table.
  for (const Placed& placed : children_) placed.widget->unparent();
  children_.clear();
}

// The numbers are grid lines, not cells: left 0 and right 2 cover columns 0 and 1. They index the
// line vectors unchecked, so they must lie within 0 to columns_ and 0 to rows_.
void CellTable::Attach(Gtk::Widget& child, int left, int right, int top, int bottom) {
  children_.push_back({&child, left, right, top, bottom});
  child.set_parent(*this);
}

std::optional<CellTable::Span> CellTable::CellsOf(const Gtk::Widget& child) const {
  for (const Placed& placed : children_) {
    if (placed.widget == &child) return Span{placed.left, placed.right, placed.top, placed.bottom};
  }
  return std::nullopt;
}

std::vector<int> CellTable::CellLines(int size, int count) {
  return PageLayout::CellLines(size, count);
}

// Width and height do not depend on each other, so the two variants below that take the other
// dimension ignore it.
Gtk::SizeRequestMode CellTable::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

void CellTable::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = kTokenSize;
}

void CellTable::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = kTokenSize;
}

void CellTable::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void CellTable::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

void CellTable::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  std::vector<int> columnLines = CellLines(allocation.get_width(), columns_);
  std::vector<int> rowLines = CellLines(allocation.get_height(), rows_);
  for (const Placed& placed : children_) {
    if (!placed.widget->get_visible()) continue;
    // The toolkit wants every child measured before it is placed.
    int minimum = 0, natural = 0;
    placed.widget->get_preferred_width(minimum, natural);
    placed.widget->get_preferred_height(minimum, natural);
    int x = columnLines[static_cast<std::size_t>(placed.left)];
    int y = rowLines[static_cast<std::size_t>(placed.top)];
    Gtk::Allocation cells(allocation.get_x() + x, allocation.get_y() + y,
                          columnLines[static_cast<std::size_t>(placed.right)] - x,
                          rowLines[static_cast<std::size_t>(placed.bottom)] - y);
    placed.widget->size_allocate(cells);
  }
}

void CellTable::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // The callback may remove the child it is given.
  std::vector<Gtk::Widget*> widgets;
  for (const Placed& placed : children_) widgets.push_back(placed.widget);
  for (Gtk::Widget* widget : widgets) callback(widget->gobj(), data);
}

// A child added by the generic add() covers the whole grid.
void CellTable::on_add(Gtk::Widget* child) { Attach(*child, 0, columns_, 0, rows_); }

void CellTable::on_remove(Gtk::Widget* child) {
  auto found = std::find_if(children_.begin(), children_.end(),
                            [child](const Placed& placed) { return placed.widget == child; });
  if (found == children_.end()) return;
  // Read before unparent(), which may drop the last reference and destroy the child.
  bool wasVisible = child->get_visible();
  children_.erase(found);
  child->unparent();
  if (wasVisible && get_visible()) queue_resize();
}

GType CellTable::child_type_vfunc() const { return Gtk::Widget::get_type(); }
