#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Decoding of what the serial weather sensors send: Thies Clima telegrams (STX, fields split
// by ';', CR LF ETX; the type is told by the length) and Biral SWS-250 lines (fields split by
// ',', containing "SWS250", ended by CR). QtCore only, so that it can be fuzzed.
namespace weather {

struct Record
{
    double temperature;   // degrees Celsius, NaN when the record carries none or it is invalid
    double precipitation; // mm/min, NaN when missing, invalid or not a number
    QString wmoCode;      // "XX" for Thies telegrams
    QString telegramType; // "4" to "10"; empty for an unknown length and for SWS-250 lines
    QString logText;      // what the telegram log keeps
    bool sws250 = false;
};

// Highest precipitation intensity (mm/h) the sensors report; 999.999 marks an invalid reading.
constexpr double maxPrecipitationPerHour = 999.0;
// A WMO present-weather code has two digits; longer text is cut to this.
constexpr int maxWmoCodeLength = 4;

// Longest Thies telegram; the receive buffer keeps at most bufferLimit bytes.
constexpr int longestTelegram = 2233;
constexpr int bufferLimit = 2 * longestTelegram;

Record decodeThies(const QByteArray &telegram);
Record decodeSws250(const QByteArray &line);

// Collects received bytes and hands out every complete telegram or line, in order.
class TelegramBuffer
{
public:
    QVector<Record> feed(const QByteArray &bytes);
    const QByteArray &pending() const { return buffer; }
    void clear() { buffer.clear(); }

private:
    QByteArray buffer;
};

} // namespace weather
