/*
 * Builds a page of status labels and repaints one row of it per call. The constructor creates the
 * labels, lays them out in two grids and connects the log button; after that the slots change only
 * pictures, texts, tool tips, styles and visibility. No state is kept beside the labels, so what
 * one call leaves on them stays until a later call overwrites it, and a branch that shows a label
 * has to reset what another branch put there. Resource pictures go through setIcon, and the
 * receiver lists of the SMS and mail rows through showReceivers. As the slots touch widgets, they
 * must run in the GUI thread.
 */
#include "reporting/infotabform.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>

namespace {

// Green marks a value in effect, such as the provider while connected; grey marks a function that
// the edition does not have.
const QString green = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString grey = QStringLiteral("QLabel {color: rgb(130, 130, 130);}");
// The check stands for a working function, the red cross for one that is off, disconnected, failed
// or without receivers, and the gray cross for one not available in the edition.
const QString check = QStringLiteral(":/images/check.png");
const QString redCross = QStringLiteral(":/images/red_cross.png");
const QString grayCross = QStringLiteral(":/images/gray_cross.png");
const QString notFor3Q = QStringLiteral("Not available for Vigil 3Q");

// Puts one or two widgets side by side so that they fill a single grid cell; without b the cell
// holds a alone.
QHBoxLayout *pair(QWidget *a, QWidget *b = nullptr, bool spacer = false)
{
    // The layout starts without a parent. The grid takes ownership in addLayout, so each result
    // has to be added to one.
    auto *h = new QHBoxLayout;
    h->addWidget(a);
    if (b)
        h->addWidget(b);
    // The expanding spacer takes up the spare width, which keeps the widgets together at the left
    // instead of spreading them over the cell.
    if (spacer)
        h->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return h;
}

} // namespace

