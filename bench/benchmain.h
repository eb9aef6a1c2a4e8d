// What every benchmark binary does the same way: where its files go and how it runs.
#pragma once

#include <functional>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QString>

// A folder template in $VESPERA_BENCH_DIR (default: the system's temporary folder), so that a
// run can be pointed at the disk a station really writes to.
inline QString benchFolderTemplate(const QString &prefix = QStringLiteral("vespera-bench"))
{
    const QString parent = qEnvironmentVariableIsSet("VESPERA_BENCH_DIR") ? qEnvironmentVariable("VESPERA_BENCH_DIR")
                                                                          : QDir::tempPath();
    return parent + QLatin1Char('/') + prefix + QStringLiteral("-XXXXXX");
}

// Takes the benchmark options, runs the agreement checks (which end the program when a check
// fails), then the benchmarks. The return value is main's.
inline int runCheckedBenchmarks(int argc, char **argv, const std::function<void()> &checkAgreement)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    checkAgreement();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
