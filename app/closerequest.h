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

    bool isInstalled() const { return notifier != nullptr; }

signals:
    void requested();

private:
    QSocketNotifier *notifier = nullptr;
};
