/*
 * Condenses the settings of the recording-times controls into ready texts, styles, tool tips and
 * one state number, without touching a widget. compute picks the relative or absolute branch,
 * fills the lines and raises a local state on warnings. The device state is applied last, because
 * its grey has to override the colours set before. The icon is then chosen from the final state.
 */
#include "monitoring/recordingtimelabel.h"

namespace recordingtime {

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be local to its source file.
const QString greenStyle = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString orangeStyle = QStringLiteral("QLabel { color : rgb(255,165,0);}");
const QString greyStyle = QStringLiteral("QLabel { color : rgb(130,130,130);}");

namespace {

// The state can only go up, so a line without a warning can't cancel the warning of the other
// line, whichever is checked first.
void raise(int &state, int to)
{
    if (state < to)
        state = to;
}

// Marks style and tool tip as set even when the tip is empty; an empty tip thus clears an earlier
// warning from the label.
void setStyle(Line &line, const QString &style, const QString &toolTip)
{
    line.styleSheet = style;
    line.styleSet = true;
    line.toolTip = toolTip;
    line.toolTipSet = true;
}

QString periodText(const QTime &start, const QTime &stop)
{
    return start.toString(QStringLiteral("HH:mm")) + QStringLiteral(" - ") +
           stop.toString(QStringLiteral("HH:mm"));
}

// Only equal times raise the warning. A stop earlier than the start, such as 20:00 - 06:00, stays
// green as a period across midnight.
void checkPeriod(Line &line, const QTime &start, const QTime &stop, int &state)
{
    if (start == stop) {
        raise(state, 1);
        setStyle(line, orangeStyle, QStringLiteral("<b>WARNING:</b> Start and end time are the same."));
    } else {
        setStyle(line, greenStyle, QString());
    }
}

// The sign selects the wording and is then dropped: 30 gives "Start 30 min after", -30 gives
// "Start 30 min before", and 0 takes atText.
QString offsetText(const char *verb, int minutes, const char *atText)
{
    if (minutes >= 1)
        return QStringLiteral("%1 %2 min after").arg(QLatin1String(verb)).arg(minutes);
    if (minutes < 0)
        return QStringLiteral("%1 %2 min before").arg(QLatin1String(verb)).arg(-minutes);
    return QLatin1String(atText);
}

} // namespace

QString clockText(const QTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("hh:mm")) : QStringLiteral("--:--");
}

QString editIconFor(int panelState)
{
    switch (panelState) {
    case 0:
        return QStringLiteral(":/images/PeriodsEdit_green.png");
    case 1:
        return QStringLiteral(":/images/PeriodsEdit_orange.png");
    case 2:
        return QStringLiteral(":/images/PeriodsEdit_red.png");
    default:
        // Covers the grey state 3 and any other number.
        return QStringLiteral(":/images/PeriodsEdit_gray.png");
    }
}

View compute(const Input &in)
{
    View v;
    int state = 0;
    // The match is case-sensitive, and any text without "Absolute", an empty one included, selects
    // the relative mode.
    v.absolute = in.modeText.contains(QStringLiteral("Absolute"));

    if (!v.absolute) {
        v.sunIconsVisible = true;
        v.sunriseText = clockText(in.sunrise);
        v.sunsetText = clockText(in.sunset);
        // QTime::addSecs wraps around midnight; an invalid sun time stays invalid.
        const QTime start = in.sunset.addSecs(in.startDelay * 60);
        const QTime stop = in.sunrise.addSecs(in.stopDelay * 60);
        // With sunset 17:00 and a delay of -30, and sunrise 07:10 and a delay of 20, this reads
        // "16:30 - 07:30 (today)". A missing sun time shows as "--:--" on its side.
        v.summary = clockText(start) + QStringLiteral(" - ") + clockText(stop) + QStringLiteral(" (today)");

        v.line1.text = offsetText("Start", in.startDelay, "Start at sunset");
        // The limit itself is still accepted: 360 stays green, 361 turns orange.
        if (in.startDelay > 360) {
            raise(state, 1);
            setStyle(v.line1, orangeStyle,
                     QStringLiteral("<b>WARNING:</b> Offset to sunset is more than 6h."));
        } else {
            setStyle(v.line1, greenStyle, QString());
        }
        v.line2.text = offsetText("Stop", in.stopDelay, "Stop at sunrise");
        if (in.stopDelay > 360) {
            raise(state, 1);
            setStyle(v.line2, orangeStyle,
                     QStringLiteral("<b>WARNING:</b> Offset to sunrise is more than 6h."));
        } else {
            setStyle(v.line2, greenStyle, QString());
        }
    } else {
        const QString p1 = periodText(in.start0, in.stop0);
        const QString p2 = periodText(in.start1, in.stop1);
        if (in.period1On && in.period2On) {
            v.summary = p1 + QStringLiteral(" and ") + p2;
            v.line1.text = p1;
            checkPeriod(v.line1, in.start0, in.stop0, state);
            v.line2.text = p2;
            checkPeriod(v.line2, in.start1, in.stop1, state);
        } else if (!in.period1On && !in.period2On) {
            // With both periods off the gate is open, so this is a normal green state and not a
            // warning.
            v.summary = QStringLiteral("Ungated");
            v.line1.text = QStringLiteral("Ungated");
            setStyle(v.line1, greenStyle, QStringLiteral("Recording is running without temporal limits."));
            v.line2.text.clear();
            // The tool tip text is empty here, so setting the flag removes a tip left from an
            // earlier period display.
            v.line2.toolTipSet = true;
        } else if (in.period1On) {
            v.summary = p1;
            v.line1.text = p1;
            checkPeriod(v.line1, in.start0, in.stop0, state);
        } else {
            v.summary = p2;
            v.line1.text = p2;
            checkPeriod(v.line1, in.start1, in.stop1, state);
        }
    }

    // These device states replace the colours but keep texts and tool tips. The block must follow
    // the mode branches, or their setStyle calls would paint over the grey; state 3 also outranks
    // an orange 1.
    if (in.usgState == -2 || in.usgState == -1 || in.usgState == 0) {
        v.line1.styleSheet = greyStyle;
        v.line1.styleSet = true;
        v.line2.styleSheet = greyStyle;
        v.line2.styleSet = true;
        raise(state, 3);
    }
    v.panelState = state;
    v.editIcon = editIconFor(state);
    return v;
}

} // namespace recordingtime