// Creates the labels in their first look, with sample texts such as "12:00" that stand until the
// first report for a row arrives. The order matters at both ends: the resources come before the
// first picture, and the connection by name comes after the button exists.
InfoTabForm::InfoTabForm(QWidget *parent) : QWidget(parent)
{
    // Registers the picture resources explicitly. When they are linked in from a static library,
    // registration does not happen by itself, and the ":/images/" paths would then load nothing.
    Q_INIT_RESOURCE(infotab);
    setObjectName(QStringLiteral("InfoTabForm"));
    setWindowTitle(tr("Form"));
    resize(528, 436);

    auto *gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);

    // This grid has no parent until it is added to the outer one further down. The labels do not
    // depend on that, as they are created as children of the page.
    gridLayout_3 = new QGridLayout;
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    gridLayout_3->setHorizontalSpacing(15);
    gridLayout_3->setVerticalSpacing(12);
    // Column 4 holds the receivers and details, the longest texts, so it gets the spare width
    // while the icon columns stay narrow.
    gridLayout_3->setColumnStretch(4, 1);
    const QString sendTime = tr("Send Time");

    // Row 0: daily status SMS.
    label_iconStatusSms = iconLabel(QStringLiteral("label_iconStatusSms"), check, 20);
    label_iconStatusSms->setAlignment(Qt::AlignCenter);
    label_labelStatusSms = textLabel(QStringLiteral("label_labelStatusSms"), tr("Daily Status SMS"));
    label_iconStatusSmsTime = iconLabel(QStringLiteral("label_iconStatusSmsTime"), QStringLiteral(":/images/time.png"), 20);
    label_statusSmsTime = textLabel(QStringLiteral("label_statusSmsTime"), QStringLiteral("12:00"));
    // The slots never touch the tool tips of the time labels in the SMS and mail rows, so setting
    // them once here is enough.
    label_iconStatusSmsTime->setToolTip(sendTime);
    label_statusSmsTime->setToolTip(sendTime);
    label_iconStatusSmsFormat = iconLabel(QStringLiteral("label_iconStatusSmsFormat"), QStringLiteral(":/images/formatHr.png"), 22);
    label_iconStatusSmsUser = iconLabel(QStringLiteral("label_iconStatusSmsUser"), QStringLiteral(":/images/user.png"), 22);
    label_statusSmsUser = textLabel(QStringLiteral("label_statusSmsUser"));
    // The rows share one column scheme: 0 state icon, 1 function name, 2 time or mode icons, 3 an
    // extra icon, 4 receivers or details. A row without one of these leaves the cell empty, so the
    // others still line up.
    gridLayout_3->addWidget(label_iconStatusSms, 0, 0);
    gridLayout_3->addWidget(label_labelStatusSms, 0, 1);
    gridLayout_3->addLayout(pair(label_iconStatusSmsTime, label_statusSmsTime), 0, 2);
    gridLayout_3->addWidget(label_iconStatusSmsFormat, 0, 3);
    gridLayout_3->addLayout(pair(label_iconStatusSmsUser, label_statusSmsUser), 0, 4);

    // Row 1: remote SMS.
    label_iconRemoteSms = iconLabel(QStringLiteral("label_iconRemoteSms"), redCross, 20);
    label_labelRemoteSms = textLabel(QStringLiteral("label_labelRemoteSms"), tr("Remote SMS"));
    label_iconRemoteSmsFeedback = iconLabel(QStringLiteral("label_iconRemoteSmsFeedback"), QStringLiteral(":/images/attachment.png"), 22);
    label_iconRemoteSmsUser = iconLabel(QStringLiteral("label_iconRemoteSmsUser"), QStringLiteral(":/images/user.png"), 22);
    label_remoteSmsUser = textLabel(QStringLiteral("label_remoteSmsUser"));
    gridLayout_3->addWidget(label_iconRemoteSms, 1, 0);
    gridLayout_3->addWidget(label_labelRemoteSms, 1, 1);
    // Column 2 stays empty in this row, since remote SMS has no send time.
    gridLayout_3->addWidget(label_iconRemoteSmsFeedback, 1, 3);
    gridLayout_3->addLayout(pair(label_iconRemoteSmsUser, label_remoteSmsUser), 1, 4);

    // Row 2: daily status mail.
    label_iconStatusMail = iconLabel(QStringLiteral("label_iconStatusMail"), redCross, 20);
    label_labelStatusMail = textLabel(QStringLiteral("label_labelStatusMail"), tr("Daily Status Mail"));
    label_iconStatusMailTime = iconLabel(QStringLiteral("label_iconStatusMailTime"), QStringLiteral(":/images/time.png"), 20);
    label_statusMailTime = textLabel(QStringLiteral("label_statusMailTime"), QStringLiteral("12:00"));
    label_iconStatusMailTime->setToolTip(sendTime);
    label_statusMailTime->setToolTip(sendTime);
    label_iconStatusMailAttachment = iconLabel(QStringLiteral("label_iconStatusMailAttachment"), QStringLiteral(":/images/attachment.png"), 22);
    label_iconStatusMailUser = iconLabel(QStringLiteral("label_iconStatusMailUser"), QStringLiteral(":/images/users.png"), 22);
    label_statusMailUser = textLabel(QStringLiteral("label_statusMailUser"));
    gridLayout_3->addWidget(label_iconStatusMail, 2, 0);
    gridLayout_3->addWidget(label_labelStatusMail, 2, 1);
    gridLayout_3->addLayout(pair(label_iconStatusMailTime, label_statusMailTime), 2, 2);
    gridLayout_3->addWidget(label_iconStatusMailAttachment, 2, 3);
    gridLayout_3->addLayout(pair(label_iconStatusMailUser, label_statusMailUser), 2, 4);

    // Row 3: cellular data connection.
    label_iconCellular = iconLabel(QStringLiteral("label_iconCellular"), redCross, 20);
    label_labelCellular = textLabel(QStringLiteral("label_labelCellular"), tr("Celluar Data Connection"));
    label_cellularLabel = textLabel(QStringLiteral("label_cellularLabel"));
    gridLayout_3->addWidget(label_iconCellular, 3, 0);
    gridLayout_3->addWidget(label_labelCellular, 3, 1);
    gridLayout_3->addWidget(label_cellularLabel, 3, 4);

    // Row 4: Wi-Fi hotspot.
    label_iconWifi = iconLabel(QStringLiteral("label_iconWifi"), redCross, 20);
    label_labelWifi = textLabel(QStringLiteral("label_labelWifi"), tr("WIFI-Hotspot"));
    label_wifiSsidLabel = textLabel(QStringLiteral("label_wifiSsidLabel"), tr("SSID:"));
    label_wifiSsid = textLabel(QStringLiteral("label_wifiSsid"));
    gridLayout_3->addWidget(label_iconWifi, 4, 0);
    gridLayout_3->addWidget(label_labelWifi, 4, 1);
    gridLayout_3->addLayout(pair(label_wifiSsidLabel, label_wifiSsid, true), 4, 4);
    gridLayout_3->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 4, 5);

    // Row 5: portal (roost).
    label_iconRoost = iconLabel(QStringLiteral("label_iconRoost"), redCross, 20);
    label_labelRoost = textLabel(QStringLiteral("label_labelRoost"), tr("Roost"));
    label_iconRoostMode = iconLabel(QStringLiteral("label_iconRoostMode"), QStringLiteral(":/images/refresh_grey.png"), 22);
    // The fixed size adds a minimum to the maximum set by iconLabel, so the scaled picture cannot
    // be squeezed when space is short. The two MQTT icons below get the same treatment.
    label_iconRoostMode->setFixedSize(22, 22);
    label_roostTime = textLabel(QStringLiteral("label_roostTime"), QStringLiteral("12:00"));
    label_roostLastUpdateLabel = textLabel(QStringLiteral("label_roostLastUpdateLabel"), tr("Last Update: "));
    label_roostLastUpdate = textLabel(QStringLiteral("label_roostLastUpdate"), tr("TextLabel"));
    gridLayout_3->addWidget(label_iconRoost, 5, 0);
    gridLayout_3->addWidget(label_labelRoost, 5, 1);
    gridLayout_3->addLayout(pair(label_iconRoostMode, label_roostTime), 5, 2);
    auto *roostDetails = pair(label_roostLastUpdateLabel, label_roostLastUpdate, true);
    gridLayout_3->addLayout(roostDetails, 5, 4);

    // Row 6: MQTT.
    label_iconMqtt = iconLabel(QStringLiteral("label_iconMqtt"), redCross, 20);
    label_labelMqtt = textLabel(QStringLiteral("label_labelMqtt"), tr("MQTT"));
    label_iconMqttRemote = iconLabel(QStringLiteral("label_iconMqttRemote"), QStringLiteral(":/images/remote.png"), 25);
    label_iconMqttRemote->setFixedSize(25, 25);
    label_iconMqttSendWavs = iconLabel(QStringLiteral("label_iconMqttSendWavs"), QStringLiteral(":/images/Send_wav.png"), 26);
    label_iconMqttSendWavs->setFixedSize(26, 26);
    label_mqttHostnameLabel = textLabel(QStringLiteral("label_mqttHostnameLabel"), tr("Host:"));
    label_mqttHostname = textLabel(QStringLiteral("label_mqttHostname"), tr("TextLabel"));
    gridLayout_3->addWidget(label_iconMqtt, 6, 0);
    gridLayout_3->addWidget(label_labelMqtt, 6, 1);
    // Both icons share the cell, and a hidden widget takes no room in a layout: with the remote
    // icon hidden, the WAV icon moves to the left edge.
    gridLayout_3->addLayout(pair(label_iconMqttRemote, label_iconMqttSendWavs, true), 6, 2);
    gridLayout_3->addLayout(pair(label_mqttHostnameLabel, label_mqttHostname, true), 6, 4);

    gridLayout->addLayout(gridLayout_3, 0, 0);
    gridLayout->setRowStretch(0, 1);
    // Row 1 holds nothing. With the same stretch as row 0 it takes part of the spare height, which
    // pushes the line and the network identity towards the bottom.
    gridLayout->setRowStretch(1, 1);
    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    gridLayout->addWidget(line, 2, 0);

    // Network identity.
    auto *gridLayout_2 = new QGridLayout;
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setContentsMargins(20, 0, 20, 0);
    const QString captionStyle = QStringLiteral("color: rgb(90, 90, 90);");
    // The three arrays are read with the same index, so their order must agree, and a new entry
    // needs a place in each of them and a higher loop limit. The captions never change later, so
    // no field keeps them.
    const std::pair<const char *, QString> captions[] = {{"label_70", tr("IP Address of LAN Adapter:")},
                                                         {"label_57", tr("IP Address of WIFI Adapter:")},
                                                         {"label_32", tr("IMEI:")},
                                                         {"label_33", tr("Mobile Number:")},
                                                         {"label_64", tr("MAC Address:")}};
    // Addresses of the fields, so that the loop can store each new label in its member: row 2
    // creates the label named "label_imei" and assigns it to label_imei.
    QLabel **values[] = {&label_lanIp, &label_wifiIp, &label_imei, &label_mobileNumber, &label_mac};
    const char *valueNames[] = {"label_lanIp", "label_wifiIp", "label_imei", "label_mobileNumber", "label_mac"};
    for (int row = 0; row < 5; ++row) {
        QLabel *caption = textLabel(QLatin1String(captions[row].first), captions[row].second);
        caption->setStyleSheet(captionStyle);
        *values[row] = textLabel(QLatin1String(valueNames[row]));
        if (row == 4) {
            caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            label_mac->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        }
        gridLayout_2->addWidget(caption, row, 0);
        gridLayout_2->addWidget(*values[row], row, 1);
    }
    pushButton_openLog = new QPushButton(tr("Open Remote Log-File"), this);
    pushButton_openLog->setObjectName(QStringLiteral("pushButton_openLog"));
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonRow->addWidget(pushButton_openLog);
    // The button row comes below the five value rows and spans both columns; its leading spacer
    // pushes the button to the right.
    gridLayout_2->addLayout(buttonRow, 5, 0, 1, 2);
    gridLayout->addLayout(gridLayout_2, 3, 0);

    // Connects by object name: the child "pushButton_openLog" and its signal clicked lead to
    // on_pushButton_openLog_clicked. It must come after the button is created and named. Renaming
    // the object or the slot alone still compiles, but the button then does nothing.
    QMetaObject::connectSlotsByName(this);
}

