/*
 * Decides which classes are really present from how often each label was given. The constructor
 * fits non-negative class weights that sum to 1 by maximum likelihood, then refits once per class
 * with that weight pinned to 0 and turns the loss of likelihood into a p-value. The two free
 * functions supply the optimiser's objective and constraint, and a shared RatioTestData reaches
 * them as an untyped pointer. A matrix read by readConfusionMatrix can be passed straight to the
 * constructor, which replaces its zeros before fitting.
 */
#include "ai/ratiotest.h"

#include <cmath>
#include <exception>
#include <limits>

#include <boost/math/special_functions/gamma.hpp>
#include <nlopt.hpp>

#include <QFile>
#include <QString>
#include <QStringList>

#include "ai/dsplogging.h"

namespace {

double objectiveCallback(const std::vector<double> &x, std::vector<double> &grad, void *data)
{
    return ratioTestObjective(x, grad, *static_cast<const RatioTestData *>(data));
}

double constraintCallback(const std::vector<double> &x, std::vector<double> &grad, void *data)
{
    return ratioTestConstraint(x, grad, *static_cast<const RatioTestData *>(data));
}

// The optimiser reports failures as exceptions; the fit goes on with the weights it left.
void fit(nlopt::opt &optimiser, std::vector<double> &x)
{
    // The value reached is dropped: the constructor evaluates the likelihood again from x, so a
    // fit that threw is treated like one that converged.
    double value = 0.0;
    try {
        optimiser.optimize(x, value);
    } catch (const std::exception &e) {
        qCDebug(lcAiDsp).noquote() << "nlopt failed: " + QString::fromLocal8Bit(e.what());
    }
}

} // namespace

double ratioTestObjective(const std::vector<double> &x, std::vector<double> &grad, const RatioTestData &data)
{
    const int K = data.K;
    if (!grad.empty())
        std::fill(grad.begin(), grad.end(), 0.0);
    double likelihood = 0.0;
    for (int b = 0; b < K; ++b) {
        // A label never given adds nothing, and skipping it keeps 0 * log(0), which is not a
        // number, out of the sum.
        if (data.n[std::size_t(b)] == 0)
            continue;
        const std::vector<double> &row = data.C[std::size_t(b)];
        double t = 0.0;
        for (int j = 0; j < K; ++j)
            t += x[std::size_t(j)] * row[std::size_t(j)];
        const double count = data.n[std::size_t(b)];
        likelihood += count * std::log(t);
        // The derivative of n ln(t) by x[i] is n / t * C[b][i]; it needs the finished t, hence the
        // second loop.
        if (!grad.empty())
            for (int i = 0; i < K; ++i)
                grad[std::size_t(i)] += count / t * row[std::size_t(i)];
    }
    return likelihood;
}

double ratioTestConstraint(const std::vector<double> &x, std::vector<double> &grad, const RatioTestData &data)
{
    double sum = 0.0;
    for (int j = 0; j < data.K; ++j)
        sum += x[std::size_t(j)];
    std::fill(grad.begin(), grad.end(), -1.0);
    return 1.0 - sum;
}

double RatioTest::chiSquarePValue(double t)
{
    // NaN has to be caught first, since it fails every comparison below and would reach gamma_p.
    if (std::isnan(t))
        return std::numeric_limits<double>::quiet_NaN();
    if (t <= 0.0)
        return 1.0;
    if (std::isinf(t))
        return 0.0;
    // With one degree of freedom the distribution function is the regularised lower gamma function
    // at (1/2, t/2). For example, t = 4 gives about 0.046, below alpha, while t = 3 gives about
    // 0.083.
    return 1.0 - boost::math::gamma_p(0.5, t / 2.0);
}

