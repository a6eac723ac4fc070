// A table whose cell numbers are coordinates: every child covers the
// rectangle of the cells it is attached to, whatever size the children ask
// for. The table itself asks for almost no room, so a window of a given size
// keeps that size and every widget sits where its cells say.
#pragma once

#include <gtkmm/container.h>

#include <optional>
#include <vector>

class CellTable : public Gtk::Container {
 public:
  CellTable(int rows, int columns);
  ~CellTable() override;

  // Places `child` on the columns left..right-1 and rows top..bottom-1.
  void Attach(Gtk::Widget& child, int left, int right, int top, int bottom);

  struct Span {
    int left, right, top, bottom;
    friend bool operator==(const Span&, const Span&) = default;
  };
  // The cells that `child` is attached to; nothing when it is not a child.
  std::optional<Span> CellsOf(const Gtk::Widget& child) const;

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

  // Where the cell lines fall when `size` pixels are shared by `count` cells:
  // count + 1 offsets from 0. Every cell gets the remaining room divided by
  // the cells still to place, but at least one pixel, so a table smaller
  // than its cell count runs over its allocation instead of collapsing.
  static std::vector<int> CellLines(int size, int count);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void forall_vfunc(gboolean include_internals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  GType child_type_vfunc() const override;

 private:
  struct Placed {
    Gtk::Widget* widget;
    int left, right, top, bottom;
  };

  int rows_;
  int columns_;
  std::vector<Placed> children_;
};