InfoTabForm::~InfoTabForm() = default;

// Creates a picture label as a child of the page, which therefore deletes it. maxSize limits both
// width and height in pixels.
QLabel *InfoTabForm::iconLabel(const QString &name, const QString &pixmap, int maxSize)
{
    auto *label = new QLabel(this);
    label->setObjectName(name);
    label->setMaximumSize(maxSize, maxSize);
    // The picture is scaled to the label, so files of any size fit: with a maxSize of 20 it is
    // drawn at 20 by 20 at most.
    label->setScaledContents(true);
    setIcon(label, pixmap);
    return label;
}

// Creates a text label as a child of the page; without a text it stays blank until a slot fills
// it.
QLabel *InfoTabForm::textLabel(const QString &name, const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(name);
    return label;
}

void InfoTabForm::setIcon(QLabel *label, const QString &pixmap)
{
    // A path that cannot be loaded gives a null pixmap and so an empty label, while the property
    // below still records the path asked for.
    label->setPixmap(QPixmap(pixmap));
    // Tests and tool tips read back which picture a label shows.
    label->setProperty("pixmapPath", pixmap);
}

// Gives several labels the same tip, so that the icon and the name beside it explain the state
// alike.
void InfoTabForm::setTips(const QString &tip, std::initializer_list<QLabel *> labels)
{
    for (QLabel *label : labels)
        label->setToolTip(tip);
}

