// The serial devices of the simulated station: the solar charger and the weather sensor, each
// on a pseudo-terminal whose slave path goes into station.ini ("charger/pty", "weather/pty").
// Setting "charger/connected" or "weather/connected" to false unplugs the device: its
// pseudo-terminal is closed, and a new one is made when it is plugged in again.
//
// The weather sensor speaks as the weather-sensor mode of Vespera's settings chooses
// ("conditionLog/mode": 1 Thies telegrams without temperature, 2 with temperature, 3 SWS-250
// lines, 0 nothing) and answers every command line with the line itself.
//
// The program ends when the Vespera process named by "serialsim/owner" is gone.

#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "sim/serialdevices.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

class PseudoTerminal
{
public:
    ~PseudoTerminal() { close(); }

    bool open()
    {
        int master = -1, slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        termios raw{};
        if (::tcgetattr(slave, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(slave, TCSANOW, &raw);
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        m_master = master;
        // Holding the slave keeps the master usable while no reader has the port open.
        m_slave = slave;
        m_path = QString::fromLocal8Bit(name);
        return true;
    }

    void close()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
        m_master = m_slave = -1;
        m_path.clear();
    }

    bool isOpen() const { return m_master >= 0; }
    int master() const { return m_master; }
    QString path() const { return m_path; }

    // A device that nobody reads loses what does not fit, as a real line would.
    void send(const QByteArray &bytes)
    {
        if (m_master >= 0 && ::write(m_master, bytes.constData(), size_t(bytes.size())) < 0 &&
            errno != EAGAIN)
            std::fprintf(stderr, "vespera_serial_sim: write failed on %s\n", qPrintable(m_path));
    }

    QByteArray receive()
    {
        QByteArray bytes;
        char buffer[512];
        ssize_t n;
        while (m_master >= 0 && (n = ::read(m_master, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, int(n));
        return bytes;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

class SerialDevice
{
public:
    SerialDevice(const QString &group, StationState &state) : m_group(group), m_state(state) {}

    // Follows the plug state of station.ini; true while plugged in.
    bool follow(const std::function<void(const QByteArray &)> &onCommand)
    {
        const bool plugged = m_state.value(m_group + QStringLiteral("/connected"), true).toBool();
        if (plugged && !m_pty.isOpen()) {
            if (!m_pty.open())
                return false;
            m_named = false;
            m_notifier.reset(new QSocketNotifier(m_pty.master(), QSocketNotifier::Read));
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this, onCommand] {
                m_input += m_pty.receive();
                int end;
                while ((end = m_input.indexOf('\r')) >= 0) {
                    onCommand(m_input.left(end));
                    m_input.remove(0, end + 1);
                    if (m_input.startsWith('\n'))
                        m_input.remove(0, 1);
                }
                if (m_input.size() > 4096)
                    m_input.clear();
            });
        } else if (!plugged && m_pty.isOpen()) {
            m_notifier.reset();
            m_pty.close();
            // The next plug names its own new terminal; until then there is none.
            m_named = false;
        }
        // Named again at every look until the station file takes it (an edit on its way may
        // refuse it): the program sees the device only through its name.
        if (!m_named)
            m_named = m_state.setValue(m_group + QStringLiteral("/pty"), m_pty.isOpen() ? m_pty.path() : QString());
        return m_pty.isOpen();
    }

    PseudoTerminal &pty() { return m_pty; }

private:
    QString m_group;
    StationState &m_state;
    PseudoTerminal m_pty;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_input;
    bool m_named = true;
};

bool processAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

int main(int argc, char *argv[])
{
    StationRoot::resolveAtStart();
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    StationState state;
    const int weatherMs = qEnvironmentVariableIntValue("VESPERA_SERIAL_SIM_WEATHER_MS") > 0
                              ? qEnvironmentVariableIntValue("VESPERA_SERIAL_SIM_WEATHER_MS")
                              : 5000;

    SerialDevice charger(QStringLiteral("charger"), state);
    SerialDevice weather(QStringLiteral("weather"), state);
    const auto answerWeather = [&weather](const QByteArray &command) {
        weather.pty().send(command + "\r\n");
    };
    charger.follow([](const QByteArray &) {});
    weather.follow(answerWeather);
    state.setValue(QStringLiteral("serialsim/pid"), QCoreApplication::applicationPid());

    QTimer second;
    QObject::connect(&second, &QTimer::timeout, [&] {
        if (!processAlive(state.value(QStringLiteral("serialsim/owner")).toLongLong()))
            QCoreApplication::quit();
        if (charger.follow([](const QByteArray &) {}))
            charger.pty().send(serialsim::veDirectFrame(serialsim::chargerAt(QTime::currentTime())));
        weather.follow(answerWeather);
    });
    second.start(1000);

    QTimer weatherTimer;
    QObject::connect(&weatherTimer, &QTimer::timeout, [&] {
        if (!weather.pty().isOpen())
            return;
        // Vespera's own settings say which sensor the station has.
        QSettings vespera(QStringLiteral("Noctivox"), QStringLiteral("Vespera"));
        const int mode = vespera.value(QStringLiteral("conditionLog/mode"), 0).toInt();
        const QDateTime now = QDateTime::currentDateTime();
        const double temperature = serialsim::temperatureAt(now);
        const double precipitation = serialsim::precipitationAt(now);
        if (mode == 1)
            weather.pty().send(serialsim::thiesTelegram(QStringLiteral("8"), temperature, precipitation));
        else if (mode == 2)
            weather.pty().send(serialsim::thiesTelegram(QStringLiteral("9"), temperature, precipitation));
        else if (mode == 3)
            weather.pty().send(serialsim::sws250Line(
                precipitation > 0 ? QStringLiteral("61") : QStringLiteral("00"), precipitation));
    });
    weatherTimer.start(weatherMs);

    return app.exec();
}
