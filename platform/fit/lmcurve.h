// Least-squares fit of a curve y = f(t; par) to data points (t[i], y[i]) by
// Levenberg-Marquardt, in the shape of lmfit's lmcurve, over cminpack.
#pragma once

struct lm_control_struct {
    double ftol;       // relative error desired in the sum of squares
    double xtol;       // relative error between two iterates of the parameters
    double gtol;       // orthogonality between the residuals and the Jacobian
    double epsilon;    // step used for the finite-difference Jacobian
    double stepbound;  // initial bound of the steps
    int patience;      // at most patience * (n_par + 1) evaluations
    int scale_diag;    // 1: scale the parameters by the Jacobian's norms
    int verbosity;     // not used: nothing is printed
};

// outcome: 0 a zero of the residuals, 1 converged (sum of squares), 2
// converged (parameters), 3 both, 4 trapped by the gradient, 5 the call
// limit reached, 6..8 a tolerance too small to improve, 11 improper input
// (fewer data points than parameters). 1..3 mean convergence.
struct lm_status_struct {
    double fnorm;  // norm of the residuals at the end
    int nfev;      // evaluations made
    int outcome;
    int userbreak;
};

// Values as lmfit gives them: tolerances of 30 machine epsilons, step
// bound 100, patience 100, no scaling.
extern const lm_control_struct lm_control_double;

// par holds the start values and gets the fit.
void lmcurve(int n_par, double* par, int m_dat, const double* t, const double* y,
             double (*f)(double t, const double* par), const lm_control_struct* control,
             lm_status_struct* status);