// Cuts by characters, not at a ";", so the last receiver shown may be incomplete. 45 characters
// stay as they are; 46 become the first 45 plus three dots, 48 in all. showReceivers puts the full
// list into the tool tip.
QString InfoTabForm::shortReceivers(const QString &user)
{
    return user.size() <= 45 ? user : user.left(45) + QStringLiteral("...");
}

// Shows a receiver list in a row's person icon and text label. It ends by showing both, which
// undoes the hiding done while the function was off.
void InfoTabForm::showReceivers(QLabel *person, QLabel *receivers, const QString &user)
{
    // Splitting keeps empty parts, so an empty user counts as one part and gets the single-person
    // icon. "a;b" gives two parts, hence the group icon and a tip of two lines.
    const QStringList parts = user.split(QLatin1Char(';'));
    setIcon(person, parts.size() > 1 ? QStringLiteral(":/images/users.png") : QStringLiteral(":/images/user.png"));
    receivers->setText(shortReceivers(user));
    // Removes the grey that the "Not available" text may have left on this label.
    receivers->setStyleSheet(QString());
    // With no receivers the tips are left alone, because the callers have just set the icon's tip
    // to the reason and cleared the one on the text.
    if (!user.isEmpty()) {
        const QString tip = parts.join(QLatin1Char('\n'));
        person->setToolTip(tip);
        receivers->setToolTip(tip);
    }
    person->show();
    receivers->show();
}

