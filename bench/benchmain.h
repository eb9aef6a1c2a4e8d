// What every benchmark binary does the same way: where its files go and how it runs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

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

// A wrong result (nothing drawn, recordings missing, a step that failed) is no figure: the
// program ends with its reason and a non-zero status. Never a skip: Google Benchmark 1.7 crashes
// when it aggregates repetitions of which only some were skipped.
[[noreturn]] inline void failBenchmark(const char *benchmark, const std::string &reason)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s FAILED: %s; no times reported\n", benchmark, reason.c_str());
    std::exit(1);
}

// A goal the result is held to ("at most"): the measured value as the counter NAME and the goal
// beside it as NAME_goal, so that a slow machine still reports its figures and tools/bench-summary
// marks the rows over their goals.
inline void reportAgainstGoal(benchmark::State &state, const std::string &name, double measured, double goal)
{
    state.counters[name] = measured;
    state.counters[name + "_goal"] = goal;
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
