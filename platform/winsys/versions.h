#pragma once

#include <QString>

#include <string>

// Version texts are parts separated by "."; each part counts as a decimal integer (0 when it
// is not one) and missing parts count as 0. True when version >= minimum.
bool isVersionAtLeast(const QString &version, const QString &minimum);

// The product version of an executable without running it: the first line of the version
// file installed beside it (its path without ".exe", plus ".version"). Empty when it has none.
QString fileProductVersion(const QString &filePath);
QString versionFileOf(const QString &filePath);

// A wide text in the 8-bit encoding of the current locale, at most 511 bytes (cut before the
// first character that no longer fits); empty when the text cannot be converted.
std::string toNarrowString(const wchar_t *text);
