#include "app/settings/credentialstore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMap>
#include <QStringList>
#include <QTimer>

#include <algorithm>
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
    bool askedAgain = false;
    for (const PasswordReadResult &r : results) {
        if (r.status != PasswordReadStatus::Locked && r.status != PasswordReadStatus::Failed)
            continue;
        askedAgain = askedAgain || r.status == PasswordReadStatus::Failed;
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
    // A failed read is asked again and taken up when the store answers; a locked keyring's is not.
    const QString defaults = askedAgain
                                 ? QStringLiteral("Defaults are used until the credential store answers")
                                 : QStringLiteral("Defaults are used for this run");
    return QStringLiteral("Passwords not read from the credential store: ") +
           parts.join(QStringLiteral("; ")) + QStringLiteral(". ") + defaults +
           QStringLiteral(" and nothing is stored over them.");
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

// The library keeps one Secret Service session for the whole process, in libsecret's shared
// service object; a keyring daemon started again knows none of its predecessor's sessions and
// answers every call on the old one "The session ... does not exist". Dropping the shared object
// has the next job open a session of its own.
void dropSecretServiceSession()
{
    using Disconnect = void (*)();
    static const auto disconnect = reinterpret_cast<Disconnect>(
        QLibrary::resolve(QStringLiteral("secret-1"), 0, "secret_service_disconnect"));
    if (disconnect)
        disconnect();
}

bool sessionGone(const QString &error)
{
    return error.contains(QLatin1String("session"), Qt::CaseInsensitive) &&
           error.contains(QLatin1String("does not exist"), Qt::CaseInsensitive);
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
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // A keyring that comes (started late, or again) is asked soon for the reads it failed, not
    // only at their next pause.
    auto *watcher =
        new QDBusServiceWatcher(secretsService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                if (!newOwner.isEmpty())
                    keyringCame();
            });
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
    // is told on its own, and a store that is not there or did not answer is asked again.
    auto read = std::make_shared<Read>();
    read->key = key;
    read->done = std::move(done);
    QTimer::singleShot(m_readBoundMs, this, [this, read] {
        // An answer that came in time was delivered: nothing to tell.
        if (read->decided)
            return;
        PasswordReadResult r;
        r.key = read->key;
        r.status = PasswordReadStatus::Failed;
        r.error = QStringLiteral("no answer within %1 s").arg(m_readBoundMs / 1000.0);
        qCWarning(lcCredentials) << "Reading" << read->key << ":" << r.error;
        // The job still runs: what it brings decides whether the read is asked again.
        decide(read, r);
    });
    ask(read);
}

bool CredentialStore::keyringStarting() const
{
    return m_keyringAppeared.isValid() && m_keyringAppeared.elapsed() < keyringStartingMs;
}

PasswordReadResult CredentialStore::notOpen(const QString &key, KeyringState state) const
{
    PasswordReadResult r;
    r.key = key;
    switch (state) {
    case KeyringState::Locked:
        // A keyring that has just come may not have opened its collection yet: asked again.
        r.status = keyringStarting() ? PasswordReadStatus::Failed : PasswordReadStatus::Locked;
        r.error = lockedText;
        break;
    case KeyringState::NoKeyring:
        r.status = PasswordReadStatus::Failed;
        r.error = QStringLiteral("the keyring does not exist");
        break;
    case KeyringState::Unreachable:
    case KeyringState::Open:
        r.status = PasswordReadStatus::Failed;
        r.error = QStringLiteral("the keyring did not answer");
        break;
    }
    return r;
}

void CredentialStore::ask(const std::shared_ptr<Read> &read)
{
    // A read of a locked keyring would open its unlock prompt, which nobody at the station
    // answers and which holds every later job behind it: it ends at once as locked instead.
    keyringStateAsync([this, read](KeyringState state) {
        if (state == KeyringState::Locked) {
            deliver(read, notOpen(read->key, state));
            return;
        }
        startReadJob(read);
    });
}

void CredentialStore::decide(const std::shared_ptr<Read> &read, const PasswordReadResult &result)
{
    read->decided = true;
    answered(result, read->done);
}

void CredentialStore::deliver(const std::shared_ptr<Read> &read, const PasswordReadResult &result)
{
    const bool storeAnswers =
        result.status == PasswordReadStatus::Found || result.status == PasswordReadStatus::Missing;
    const bool failed = result.status == PasswordReadStatus::Failed;
    // Decided before: by the bound, or by an earlier try that failed.
    const bool decidedBefore = read->decided;
    if (!decidedBefore)
        decide(read, result);
    else if (!failed)
        emit readAnsweredLate(result);
    if (failed) {
        // A store that is not there or did not answer may come yet; without a session bus none
        // can come for this run.
        if (QDBusConnection::sessionBus().isConnected())
            askAgainLater(read, result.error, decidedBefore);
        else
            qCWarning(lcCredentials) << "Reading" << read->key << "failed:" << result.error;
    }
    if (storeAnswers)
        storeAnswered();
}

