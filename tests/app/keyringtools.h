/*
 * Each helper sends blocking D-Bus calls through secretsCall and reports failure in its return
 * value. Unlocking runs in a fixed order: open a session, look up the default collection, then
 * send the password in a secret that names that session. All calls share the process's session-bus
 * connection, to which the opened session belongs.
 */
#pragma once

// Calls to the tests' gnome-keyring over the Secret Service of the session bus, made as a person
// or a login would, never through the program's credential store.
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QVariantList>

namespace keyringtools {

inline const QString secrets = QStringLiteral("org.freedesktop.secrets");

// A failed or timed-out call comes back as an error message, so callers test the reply type before
// reading arguments. The wait is 10 s per call, so the three calls of an unlock can block for
// about 30 s.
inline QDBusMessage secretsCall(const QString &path, const QString &interface, const QString &method,
                                const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(secrets, path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

inline QString defaultCollection()
{
    const QDBusMessage reply = secretsCall(QStringLiteral("/org/freedesktop/secrets"),
                                           QStringLiteral("org.freedesktop.Secret.Service"),
                                           QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    // Empty means the call failed; a missing alias is answered with the path "/" instead.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString();
    return qdbus_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
}

// Unlocks the default keyring with its password, as the keyring's own login does, without a prompt.
inline bool unlockWithPassword(const QByteArray &password)
{
    // The "plain" algorithm needs no key exchange, but its input is still a D-Bus variant, hence
    // the wrapped empty string.
    const QDBusMessage session =
        secretsCall(QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() < 2)
        return false;
    QDBusArgument secret;
    secret.beginStructure();
    // The field order is fixed by the Secret Service: session, parameters (empty for "plain"),
    // value, content type.
    secret << qdbus_cast<QDBusObjectPath>(session.arguments().at(1)) << QByteArray() << password
           << QStringLiteral("text/plain");
    secret.endStructure();
    const QDBusMessage reply =
        secretsCall(QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                    QStringLiteral("UnlockWithMasterPassword"),
                    {QVariant::fromValue(QDBusObjectPath(defaultCollection())), QVariant::fromValue(secret)});
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace keyringtools
