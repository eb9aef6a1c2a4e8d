#pragma once

#include <vector>

class QString;

// What the optimiser's callbacks need: the confusion matrix (zeros replaced), the label
// counts and the number of classes.
struct RatioTestData
{
    std::vector<std::vector<double>> C;
    std::vector<int> n;
    int K = 0;
};

// Log-likelihood of class weights x given the label counts: sum over b of n[b] ln(t[b]),
// t[b] = sum over j of x[j] C[b][j]. Fills grad (when not empty) with dL/dx.
double ratioTestObjective(const std::vector<double> &x, std::vector<double> &grad, const RatioTestData &data);
// 1 - sum of x; every gradient entry -1.
double ratioTestConstraint(const std::vector<double> &x, std::vector<double> &grad,
                           const RatioTestData &data);

// Likelihood-ratio test of species presence. C[b][j] is the weight with which a call of
// true class j is labelled b; n[b] the number of calls labelled b. A class is present when
// forcing its weight to zero makes the fit significantly worse (chi-square, 1 degree of
// freedom, p < alpha). Runs in the constructor; zeros of C are replaced in place.
class RatioTest
{
public:
    RatioTest(std::vector<std::vector<double>> &C, const std::vector<int> &n, int K);

    std::vector<int> present() const { return m_present; }
    // The test statistic of every class, as used for the decision.
    std::vector<double> statistics() const { return m_statistics; }

    // Upper tail of the chi-square distribution with one degree of freedom at t.
    static double chiSquarePValue(double t);

    // Reads a K x K matrix from a text file: one row per line, values separated by single
    // blanks; a line with another number of values leaves its row at 0, "nan" and text that
    // is not a number count as 0, lines after the K-th are ignored. ok is false when the
    // file cannot be opened.
    static std::vector<std::vector<double>> readConfusionMatrix(const QString &path, int K,
                                                                bool *ok = nullptr);

    static constexpr double epsilon = 1e-8;
    static constexpr double alpha = 0.05;

private:
    std::vector<int> m_present;
    std::vector<double> m_statistics;
};
