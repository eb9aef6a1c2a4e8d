#pragma once

#include "ai/aibatcall.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// The per-call and per-file species decision of the detector: removal of top-level and
// deactivated classes, counting, the likelihood-ratio test over the confusion matrix when the
// calls carry two or more labels, and the condensing into at most four file species.
namespace SpeciesDecision {

struct Input
{
    // classCount scores per call, call after call, in pick order.
    std::vector<float> scores;
    std::vector<float> probabilities;
    std::vector<float> times;
    QStringList classNames;
    QStringList toplevelClassNames;
    QStringList deactivated;
    // Read only when the ratio test runs.
    QString confusionMatrixPath;
    int speciesPerCall = 1;
};

struct Result
{
    QList<MyAiBatCall> calls;
    std::vector<int> assignedCounts;
    std::vector<int> argmaxCounts;
    // The ratio test was needed and the matrix file could not be opened.
    bool matrixMissing = false;
    bool ratioTestRun = false;
};

Result decide(const Input &input);

// The file's species: at most four names, most frequent first; a name stops the list when
// its count is below a tenth of the first name's.
QStringList fileClasses(const QList<MyAiBatCall> &calls);

} // namespace SpeciesDecision
