/*
 * Works out how much room the wizard's layout leaves for its texts and whether a given text fits
 * there, with arithmetic and Pango alone and no window opened. WizardTextPlaces turns the cell
 * constants of PageLayout into sizes in pixels, tied to message indexes. FitProblem takes one such
 * place and a text, asks TextMeasure::Needs for the size the text takes in that kind of widget,
 * and compares the two. A place of height 0 is judged by its width alone. One TextMeasure can
 * serve many texts, since Needs sets its single Pango layout up afresh on each call.
 */
#include "check/TextFit.h"

#include <pango/pangocairo.h>

#include "text/Utf8.h"
#include "lang/MessageIndex.h"
#include "wizard/PageLayout.h"

using namespace PageLayout;

namespace {

// Moves the left and top edges in by `by` and takes twice that off each dimension: {10, 20, 100,
// 50} inset by 4 is {14, 24, 92, 42}. Nothing is clamped, so `by` must not exceed half the shorter
// side, or a size turns negative.
Rect Inset(Rect rect, int by) {
  return {rect.x + by, rect.y + by, rect.width - 2 * by, rect.height - 2 * by};
}

// The rectangles of the window's tables, as the wizard lays them out.
struct Tables {
  Rect grid, page, content, welcome, message;
};

// Goes from the outside in, so the order matters: the page is placed in the grid, and the content
// and welcome tables in the page. The message window is separate and starts from its own origin.
Tables LayoutTables() {
  Tables tables;
  tables.grid = {0, 0, kWindowWidth - 2 * kWindowBorder, kWindowHeight - 2 * kWindowBorder};
  // The notebook shows neither tabs nor border: a page is its whole place.
  tables.page = PlaceOf(tables.grid, kGridRows, kGridColumns, kNotebookCells);
  tables.content = PlaceOf(tables.page, kGridRows, kGridColumns, kNotebookCells);
  tables.welcome =
      Inset(PlaceOf(tables.page, kGridRows, kGridColumns, kWelcomeFrameCells), kFrameBorder);
  tables.message = {0, 0, kMessageWidth - 2 * kWindowBorder, kMessageHeight - 2 * kWindowBorder};
  return tables;
}

}  // namespace

