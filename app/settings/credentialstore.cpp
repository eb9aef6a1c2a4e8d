#include "app/settings/credentialstore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QMap>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <utility>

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

QString describeReadFailures(const QVector<PasswordReadResult> &results)
{
    // Entries grouped by their reason, in the order the reasons first came up.
    QStringList reasons;
    QMap<QString, QStringList> keysByReason;
    for (const PasswordReadResult &r : results) {
        if (r.status != PasswordReadStatus::Locked && r.status != PasswordReadStatus::Failed)
            continue;
        const QString reason = r.error.isEmpty() ? QStringLiteral("no reason given") : r.error;
        if (!keysByReason.contains(reason))
            reasons << reason;
        QStringList &keys = keysByReason[reason];
        if (!keys.contains(r.key))
            keys << r.key;
    }
    if (reasons.isEmpty())
        return QString();
    QStringList parts;
    for (const QString &reason : reasons)
        parts << keysByReason.value(reason).join(QStringLiteral(", ")) + QStringLiteral(" (") + reason +
                     QLatin1Char(')');
    return QStringLiteral("Passwords not read from the credential store: ") + parts.join(QStringLiteral("; ")) +
           QStringLiteral(". Defaults are used for this run and nothing is stored over them.");
}

namespace {

const QString secretsService = QStringLiteral("org.freedesktop.secrets");

QDBusMessage readAliasCall()
{
    QDBusMessage call = QDBusMessage::createMethodCall(secretsService, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("ReadAlias"));
    call << QStringLiteral("default");
    return call;
}

QDBusMessage lockedCall(const QString &collection)
{
    QDBusMessage call = QDBusMessage::createMethodCall(secretsService, collection,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    return call;
}

// The default collection's path from a ReadAlias reply; empty when the reply is an error.
QString collectionOf(const QDBusMessage &reply, bool *noKeyring)
{
    *noKeyring = false;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString();
    const QString path = qdbus_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    *noKeyring = path.isEmpty() || path == QLatin1String("/");
    return path;
}

CredentialStore::KeyringState lockedState(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return CredentialStore::KeyringState::Unreachable;
    const bool locked = qdbus_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
    return locked ? CredentialStore::KeyringState::Locked : CredentialStore::KeyringState::Open;
}

} // namespace

CredentialStore::KeyringState CredentialStore::keyringState(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return KeyringState::Unreachable;
    bool noKeyring = false;
    const QString collection = collectionOf(bus.call(readAliasCall(), QDBus::Block, timeoutMs), &noKeyring);
    if (noKeyring)
        return KeyringState::NoKeyring;
    if (collection.isEmpty())
        return KeyringState::Unreachable;
    return lockedState(bus.call(lockedCall(collection), QDBus::Block, timeoutMs));
}

void CredentialStore::keyringStateAsync(std::function<void(KeyringState)> done)
{
    // A job asked for while a check runs takes that check's answer: two checks of their own
    // could answer out of order and start a later write before an earlier one.
    m_stateWaiters.append(std::move(done));
    if (!m_stateCheckRunning)
        checkKeyringState();
}

void CredentialStore::checkKeyringState()
{
    m_stateCheckRunning = true;
    const auto tell = [this](KeyringState state) {
        const QVector<std::function<void(KeyringState)>> waiting = std::exchange(m_stateWaiters, {});
        m_stateCheckRunning = false;
        for (const auto &done : waiting)
            done(state);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        tell(KeyringState::Unreachable);
        return;
    }
    auto *alias = new QDBusPendingCallWatcher(bus.asyncCall(readAliasCall(), m_readBoundMs), this);
    connect(alias, &QDBusPendingCallWatcher::finished, this, [this, tell](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        bool noKeyring = false;
        const QString collection = collectionOf(watcher->reply(), &noKeyring);
        if (noKeyring || collection.isEmpty()) {
            tell(noKeyring ? KeyringState::NoKeyring : KeyringState::Unreachable);
            return;
        }
        auto *locked = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(lockedCall(collection), m_readBoundMs), this);
        connect(locked, &QDBusPendingCallWatcher::finished, this, [tell](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            tell(lockedState(w->reply()));
        });
    });
}

CredentialStore::CredentialStore(const QString &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
    qRegisterMetaType<PasswordReadResult>();
}

