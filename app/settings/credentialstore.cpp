#include "app/settings/credentialstore.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <qt5keychain/keychain.h>

Q_LOGGING_CATEGORY(lcCredentials, "vespera.credentials")

PasswordForTab passwordForTab(const PasswordReadResult &result, const QString &fallback, bool storeFallbackWhenMissing)
{
    PasswordForTab p;
    switch (result.status) {
    case PasswordReadStatus::Found:
        p.text = result.password;
        break;
    case PasswordReadStatus::Missing:
        p.text = fallback;
        // Without an installation default there is nothing worth storing.
        p.storeFallback = storeFallbackWhenMissing && !fallback.isEmpty();
        break;
    case PasswordReadStatus::Locked:
    case PasswordReadStatus::Failed:
        p.text = fallback;
        p.reportFailure = true;
        break;
    }
    return p;
}

CredentialStore::KeyringState CredentialStore::keyringState()
{
    const QString serviceName = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return KeyringState::Unreachable;
    QDBusInterface service(serviceName, QStringLiteral("/org/freedesktop/secrets"),
                           QStringLiteral("org.freedesktop.Secret.Service"), bus);
    const QDBusReply<QDBusObjectPath> alias = service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    if (!alias.isValid())
        return KeyringState::Unreachable;
    const QString collection = alias.value().path();
    if (collection.isEmpty() || collection == QLatin1String("/"))
        return KeyringState::NoKeyring;
    QDBusInterface properties(serviceName, collection, QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    const QDBusReply<QDBusVariant> locked = properties.call(
        QStringLiteral("Get"), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked"));
    if (!locked.isValid())
        return KeyringState::Unreachable;
    return locked.value().variant().toBool() ? KeyringState::Locked : KeyringState::Open;
}

CredentialStore::CredentialStore(const QString &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
    qRegisterMetaType<PasswordReadResult>();
}

void CredentialStore::readPassword(const QString &key, ReadDone done)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [key, done = std::move(done)](QKeychain::Job *finished) {
        auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
        PasswordReadResult result;
        result.key = key;
        switch (read->error()) {
        case QKeychain::NoError:
            result.status = PasswordReadStatus::Found;
            result.password = read->textData();
            break;
        case QKeychain::EntryNotFound:
            // Only an open keyring can say an entry is missing; a locked one hides what it holds.
            if (keyringState() == KeyringState::Open) {
                result.status = PasswordReadStatus::Missing;
            } else {
                result.status = PasswordReadStatus::Locked;
                result.error = QStringLiteral("the keyring is locked or does not exist");
                qCWarning(lcCredentials) << "Reading" << key << ": the keyring is locked or does not exist";
            }
            break;
        default:
            result.status = PasswordReadStatus::Failed;
            result.error = read->errorString();
            qCWarning(lcCredentials) << "Reading" << key << "failed:" << result.error;
            break;
        }
        if (done)
            done(result);
    });
    job->start();
}

void CredentialStore::writePassword(const QString &key, const QString &password, WriteDone done)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [this, key, done = std::move(done)](QKeychain::Job *finished) {
        const bool ok = finished->error() == QKeychain::NoError;
        const QString error = ok ? QString() : finished->errorString();
        if (!ok) {
            qCWarning(lcCredentials) << "Writing" << key << "failed:" << error;
            emit writeFailed(key, error);
        }
        if (done)
            done(ok, error);
    });
    job->start();
}
