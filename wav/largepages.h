#pragma once

#include <cstddef>

// Asks the system to back a large buffer that is about to be filled with large pages. A long
// recording fills hundreds of megabytes at once, and on some machines (virtual ones above all)
// the page faults of small pages cost more than reading and decoding the file. Only a hint:
// where it is not supported nothing changes.
void adviseLargePages(const void *data, size_t bytes);
