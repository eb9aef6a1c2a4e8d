/*
 * Turns the class scores of each call into species per call and counts per class, and sums up a
 * list of calls as a few dominant species. The decision blanks excluded classes, takes the best
 * class of each call and counts these winners. If they all agree, each call gets a ranked list;
 * otherwise a ratio test on the confusion matrix decides which classes are present, and calls of
 * absent classes move to a present one. The summary looks only at the first species of each call.
 */
#include "ai/speciesdecision.h"

#include "ai/ratiotest.h"

#include <QLoggingCategory>

#include <algorithm>
#include <map>
#include <numeric>

Q_LOGGING_CATEGORY(lcSpecies, "vespera.ai.species")

namespace SpeciesDecision {

namespace {

// Class indices by descending score, equal scores in ascending index.
std::vector<int> scoreOrder(const float *scores, int k)
{
    // Starting from ascending indices, the stable sort leaves equal scores in index order, which
    // makes the choice of the best class repeatable.
    std::vector<int> order(static_cast<std::size_t>(k));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [scores](int a, int b) { return scores[a] > scores[b]; });
    return order;
}

} // namespace

Result decide(const Input &in)
{
    Result result;
    const int k = int(in.classNames.size());
    const std::size_t calls = in.probabilities.size();
    result.assignedCounts.assign(std::size_t(k), 0);
    result.argmaxCounts.assign(std::size_t(k), 0);
    if (calls == 0 || k == 0)
        return result;

    std::vector<float> scores = in.scores;
    // Scores are stored call by call in rows of k. Padding with zeros makes every row complete, so
    // the indexing below stays in range even for a short input.
    scores.resize(calls * std::size_t(k), 0.0f);

    std::vector<int> removal;
    for (const QString &name : in.toplevelClassNames)
        if (in.classNames.contains(name))
            removal.push_back(int(in.classNames.indexOf(name)));
    for (const QString &name : in.deactivated)
        if (in.classNames.contains(name))
            removal.push_back(int(in.classNames.indexOf(name)));
    // Excluded classes are set to zero rather than removed, so column indices keep matching
    // classNames and the confusion matrix.
    for (std::size_t c = 0; c < calls; ++c)
        for (int r : removal)
            scores[c * std::size_t(k) + std::size_t(r)] = 0.0f;

    std::vector<int> best(calls);
    for (std::size_t c = 0; c < calls; ++c) {
        best[c] = scoreOrder(scores.data() + c * std::size_t(k), k).front();
        ++result.argmaxCounts[std::size_t(best[c])];
    }
    qCDebug(lcSpecies) << "n: Vector of species detected in file" << result.argmaxCounts;

    // This counts distinct winning classes, not calls. With a single winner there is nothing to
    // weigh against it, so the matrix is not read.
    const auto labelled =
        std::count_if(result.argmaxCounts.begin(), result.argmaxCounts.end(), [](int n) { return n != 0; });
    std::vector<AiSpeciesScores> perCall(calls);
    if (labelled <= 1) {
        for (std::size_t c = 0; c < calls; ++c) {
            const float *s = scores.data() + c * std::size_t(k);
            ++result.assignedCounts[std::size_t(best[c])];
            // Walks down the ranking until speciesPerCall names are collected. Top-level classes
            // are skipped without using up a place.
            for (int idx : scoreOrder(s, k)) {
                if (perCall[c].species.size() >= in.speciesPerCall)
                    break;
                if (in.toplevelClassNames.contains(in.classNames.at(idx)))
                    continue;
                perCall[c].species << in.classNames.at(idx);
                perCall[c].scores.push_back(s[idx]);
            }
        }
    } else {
        qCDebug(lcSpecies) << "Load Confusion Matrix";
        bool opened = false;
        std::vector<std::vector<double>> C =
            RatioTest::readConfusionMatrix(in.confusionMatrixPath, k, &opened);
        // Without the matrix the result carries no calls and zero assigned counts, but
        // argmaxCounts stays filled.
        if (!opened) {
            result.matrixMissing = true;
            result.assignedCounts.assign(std::size_t(k), 0);
            return result;
        }
        result.ratioTestRun = true;
        const RatioTest test(C, result.argmaxCounts, k);
        const std::vector<int> flags = test.present();
        std::vector<int> present;
        for (int j = 0; j < k; ++j)
            if (flags[std::size_t(j)] == 1)
                present.push_back(j);
        for (std::size_t c = 0; c < calls; ++c) {
            const int b = best[c];
            int chosen = b;
            if (!present.empty() && std::find(present.begin(), present.end(), b) == present.end()) {
                // Row b of the matrix is searched for the present class with the largest entry:
                // with b = 2, present classes 0 and 4 and entries 0.1 and 0.3, the call moves to
                // 4. The comparison is strict from zero, so ties go to the lower index and a row
                // without a positive entry leaves the call at b.
                double maximum = 0.0;
                for (int p : present) {
                    if (C[std::size_t(b)][std::size_t(p)] > maximum) {
                        maximum = C[std::size_t(b)][std::size_t(p)];
                        chosen = p;
                    }
                }
            }
            qCDebug(lcSpecies) << "species after" << chosen;
            ++result.assignedCounts[std::size_t(chosen)];
            perCall[c].species << in.classNames.at(chosen);
            // The score belongs to class b, so a moved call gets -1 in its place.
            perCall[c].scores.push_back(chosen == b ? scores[c * std::size_t(k) + std::size_t(b)] : -1.0f);
        }
    }
    for (std::size_t c = 0; c < calls; ++c) {
        const float time = c < in.times.size() ? in.times[c] : 0.0f;
        result.calls.append(MyAiBatCall(time, in.probabilities[c], perCall[c]));
    }
    return result;
}

QStringList fileClasses(const QList<MyAiBatCall> &calls)
{
    QStringList chosen;
    if (calls.isEmpty())
        return chosen;
    // The map is sorted by name, which together with the strict comparison below makes equal
    // counts resolve to the first name in that order.
    std::map<QString, int> counts;
    for (const MyAiBatCall &call : calls)
        if (!call.speciesScores.species.isEmpty() && !call.speciesScores.scores.empty())
            ++counts[call.speciesScores.species.first()];
    QStringList countText;
    for (const auto &entry : counts)
        countText << entry.first + QLatin1Char(':') + QString::number(entry.second);
    qCDebug(lcSpecies) << "count" << countText;
    int reference = 0;
    while (chosen.size() < 4 && !counts.empty()) {
        auto candidate = counts.begin();
        for (auto it = counts.begin(); it != counts.end(); ++it)
            if (it->second > candidate->second)
                candidate = it;
        // The first pick sets the reference for all later ones. With a reference of 50, a species
        // with 5 calls is still taken, while one with 4 ends the search.
        if (chosen.isEmpty())
            reference = candidate->second;
        else if (float(reference) * 0.1f > float(candidate->second))
            break;
        // The name is copied before the erase, which invalidates the iterator.
        chosen << candidate->first;
        counts.erase(candidate);
    }
    return chosen;
}

} // namespace SpeciesDecision
