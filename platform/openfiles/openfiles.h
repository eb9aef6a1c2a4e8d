#pragma once

#include <QString>

// Whether some process still holds a file open for writing. On the station's system a recorder
// that writes a file keeps everyone else from opening it; Linux lets anyone open it, so this
// asks the kernel instead: a read lease is refused while any writer holds the file.
namespace openfiles {

enum class WriterState {
    None,    // no process holds the file open for writing
    Writing, // at least one process does
    Unknown, // the system cannot tell (no lease for this caller, this file or file system)
};

WriterState writerState(const QString &path);

} // namespace openfiles
