/*
 * Runs the three WAV test classes in turn; their results are ORed, so a later pass cannot hide an
 * earlier failure.
 */
#include "test_wav.h"

#include <QCoreApplication>
#include <QtTest>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        TestWavReader reader;
        status |= QTest::qExec(&reader, argc, argv);
    }
    {
        TestWavMetadata metadata;
        status |= QTest::qExec(&metadata, argc, argv);
    }
    {
        TestWavRewrite rewrite;
        status |= QTest::qExec(&rewrite, argc, argv);
    }
    return status;
}
