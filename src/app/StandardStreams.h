// Standard streams that the caller closed: whatever the installer opens next
// would take their descriptors, and the dialogue would be written into a
// lock file or read from a script.
#pragma once

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null; run
// before anything else is opened. Returns the closed ones as a mask (bit n
// for descriptor n).
unsigned OpenClosedStandardStreams();

inline constexpr unsigned kStandardOutputClosed = 1u << 1;
