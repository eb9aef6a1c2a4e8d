#pragma once

#include <QString>

// Waits the given time on a steady clock while the calling thread's event loop keeps running:
// timers fire, queued signals arrive and user input is handled during the wait. Call it on the
// GUI thread, and expect other slots to run inside it.
void delay(int milliseconds);

// The program has been asked to end (the system's close request, its last window closed, its
// display lost). The event loop ends only once the slot under way returns: a sequence that waits
// asks this after each wait and goes no further.
void requestProgramEnd();
bool programEndRequested();

// The first space-separated part of text that reads as a number ("," counts as "."), written
// with at most 6 significant digits ("12.34", "1.23457e+06"); "N/A" when no part does.
QString extractFirstNumber(const QString &text);
