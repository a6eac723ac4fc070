// Where the wizard puts its widgets: the cells of its tables, the sizes of
// its windows and lists, and what its look adds around a text. Free of the
// toolkit, so that the distribution check measures texts against the very
// places the wizard gives them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace PageLayout {

// (left, right, top, bottom) cells of the table that holds a widget.
struct Cells {
  int left, right, top, bottom;
};

// The wizard window, its border and the grid that fills it; every page
// table has the grid's cells too.
inline constexpr int kWindowWidth = 640, kWindowHeight = 480;
inline constexpr int kWindowBorder = 10;
inline constexpr int kGridRows = 480, kGridColumns = 640;

// On the window grid.
inline constexpr Cells kNotebookCells{0, 620, 0, 420};
inline constexpr Cells kSeparatorCells{0, 615, 423, 427};
inline constexpr Cells kBackCells{205, 305, 435, 460};
inline constexpr Cells kNextCells{315, 415, 435, 460};
inline constexpr Cells kCancelCells{515, 615, 435, 460};
inline constexpr Cells kFinishCells{515, 615, 435, 460};
// Free room left of the buttons: what runs while the window waits.
inline constexpr Cells kProgressCells{0, 200, 435, 460};

// The welcome page.
inline constexpr Cells kLogoCells{0, 200, 0, 420};
inline constexpr Cells kWelcomeFrameCells{205, 620, 0, 420};
// The welcome grid inside its frame.
inline constexpr int kWelcomeRows = 10, kWelcomeColumns = 10;
inline constexpr Cells kWelcomeTextCells{0, 10, 0, 2};
inline constexpr Cells kRunningWarningCells{0, 10, 2, 4};
inline constexpr Cells kFooterCells{0, 10, 8, 10};
inline constexpr Cells kRootWarningCells{0, 10, 2, 8};
inline constexpr Cells kRootWarningBelowRunningCells{0, 10, 3, 8};

// The content grid of pages 1 to 4, on the page at the notebook's cells.
inline constexpr int kContentRows = 100, kContentColumns = 100;
inline constexpr Cells kHeadingCells{0, 100, 0, 4};
inline constexpr Cells kSubHeadingCells{0, 100, 5, 9};
inline constexpr Cells kHeadingRuleCells{0, 100, 10, 12};
inline constexpr Cells kLicenceViewCells{0, 97, 14, 95};
inline constexpr Cells kLicenceScrollBarCells{98, 100, 14, 95};
inline constexpr Cells kLicenceAcceptCells{0, 50, 96, 100};
// The prerequisite and result pages: a line on what the check or the
// installation came to, then the list.
inline constexpr Cells kSummaryCells{0, 100, 13, 22};
inline constexpr Cells kListCells{0, 100, 23, 95};
inline constexpr Cells kSetuidTextCells{0, 50, 15, 40};
inline constexpr Cells kSetuidOptionCells{55, 100, 25, 30};
inline constexpr Cells kIpScriptsTextCells{0, 50, 45, 70};
inline constexpr Cells kIpScriptsOptionCells{55, 100, 55, 60};

// Width of the first column of the two-column lists.
inline constexpr int kLabelColumnWidth = 500;

// The message window and the grid that fills it.
inline constexpr int kMessageWidth = 320, kMessageHeight = 120;
inline constexpr Cells kMessageTextCells{0, 300, 0, 70};
inline constexpr Cells kMessageCloseCells{200, 300, 75, 100};

// The text size of the wizard's look, in pixels, and the toolkit's default
// font family (a desktop's settings may choose another).
inline constexpr int kFontPixels = 12;
inline constexpr const char* kFontFamily = "Sans";

// What the wizard's look (the toolkit's theme under the wizard's style
// sheet) puts around a text, in pixels; the wizard's layout tests check
// these against the toolkit.
inline constexpr int kFrameBorder = 1;  // each side, inside a frame
inline constexpr int kButtonChromeWidth = 34, kButtonChromeHeight = 6;
inline constexpr int kCheckButtonChromeWidth = 28, kCheckButtonChromeHeight = 2;
inline constexpr int kListBorder = 1;  // each side, around a list
inline constexpr int kListCellPadding = 2;  // each side of a list cell's text
inline constexpr int kColumnTitleChromeWidth = 27, kColumnTitleChromeHeight = 5;

// Where the cell lines fall when `size` pixels are shared by `count` cells:
// count + 1 offsets from 0. Every cell gets the remaining room divided by
// the cells still to place, but at least one pixel, so a table smaller than
// its cell count runs over its allocation instead of collapsing.
inline std::vector<int> CellLines(int size, int count) {
  std::vector<int> lines(static_cast<std::size_t>(count) + 1, 0);
  int left = std::max(size, 0);
  for (int cell = 0; cell < count; ++cell) {
    int share = left / (count - cell);
    lines[static_cast<std::size_t>(cell) + 1] =
        lines[static_cast<std::size_t>(cell)] + std::max(1, share);
    left -= share;
  }
  return lines;
}

// A rectangle in pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The rectangle that `cells` get in a table of `rows` x `columns` cells that
// is given `table`.
inline Rect PlaceOf(Rect table, int rows, int columns, Cells cells) {
  std::vector<int> across = CellLines(table.width, columns);
  std::vector<int> down = CellLines(table.height, rows);
  auto at = [](const std::vector<int>& lines, int cell) {
    return lines[static_cast<std::size_t>(cell)];
  };
  return {table.x + at(across, cells.left), table.y + at(down, cells.top),
          at(across, cells.right) - at(across, cells.left),
          at(down, cells.bottom) - at(down, cells.top)};
}

}  // namespace PageLayout
