// Reads the wizard's logo, logo.xpm. The wizard and the distribution
// check both read it here, so the check says what the wizard will show.
// Needs gdk-pixbuf only, not the toolkit.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

// The picture at `path`: read by the quick reader (wizard/XpmPicture.h) when
// it is of the usual XPM form, else by gdk-pixbuf's loaders (so any format
// they know); or
// null with `error` filled (when given) when none can read it. The caller
// owns the result.
GdkPixbuf* ReadLogoPicture(const std::string& path, std::string* error = nullptr);
