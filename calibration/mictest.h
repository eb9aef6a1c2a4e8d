#pragma once

#include <QString>

#include <array>

// Judgement of microphone-test levels against the calibrated, cable-corrected test-signal levels.
// A level arrives as text per channel, joined by ";", with "-" for a channel without a level.
namespace mictest {

// Deviations up to this magnitude, exactly 6 included, are within the limit.
constexpr double limitDb = 6.0;
// How long a remotely started test holds the lock before its result is answered.
constexpr int remoteLockMs = 65000;

// Measured level minus the channel's corrected test-signal level; positive: louder than at
// calibration.
inline double deviation(double level, double correctedTestsigLevel)
{
    return level - correctedTestsigLevel;
}

// The welcome page's view: the deviation rounded to 0.1 dB, halves away from zero, and judged
// after rounding.
double pageDeviation(double level, double correctedTestsigLevel);
bool pageWithinLimit(double level, double correctedTestsigLevel);

// The recording-time log's view of one channel's text, not rounded: "UNDER LIMIT" for "-" or
// below -6, "OVER LIMIT" above 6, else "OK". A comma reads as a decimal point; a text that is
// no number reads as 0.
QString logJudgement(const QString &element, double correctedTestsigLevel);
// All channels joined by " / "; "N/A" without levels, empty with more than four parts.
QString logJudgements(const QString &levels, const std::array<double, 4> &correctedTestsigLevels);

// The SMS answer to a remote test: "LRD:" date "\nLRL:" and per channel the level with its
// deviation in brackets (at most six significant digits), "(-)" for a channel without level,
// "N/A" without levels.
QString smsReply(const QString &levels, const QString &date,
                 const std::array<double, 4> &correctedTestsigLevels);

} // namespace mictest