RatioTest::RatioTest(std::vector<std::vector<double>> &C, const std::vector<int> &n, int K)
{
    qCDebug(lcAiDsp) << "Running RatioTest...";
    const std::size_t k = std::size_t(std::max(K, 0));
    // Sized before the check below, so a refused input still yields k entries, all of them absent
    // with statistic 0.
    m_present.assign(k, 0);
    m_statistics.assign(k, 0.0);
    if (K < 2 || C.size() < k || n.size() < k) {
        qCDebug(lcAiDsp) << "RatioTest needs a square matrix and counts of at least two classes";
        qCDebug(lcAiDsp) << "RatioTest finished";
        return;
    }
    for (std::size_t b = 0; b < k; ++b) {
        // Short rows are padded to k values, and the padding becomes epsilon as well. Without a
        // positive floor, a label that was counted but has no weight under the remaining classes
        // would give log(0).
        C[b].resize(std::max(C[b].size(), k), 0.0);
        for (double &v : C[b])
            if (v == 0.0)
                v = epsilon;
    }

    RatioTestData data;
    // Copied after the replacement, so the fits see no zeros. The optimiser keeps the address of
    // data, which must therefore outlive every fit below.
    data.C = C;
    data.n.assign(n.begin(), n.begin() + std::ptrdiff_t(k));
    data.K = K;

    nlopt::opt optimiser(nlopt::LD_SLSQP, unsigned(K));
    optimiser.set_lower_bounds(std::vector<double>(k, 0.0));
    optimiser.set_upper_bounds(std::vector<double>(k, 1.0));
    optimiser.add_equality_constraint(constraintCallback, &data, 1e-5);
    optimiser.set_max_objective(objectiveCallback, &data);
    optimiser.set_xtol_rel(1e-12);
    optimiser.set_maxeval(100000);

    // Equal weights satisfy the constraint from the start: 0.25 each for K = 4.
    std::vector<double> full(k, 1.0 / K);
    fit(optimiser, full);
    std::vector<double> unused;
    const double fullLikelihood = ratioTestObjective(full, unused, data);

    for (std::size_t f = 0; f < k; ++f) {
        // Built anew for each class, so only class f is pinned and the previous one is free again.
        std::vector<double> upper(k, 1.0);
        upper[f] = 0.0;
        optimiser.set_upper_bounds(upper);
        // The start must respect the new bounds and still sum to 1: for K = 4, class f gets 0 and
        // the others 1/3 each. K = 1 would divide by zero here, one reason for the check on K
        // above.
        std::vector<double> restricted(k, 1.0 / (K - 1));
        restricted[f] = 0.0;
        fit(optimiser, restricted);

        double t = 2.0 * (fullLikelihood - ratioTestObjective(restricted, unused, data));
        if (std::isnan(t)) {
            // Weights that are not numbers say nothing about the class.
            qCDebug(lcAiDsp) << "RatioTest statistic is not a number for class" << f;
            t = 0.0;
        }
        // Pinning a weight cannot improve an exact optimum, so a negative value comes from inexact
        // fits and counts as no evidence.
        if (t < 0.0)
            t = 0.0;
        m_statistics[f] = t;
        if (chiSquarePValue(t) < alpha)
            m_present[f] = 1;
    }
    qCDebug(lcAiDsp) << "RatioTest finished";
}

std::vector<std::vector<double>> RatioTest::readConfusionMatrix(const QString &path, int K, bool *ok)
{
    const std::size_t k = std::size_t(std::max(K, 0));
    std::vector<std::vector<double>> C(k, std::vector<double>(k, 0.0));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return C;
    }
    if (ok)
        *ok = true;
    std::size_t line = 0;
    while (!file.atEnd() && line < k) {
        QByteArray raw = file.readLine();
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        const QStringList parts = QString::fromLocal8Bit(raw).split(QLatin1Char(' '), Qt::KeepEmptyParts);
        if (std::size_t(parts.size()) == k) {
            for (std::size_t j = 0; j < k; ++j) {
                const QString value = parts.at(int(j)).trimmed();
                if (value == QLatin1String("nan"))
                    continue;
                bool isNumber = false;
                const double v = value.toDouble(&isNumber);
                C[line][j] = isNumber ? v : 0.0;
            }
        }
        // Counts malformed lines too, so later rows keep their place in the matrix.
        ++line;
    }
    return C;
}
