// Writes or reads one password of the program's credential store on the session bus it is given,
// as Vespera does: "credential_tool write KEY VALUE" or "credential_tool read KEY" (prints the
// password). Exit code 0 on success, 1 on a failure, 2 when the store did not answer in 20 s.

#include "app/settings/credentialkeys.h"
#include "app/settings/credentialstore.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || (args.at(1) == QLatin1String("write") && args.size() < 4))
        return 1;
    CredentialStore store(credentialkeys::service);
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(2); });
    if (args.at(1) == QLatin1String("write")) {
        store.writePassword(args.at(2), args.at(3), [](bool ok, const QString &error) {
            if (!ok)
                std::fprintf(stderr, "%s\n", qPrintable(error));
            QCoreApplication::exit(ok ? 0 : 1);
        });
    } else {
        store.readPassword(args.at(2), [](const PasswordReadResult &r) {
            if (r.status == PasswordReadStatus::Found)
                std::printf("%s\n", qPrintable(r.password));
            else
                std::fprintf(stderr, "%d %s\n", int(r.status), qPrintable(r.error));
            QCoreApplication::exit(r.status == PasswordReadStatus::Found ? 0 : 1);
        });
    }
    return app.exec();
}