// Shows the daily SMS row in one of three forms: on, off, or, for every other state, not
// available. Time, format and user count only when it is on.
void InfoTabForm::setStatusSms(SmsState state, QTime time, bool csvFormat, QString user)
{
    QLabel *parts[] = {label_iconStatusSmsTime, label_statusSmsTime, label_iconStatusSmsFormat,
                       label_iconStatusSmsUser};
    if (state == SmsOn) {
        // Being switched on is not enough for the check: without a receiver the row shows the red
        // cross and says why, yet time and format remain visible.
        if (!user.isEmpty()) {
            setIcon(label_iconStatusSms, check);
            setTips(tr("Daily Status SMS activated"), {label_iconStatusSms, label_labelStatusSms});
        } else {
            setIcon(label_iconStatusSms, redCross);
            setTips(tr("No Receiver Numbers defined"),
                    {label_iconStatusSms, label_labelStatusSms, label_iconStatusSmsUser});
            // Clears the list of earlier receivers, which showReceivers would leave in place for
            // an empty user.
            label_statusSmsUser->setToolTip(QString());
        }
        // Hours and minutes have two digits, so five past seven reads "07:05"; an invalid time
        // gives an empty text.
        label_statusSmsTime->setText(time.toString(QStringLiteral("HH:mm")));
        setIcon(label_iconStatusSmsFormat,
                csvFormat ? QStringLiteral(":/images/formatCsv.png") : QStringLiteral(":/images/formatHr.png"));
        label_iconStatusSmsFormat->setToolTip(csvFormat ? tr("Comma Separated Values Format")
                                                        : tr("Human Readable Format"));
        for (QLabel *l : parts)
            l->show();
        showReceivers(label_iconStatusSmsUser, label_statusSmsUser, user);
    } else if (state == SmsOff) {
        setIcon(label_iconStatusSms, redCross);
        setTips(tr("Daily Status SMS deactivated"), {label_iconStatusSms, label_labelStatusSms});
        // The array lacks the receiver text because the not-available branch needs that label for
        // its own message; here it is hidden separately.
        for (QLabel *l : parts)
            l->hide();
        label_statusSmsUser->hide();
    } else {
        setIcon(label_iconStatusSms, grayCross);
        setTips(tr("Daily Status SMS not available for Vigil 3Q"), {label_iconStatusSms, label_labelStatusSms});
        for (QLabel *l : parts)
            l->hide();
        // The receiver label doubles as the place for this message. The grey style stays on it
        // until showReceivers resets it.
        label_statusSmsUser->setText(notFor3Q);
        label_statusSmsUser->setStyleSheet(grey);
        label_statusSmsUser->show();
    }
}

