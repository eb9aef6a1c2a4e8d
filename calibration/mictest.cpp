/*
 * Compares microphone-test levels with each channel's corrected test-signal level and words the
 * result. Text levels are split at semicolons and matched to the references by position. The page
 * functions judge the rounded deviation, the log the unrounded one, and the SMS reports deviations
 * without a verdict. Nothing is kept between calls.
 */
#include "calibration/mictest.h"

#include <QStringList>

#include <cmath>

namespace mictest {

namespace {

const QString noLevel = QStringLiteral("-");
// Levels come as decimal texts; in binary a limit or a half can be missed by the last bit, which
// must not decide the judgement.
constexpr double slack = 1e-9;

double levelOf(QString element)
{
    element.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double level = element.toDouble(&ok);
    return ok ? level : 0.0;
}

} // namespace

double pageDeviation(double level, double correctedTestsigLevel)
{
    const double tenths = deviation(level, correctedTestsigLevel) * 10.0;
    // The slack pushes away from zero: 2.25 dB arriving as 22.499999999999 tenths still becomes
    // 2.3.
    return std::round(tenths + (tenths < 0 ? -slack : slack)) / 10.0;
}

bool pageWithinLimit(double level, double correctedTestsigLevel)
{
    // Rounding first lets 6.04 pass as 6.0, while logJudgement calls the same deviation "OVER
    // LIMIT".
    return std::fabs(pageDeviation(level, correctedTestsigLevel)) <= limitDb + slack;
}

QString logJudgement(const QString &element, double correctedTestsigLevel)
{
    if (element == noLevel)
        return QStringLiteral("UNDER LIMIT");
    const double d = deviation(levelOf(element), correctedTestsigLevel);
    if (d < -limitDb - slack)
        return QStringLiteral("UNDER LIMIT");
    if (d > limitDb + slack)
        return QStringLiteral("OVER LIMIT");
    return QStringLiteral("OK");
}

QString logJudgements(const QString &levels, const std::array<double, 4> &correctedTestsigLevels)
{
    if (levels.isEmpty())
        return QStringLiteral("N/A");
    const QStringList parts = levels.split(QLatin1Char(';'));
    // A fifth part would index past the four references.
    if (parts.size() > 4)
        return QString();
    QStringList judgements;
    for (int i = 0; i < parts.size(); ++i)
        judgements << logJudgement(parts.at(i), correctedTestsigLevels[static_cast<size_t>(i)]);
    return judgements.join(QStringLiteral(" / "));
}

QString smsReply(const QString &levels, const QString &date,
                 const std::array<double, 4> &correctedTestsigLevels)
{
    QString levelPart;
    if (levels.isEmpty()) {
        levelPart = QStringLiteral("N/A");
    } else {
        const QStringList parts = levels.split(QLatin1Char(';'));
        // The recorder reports at most four channels; anything beyond is not a channel of ours.
        for (int i = 0; i < parts.size() && i < 4; ++i) {
            const QString &element = parts.at(i);
            if (i > 0)
                levelPart += QLatin1Char('/');
            // The level is copied as received, including a decimal comma.
            levelPart += element;
            if (element == noLevel) {
                levelPart += QStringLiteral("(-)");
            } else {
                const double d = deviation(levelOf(element), correctedTestsigLevels[static_cast<size_t>(i)]);
                // A level of -20.5 against -26 gives "-20.5(5.5)".
                levelPart += QLatin1Char('(') + QString::number(d, 'g', 6) + QLatin1Char(')');
            }
        }
    }
    return QStringLiteral("LRD:") + date + QStringLiteral("\nLRL:") + levelPart;
}

} // namespace mictest
