/*
 * Forwards console start-up to the terminal layer, adding nothing itself.
 */
#include "console/Console.h"

#include "console/Terminal.h"

void InitialiseConsole() { InitialiseTerminal(); }