// Works like setStatusSms, with the feedback icon in place of time and format. The numbers in user
// are those named as security numbers in the tip.
void InfoTabForm::setRemoteSms(SmsState state, bool feedback, QString user)
{
    if (state == SmsOn) {
        if (!user.isEmpty()) {
            setIcon(label_iconRemoteSms, check);
            setTips(tr("Remote SMS activated"), {label_iconRemoteSms, label_labelRemoteSms});
        } else {
            setIcon(label_iconRemoteSms, redCross);
            setTips(tr("No Security Numbers defined"),
                    {label_iconRemoteSms, label_labelRemoteSms, label_iconRemoteSmsUser});
            label_remoteSmsUser->setToolTip(QString());
        }
        // Has to follow the branch above only in effect, not in order: for an empty user it leaves
        // the tips alone, so the missing-numbers tip survives.
        showReceivers(label_iconRemoteSmsUser, label_remoteSmsUser, user);
        if (feedback) {
            setIcon(label_iconRemoteSmsFeedback, QStringLiteral(":/images/feedback.png"));
            label_iconRemoteSmsFeedback->setToolTip(tr("SMS Feedback enabled"));
            label_iconRemoteSmsFeedback->show();
        } else {
            // Hidden explicitly, since an earlier report with feedback may have shown it.
            label_iconRemoteSmsFeedback->hide();
        }
    } else if (state == SmsOff) {
        setIcon(label_iconRemoteSms, redCross);
        setTips(tr("Remote SMS deactivated"), {label_iconRemoteSms, label_labelRemoteSms});
        label_iconRemoteSmsFeedback->hide();
        label_iconRemoteSmsUser->hide();
        label_remoteSmsUser->hide();
    } else {
        setIcon(label_iconRemoteSms, grayCross);
        setTips(tr("Remote SMS not available for Vigil 3Q"), {label_iconRemoteSms, label_labelRemoteSms});
        label_iconRemoteSmsFeedback->hide();
        label_iconRemoteSmsUser->hide();
        label_remoteSmsUser->setText(notFor3Q);
        label_remoteSmsUser->setStyleSheet(grey);
        label_remoteSmsUser->show();
    }
}

// Shows the daily mail row. Unlike the SMS rows it has no not-available form, so a plain flag
// selects between on and off.
void InfoTabForm::setStatusMail(bool enabled, QTime time, QStringList attachments, QString user)
{
    if (!enabled) {
        setIcon(label_iconStatusMail, redCross);
        setTips(tr("Daily Status Mail deactivated"), {label_iconStatusMail, label_labelStatusMail});
        for (QLabel *l : {label_iconStatusMailTime, label_iconStatusMailAttachment, label_statusMailTime,
                          label_iconStatusMailUser, label_statusMailUser})
            l->hide();
        // Leaves the old texts and tips on the hidden labels; the next enabled report rewrites
        // time, attachments and receivers before or while showing them.
        return;
    }
    if (!user.isEmpty()) {
        setIcon(label_iconStatusMail, check);
        setTips(tr("Daily Status Mail activated"), {label_iconStatusMail, label_labelStatusMail});
    } else {
        setIcon(label_iconStatusMail, redCross);
        setTips(tr("No Receiver Numbers defined"),
                {label_iconStatusMail, label_labelStatusMail, label_iconStatusMailUser});
        // An empty user makes showReceivers skip the tips, so the previous receivers must be
        // removed here.
        label_statusMailUser->setToolTip(QString());
    }
    label_statusMailTime->setText(time.toString(QStringLiteral("HH:mm")));
    label_iconStatusMailTime->show();
    label_statusMailTime->show();
    // One attachment name per line. With an empty list the tip is empty too, and the icon is
    // hidden by the next line.
    label_iconStatusMailAttachment->setToolTip(attachments.join(QLatin1Char('\n')));
    label_iconStatusMailAttachment->setVisible(!attachments.isEmpty());
    showReceivers(label_iconStatusMailUser, label_statusMailUser, user);
}

// Chooses icon and tip by state and applies them together after the switch, while each case
// handles the detail text itself. provider and dataClass count only when connected, error only in
// the error state.
void InfoTabForm::setCellular(WwanState state, QString provider, QString dataClass, int signalStrength,
                              QString error)
{
    // The signal strength is accepted but has no place on this page.
    Q_UNUSED(signalStrength)
    QString icon = redCross, tip;
    switch (state) {
    case WwanConnected:
        icon = check;
        tip = tr("Cellular Data Connection connected");
        // The data class goes in brackets only if there is one: provider "Net" with "LTE" reads
        // "Net (LTE)", and without it just "Net".
        label_cellularLabel->setText(dataClass.isEmpty() ? provider
                                                         : provider + QStringLiteral(" (") + dataClass +
                                                               QLatin1Char(')'));
        label_cellularLabel->setStyleSheet(green);
        break;
    case WwanDisconnected:
        tip = tr("Cellular Data Connection disconnected");
        // Removes the provider or error of the previous state. The old style may stay, as the
        // cases that write a text set their own colour.
        label_cellularLabel->clear();
        break;
    case WwanDisconnecting:
        tip = tr("Cellular Data Connection disconnecting...");
        label_cellularLabel->clear();
        break;
    case WwanConnecting:
        tip = tr("Cellular Data Connection connecting...");
        label_cellularLabel->clear();
        break;
    case WwanError:
        tip = tr("Cellular Data Connection Error");
        label_cellularLabel->setText(error);
        // One particular error text is shown in orange, any other in red. The comparison is exact,
        // so rewording that text where it is produced would turn it red here.
        label_cellularLabel->setStyleSheet(error == QLatin1String("No cellular network connection")
                                               ? QStringLiteral("QLabel { color : orange;}")
                                               : QStringLiteral("QLabel { color : red;}"));
        break;
    case WwanNotAvailable:
        icon = grayCross;
        tip = tr("Cellular Data Connection not available for Vigil 3Q");
        label_cellularLabel->setText(notFor3Q);
        label_cellularLabel->setStyleSheet(grey);
        break;
    // An unlisted state leaves the row as it was, icon and tip included, because the function
    // returns before they are applied.
    default:
        return;
    }
    setIcon(label_iconCellular, icon);
    setTips(tip, {label_iconCellular, label_labelCellular});
}

