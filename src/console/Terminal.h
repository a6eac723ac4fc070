// The terminal layer of the console front ends: clearing the screen, writing
// texts that reach the terminal at once, reading single-key answers.
#pragma once

#include <string_view>

#include "text/ShortText.h"

// Remembers whether standard input and output are terminals and arranges for
// the terminal's settings to be restored when the process ends early.
void InitialiseTerminal();

// Clears the screen when standard output is a terminal; a log or a pipe gets
// nothing.
void ClearScreen();

// Text that the next cleared screen begins with, so that what was said
// before the dialogue started stays in sight.
void StartNextScreenWith(std::string_view text);

// Writes `text` with nothing after it.
void Write(const ShortText& text);

// Writes `text` followed by one line feed, in a single write.
void WriteLine(const ShortText& text);

// Reads one key. On a terminal the key is read without echo and without
// waiting for Enter; a key that sends several bytes (an arrow, a function key,
// a non-ASCII letter) is consumed whole and gives NUL. Otherwise one byte is
// read; end of input gives NUL.
char ReadKey();

// The signal (SIGINT for Ctrl-C, SIGTERM, SIGQUIT, SIGHUP) that ended the
// last ReadKey, which then gave NUL; 0 when none did. Only at a question
// does such a signal leave the installer room to say what happened.
int SignalAtQuestion();

// Ends the process by `signal_number`, as the signal would have (the
// shell's status is 128 + its number, 130 for Ctrl-C).
[[noreturn]] void EndBySignal(int signal_number);

// Only "Y" and "y" answer yes.
bool IsYes(char key);
