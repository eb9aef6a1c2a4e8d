#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

// How a credential-store read ended.
enum class PasswordReadStatus {
    Found,
    Missing, // no such entry in an open store
    Locked,  // the store's keyring is locked: nothing can be read or written
    Failed,  // the store did not answer (no service, no keyring yet, access denied, ...)
};

struct PasswordReadResult
{
    QString key;
    PasswordReadStatus status = PasswordReadStatus::Failed;
    QString password;
    QString error; // never holds the password
};
Q_DECLARE_METATYPE(PasswordReadResult)

// What a tab gets after a read, and whether the fallback has to be stored.
struct PasswordForTab
{
    QString text;
    bool storeFallback = false; // only after "no such entry" in an open store, never over a stored password
    bool reportFailure = false;
};

// fallback: the value shown when nothing could be read; storeFallbackWhenMissing: whether a missing
// entry is created with it (the hotspot needs a password the station owner can look up).
PasswordForTab passwordForTab(const PasswordReadResult &result, const QString &fallback, bool storeFallbackWhenMissing);

// One readable line for the reads of a round that could not be read (Locked or Failed), naming
// each entry with its reason; empty when every read answered.
QString describeReadFailures(const QVector<PasswordReadResult> &results);

// Reads and writes passwords through QtKeychain. Every call runs a job of its own, so quick edits in
// a tab queue up behind each other instead of restarting a job that still runs; the library runs
// the jobs one after the other, in the order they were started. No clear-text fallback is used.
// A locked keyring is never asked to unlock (its prompt would wait for a person): its reads and
// writes end at once as locked.
// Every read answers within its own bound, counted from the call: reads started together end
// together, so a store that never answers costs one bound, not one per read. A read the bound has
// ended goes on: when the store answers after all (a slow keyring on a loaded machine), what it
// found, or that the entry is missing or locked, comes as readAnsweredLate. One that fails after
// the bound (its call timed out, a bus error) is asked again, and so is one that failed at once
// because the store is not there or has no keyring yet (its done is called with the failure, what
// a later try brings comes as readAnsweredLate): as soon as the store answers another call, or
// keyringSettleMs after the store's service comes onto the bus, or else after pauses that grow from
// firstRetryPauseMs to longestRetryPauseMs, until the store finds the entry, says it is missing or
// is locked. A keyring that came less than keyringStartingMs ago and is locked may still be
// opening: it is asked again too. Without a session bus nothing is asked again.
// A keyring daemon that started again under the program knows none of the old daemon's sessions:
// the store then opens a new session (when the service's owner changes, and when a call is
// answered that its session does not exist, which is then asked once more on the new one).
class CredentialStore : public QObject
{
    Q_OBJECT

public:
    using ReadDone = std::function<void(const PasswordReadResult &)>;
    using WriteDone = std::function<void(bool ok, const QString &error)>;

    static constexpr int defaultReadBoundMs = 5000;
    static constexpr int firstRetryPauseMs = 5000;
    static constexpr int longestRetryPauseMs = 300000;
    static constexpr int keyringSettleMs = 1000;
    static constexpr int keyringStartingMs = 30000;

    explicit CredentialStore(const QString &service, QObject *parent = nullptr);

    QString service() const { return m_service; }
    void setReadBoundMs(int ms) { m_readBoundMs = ms; }
    int readBoundMs() const { return m_readBoundMs; }
    // The first pause before a failed read is asked again; it doubles up to longestRetryPauseMs.
    void setFirstRetryPauseMs(int ms) { m_firstRetryPauseMs = ms; }

    void readPassword(const QString &key, ReadDone done);
    void writePassword(const QString &key, const QString &password, WriteDone done = {});
    // Removes the entry; one that is not there counts as removed. Its failure is told to done only.
    void removePassword(const QString &key, WriteDone done);

    // Whether the store's keyring takes entries now. A locked Secret Service collection hides its
    // items, so a read that finds nothing asks this before it answers "missing".
    enum class KeyringState { Open, Locked, NoKeyring, Unreachable };
    static KeyringState keyringState(int timeoutMs = defaultReadBoundMs);

signals:
    // Every failed write, whoever started it; the text names the entry, never the password.
    void writeFailed(const QString &key, const QString &error);
    // Every write that held, whoever started it: the entry holds this password from now on.
    void passwordWritten(const QString &key, const QString &password);
    // When the last of a round of overlapping reads has answered: every result of the round, in
    // the order they answered (a round is all reads started before the previous ones ended).
    void readRoundFinished(const QVector<PasswordReadResult> &results);
    // A read that ended unanswered or failed was answered by the store after all (Found, Missing
    // or Locked; never Failed: that read is asked again); the read's own done was called with the
    // failure, and is not called again.
    void readAnsweredLate(const PasswordReadResult &result);

private:
    struct Read
    {
        QString key;
        ReadDone done;
        bool decided = false; // the read's done has been called
        int retryPauseMs = 0; // 0: not asked again yet
        int retries = 0;
        bool sessionRenewed = false; // this try runs on a session opened after the old one was gone
    };

    void keyringStateAsync(std::function<void(KeyringState)> done);
    void checkKeyringState();
    bool keyringStarting() const;
    // What a read gets from a keyring that is not open: locked (final), or not there (asked again).
    PasswordReadResult notOpen(const QString &key, KeyringState state) const;
    void ask(const std::shared_ptr<Read> &read);
    void startReadJob(const std::shared_ptr<Read> &read);
    // Calls the read's done with the result: the read is decided.
    void decide(const std::shared_ptr<Read> &read, const PasswordReadResult &result);
    // The store's answer to one try of the read.
    void deliver(const std::shared_ptr<Read> &read, const PasswordReadResult &result);
    void askAgainLater(const std::shared_ptr<Read> &read, const QString &error, bool afterBound);
    void storeAnswered();
    void keyringCame();
    // change: the entry's count of writes and removals when this one was asked for; renewed: the
    // job runs again on a new session after the store no longer knew the old one.
    void startWriteJob(const QString &key, const QString &password, int change, const WriteDone &done,
                       bool renewed);
    void startRemoveJob(const QString &key, int change, const WriteDone &done, bool renewed);
    bool askOnNewSession(const QString &key, int change, const QString &error, bool renewed) const;
    void answered(const PasswordReadResult &result, const ReadDone &done);

    QString m_service;
    int m_readBoundMs = defaultReadBoundMs;
    int m_firstRetryPauseMs = firstRetryPauseMs;
    // Since the store's service last came onto the bus; invalid while it has not during this run.
    QElapsedTimer m_keyringAppeared;
    int m_readsInFlight = 0;
    QVector<PasswordReadResult> m_round;
    // Jobs waiting for the keyring's state, in the order they were asked for: they start in
    // that order, so a later write of an entry always wins over an earlier one.
    QVector<std::function<void(KeyringState)>> m_stateWaiters;
    bool m_stateCheckRunning = false;
    // Reads that failed after their bound, waiting for their next try.
    QVector<std::shared_ptr<Read>> m_retriesWaiting;
    // Writes and removals asked for, per entry.
    QHash<QString, int> m_entryChanges;
};
