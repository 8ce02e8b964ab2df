/*
 * Computes Student's t quantiles by bisection on the distribution function, evaluated through the
 * regularized incomplete beta function and its continued fraction. kFactor turns the 0.995
 * quantile for n − 1 degrees of freedom into the mean criterion's k by dividing by √n.
 */
#include "t_quantile.h"

#include <cmath>
#include <limits>

namespace {

// The continued fraction of the regularized incomplete beta function, by the modified Lentz
// method; converges quickly for X < (A + 1) / (A + B + 2).
double betaFraction(double A, double B, double X) {
    constexpr double tiny = 1e-300;
    double c = 1;
    double d = 1 - (A + B) * X / (A + 1);
    // The tiny floor keeps the Lentz reciprocals finite when a term comes to zero.
    d = 1 / (std::fabs(d) < tiny ? tiny : d);
    double h = d;
    for (int m = 1; m <= 10000; ++m) {
        const double twoM = 2.0 * m;
        double step = m * (B - m) * X / ((A + twoM - 1) * (A + twoM));
        d = 1 + step * d;
        c = 1 + step / c;
        d = 1 / (std::fabs(d) < tiny ? tiny : d);
        c = std::fabs(c) < tiny ? tiny : c;
        h *= d * c;
        step = -(A + m) * (A + B + m) * X / ((A + twoM) * (A + twoM + 1));
        d = 1 + step * d;
        c = 1 + step / c;
        d = 1 / (std::fabs(d) < tiny ? tiny : d);
        c = std::fabs(c) < tiny ? tiny : c;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1) < 1e-16)
            break;
    }
    return h;
}

double regularizedBeta(double A, double B, double X) {
    if (X <= 0)
        return 0;
    if (X >= 1)
        return 1;
    // front is x^a(1−x)^b / B(a,b), formed through logarithms so large arguments do not overflow.
    const double front = std::exp(std::lgamma(A + B) - std::lgamma(A) - std::lgamma(B) +
                                  A * std::log(X) + B * std::log1p(-X));
    if (X < (A + 1) / (A + B + 2))
        return front * betaFraction(A, B, X) / A;
    // Past the fraction's fast-converging range, the symmetry I_x(a,b) = 1 − I_{1−x}(b,a) is used.
    return 1 - front * betaFraction(B, A, 1 - X) / B;
}

// P(T <= t) for t >= 0.
double tDistribution(double T, int Df) {
    const double nu = Df;
    // For t >= 0, P(T <= t) = 1 − ½·I_{ν/(ν+t²)}(ν/2, ½).
    return 1 - 0.5 * regularizedBeta(nu / 2, 0.5, nu / (nu + T * T));
}

} // namespace

double tQuantile(double P, int Df) {
    if (!(P > 0 && P < 1) || Df < 1)
        return std::numeric_limits<double>::quiet_NaN();
    if (P < 0.5)
        return -tQuantile(1 - P, Df);
    // The distribution function rises monotonically: halving the bracket always converges.
    double low = 0;
    double high = 1;
    // Doubles the upper end until it reaches P, giving a bracket with low at 0.
    while (tDistribution(high, Df) < P && high < 1e300)
        high *= 2;
    // Stops at a relative width of 1e-15 or after 200 halvings.
    for (int i = 0; i < 200 && high - low > 1e-15 * high; ++i) {
        const double middle = (low + high) / 2;
        (tDistribution(middle, Df) < P ? low : high) = middle;
    }
    return (low + high) / 2;
}

double kFactor(int N) {
    if (N < 2)
        return std::numeric_limits<double>::quiet_NaN();
    // Example: n = 2 gives t(0.995, 1) / √2, about 63.66 / 1.414 ≈ 45.0.
    return tQuantile(0.995, N - 1) / std::sqrt(static_cast<double>(N));
}
