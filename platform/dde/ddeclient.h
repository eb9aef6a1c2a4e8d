#pragma once

#include <QString>

class QLocalSocket;

// One client conversation with a DDE server; lives for one command.
class DdeClient
{
public:
    DdeClient();
    ~DdeClient();

    DdeClient(const DdeClient &) = delete;
    DdeClient &operator=(const DdeClient &) = delete;

    // True when the server acknowledged the conversation within the time-out.
    bool connect(const QString &service, const QString &topic);
    // Hands the command over and waits up to 1000 ms for the acknowledgement, whose absence
    // is not examined.
    void execute(const QString &command);
    // Ends the conversation; true when there was one to end.
    bool disconnect();

    bool isConnected() const { return connected; }

private:
    bool connected = false;
    QLocalSocket *conversation = nullptr;
};

// Sends one command in a conversation of its own. True when the conversation could be opened
// and the command was handed over; it does not tell whether the server carried it out.
bool sendDdeCommand(const QString &service, const QString &topic, const QString &command);
