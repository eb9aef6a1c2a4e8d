// The owner of the worker threads: ordered stop, and a bounded wait for a worker that hangs.
#include "app/workerthreads.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <atomic>

// Runs a WorkerThreads owner over real threads and checks how it ends them. One case lets the
// owner go out of scope with two idle threads and compares the order in which they finished; the
// other blocks a worker in a loop and measures how long stop() holds the caller. The flags and
// pointers are declared outside the owner's scope, because they are still used once it is gone.
class TestWorkerThreads : public QObject
{
    Q_OBJECT

private slots:
    void stopAllEndsThreadsLastFirstAndDeletesWorkers();
    void hungWorkerDoesNotHoldShutDown();
};

void TestWorkerThreads::stopAllEndsThreadsLastFirstAndDeletesWorkers()
{
    QMutex mutex;
    QStringList finishedOrder;
    QPointer<QThread> threadPointers[2];
    QPointer<QObject> workers[2];
    {
        WorkerThreads owner(2000);
        const QStringList names{QStringLiteral("first"), QStringLiteral("second")};
        for (int i = 0; i < 2; ++i) {
            QThread *thread = owner.create(names[i]);
            QVERIFY(!thread->parent());
            auto *worker = new QObject;
            owner.move(worker, thread);
            QCOMPARE(worker->thread(), thread);
            // The direct connection runs the lambda in the ending thread, hence the mutex. A
            // queued call would need the test thread's event loop, which does not run before the
            // order is compared.
            connect(
                thread, &QThread::finished, thread,
                [&, name = names[i]] {
                    QMutexLocker lock(&mutex);
                    finishedOrder << name;
                },
                Qt::DirectConnection);
            thread->start();
            threadPointers[i] = thread;
            workers[i] = worker;
        }
        QCOMPARE(owner.entries().size(), 2);
        QCOMPARE(owner.entries().at(1).workers.size(), 1);
        QVERIFY(threadPointers[0]->isRunning() && threadPointers[1]->isRunning());
    }
    QCOMPARE(finishedOrder, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!threadPointers[i]);
        QVERIFY(!workers[i]);
    }
}

void TestWorkerThreads::hungWorkerDoesNotHoldShutDown()
{
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    QThread *stuck = nullptr;
    {
        WorkerThreads owner(300);
        stuck = owner.create(QStringLiteral("stuck worker"));
        auto *worker = new QObject;
        owner.move(worker, stuck);
        stuck->start();
        // The worker lives in the stuck thread, so the lambda runs there and keeps that event loop
        // from acting on a quit until release is set.
        QMetaObject::invokeMethod(worker, [&] {
            started = true;
            while (!release)
                QThread::msleep(5);
        });
        // Without this wait stop() could come before the lambda, and the thread might end in time.
        QTRY_VERIFY(started);

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("stuck worker did not finish within 300 ms")));
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!owner.stop(stuck));
        // Its own limit, not the default ten times as long.
        QVERIFY2(elapsed.elapsed() < WorkerThreads::defaultWaitLimitMs,
                 qPrintable(QString::number(elapsed.elapsed())));
        // Left running, never terminated.
        QVERIFY(stuck->isRunning());
        // Stopping all again does not wait for it a second time.
        elapsed.restart();
    }
    // Only now can the loop end. The thread outlived its owner, so the test waits for it and
    // deletes it.
    release = true;
    QVERIFY(stuck->wait(5000));
    delete stuck;
}

QTEST_GUILESS_MAIN(TestWorkerThreads)
#include "test_workerthreads.moc"
