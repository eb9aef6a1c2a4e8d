#pragma once

#include <QString>

// Text that comes from outside the station (SMS bodies and senders, MQTT requests and topics,
// USSD answers) on its way into a log: one line, bounded, and marked where it begins and ends,
// so that no sender can add lines of its own or flood a view. QtCore only.
namespace outsidetext {

constexpr int defaultMaxChars = 300;

// Well-formed UTF-8, as Qt's strict decoder judges it (no overlong form, no surrogate, nothing
// cut off at the end): outside text that is not is refused, never read with replacement characters.
bool isValidUtf8(const QByteArray &bytes);

// The first maxChars characters of text, one less where the cut would split a surrogate pair.
QString head(const QString &text, int maxChars);
// Control and format characters, line and paragraph separators become blanks.
QString oneLine(const QString &text);
// The marker that ends a cut text: " [cut, N <unit> in all]".
QString cutMarker(qint64 total, const QString &unit);
// At most maxChars characters of text on one line; a longer text is cut and ends with the
// marker.
QString excerpt(const QString &text, int maxChars = defaultMaxChars);
// The excerpt between double quotes, its own double quotes and backslashes escaped; the marker
// of a cut text follows the closing quote.
QString quoted(const QString &text, int maxChars = defaultMaxChars);
// An SMS sender for a log: a phone number (digits, at most one leading "+") as it stands, any
// other address (an alphanumeric sender chooses it freely) quoted, so that it cannot pass for
// the log's own words.
QString smsSender(const QString &address, int maxChars);

} // namespace outsidetext
