// A quick reader for XPM pictures of the usual form: one or two characters a
// pixel and colours given as "c #RRGGBB" or "c None". The toolkit's own XPM
// reader takes about 5 ms for the 190 x 400 logo, a noticeable part of the
// wizard's start-up; this one takes a fraction of that. Pictures of any other
// form it leaves to the toolkit's reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct XpmPicture {
  int width = 0;
  int height = 0;
  // Four bytes a pixel, row after row: red, green, blue, alpha. A "None"
  // pixel is transparent (all four bytes 0), every other one opaque.
  std::vector<std::uint8_t> rgba;
};

// The picture in `text`, or nothing when `text` is not an XPM picture of the
// usual form (which does not mean it is not a picture at all).
std::optional<XpmPicture> ReadSimpleXpm(std::string_view text);
