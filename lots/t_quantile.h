// Student's t quantiles, for the mean's criterion x̄ >= Qn - k·s.
#pragma once

// The P quantile of Student's t with Df degrees of freedom (0 < P < 1, Df >= 1), to about
// twelve significant digits.
double tQuantile(double P, int Df);
// k = t(0.995, n - 1) / √n; not a number below n = 2.
double kFactor(int N);
