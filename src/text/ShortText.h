// A bounded text: every line read from a file, every path and every console
// message of the installer holds at most 255 bytes. Longer values are cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

class ShortText {
 public:
  static constexpr std::size_t kMaxBytes = 255;

  ShortText() = default;
  ShortText(std::string_view text)  // NOLINT(google-explicit-constructor)
      : text_(text.substr(0, text.size() < kMaxBytes ? text.size() : kMaxBytes)) {}
  ShortText(const char* text) : ShortText(std::string_view(text)) {}  // NOLINT
  ShortText(const std::string& text) : ShortText(std::string_view(text)) {}  // NOLINT
  // Takes over the bytes of `text` rather than copying them.
  ShortText(std::string&& text) : text_(std::move(text)) {  // NOLINT
    if (text_.size() > kMaxBytes) text_.resize(kMaxBytes);
  }

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  // The first byte, or NUL for the empty text.
  char First() const { return text_.empty() ? '\0' : text_[0]; }

  // Holds as much of `text` (which must not view this text) as fits, in the
  // room this text already has: a text that is given line after line
  // allocates only for a longer line.
  void Assign(std::string_view text) {
    text_.clear();
    text_.append(text.data(), text.size() < kMaxBytes ? text.size() : kMaxBytes);
  }

  // Appends as much of `more` as fits.
  ShortText& operator+=(std::string_view more) {
    std::size_t room = kMaxBytes - text_.size();
    text_.append(more.data(), more.size() < room ? more.size() : room);
    return *this;
  }
  friend ShortText operator+(ShortText left, std::string_view right) {
    left += right;
    return left;
  }
  friend bool operator==(const ShortText& a, const ShortText& b) = default;
  friend bool operator==(const ShortText& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const ShortText& a, const char* b) { return a.text_ == b; }

 private:
  std::string text_;
};