// Shows the hotspot row from a plain number: 4, 5 and 6 are handled by name of their state, and
// anything else is taken as an edition without a hotspot.
void InfoTabForm::setWifi(int state, QString ssid, QString password, QString error)
{
    // The password is never shown on this page.
    Q_UNUSED(password)
    static const char *const editions[] = {"R", "2R", "3R", "3Q"};
    // The "SSID:" caption makes sense only before a real network name; in the other states the
    // label beside it holds an error, a notice or nothing.
    label_wifiSsidLabel->setVisible(state == 4);
    if (state == 4) {
        setIcon(label_iconWifi, check);
        setTips(tr("WIFI-Hotspot started"), {label_iconWifi, label_labelWifi});
        label_wifiSsid->setText(ssid);
        label_wifiSsid->setStyleSheet(green);
    } else if (state == 5) {
        setIcon(label_iconWifi, redCross);
        setTips(tr("WIFI-Hotspot stopped"), {label_iconWifi, label_labelWifi});
        label_wifiSsid->clear();
        label_wifiSsid->setStyleSheet(QStringLiteral("QLabel {color: orange;}"));
    } else if (state == 6) {
        setIcon(label_iconWifi, redCross);
        setTips(tr("WIFI-Hotspot Error"), {label_iconWifi, label_labelWifi});
        label_wifiSsid->setText(error);
        label_wifiSsid->setStyleSheet(QStringLiteral("QLabel {color: red;}"));
    } else {
        // States 0 to 3 index the table, so 2 gives "3R". Any other number that gets here, such as
        // 7 or -1, falls back to index 1, "2R", which keeps the access inside the array.
        const QString edition = QLatin1String(editions[state >= 0 && state <= 3 ? state : 1]);
        setIcon(label_iconWifi, grayCross);
        setTips(tr("WIFI-Hotspot not available for Vigil ") + edition, {label_iconWifi, label_labelWifi});
        label_wifiSsid->setText(QStringLiteral("Not available for Vigil ") + edition);
        label_wifiSsid->setStyleSheet(grey);
    }
}

// Shows the portal row: off, updating continuously, or updating once a day at the given time.
// update is the text of the last update and may be empty.
void InfoTabForm::setRoost(bool enabled, bool continuous, QTime time, QString update)
{
    if (!enabled) {
        setIcon(label_iconRoost, redCross);
        setTips(tr("Roost deactivated"), {label_iconRoost, label_labelRoost});
        for (QLabel *l : {label_iconRoostMode, label_roostTime, label_roostLastUpdateLabel, label_roostLastUpdate})
            l->hide();
        return;
    }
    setIcon(label_iconRoost, check);
    setTips(tr("Roost activated"), {label_iconRoost, label_labelRoost});
    label_iconRoostMode->show();
    label_roostTime->show();
    label_roostLastUpdateLabel->show();
    // Both branches set the same four things, icon, its tip, text and its tip, so switching
    // between the modes leaves nothing of the other behind.
    if (continuous) {
        setIcon(label_iconRoostMode, QStringLiteral(":/images/refresh_grey.png"));
        label_iconRoostMode->setToolTip(tr("Roost is continuously updating"));
        // There is no fixed time in this mode, so blanks replace the one shown for daily updating,
        // and the tip for it is cleared as well.
        label_roostTime->setText(QStringLiteral("     "));
        label_roostTime->setToolTip(QString());
    } else {
        setIcon(label_iconRoostMode, QStringLiteral(":/images/time.png"));
        label_iconRoostMode->setToolTip(tr("Roost is updating once a Day"));
        label_roostTime->setText(time.toString(QStringLiteral("HH:mm")));
        label_roostTime->setToolTip(tr("Update Time"));
    }
    // With no update text the old one is cleared and its label hidden, so that an earlier update
    // is not taken for the current one.
    if (update.isEmpty()) {
        label_roostLastUpdate->clear();
        label_roostLastUpdate->hide();
    } else {
        label_roostLastUpdate->setText(update);
        label_roostLastUpdate->setStyleSheet(green);
        label_roostLastUpdate->show();
    }
}

