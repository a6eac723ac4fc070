/*
 * Valid UTF-8 is copied unchanged; anything else goes through GLib's repair, whose allocated
 * result is freed after copying.
 */
#include "wizard/GuiString.h"

#include <glib.h>

Glib::ustring ShowableText(std::string_view text) {
  auto length = static_cast<gssize>(text.size());
  if (g_utf8_validate(text.data(), length, nullptr)) return Glib::ustring(std::string(text));
  gchar* repaired = g_utf8_make_valid(text.data(), length);
  Glib::ustring result(repaired);
  g_free(repaired);
  return result;
}