std::vector<TextPlace> WizardTextPlaces() {
  Tables t = LayoutTables();
  // These four helpers differ in the table and in the rows and columns it is divided into. Cells
  // only mean something against their own table, so a constant passed to the wrong helper gives a
  // wrong rectangle without any error.
  auto welcome = [&](Cells cells) { return PlaceOf(t.welcome, kWelcomeRows, kWelcomeColumns, cells); };
  auto content = [&](Cells cells) { return PlaceOf(t.content, kContentRows, kContentColumns, cells); };
  auto grid = [&](Cells cells) { return PlaceOf(t.grid, kGridRows, kGridColumns, cells); };
  auto message = [&](Cells cells) { return PlaceOf(t.message, kGridRows, kGridColumns, cells); };
  // Only the size is kept; where the rectangle lies in the window has no bearing on the fit.
  auto place = [](std::size_t index, TextWidget widget, Rect rect, const char* what) {
    return TextPlace{index, widget, rect.width, rect.height, what};
  };
  // The list's border comes off both sides, and the status column gets what the label column
  // leaves. With a list place 500 wide, a border of 1 and a label column of 300, that is 498
  // inside and 198 for the status.
  int listInside = content(kListCells).width - 2 * kListBorder;
  int statusColumn = listInside - kLabelColumnWidth;
  // Height 0 tells FitProblem to check the width only.
  auto column = [&](std::size_t index, TextWidget widget, int width, const char* what) {
    return TextPlace{index, widget, width, 0, what};
  };
  using namespace GuiText;
  // Several texts may share one place, as the result summaries do; each is measured there by
  // itself, not together with the others.
  return {
      place(Welcome, TextWidget::Wrapped, welcome(kWelcomeTextCells), "welcome text"),
      // The running warning above it leaves the root warning its smaller place.
      place(RunningWarning, TextWidget::Wrapped, welcome(kRunningWarningCells), "running warning"),
      place(RootWarning, TextWidget::Wrapped, welcome(kRootWarningBelowRunningCells), "root warning"),
      place(WelcomeFooter, TextWidget::Wrapped, welcome(kFooterCells), "welcome footer"),
      place(LicenceHeading, TextWidget::Line, content(kHeadingCells), "licence heading"),
      place(LicenceSubHeading, TextWidget::Line, content(kSubHeadingCells), "licence sub-heading"),
      place(LicenceAccept, TextWidget::CheckButton, content(kLicenceAcceptCells), "licence box"),
      place(PrerequisiteHeading, TextWidget::Line, content(kHeadingCells), "prerequisite heading"),
      place(PrerequisiteSubHeading, TextWidget::Line, content(kSubHeadingCells),
            "prerequisite sub-heading"),
      place(ResultHeading, TextWidget::Line, content(kHeadingCells), "result heading"),
      place(ResultSubHeading, TextWidget::Line, content(kSubHeadingCells), "result sub-heading"),
      place(Back, TextWidget::Button, grid(kBackCells), "Back button"),
      place(Next, TextWidget::Button, grid(kNextCells), "Next button"),
      place(Cancel, TextWidget::Button, grid(kCancelCells), "Cancel button"),
      place(Finish, TextWidget::Button, grid(kFinishCells), "Finish button"),
      place(Close, TextWidget::Button, message(kMessageCloseCells), "message window's button"),
      column(StatusFailed, TextWidget::ListCell, statusColumn, "status column"),
      column(StatusOk, TextWidget::ListCell, statusColumn, "status column"),
      column(PreviousInstallRow, TextWidget::ListCell, kLabelColumnWidth, "first list column"),
      column(BackupRow, TextWidget::ListCell, kLabelColumnWidth, "first list column"),
      column(PrerequisiteNameColumn, TextWidget::ColumnTitle, kLabelColumnWidth,
             "first column title"),
      column(PrerequisiteStatusColumn, TextWidget::ColumnTitle, statusColumn,
             "status column title"),
      column(ResultCommandColumn, TextWidget::ColumnTitle, kLabelColumnWidth, "first column title"),
      column(ResultStatusColumn, TextWidget::ColumnTitle, statusColumn, "status column title"),
      place(LicenceNotAccepted, TextWidget::Wrapped, message(kMessageTextCells),
            "message window text"),
      column(RestoreRow, TextWidget::ListCell, kLabelColumnWidth, "first list column"),
      place(OptionsHeading, TextWidget::Line, content(kHeadingCells), "options heading"),
      place(OptionsSubHeading, TextWidget::Line, content(kSubHeadingCells), "options sub-heading"),
      place(SetUidExplanation, TextWidget::Wrapped, content(kSetuidTextCells),
            "first option's explanation"),
      place(SetUidOption, TextWidget::CheckButton, content(kSetuidOptionCells), "first option box"),
      place(IpScriptsExplanation, TextWidget::Wrapped, content(kIpScriptsTextCells),
            "second option's explanation"),
      place(IpScriptsOption, TextWidget::CheckButton, content(kIpScriptsOptionCells),
            "second option box"),
      column(SetUidRow, TextWidget::ListCell, kLabelColumnWidth, "first list column"),
      column(IpScriptsRow, TextWidget::ListCell, kLabelColumnWidth, "first list column"),
      // Appended texts. The failed command follows FailedAt on its line; a
      // line of error output's status and the logo's name are read rather
      // than fitted.
      place(Installed, TextWidget::Wrapped, content(kSummaryCells), "result summary"),
      place(FailedAt, TextWidget::Wrapped, content(kSummaryCells), "result summary"),
      place(Restored, TextWidget::Wrapped, content(kSummaryCells), "result summary"),
      place(RestoreFailed, TextWidget::Wrapped, content(kSummaryCells), "result summary"),
      place(BackupFailed, TextWidget::Wrapped, content(kSummaryCells), "prerequisite line"),
      place(WarningWord, TextWidget::Line, welcome(kRunningWarningCells), "warning word"),
  };
}

PixelSize LogoPlace() {
  Tables t = LayoutTables();
  Rect frame = Inset(PlaceOf(t.page, kGridRows, kGridColumns, kLogoCells), kFrameBorder);
  return {frame.width, frame.height};
}

// Plain pointers that release nothing by themselves: the constructor of TextMeasure fills them and
// its destructor gives them back.
struct TextMeasure::Pango {
  PangoFontMap* fonts = nullptr;
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;
  PangoFontDescription* font = nullptr;
};