// Shows the MQTT row in three forms: connected, enabled without a connection, and deactivated.
// Only the first one shows host and option icons, and it returns early so that the hiding at the
// end serves the other two.
void InfoTabForm::setMqtt(bool enabled, MqttClient::ClientState state, QString hostname, bool remote, bool sendWavs)
{
    // Every client state other than Connected counts as not connected, so a connection still being
    // set up gets the warning too.
    if (enabled && state == MqttClient::Connected) {
        setIcon(label_iconMqtt, check);
        setTips(tr("Connected to MQTT host"), {label_iconMqtt, label_labelMqtt});
        label_mqttHostnameLabel->show();
        label_mqttHostname->setText(hostname);
        label_mqttHostname->setStyleSheet(green);
        label_mqttHostname->show();
        label_iconMqttRemote->setToolTip(remote ? tr("MQTT Remote is activated") : tr("MQTT Remote is deactivated"));
        // The option icons appear only while their option is on; the tips are set in either case.
        label_iconMqttRemote->setVisible(remote);
        label_iconMqttSendWavs->setToolTip(tr("New WAV Files will be published via MQTT"));
        label_iconMqttSendWavs->setVisible(sendWavs);
        return;
    }
    if (enabled) {
        // The warning picture comes from the application's style and not from a resource path, so
        // setIcon cannot be used for it.
        const QIcon warning = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        label_iconMqtt->setPixmap(warning.pixmap(22, 22));
        // Does by hand what setIcon does otherwise; without it the property would still name the
        // picture shown before.
        label_iconMqtt->setProperty("pixmapPath", QStringLiteral("warning"));
        setTips(tr("Not connected to MQTT Host"), {label_iconMqtt, label_labelMqtt});
    } else {
        setIcon(label_iconMqtt, redCross);
        setTips(tr("MQTT deactivated"), {label_iconMqtt, label_labelMqtt});
    }
    for (QLabel *l : {label_iconMqttSendWavs, label_iconMqttRemote, label_mqttHostnameLabel, label_mqttHostname})
        l->hide();
}

// The caller supplies both the address and its style sheet. Both are replaced on each call, so an
// empty style removes the earlier colouring. The four setters below work the same way.
void InfoTabForm::setLanIp(QString lanIp, QString style)
{
    label_lanIp->setText(lanIp);
    label_lanIp->setStyleSheet(style);
}

void InfoTabForm::setMac(QString mac, QString style)
{
    label_mac->setText(mac);
    label_mac->setStyleSheet(style);
}

void InfoTabForm::setWifiIp(QString wifiIp, QString style)
{
    label_wifiIp->setText(wifiIp);
    label_wifiIp->setStyleSheet(style);
}

void InfoTabForm::setImei(QString imei, QString style)
{
    label_imei->setText(imei);
    label_imei->setStyleSheet(style);
}

void InfoTabForm::setMobileNumber(QString mobileNumber, QString style)
{
    label_mobileNumber->setText(mobileNumber);
    label_mobileNumber->setStyleSheet(style);
}

// Passes the click on as a signal; the page itself opens nothing and leaves that to whoever is
// connected.
void InfoTabForm::on_pushButton_openLog_clicked()
{
    emit openLog();
}