void CredentialStore::answered(const PasswordReadResult &result, const ReadDone &done)
{
    m_round.append(result);
    if (done)
        done(result);
    if (--m_readsInFlight == 0) {
        const QVector<PasswordReadResult> round = m_round;
        m_round.clear();
        emit readRoundFinished(round);
    }
}

namespace {

const QString lockedText = QStringLiteral("the keyring is locked");

} // namespace

void CredentialStore::readPassword(const QString &key, ReadDone done)
{
    ++m_readsInFlight;
    // The first of the job's answer and the bound decides; the store's answer after the bound
    // is told on its own, and a later failure is dropped.
    auto decided = std::make_shared<bool>(false);
    const Deliver deliver = [this, decided, done = std::move(done)](const PasswordReadResult &result) {
        if (*decided) {
            if (result.status == PasswordReadStatus::Found || result.status == PasswordReadStatus::Missing)
                emit readAnsweredLate(result);
            return;
        }
        *decided = true;
        answered(result, done);
    };
    QTimer::singleShot(m_readBoundMs, this, [this, key, decided, deliver] {
        // An answer that came in time was delivered: nothing to tell.
        if (*decided)
            return;
        PasswordReadResult r;
        r.key = key;
        r.status = PasswordReadStatus::Failed;
        r.error = QStringLiteral("no answer within %1 s").arg(m_readBoundMs / 1000.0);
        qCWarning(lcCredentials) << "Reading" << key << ":" << r.error;
        deliver(r);
    });
    // A read of a locked keyring would open its unlock prompt, which nobody at the station
    // answers and which holds every later job behind it: it ends at once as locked instead.
    keyringStateAsync([this, key, decided, deliver](KeyringState state) {
        if (state == KeyringState::Locked) {
            PasswordReadResult r;
            r.key = key;
            r.status = PasswordReadStatus::Locked;
            r.error = lockedText;
            deliver(r);
            return;
        }
        startReadJob(key, decided, deliver);
    });
}

void CredentialStore::startReadJob(const QString &key, const std::shared_ptr<bool> &decided,
                                   const Deliver &deliver)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, key, decided, deliver](QKeychain::Job *finished) {
        auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
        PasswordReadResult result;
        result.key = key;
        switch (read->error()) {
        case QKeychain::NoError:
            result.status = PasswordReadStatus::Found;
            result.password = read->textData();
            deliver(result);
            break;
        case QKeychain::EntryNotFound:
            // Only an open keyring can say an entry is missing; a locked one hides what it holds.
            keyringStateAsync([key, deliver](KeyringState state) {
                PasswordReadResult r;
                r.key = key;
                if (state == KeyringState::Open) {
                    r.status = PasswordReadStatus::Missing;
                } else {
                    r.status = PasswordReadStatus::Locked;
                    r.error = QStringLiteral("the keyring is locked or does not exist");
                }
                deliver(r);
            });
            break;
        default:
            result.status = PasswordReadStatus::Failed;
            result.error = read->errorString();
            if (!*decided)
                qCWarning(lcCredentials) << "Reading" << key << "failed:" << result.error;
            deliver(result);
            break;
        }
    });
    job->start();
}

void CredentialStore::writePassword(const QString &key, const QString &password, WriteDone done)
{
    // Nor does a write to a locked keyring wait for an unlock prompt.
    keyringStateAsync([this, key, password, done = std::move(done)](KeyringState state) {
        if (state == KeyringState::Locked) {
            qCWarning(lcCredentials) << "Writing" << key << "failed:" << lockedText;
            emit writeFailed(key, lockedText);
            if (done)
                done(false, lockedText);
            return;
        }
        startWriteJob(key, password, done);
    });
}

void CredentialStore::startWriteJob(const QString &key, const QString &password, const WriteDone &done)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [this, key, password, done](QKeychain::Job *finished) {
        const bool ok = finished->error() == QKeychain::NoError;
        const QString error = ok ? QString() : finished->errorString();
        if (ok) {
            emit passwordWritten(key, password);
        } else {
            qCWarning(lcCredentials) << "Writing" << key << "failed:" << error;
            emit writeFailed(key, error);
        }
        if (done)
            done(ok, error);
    });
    job->start();
}