TextMeasure::TextMeasure() : pango_(std::make_unique<Pango>()) {
  // A font map of its own, which goes with the measure.
  pango_->fonts = pango_cairo_font_map_new();
  pango_->context = pango_font_map_create_context(pango_->fonts);
  pango_->layout = pango_layout_new(pango_->context);
  pango_->font = pango_font_description_from_string(kFontFamily);
  // An absolute size is in device units, so the font map's resolution does not scale the text.
  // Pango counts in 1/PANGO_SCALE of a unit, hence the factor.
  pango_font_description_set_absolute_size(pango_->font, kFontPixels * PANGO_SCALE);
  pango_layout_set_font_description(pango_->layout, pango_->font);
}

TextMeasure::~TextMeasure() {
  pango_font_description_free(pango_->font);
  g_object_unref(pango_->layout);
  g_object_unref(pango_->context);
  g_object_unref(pango_->fonts);
}

// Rewrites the measure's shared layout, so two calls on the same TextMeasure must not overlap.
PixelSize TextMeasure::Needs(const TextPlace& place, const std::string& text) {
  std::string shown = ShownText(text);
  PangoLayout* layout = pango_->layout;
  pango_layout_set_text(layout, shown.c_str(), static_cast<int>(shown.size()));
  bool wrapped = place.widget == TextWidget::Wrapped;
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  // Width -1 turns wrapping off. It has to be set for unwrapped texts too, or the width of an
  // earlier wrapped text would still apply.
  pango_layout_set_width(layout, wrapped ? place.width * PANGO_SCALE : -1);
  PixelSize size;
  pango_layout_get_pixel_size(layout, &size.width, &size.height);
  if (wrapped) {
    // A word wider than the place cannot wrap: the label then needs its width.
    PangoLayoutIter* line = pango_layout_get_iter(layout);
    // A layout has at least one line even when its text is empty, so the body may run before the
    // first test.
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(line, nullptr, &logical);
      // Rounds up, so that a part of a pixel counts as a whole one: with PANGO_SCALE at 1024, a
      // line of 102401 units needs 101 pixels and does not fit a place of 100.
      size.width = std::max(size.width, PANGO_PIXELS_CEIL(logical.width));
    } while (pango_layout_iter_next_line(line));
    pango_layout_iter_free(line);
  }
  // Adds what the widget draws around its text. The chrome constants are totals for both sides and
  // are added once; the list cell's padding is for one side and is doubled.
  switch (place.widget) {
    case TextWidget::Line:
    case TextWidget::Wrapped:
      break;
    case TextWidget::Button:
      size.width += kButtonChromeWidth;
      size.height += kButtonChromeHeight;
      break;
    case TextWidget::CheckButton:
      size.width += kCheckButtonChromeWidth;
      size.height += kCheckButtonChromeHeight;
      break;
    case TextWidget::ColumnTitle:
      size.width += kColumnTitleChromeWidth;
      size.height += kColumnTitleChromeHeight;
      break;
    case TextWidget::ListCell:
      size.width += 2 * kListCellPadding;
      size.height += 2 * kListCellPadding;
      break;
  }
  return size;
}

std::optional<std::string> FitProblem(const TextPlace& place, const std::string& text,
                                      TextMeasure& measure) {
  PixelSize needs = measure.Needs(place, text);
  // A text that fills its place exactly still fits.
  bool fits = needs.width <= place.width && (place.height == 0 || needs.height <= place.height);
  if (fits) return std::nullopt;
  std::string room = place.height == 0 ? std::to_string(place.width) + " px wide"
                                       : std::to_string(place.width) + " x " +
                                             std::to_string(place.height) + " px";
  // A text needing 120 x 18 in a button place of 100 x 20 gives "needs 120 x 18 px; its place is
  // 100 x 20 px (Back button)"; with height 0 the room reads "100 px wide".
  return "needs " + std::to_string(needs.width) + " x " + std::to_string(needs.height) +
         " px; its place is " + room + " (" + place.what + ")";
}

std::string ShownText(const std::string& text) {
  std::string shown;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      // U+FFFD in UTF-8, put in for a single byte. Stepping on by one lets reading resume at the
      // very next byte and keeps the loop moving; each such byte grows the text by two.
      shown += "\xef\xbf\xbd";
      ++at;
    } else {
      shown.append(text, at, length);
      at += length;
    }
  }
  return shown;
}
