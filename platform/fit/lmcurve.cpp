// lmcurve over cminpack's lmdif: the residuals y[i] - f(t[i]) with the
// Jacobian by forward differences.
#include "platform/fit/lmcurve.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include <cminpack.h>

namespace {

// Reaches Residuals through lmdif's untyped pointer. It only borrows the caller's arrays, which
// must stay valid until lmdif returns.
struct CurveData {
    const double* t;
    const double* y;
    double (*f)(double, const double*);
};

// Called by lmdif for every trial x, including the shifted ones of the difference Jacobian. A
// negative return would stop the fit, so 0 means go on.
int Residuals(void* p, int m, int, const double* x, double* fvec, int) {
    const CurveData* d = static_cast<const CurveData*>(p);
    for (int i = 0; i < m; ++i) fvec[i] = d->y[i] - d->f(d->t[i], x);
    return 0;
}

}  // namespace

const lm_control_struct lm_control_double = {30 * DBL_EPSILON, 30 * DBL_EPSILON, 30 * DBL_EPSILON,
                                             30 * DBL_EPSILON, 100.0, 100, 0, 0};

void lmcurve(int n_par, double* par, int m_dat, const double* t, const double* y,
             double (*f)(double t, const double* par), const lm_control_struct* control,
             lm_status_struct* status) {
    // Outcome 11 is preset, so rejected arguments are reported with no evaluations made and par
    // unchanged.
    lm_status_struct st{0.0, 0, 11, 0};
    if (n_par < 1 || m_dat < n_par || !par || !t || !y || !f || !control) {
        if (status) *status = st;
        return;
    }
    CurveData data{t, y, f};
    const int m = m_dat, n = n_par;
    // fjac holds m rows for each of n columns, hence the leading dimension m passed below. The
    // ones in diag are the scale factors used in mode 2, when scale_diag is 0.
    std::vector<double> fvec(m), diag(n, 1.0), fjac(static_cast<size_t>(m) * n), qtf(n), wa1(n), wa2(n), wa3(n),
        wa4(m);
    std::vector<int> ipvt(n);
    int nfev = 0;
    // lmdif takes the variance of the function values and differences with
    // its square root; lmfit takes the same square root of epsilon.
    const int info = lmdif(Residuals, &data, m, n, par, fvec.data(), control->ftol, control->xtol, control->gtol,
                           control->patience * (n + 1), control->epsilon, diag.data(), control->scale_diag ? 1 : 2,
                           control->stepbound, 0, &nfev, fjac.data(), m, ipvt.data(), qtf.data(), wa1.data(),
                           wa2.data(), wa3.data(), wa4.data());
    double sum = 0.0;
    for (double r : fvec) sum += r * r;
    // lmdif leaves the residuals of the final parameters in fvec, so no further evaluation is
    // needed.
    st.fnorm = std::sqrt(sum);
    st.nfev = nfev;
    st.outcome = info < 0 ? 9 : info == 0 ? 11 : info;
    st.userbreak = info < 0 ? 1 : 0;
    if (status) *status = st;
}
