/*
 * Sums the nine panel states up in one corner picture by testing the worst case first: a single
 * error outranks all warnings, either outranks blank, and green is left for when none of the
 * earlier tests matched.
 */
#include "app/settings/generalstate.h"

#include <algorithm>

QString generalStatePicture(const PanelStates &s)
{
    const std::array<int, 9> all = {s.disk, s.recordingTime, s.files, s.micTest, s.cellular,
                                    s.calibration, s.battery, s.monitoring, s.usg};
    auto any = [&all](int state) { return std::find(all.begin(), all.end(), state) != all.end(); };
    if (any(PanelError))
        return QStringLiteral(":/images/StatusCorner_red.png");
    if (any(PanelWarning))
        return QStringLiteral(":/images/StatusCorner_orange.png");
    if (s.cellular == PanelInactive && s.monitoring == PanelInactive && s.usg == PanelInactive)
        return QStringLiteral(":/images/StatusCorner_blank.png");
    return QStringLiteral(":/images/StatusCorner_green.png");
}