void CredentialStore::askAgainLater(const std::shared_ptr<Read> &read, const QString &error, bool afterBound)
{
    // Told once, at the first failure (at the start, or after the bound): a store that stays away
    // would otherwise fill the log.
    if (read->retries == 0)
        qCWarning(lcCredentials) << "Reading" << read->key
                                 << (afterBound ? "failed after its bound:" : "failed:") << error
                                 << "- asking again";
    m_retriesWaiting.append(read);
    const int pause = read->retryPauseMs > 0 ? read->retryPauseMs : m_firstRetryPauseMs;
    read->retryPauseMs = std::min(pause * 2, longestRetryPauseMs);
    const int retry = ++read->retries;
    QTimer::singleShot(pause, this, [this, read, retry] {
        // Asked already, when the store answered another call or came.
        if (read->retries != retry || !m_retriesWaiting.removeOne(read))
            return;
        ask(read);
    });
}

void CredentialStore::storeAnswered()
{
    // A store that answers again may answer the reads it failed, too.
    const QVector<std::shared_ptr<Read>> waiting = std::exchange(m_retriesWaiting, {});
    for (const std::shared_ptr<Read> &read : waiting)
        ask(read);
}

void CredentialStore::keyringCame()
{
    m_keyringAppeared.start();
    // A keyring that started again holds none of the sessions opened with the one before.
    dropSecretServiceSession();
    // Given a moment to open its keyring; the reads waiting for their next try are asked then,
    // once, and go on with their pauses if it still fails them.
    QTimer::singleShot(keyringSettleMs, this, &CredentialStore::storeAnswered);
}

void CredentialStore::startReadJob(const std::shared_ptr<Read> &read)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(read->key);
    connect(job, &QKeychain::Job::finished, this, [this, read](QKeychain::Job *finished) {
        auto *job = static_cast<QKeychain::ReadPasswordJob *>(finished);
        PasswordReadResult result;
        result.key = read->key;
        switch (job->error()) {
        case QKeychain::NoError:
            read->sessionRenewed = false;
            result.status = PasswordReadStatus::Found;
            result.password = job->textData();
            deliver(read, result);
            break;
        case QKeychain::EntryNotFound:
            read->sessionRenewed = false;
            // Only an open keyring can say an entry is missing; a locked one hides what it holds,
            // and one not there (yet) holds nothing.
            keyringStateAsync([this, read](KeyringState state) {
                if (state != KeyringState::Open) {
                    deliver(read, notOpen(read->key, state));
                    return;
                }
                PasswordReadResult r;
                r.key = read->key;
                r.status = PasswordReadStatus::Missing;
                deliver(read, r);
            });
            break;
        default:
            result.status = PasswordReadStatus::Failed;
            result.error = job->errorString();
            if (sessionGone(result.error) && !read->sessionRenewed) {
                // Asked at once on a new session; only a renewed session's failure counts.
                read->sessionRenewed = true;
                dropSecretServiceSession();
                startReadJob(read);
                break;
            }
            read->sessionRenewed = false;
            deliver(read, result);
            break;
        }
    });
    job->start();
}

void CredentialStore::writePassword(const QString &key, const QString &password, WriteDone done)
{
    const int change = ++m_entryChanges[key];
    // Nor does a write to a locked keyring wait for an unlock prompt.
    keyringStateAsync([this, key, password, change, done = std::move(done)](KeyringState state) {
        if (state == KeyringState::Locked) {
            qCWarning(lcCredentials) << "Writing" << key << "failed:" << lockedText;
            emit writeFailed(key, lockedText);
            if (done)
                done(false, lockedText);
            return;
        }
        startWriteJob(key, password, change, done, false);
    });
}

void CredentialStore::removePassword(const QString &key, WriteDone done)
{
    const int change = ++m_entryChanges[key];
    keyringStateAsync([this, key, change, done = std::move(done)](KeyringState state) {
        if (state == KeyringState::Locked) {
            qCWarning(lcCredentials) << "Removing" << key << "failed:" << lockedText;
            done(false, lockedText);
            return;
        }
        startRemoveJob(key, change, done, false);
    });
}

bool CredentialStore::askOnNewSession(const QString &key, int change, const QString &error,
                                      bool renewed) const
{
    // Once; and not over a later write or removal of the entry, which the store would then
    // take before this one.
    return sessionGone(error) && !renewed && m_entryChanges.value(key) == change;
}

void CredentialStore::startRemoveJob(const QString &key, int change, const WriteDone &done, bool renewed)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this,
            [this, key, change, done, renewed](QKeychain::Job *finished) {
                const bool ok =
                    finished->error() == QKeychain::NoError || finished->error() == QKeychain::EntryNotFound;
                const QString error = ok ? QString() : finished->errorString();
                if (!ok && askOnNewSession(key, change, error, renewed)) {
                    dropSecretServiceSession();
                    startRemoveJob(key, change, done, true);
                    return;
                }
                if (ok)
                    storeAnswered();
                else
                    qCWarning(lcCredentials) << "Removing" << key << "failed:" << error;
                done(ok, error);
            });
    job->start();
}

void CredentialStore::startWriteJob(const QString &key, const QString &password, int change,
                                    const WriteDone &done, bool renewed)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this,
            [this, key, password, change, done, renewed](QKeychain::Job *finished) {
                const bool ok = finished->error() == QKeychain::NoError;
                const QString error = ok ? QString() : finished->errorString();
                if (!ok && askOnNewSession(key, change, error, renewed)) {
                    dropSecretServiceSession();
                    startWriteJob(key, password, change, done, true);
                    return;
                }
                if (ok) {
                    emit passwordWritten(key, password);
                    storeAnswered();
                } else {
                    qCWarning(lcCredentials) << "Writing" << key << "failed:" << error;
                    emit writeFailed(key, error);
                }
                if (done)
                    done(ok, error);
            });
    job->start();
}
