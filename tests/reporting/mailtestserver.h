#pragma once

// The SMTP servers of the smtptls fixture and the messages they received.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QString>

namespace mailtest {

inline QMap<QString, QString> serverFacts()
{
    QMap<QString, QString> values;
    QFile f(qEnvironmentVariable("VESPERA_SERVICES_DIR") + QStringLiteral("/smtptls.env"));
    if (!f.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

// Messages whose subject contains the text, parsed by Python's email package.
inline QJsonArray receivedMails(const QString &subjectPart)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/reporting/readmail.py"),
             serverFacts().value(QStringLiteral("SMTP_FOLDER")) + QStringLiteral("/maildir"), subjectPart});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// Messages as their bytes came over the wire, judged by Python's email package in its strict
// policy (see checkmail.py).
inline QJsonArray checkedMails(const QString &subjectPart)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/reporting/checkmail.py"),
             serverFacts().value(QStringLiteral("SMTP_FOLDER")), subjectPart});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// An SMTP server of the test's own that takes anything (lenient_smtp.py), or that answers one
// command with the given reply: {"RCPT", "550 5.1.1 No such user"}, {".", ...} for the end of the
// message. Its port, or 0 when it did not start; it prints each command it is given.
inline int startLenientServer(QProcess &server, const QStringList &refusal = {})
{
    server.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/reporting/lenient_smtp.py")} +
                     refusal);
    if (!server.waitForStarted(5000))
        return 0;
    for (int i = 0; i < 100 && !server.canReadLine(); ++i)
        server.waitForReadyRead(100);
    return server.readLine().trimmed().toInt();
}

inline QString authLog()
{
    QFile f(serverFacts().value(QStringLiteral("SMTP_FOLDER")) + QStringLiteral("/auth.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace mailtest
