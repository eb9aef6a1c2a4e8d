#pragma once

#include <QtGlobal>

// Brings the first top-level window of the process to the front. Only this program's own
// windows can be raised here; for another process it does nothing (and says so in the debug
// output), as it does for a process without windows.
void raiseProcessWindow(quint32 processId);
