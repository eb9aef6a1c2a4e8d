// The process's time zone set for one test and put back afterwards, as the C library sees it.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const QByteArray &zone) : old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (old.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", old);
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    const QByteArray old;
};
