#pragma once

#include <QString>
#include <QTime>

// The texts, colours and panel state that sum up the recording periods: the two lines of the
// welcome page's recording-time panel, the summary of the recording-times tab and the icon
// of the panel's edit button. Computed from what the recording-times controls show.
namespace recordingtime {

extern const QString greenStyle;
extern const QString orangeStyle;
extern const QString greyStyle;

struct Input
{
    QString modeText; // current text of the mode list; absolute when it holds "Absolute"
    bool period1On = false;
    bool period2On = false;
    QTime start0, stop0, start1, stop1;
    int startDelay = 0; // minutes after sunset (negative: before)
    int stopDelay = 0;  // minutes after sunrise
    QTime sunrise;      // local clock time; invalid on a day without sunrise
    QTime sunset;       // local clock time; invalid on a day without sunset
    int usgState = 0;
};

// One label. A style or tool tip that is not set leaves the label's current one.
struct Line
{
    QString text;
    QString styleSheet;
    bool styleSet = false;
    QString toolTip;
    bool toolTipSet = false;
};

struct View
{
    bool absolute = true;
    bool sunIconsVisible = false;
    QString summary;
    Line line1;
    Line line2;
    QString sunriseText; // relative mode only
    QString sunsetText;
    int panelState = 0; // 0 green, 1 orange, 3 grey
    QString editIcon;
};

// "hh:mm", or "--:--" for an invalid time (a day without sunrise or sunset).
QString clockText(const QTime &time);

View compute(const Input &input);

QString editIconFor(int panelState);

} // namespace recordingtime
