// Whether a wizard text fits the place its page gives it: the text measured
// with Pango in the wizard's font, against the places of the wizard's own
// layout (wizard/PageLayout.h).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class TextWidget {
  Line,         // a label on one line
  Wrapped,      // a label whose lines wrap at its width
  Button,       // a push button's label
  CheckButton,  // a check button's label beside its box
  ColumnTitle,  // a list's column title
  ListCell,     // a list cell (rows as high as they need)
};

struct TextPlace {
  std::size_t index;  // the wizard text shown there
  TextWidget widget;
  int width, height;  // pixels; height 0 for no limit
  const char* what;   // names the place for a person
};

// Every place where the wizard shows a text, in text order.
std::vector<TextPlace> WizardTextPlaces();

// The wizard logo's place: the inside of its frame.
struct PixelSize {
  int width = 0, height = 0;
};
PixelSize LogoPlace();

class TextMeasure {
 public:
  TextMeasure();
  ~TextMeasure();
  TextMeasure(const TextMeasure&) = delete;
  TextMeasure& operator=(const TextMeasure&) = delete;

  // The room that `text` needs in a widget like `place`'s: for a wrapped
  // label, at the place's width.
  PixelSize Needs(const TextPlace& place, const std::string& text);

 private:
  struct Pango;
  std::unique_ptr<Pango> pango_;
};

// "needs 120 x 21 px; its place is 100 x 25 px (Next button)" when `text`
// does not fit `place`; nothing when it fits.
std::optional<std::string> FitProblem(const TextPlace& place, const std::string& text,
                                      TextMeasure& measure);

// `text` as the wizard shows it: every byte that is not part of well-formed
// UTF-8 becomes U+FFFD.
std::string ShownText(const std::string& text);
