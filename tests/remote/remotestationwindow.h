#pragma once

// One main window on the simulated station, with the real broker and the simulated modem at the
// program's own timing, for the window tests of remote starts and stops: what it was told (log,
// status bar, MQTT answers and messages) and the roads a request comes by.

#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "connectivity/smstabform.h"
#include "monitoring/configpaths.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/iowkit/iowkit.h"
#include "platform/mbn/simulatedmodem.h"
#include "platform/station/stationroot.h"
#include "remote/mqtttabform.h"
#include "tests/app/settledwindow.h"
#include "tests/connectivity/modemstation.h"
#include "tests/monitoring/calibratedmicrophone.h"
#include "tests/monitoring/childrecorders.h"
#include "tests/remote/fixturebroker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <memory>

namespace remotestation {

// The station's owner, the one number allowed to command it by SMS.
inline const QString owner = QStringLiteral("4917012345");
// The number of the credit probe, whose SMS the texts below leave out.
inline const QString probe = QStringLiteral("4900000");

// The texts of the SMS the station sent, in their order.
inline QStringList outboxTexts()
{
    QStringList texts;
    QFile f(StationRoot::path() + QStringLiteral("/modem/outbox.log"));
    if (!f.open(QIODevice::ReadOnly))
        return texts;
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList c = line.split('\t');
        if (c.value(1).contains(probe))
            continue;
        texts << c.value(3);
    }
    return texts;
}

inline QString remoteLog()
{
    QFile f(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The ten recorder configuration files.
inline QStringList configFiles()
{
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << recorderConfigFolder() + QStringLiteral("/recorderconfig%1.ini").arg(i)
              << recorderConfigFolder() + QStringLiteral("/recorderconfigbird%1.ini").arg(i);
    return files;
}

// The value every one of the ten recorder configuration files holds, or -99999 when they differ.
inline int configInt(const QString &key)
{
    const int first = readIniInt(configFiles().first(), QStringLiteral("Configuration"), key, -12345);
    for (const QString &file : configFiles()) {
        if (readIniInt(file, QStringLiteral("Configuration"), key, -12345) != first)
            return -99999;
    }
    return first;
}

} // namespace remotestation

class RemoteStationWindow
{
protected:
    // The station and its settings, before the window: the broker of the fixture, a calibrated
    // microphone, the modem's timing shortened where the rows do not depend on it.
    void prepareStation()
    {
        qputenv("VESPERA_MBN_TIMEOUT_MS", "2000");
        qputenv("VESPERA_MODEM_POLL_MS", "50");
        qputenv("VESPERA_MODEM_BOOT_MS", "400");
        qputenv("VESPERA_MODEM_COMPLETE_MS", "50");
        qputenv("VESPERA_SMS_ACTION_DELAY_MS", "300");
        QCoreApplication::setOrganizationName(SettingsStore::organisation);
        QCoreApplication::setApplicationName(SettingsStore::application);
        QFile::remove(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
        modemstation::prepare(int(iowkit::ProductIoWarrior40));
        QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
        const int port = fixtureMqttPort();
        QVERIFY2(port > 0, "the mosquitto fixture is not running");
        {
            SettingsStore store;
            useFixtureBroker(store, port);
            QVERIFY(store.sync());
        }
        storeCalibratedMicrophone();
    }

    // The window, once its modem, network and broker are up, SMS commands allowed from the
    // owner with feedback, and past the start-up phase as on a station that runs.
    void openWindow()
    {
        QElapsedTimer sinceStart;
        sinceStart.start();
        m_window = std::make_unique<MainWindow>();
        QObject::connect(m_window.get(), &MainWindow::signalWriteLog, m_window.get(),
                         [this](const QString &t) { m_log << t; });
        QObject::connect(m_window->statusBar(), &QStatusBar::messageChanged, m_window.get(),
                         [this](const QString &t) {
                             if (!t.isEmpty())
                                 m_shown << t;
                         });
        m_mqtt = std::make_unique<QSignalSpy>(m_window.get(), &MainWindow::sendMqttResponse);
        m_messages = std::make_unique<QSignalSpy>(m_window.get(), &MainWindow::sendMqttMessage);
        QVERIFY(credentialReadsSettled(*m_window));
        QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("Initialize MBN")), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_window->findChild<QLabel *>("label_SimStatus")->text(),
                                  QString("Vespera Mobile\n(LTE)"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isInternetOnline(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_window->findChild<MqttTabForm *>()->state(), MqttClient::Connected, 30000);
        auto *tab = m_window->findChild<SmsTabForm *>();
        tab->setSmsc(QStringLiteral("+491710760000"));
        tab->setSecurityNumbers(QStringLiteral("+") + remotestation::owner);
        tab->setRemoteSmsFeedback(true);
        tab->setRemoteSmsEnabled(true);
        m_window->enableMonitoringButton();
        m_play = m_window->findChild<QToolButton *>(QStringLiteral("toolButton_play"));
        m_state = m_window->findChild<QLabel *>(QStringLiteral("label_state"));
        QCOMPARE(m_window->checkMonitoringStart(), QStringLiteral("OK"));
        // Past the start-up phase, whose own resume comes after 15 s.
        QTest::qWait(int(qMax<qint64>(0, 16000 - sinceStart.elapsed())));
    }

    void closeWindow()
    {
        m_messages.reset();
        m_mqtt.reset();
        m_window.reset();
        mbn::installService(nullptr);
    }

    // The program started again on the same station: what the last one left on disk is all the
    // new window finds.
    void reopenWindow()
    {
        closeWindow();
        mbn::installService(std::make_shared<SimulatedModem>(StationRoot::path()));
        openWindow();
    }

    // After a row: no recorder and no monitoring left for the next, whatever the row left.
    void leaveNoMonitoring(int waitMs)
    {
        qunsetenv("VESPERA_REC_DIE_AT");
        if (m_play && m_play->isChecked() && m_play->isEnabled())
            m_play->click();
        for (qint64 pid : childRecorders())
            ::kill(pid_t(pid), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(m_state->text(), QStringLiteral("Monitoring is not running"), waitMs);
    }

    void sendStop(const QString &way)
    {
        if (way == QLatin1String("SMS"))
            m_window->slotSMSCheck(remotestation::owner, QStringLiteral("stop monitoring"));
        else if (way == QLatin1String("MQTT"))
            m_window->mqttCommandReceived(QStringLiteral("monitoring_stop"), QStringLiteral("answers"), "c1");
        else
            m_play->click();
    }

    // The state of the last retained monitoring message.
    QString lastMqttState() const
    {
        for (int i = m_messages->size() - 1; i >= 0; --i) {
            if (m_messages->at(i).at(0).toString() == QLatin1String("monitoring/state"))
                return QJsonDocument::fromJson(m_messages->at(i).at(1).toString().toUtf8())
                    .object()
                    .value(QStringLiteral("state"))
                    .toString();
        }
        return QString();
    }

    // The last status-bar text about monitoring or the recorder.
    QString lastMonitoringText() const
    {
        for (int i = m_shown.size() - 1; i >= 0; --i) {
            if (m_shown.at(i).contains(QLatin1String("onitoring")) ||
                m_shown.at(i).contains(QLatin1String("RECORDER")))
                return m_shown.at(i);
        }
        return QString();
    }

    std::unique_ptr<MainWindow> m_window;
    QToolButton *m_play = nullptr;
    QLabel *m_state = nullptr;
    std::unique_ptr<QSignalSpy> m_mqtt;
    std::unique_ptr<QSignalSpy> m_messages;
    QStringList m_log;
    QStringList m_shown;
};
