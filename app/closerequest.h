#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the system's close request to the process (SIGTERM, SIGINT, SIGHUP) into a signal on the GUI
// thread, so that the program shuts down in order instead of dying where it stands.
class CloseRequest : public QObject
{
    Q_OBJECT

public:
    explicit CloseRequest(QObject *parent = nullptr);
    ~CloseRequest() override;

    // Catches the close signals from now on; a request that comes before the CloseRequest exists
    // is kept for it. Needs no application object: the first thing a program does.
    static bool catchSignals();

    bool isInstalled() const { return notifier != nullptr; }

signals:
    void requested();

private:
    QSocketNotifier *notifier = nullptr;
};
