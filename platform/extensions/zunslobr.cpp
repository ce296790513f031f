// The optimiser module "zunslobr": bound-constrained minimisation by a projected quasi-Newton
// method (BFGS on the free variables, backtracking projected line search), with the gradient
// from the caller or from central differences, and a finite-difference Hessian at the
// solution. Each session is its own record: two sessions may be live at once.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/extensions/zunslobr.h"
#include "platform/session/session.h"
#include "ucm/ucm_optimizer.h"

namespace qtx::platform {
namespace {

// NaN and both infinities count as not given, which is how opSetup recognises a limit it must
// replace by its default.
bool notGiven(double x) { return !std::isfinite(x); }

// Everything the caller reaches through OptimizerInterface lives in this record: optimizerEntry
// hands out pointers to these members and opRelease deletes it. It must therefore stay at one
// address for the whole session, and opCleanup resets members in place instead of replacing the
// record.
struct Bridge {
  OptimizerCallbacks callbacks{};
  OptimizerPrintOptions print{};
  OptimizerPrintHolder holder{};
  OptimizerProblem problem{};
  OptimizerEvaluation evaluation{};
  OptimizerCounters counters{};
  OptimizerResults results{};
  double report = 0;
  double currentValue = 0;
  // Storage behind evaluation.gradient and results.hessian. opSetup sizes both and then sets those
  // pointers, since assign may move the data.
  std::vector<double> gradient, hessian;
  bool ready = false;
  // Counts objective and gradient callbacks alike. opRun starts it at 0, and the searches compare
  // it with callLimit.
  int64_t calls = 0;
  int64_t callLimit = 1500;
  int64_t iterationLimit = 50;
  // The best point evaluated in this run: the solution whatever stopped the search.
  std::vector<double> best;
  // Starts at infinity so that the first finite value of a run is taken as the best.
  double bestValue = HUGE_VAL;
  // Linear constraints (setLinearConstraints): rows a'x = b (equal set) or a'x >= b.
  int32_t constraintCount = 0;
  // Rows lie one after another, n weights each, so row r starts at r * n. An upper limit is stored
  // with its signs reversed, which leaves only the two forms above.
  std::vector<double> constraintRows, constraintValues;
  std::vector<uint8_t> constraintEqual;
};

void noteValue(Bridge* b, const double* x, double f) {
  // Written as a negated test so that NaN is turned away too. On a tie the earlier point stays.
  if (!(f < b->bestValue)) return;
  b->bestValue = f;
  b->best.assign(x, x + b->problem.n);
}

// Null for a null interface and also after opRelease, which clears the slot. The operations rely
// on this to detect a session that is gone.
Bridge* bridgeOf(OptimizerInterface* iface) { return iface ? static_cast<Bridge*>(iface->bridge0[0]) : nullptr; }

OptimizerCallContext contextOf(Bridge* b) { return OptimizerCallContext{&b->results, &b->problem}; }

// One objective evaluation at x (written into the problem's vector first).
bool evalObjective(Bridge* b, const double* x, double* f) {
  OptimizerProblem& p = b->problem;
  // The callback context carries the problem record, so the point has to be in p.x before the
  // call. When the caller passes p.x itself there is nothing to copy, and memcpy may not be given
  // overlapping ranges.
  if (x != p.x) std::memcpy(p.x, x, sizeof(double) * p.n);
  ++b->calls;
  OptimizerCallContext ctx = contextOf(b);
  int32_t st = b->callbacks.objective(&ctx);
  *f = b->evaluation.value;
  // A non-zero status and a non-finite value are the same failure to the callers: a line search
  // answers it with a shorter step, a gradient or start evaluation gives up. Such a point never
  // becomes the best one.
  const bool ok = st == 0 && std::isfinite(*f);
  if (ok) noteValue(b, p.x, *f);
  return ok;
}

// The step grows with the variable but has a floor for small ones: with relative 6e-6, x = 500
// gives 0.003, while x = 0.01 and x = 0 both give 6e-6.
double stepFor(const OptimizerProblem& p, int32_t i, double relative) {
  return relative * std::fmax(1.0, std::fabs(p.x[i]));
}

// Value and gradient at x: the caller's gradient, or central differences (one-sided at a
// bound) followed by an objective call at x so that the last evaluation is at x.
bool evalGradient(Bridge* b, const double* x, double* f, double* g) {
  OptimizerProblem& p = b->problem;
  const int32_t n = p.n;
  if (x != p.x) std::memcpy(p.x, x, sizeof(double) * n);
  // Both conditions are needed: a gradient callback alone is ignored unless derivativeCode2 also
  // says that the gradient is given.
  if (b->callbacks.gradient && p.derivativeCode2 == kOptimizerGivenGradient) {
    ++b->calls;
    OptimizerCallContext ctx = contextOf(b);
    int32_t st = b->callbacks.gradient(&ctx);
    *f = b->evaluation.value;
    if (st != 0 || !std::isfinite(*f)) return false;
    noteValue(b, p.x, *f);
    for (int32_t i = 0; i < n; ++i) g[i] = b->evaluation.gradient[i];
    return true;
  }
  // Differences cost two objective calls per variable, one more for a variable with a bound in the
  // way, and one at the end: 7 calls for three free variables. All of them count towards
  // callLimit.
  std::vector<double> base(p.x, p.x + n), trial = base;
  for (int32_t i = 0; i < n; ++i) {
    // The evaluations so far have moved only coordinates before i in p.x, so p.x[i] still holds
    // the base value and the step does not depend on the order of the loop.
    double h = stepFor(p, i, 6e-6);
    double up = base[i] + h, down = base[i] - h;
    // The bounds are read only when boundsFlag is set. A difference point that would cross one is
    // replaced by the base point, so the objective is not evaluated outside the bounds here.
    bool canUp = !p.boundsFlag || up <= p.upper[i], canDown = !p.boundsFlag || down >= p.lower[i];
    double fu = 0, fd = 0, f0 = 0;
    trial[i] = canUp ? up : base[i];
    if (!evalObjective(b, trial.data(), &fu)) return false;
    trial[i] = canDown ? down : base[i];
    if (!evalObjective(b, trial.data(), &fd)) return false;
    if (canUp && canDown) {
      g[i] = (fu - fd) / (2 * h);
    } else {
      // With x at its upper bound 2 the result is (f(2) - f(2 - h)) / h. A variable with no room
      // on either side has fd taken at the base point as well, so its derivative comes out as 0.
      trial[i] = base[i];
      if (!evalObjective(b, trial.data(), &f0)) return false;
      g[i] = canUp ? (fu - f0) / h : (f0 - fd) / h;
    }
    trial[i] = base[i];
  }
  if (!evalObjective(b, base.data(), f)) return false;
  // Leaves the differences where a gradient callback's result would be, so that readers of the
  // evaluation record find the gradient in either mode.
  for (int32_t i = 0; i < n; ++i) b->evaluation.gradient[i] = g[i];
  return true;
}

void project(const OptimizerProblem& p, double* x) {
  if (!p.boundsFlag) return;
  // Needs lower <= upper, which opSetup has checked. By the rules of fmax a NaN component is
  // replaced by its lower bound.
  for (int32_t i = 0; i < p.n; ++i) x[i] = std::fmin(std::fmax(x[i], p.lower[i]), p.upper[i]);
}

// Descent moves against g, so at the lower bound a positive derivative would lead outside. With x
// = 0, lower = 0 and g = 3 the variable is held; with g = -3 it is free to rise.
bool atLowerPushingOut(const OptimizerProblem& p, const double* x, const double* g, int32_t i) {
  return p.boundsFlag && x[i] <= p.lower[i] && g[i] > 0;
}
bool atUpperPushingOut(const OptimizerProblem& p, const double* x, const double* g, int32_t i) {
  return p.boundsFlag && x[i] >= p.upper[i] && g[i] < 0;
}

int32_t minimise(Bridge* b) {
  OptimizerProblem& p = b->problem;
  const int32_t n = p.n;
  // H approximates the inverse Hessian, row by row, so a direction needs only a matrix product and
  // no linear solve.
  std::vector<double> x(p.x, p.x + n), g(n), xt(n), gt(n), dir(n), H(size_t(n) * n, 0.0), s(n), y(n);
  // The start may lie outside the bounds. The search and its bounded differences both assume a
  // point inside, so this comes before the first evaluation.
  project(p, x.data());
  double f = 0;
  if (!evalGradient(b, x.data(), &f, g.data())) return kOptimizerStartFailed;
  for (int32_t i = 0; i < n; ++i) H[size_t(i) * n + i] = 1.0;
  bool scaled = false;
  int32_t status = kOptimizerIterationLimit;
  // Leaving the loop by its condition keeps the iteration-limit status set above; the other exits
  // set their own status before they break.
  for (int64_t iter = 0; iter < b->iterationLimit; ++iter) {
    b->counters.progress = double(iter);
    // Projected gradient test.
    double worst = 0;
    // The held variables are worked out anew in each iteration, so one is released as soon as its
    // derivative points back inside.
    std::vector<bool> active(n, false);
    for (int32_t i = 0; i < n; ++i) {
      active[i] = atLowerPushingOut(p, x.data(), g.data(), i) || atUpperPushingOut(p, x.data(), g.data(), i);
      // The derivative is scaled by the size of the variable. At x = 200 a derivative of 1e-8
      // counts as 2e-6 and does not pass the 1e-6 test, while at x = 1 it does.
      if (!active[i]) worst = std::fmax(worst, std::fabs(g[i]) * std::fmax(1.0, std::fabs(x[i])));
    }
    if (worst <= 1e-6) {
      status = 0;
      break;
    }
    double slope = 0;
    for (int32_t i = 0; i < n; ++i) {
      double t = 0;
      if (!active[i])
        for (int32_t j = 0; j < n; ++j)
          if (!active[j]) t -= H[size_t(i) * n + j] * g[j];
      // Held variables get a zero component and are also left out of the sum, so curvature linked
      // to them cannot push the free ones.
      dir[i] = t;
      slope += t * g[i];
    }
    // The negated comparison also catches a NaN slope. After the reset the direction is plain
    // steepest descent on the free variables, whose slope is minus the sum of their squared
    // derivatives.
    if (!(slope < 0)) {
      // Not a descent direction: start the curvature over.
      std::fill(H.begin(), H.end(), 0.0);
      for (int32_t i = 0; i < n; ++i) H[size_t(i) * n + i] = 1.0;
      scaled = false;
      slope = 0;
      for (int32_t i = 0; i < n; ++i) {
        dir[i] = active[i] ? 0.0 : -g[i];
        slope += dir[i] * g[i];
      }
    }
    double alpha = 1.0;
    // Until H has been scaled from a real step its length means nothing, so the largest change of
    // a variable is limited to 1: a largest component of 40 gives alpha 0.025.
    if (!scaled) {
      double big = 0;
      for (int32_t i = 0; i < n; ++i) big = std::fmax(big, std::fabs(dir[i]));
      if (big > 1.0) alpha = 1.0 / big;
    }
    bool accepted = false;
    double ft = 0;
    bool limited = false;
    for (int32_t tries = 0; tries < 50; ++tries) {
      // Tested before each trial point only. The calls made by evalGradient count but are not
      // interrupted, so a run can end somewhat above callLimit.
      if (b->calls >= b->callLimit) {
        limited = true;
        break;
      }
      for (int32_t i = 0; i < n; ++i) xt[i] = x[i] + alpha * dir[i];
      project(p, xt.data());
      double decrease = 0;
      // Projection may shorten or bend the step, so the expected decrease is taken from the move
      // really made and not from alpha * slope.
      for (int32_t i = 0; i < n; ++i) decrease += g[i] * (xt[i] - x[i]);
      // The value must fall by at least a small part of what the gradient predicts. A trial that
      // cannot be evaluated fails here too and is halved away.
      if (evalObjective(b, xt.data(), &ft) && ft <= f + 1e-4 * decrease) {
        accepted = true;
        break;
      }
      alpha *= 0.5;
    }
    if (limited) {
      status = kOptimizerCallLimit;
      break;
    }
    if (!accepted) {
      status = kOptimizerNoDescent;
      break;
    }
    // The line search only has the value at the accepted point; the gradient there is needed for
    // the curvature update. On failure x and f still describe the previous point.
    if (!evalGradient(b, xt.data(), &ft, gt.data())) {
      status = kOptimizerNoDescent;
      break;
    }
    double sy = 0, yy = 0, ss = 0;
    for (int32_t i = 0; i < n; ++i) {
      s[i] = xt[i] - x[i];
      y[i] = gt[i] - g[i];
      sy += s[i] * y[i];
      yy += y[i] * y[i];
      ss += s[i] * s[i];
    }
    // Taken before f is overwritten, for the stopping test at the end of the iteration.
    double change = f - ft;
    x = xt;
    g = gt;
    f = ft;
    // The update keeps H positive definite only if s'y is positive. A step with too little
    // measured curvature leaves H as it was, and the point is still accepted.
    if (sy > 1e-10 * std::sqrt(ss * yy)) {
      if (!scaled) {
        // Gives the first matrix the scale of the problem. For f = 2x^2 a step s = -1 changes the
        // gradient by y = -4, so sy / yy = 4 / 16 = 0.25, the inverse of the second derivative 4.
        for (int32_t i = 0; i < n; ++i)
          for (int32_t j = 0; j < n; ++j) H[size_t(i) * n + j] = i == j ? sy / yy : 0.0;
        scaled = true;
      }
      // H := (I - r s y') H (I - r y s') + r s s'
      double r = 1.0 / sy;
      // Multiplied out, the update needs only the vector Hy and the number y'Hy, about n^2
      // operations instead of matrix products. Hy must be complete before H is changed.
      std::vector<double> Hy(n, 0.0);
      double yHy = 0;
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) Hy[i] += H[size_t(i) * n + j] * y[j];
        yHy += y[i] * Hy[i];
      }
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
          H[size_t(i) * n + j] += -r * (s[i] * Hy[j] + Hy[i] * s[j]) + (r * r * yHy + r) * s[i] * s[j];
    }
    // Relative for large values and absolute below 1: at f = 1e6 a change of up to 1e-6 ends the
    // search.
    if (std::fabs(change) <= 1e-12 * std::fmax(1.0, std::fabs(f))) {
      status = 1;  // the objective no longer changes
      break;
    }
  }
  // The solution is the best point evaluated (a trial or difference point may have been lower
  // than the last accepted one), and the last evaluation is there.
  if (b->bestValue < f && int32_t(b->best.size()) == n) x = b->best;
  std::memcpy(p.x, x.data(), sizeof(double) * n);
  double fx = 0;
  if (!evalGradient(b, x.data(), &fx, g.data())) return kOptimizerNoDescent;
  return status;
}

// ---- linear constraints: an active-set quasi-Newton search ----

// The constraints of the problem as rows a'x = b or a'x >= b: the caller's, then the bounds.
struct ConstraintSet {
  int32_t n = 0, count = 0;
  std::vector<double> a, b;
  std::vector<uint8_t> equal;
  const double* row(int32_t r) const { return a.data() + size_t(r) * n; }
  // Positive inside an inequality, zero on its boundary and negative outside. The step-length test
  // of the search divides this distance by the rate of approach.
  double residual(int32_t r, const double* x) const {
    double v = -b[size_t(r)];
    for (int32_t j = 0; j < n; ++j) v += row(r)[j] * x[j];
    return v;
  }
  // Scaled by the largest term of the row, because rounding in the sum grows with it: terms near
  // 1e6 allow 1e-4, small ones 1e-10.
  double tolerance(int32_t r, const double* x) const {
    double size = std::fabs(b[size_t(r)]);
    for (int32_t j = 0; j < n; ++j) size = std::fmax(size, std::fabs(row(r)[j] * x[j]));
    return 1e-10 * std::fmax(size, 1.0);
  }
  bool violated(int32_t r, const double* x, double factor = 1.0) const {
    const double v = residual(r, x), t = factor * tolerance(r, x);
    return equal[size_t(r)] ? std::fabs(v) > t : v < -t;
  }
  void add(const double* w, double value, bool eq) {
    a.insert(a.end(), w, w + n);
    b.push_back(value);
    equal.push_back(eq ? 1 : 0);
    ++count;
  }
};

ConstraintSet constraintsOf(const Bridge* b) {
  const OptimizerProblem& p = b->problem;
  ConstraintSet c;
  c.n = p.n;
  for (int32_t r = 0; r < b->constraintCount; ++r)
    c.add(b->constraintRows.data() + size_t(r) * p.n, b->constraintValues[size_t(r)], b->constraintEqual[size_t(r)] != 0);
  std::vector<double> e(size_t(p.n), 0.0);
  // An upper bound x <= u is stored as -x >= -u, so the search knows one direction of inequality
  // only. Bounds at or beyond 1e300 in size mean no bound and give no row.
  for (int32_t i = 0; p.boundsFlag && i < p.n; ++i) {
    e[size_t(i)] = 1.0;
    if (p.lower[i] > -1e300) c.add(e.data(), p.lower[i], false);
    e[size_t(i)] = -1.0;
    if (p.upper[i] < 1e300) c.add(e.data(), -p.upper[i], false);
    e[size_t(i)] = 0.0;
  }
  return c;
}

// Moves x onto the feasible set by cyclic projections onto the violated rows; false when no
// feasible point is reached.
bool makeFeasible(const ConstraintSet& c, double* x) {
  for (int32_t sweep = 0; sweep < 500; ++sweep) {
    bool any = false;
    for (int32_t r = 0; r < c.count; ++r) {
      if (!c.violated(r, x)) continue;
      any = true;
      double aa = 0;
      for (int32_t j = 0; j < c.n; ++j) aa += c.row(r)[j] * c.row(r)[j];
      // A violated row without weights cannot be met by any x.
      if (!(aa > 0)) return false;
      // The shortest move that makes the row hold exactly. For x1 + x2 >= 4 at (1, 1) the residual
      // is -2 and aa is 2, so the step is 1 and the point becomes (2, 2).
      const double step = -c.residual(r, x) / aa;
      for (int32_t j = 0; j < c.n; ++j) x[j] += step * c.row(r)[j];
    }
    if (!any) return true;
  }
  // Projections onto several rows may only approach the common set, so after the last sweep a
  // point within 100 tolerances is still accepted.
  for (int32_t r = 0; r < c.count; ++r)
    if (c.violated(r, x, 100.0)) return false;
  return true;
}

// An orthonormal basis of the active rows (rows dependent on earlier ones are passed over).
std::vector<std::vector<double>> activeBasis(const ConstraintSet& c, const std::vector<uint8_t>& active) {
  std::vector<std::vector<double>> q;
  for (int32_t r = 0; r < c.count; ++r) {
    if (!active[size_t(r)]) continue;
    std::vector<double> v(c.row(r), c.row(r) + c.n);
    double size = 0;
    for (double x : v) size += x * x;
    // Gram-Schmidt: the parts along the directions already found are removed, and what is left is
    // the new direction.
    for (const auto& u : q) {
      double d = 0;
      for (int32_t j = 0; j < c.n; ++j) d += u[size_t(j)] * v[size_t(j)];
      for (int32_t j = 0; j < c.n; ++j) v[size_t(j)] -= d * u[size_t(j)];
    }
    double left = 0;
    for (double x : v) left += x * x;
    // Compares squared lengths, so a row is dropped when less than about 1e-10 of its length is
    // left. A zero row is dropped as well, which keeps the division below from meeting zero.
    if (!(left > 1e-20 * size)) continue;
    for (double& x : v) x /= std::sqrt(left);
    q.push_back(std::move(v));
  }
  return q;
}

// Leaves the part of v that does not change the value of any row behind q. This relies on the
// vectors of q being orthonormal.
void projectOut(const std::vector<std::vector<double>>& q, std::vector<double>& v) {
  for (const auto& u : q) {
    double d = 0;
    for (size_t j = 0; j < v.size(); ++j) d += u[j] * v[j];
    for (size_t j = 0; j < v.size(); ++j) v[j] -= d * u[j];
  }
}

// The active inequality whose multiplier says the objective falls on leaving it (g = sum l a
// over the active rows, least squares; a negative l), or -1.
int32_t releasable(const ConstraintSet& c, const std::vector<uint8_t>& active, const std::vector<double>& g) {
  std::vector<int32_t> rows;
  for (int32_t r = 0; r < c.count; ++r)
    if (active[size_t(r)]) rows.push_back(r);
  const size_t k = rows.size();
  if (k == 0) return -1;
  // The normal equations of the least-squares fit: M holds the products of the active rows with
  // each other, rhs their products with g.
  std::vector<double> M(k * k, 0.0), rhs(k, 0.0), l(k, 0.0);
  for (size_t i = 0; i < k; ++i) {
    for (int32_t j = 0; j < c.n; ++j) rhs[i] += c.row(rows[i])[j] * g[size_t(j)];
    for (size_t m = 0; m < k; ++m)
      for (int32_t j = 0; j < c.n; ++j) M[i * k + m] += c.row(rows[i])[j] * c.row(rows[m])[j];
  }
  // Elimination with a vanishing pivot's multiplier left at 0 (a dependent row).
  std::vector<uint8_t> used(k, 0);
  for (size_t i = 0; i < k; ++i) {
    const double piv = M[i * k + i];
    if (!(std::fabs(piv) > 1e-12 * std::fmax(1.0, std::fabs(M[0])))) continue;
    used[i] = 1;
    for (size_t m = i + 1; m < k; ++m) {
      const double f = M[m * k + i] / piv;
      for (size_t j = i; j < k; ++j) M[m * k + j] -= f * M[i * k + j];
      rhs[m] -= f * rhs[i];
    }
  }
  // Back substitution from the last row up. Skipped pivots still have l = 0, so they add nothing
  // to the rows above them.
  for (size_t i = k; i-- > 0;) {
    if (!used[i]) continue;
    double v = rhs[i];
    for (size_t j = i + 1; j < k; ++j) v -= M[i * k + j] * l[j];
    l[i] = v / M[i * k + i];
  }
  double gsize = 0;
  for (double v : g) gsize = std::fmax(gsize, std::fabs(v));
  int32_t worst = -1;
  // A multiplier must be clearly negative, measured against the gradient, or rounding could
  // release and re-add the same row. For f = x^2 held at x = 1 by -x >= -1, g = 2 gives l = -2,
  // and leaving the row lowers f. Equality rows are never candidates.
  double most = -1e-8 * std::fmax(gsize, 1.0);
  for (size_t i = 0; i < k; ++i)
    if (!c.equal[size_t(rows[i])] && l[i] < most) most = l[i], worst = rows[i];
  return worst;
}

int32_t minimiseConstrained(Bridge* b) {
  OptimizerProblem& p = b->problem;
  const int32_t n = p.n;
  const ConstraintSet c = constraintsOf(b);
  std::vector<double> x(p.x, p.x + n), g(n), xt(n), gt(n), H(size_t(n) * n, 0.0);
  if (!makeFeasible(c, x.data())) return kOptimizerStartFailed;
  std::vector<uint8_t> active(size_t(c.count), 0);
  // Equalities stay active throughout. Inequalities start active when the feasible start lies on
  // them within tolerance.
  for (int32_t r = 0; r < c.count; ++r) active[size_t(r)] = c.equal[size_t(r)] || std::fabs(c.residual(r, x.data())) <= c.tolerance(r, x.data());
  double f = 0;
  if (!evalGradient(b, x.data(), &f, g.data())) return kOptimizerStartFailed;
  auto identity = [&] {
    std::fill(H.begin(), H.end(), 0.0);
    for (int32_t i = 0; i < n; ++i) H[size_t(i) * n + i] = 1.0;
  };
  identity();
  bool scaled = false;
  int32_t status = kOptimizerIterationLimit;
  for (int64_t iter = 0; iter < b->iterationLimit; ++iter) {
    b->counters.progress = double(iter);
    const auto q = activeBasis(c, active);
    // Only the part of the gradient along the active rows counts for convergence; the rest is
    // balanced by the constraints if the multipliers have the right sign.
    std::vector<double> pg(g);
    projectOut(q, pg);
    double worst = 0;
    for (int32_t i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(pg[size_t(i)]) * std::fmax(1.0, std::fabs(x[size_t(i)])));
    if (worst <= 1e-6) {
      // Stationary on the active rows is not yet a solution. One row is released at a time and the
      // direction is worked out afresh, which uses up an iteration without a step.
      const int32_t drop = releasable(c, active, g);
      if (drop < 0) {
        status = 0;
        break;
      }
      active[size_t(drop)] = 0;
      continue;
    }
    // Direction: the quasi-Newton step within the active rows' null space.
    std::vector<double> dir(n, 0.0);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) dir[size_t(i)] -= H[size_t(i) * n + j] * pg[size_t(j)];
    // H can turn the projected gradient out of the null space again, so the product is projected a
    // second time. Without this a step would leave the active rows.
    projectOut(q, dir);
    double slope = 0;
    for (int32_t i = 0; i < n; ++i) slope += dir[size_t(i)] * g[size_t(i)];
    if (!(slope < 0)) {
      identity();
      scaled = false;
      slope = 0;
      for (int32_t i = 0; i < n; ++i) dir[size_t(i)] = -pg[size_t(i)], slope += dir[size_t(i)] * g[size_t(i)];
    }
    // The longest step the inactive inequalities allow.
    double longest = HUGE_VAL;
    int32_t blocking = -1;
    for (int32_t r = 0; r < c.count; ++r) {
      if (active[size_t(r)] || c.equal[size_t(r)]) continue;
      double ad = 0, size = 0;
      for (int32_t j = 0; j < n; ++j) ad += c.row(r)[j] * dir[size_t(j)], size = std::fmax(size, std::fabs(c.row(r)[j] * dir[size_t(j)]));
      // Only rows the direction moves towards can block; the threshold ignores rates that are mere
      // rounding. With a residual of 3 and ad = -2 the row is reached at step 1.5.
      if (!(ad < -1e-14 * size)) continue;
      const double step = std::fmax(0.0, c.residual(r, x.data()) / -ad);
      if (step < longest) longest = step, blocking = r;
    }
    // The point already lies on a row the direction would cross. The row is made active and a new
    // direction sought, since no step of positive length is possible.
    if (blocking >= 0 && longest <= 0) {
      active[size_t(blocking)] = 1;
      continue;
    }
    double alpha = 1.0;
    if (!scaled) {
      double big = 0;
      for (double v : dir) big = std::fmax(big, std::fabs(v));
      if (big > 1.0) alpha = 1.0 / big;
    }
    bool hits = false;
    // The step is cut to end on the blocking row. Halving alpha later clears hits, because the
    // shorter step stops before that row.
    if (alpha >= longest) alpha = longest, hits = true;
    bool accepted = false, limited = false;
    double ft = 0;
    for (int32_t tries = 0; tries < 50; ++tries) {
      if (b->calls >= b->callLimit) {
        limited = true;
        break;
      }
      for (int32_t i = 0; i < n; ++i) xt[size_t(i)] = x[size_t(i)] + alpha * dir[size_t(i)];
      // No projection bends this step, so alpha * slope is the exact first-order change, unlike in
      // minimise.
      if (evalObjective(b, xt.data(), &ft) && ft <= f + 1e-4 * alpha * slope) {
        accepted = true;
        break;
      }
      alpha *= 0.5;
      hits = false;
    }
    if (limited) {
      status = kOptimizerCallLimit;
      break;
    }
    if (!accepted || !evalGradient(b, xt.data(), &ft, gt.data())) {
      status = kOptimizerNoDescent;
      break;
    }
    // Done only once the step is accepted and its gradient known, so the active set matches the
    // point that becomes x.
    if (hits) active[size_t(blocking)] = 1;
    double sy = 0, yy = 0, ss = 0;
    std::vector<double> s(n), y(n);
    for (int32_t i = 0; i < n; ++i) {
      s[size_t(i)] = xt[size_t(i)] - x[size_t(i)];
      y[size_t(i)] = gt[size_t(i)] - g[size_t(i)];
      sy += s[size_t(i)] * y[size_t(i)], yy += y[size_t(i)] * y[size_t(i)], ss += s[size_t(i)] * s[size_t(i)];
    }
    const double change = f - ft;
    x = xt, g = gt, f = ft;
    if (sy > 1e-10 * std::sqrt(ss * yy)) {
      if (!scaled) {
        for (int32_t i = 0; i < n; ++i)
          for (int32_t j = 0; j < n; ++j) H[size_t(i) * n + j] = i == j ? sy / yy : 0.0;
        scaled = true;
      }
      const double r = 1.0 / sy;
      std::vector<double> Hy(n, 0.0);
      double yHy = 0;
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) Hy[size_t(i)] += H[size_t(i) * n + j] * y[size_t(j)];
        yHy += y[size_t(i)] * Hy[size_t(i)];
      }
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
          H[size_t(i) * n + j] += -r * (s[size_t(i)] * Hy[size_t(j)] + Hy[size_t(i)] * s[size_t(j)]) +
                                  (r * r * yHy + r) * s[size_t(i)] * s[size_t(j)];
    }
    // A step that ended on a new row is exempt: it may be tiny just because the row was close, and
    // the next direction will differ.
    if (std::fabs(change) <= 1e-12 * std::fmax(1.0, std::fabs(f)) && !hits) {
      // No progress within the active rows: go on only by leaving one of them.
      const int32_t drop = releasable(c, active, g);
      if (drop < 0) {
        status = 1;
        break;
      }
      active[size_t(drop)] = 0;
    }
  }
  // The solution is the last feasible point (difference points may lie outside the set), and
  // the last evaluation is there.
  std::memcpy(p.x, x.data(), sizeof(double) * n);
  double fx = 0;
  if (!evalGradient(b, x.data(), &fx, g.data())) return kOptimizerNoDescent;
  return status;
}

// ---- operations ----

void opRelease(OptimizerInterface* iface) {
  // Deleting null does nothing, so a second release is harmless here. The interface fields point
  // into the deleted record or at the operations table and are cleared with it.
  delete bridgeOf(iface);
  if (iface) {
    iface->bridge0[0] = nullptr;
    iface->callbacks = nullptr;
    iface->printHolder = nullptr;
    iface->problem = nullptr;
    iface->results = nullptr;
    iface->ops = nullptr;
  }
}

int32_t opSetup(OptimizerInterface* iface) {
  Bridge* b = bridgeOf(iface);
  if (!b) return 1;
  OptimizerProblem& p = b->problem;
  if (p.n < 1 || !p.x || !b->callbacks.objective) return 1;
  if (p.boundsFlag && (!p.lower || !p.upper)) return 1;
  // The negated comparison also rejects NaN bounds. Equal bounds are allowed and fix the variable.
  if (p.boundsFlag)
    for (int32_t i = 0; i < p.n; ++i)
      if (!(p.lower[i] <= p.upper[i])) return 1;
  b->gradient.assign(p.n, 0.0);
  // Only the lower triangle is kept, row by row: n = 3 needs 6 values.
  b->hessian.assign(size_t(p.n) * (p.n + 1) / 2, 0.0);
  b->evaluation.gradient = b->gradient.data();
  b->results.hessian = b->hessian.data();
  // A search along constraints takes an iteration for each row it adds or releases.
  const int64_t iterations = b->constraintCount > 0 ? 200 : 50;
  // A fractional limit is cut to a whole number, 12.7 to 12. The default depends on
  // constraintCount, so linear constraints have to be set before the setup to get the larger one.
  b->iterationLimit = notGiven(p.iterationLimit) || p.iterationLimit < 1 ? iterations : int64_t(p.iterationLimit);
  b->callLimit = notGiven(p.callLimit) || p.callLimit < 1 ? 1500 : int64_t(p.callLimit);
  b->ready = true;
  return 0;
}

int32_t opRun(OptimizerInterface* iface) {
  Bridge* b = bridgeOf(iface);
  if (!b || !b->ready) return -1;
  // Counter and best point belong to one run; a best point left over from an earlier run could
  // otherwise be returned as this run's solution.
  b->calls = 0;
  b->bestValue = HUGE_VAL;
  b->best.clear();
  int32_t st = b->constraintCount > 0 ? minimiseConstrained(b) : minimise(b);
  b->report = double(b->calls);
  return st;
}

void opCleanup(OptimizerInterface* iface) {
  Bridge* b = bridgeOf(iface);
  if (!b) return;
  // The record and its callbacks survive, but opRun and opFinalResults refuse to work until
  // opSetup has been called again.
  b->ready = false;
  b->problem = OptimizerProblem{};
  b->results.finalSwitch = 0;
  b->constraintCount = 0;
  b->constraintRows.clear(), b->constraintValues.clear(), b->constraintEqual.clear();
}

// Takes a copy of the rows (a record of OptimizerLinearConstraints over the problem's n
// parameters); a row <= value is kept as -a'x >= -value. 1 for a record that does not fit the
// problem or holds a value that is not finite.
int32_t opLinearConstraints(OptimizerInterface* iface, OptimizerProblem* problem, void* record) {
  Bridge* b = bridgeOf(iface);
  const auto* lc = static_cast<const OptimizerLinearConstraints*>(record);
  if (!b || !lc) return 1;
  // The old constraints go first and the new count is stored last, so a rejected record leaves the
  // session with no linear constraints at all.
  b->constraintCount = 0;
  b->constraintRows.clear(), b->constraintValues.clear(), b->constraintEqual.clear();
  if (lc->count < 0 || lc->count > 10000 || (lc->count > 0 && (!lc->weights || !lc->types || !lc->values)) ||
      !problem || lc->n != problem->n)
    return 1;
  for (int32_t r = 0; r < lc->count; ++r) {
    const int32_t type = lc->types[r];
    if (type < 0 || type > 2 || !std::isfinite(lc->values[r])) return 1;
    // Type 0 is equality, 1 at most, 2 at least. A row 2x <= 6 is stored as -2x >= -6.
    const double sign = type == 1 ? -1.0 : 1.0;
    for (int32_t j = 0; j < lc->n; ++j) {
      const double w = lc->weights[int64_t(r) * lc->n + j];
      if (!std::isfinite(w)) return 1;
      b->constraintRows.push_back(sign * w);
    }
    b->constraintValues.push_back(sign * lc->values[r]);
    b->constraintEqual.push_back(type == 0 ? 1 : 0);
  }
  b->constraintCount = lc->count;
  return 0;
}

// The Hessian of the objective at the solution by differences, then a last evaluation there.
int32_t opFinalResults(OptimizerInterface* iface) {
  Bridge* b = bridgeOf(iface);
  if (!b || !b->ready) return 1;
  OptimizerProblem& p = b->problem;
  const int32_t n = p.n;
  std::vector<double> x0(p.x, p.x + n), x(x0), H(size_t(n) * n, 0.0), gp(n), gm(n);
  double f0 = 0, f = 0;
  bool ok = evalObjective(b, x0.data(), &f0);
  auto step = [&](int32_t i, double* h, double* up, double* down) {
    *h = 1e-4 * std::fmax(1.0, std::fabs(x0[i]));
    *up = x0[i] + *h;
    *down = x0[i] - *h;
    // A step across a bound is drawn back to the solution, which makes the difference one-sided.
    // The divisors below use the real distances for this reason.
    if (p.boundsFlag && *up > p.upper[i]) {
      *up = x0[i];
    }
    if (p.boundsFlag && *down < p.lower[i]) {
      *down = x0[i];
    }
  };
  const bool analytic = b->callbacks.gradient && p.derivativeCode2 == kOptimizerGivenGradient;
  for (int32_t i = 0; i < n && ok; ++i) {
    double h, up, down;
    step(i, &h, &up, &down);
    if (analytic) {
      x = x0;
      x[i] = up;
      ok = evalGradient(b, x.data(), &f, gp.data());
      x[i] = down;
      ok = ok && evalGradient(b, x.data(), &f, gm.data());
      // One row of the Hessian for each pair of gradients, which takes 2n gradient evaluations in
      // all.
      for (int32_t j = 0; j < n && ok; ++j) H[size_t(i) * n + j] = (gp[j] - gm[j]) / (up - down);
    } else {
      for (int32_t j = 0; j <= i && ok; ++j) {
        double hj, upj, downj;
        step(j, &hj, &upj, &downj);
        double fpp = 0, fpm = 0, fmp = 0, fmm = 0;
        if (i == j) {
          x = x0;
          x[i] = up;
          ok = evalObjective(b, x.data(), &fpp);
          x[i] = down;
          ok = ok && evalObjective(b, x.data(), &fmm);
          double hu = up - x0[i], hd = x0[i] - down;
          // Second difference for unequal steps. With hu = hd = h it becomes (fpp - 2 f0 + fmm) /
          // h^2.
          if (ok && hu > 0 && hd > 0) H[size_t(i) * n + i] = 2 * (fpp * hd + fmm * hu - f0 * (hu + hd)) / (hu * hd * (hu + hd));
        } else {
          // The four corners are visited by changing one coordinate at a time. For f = xi * xj the
          // formula gives exactly 1, apart from rounding.
          x = x0;
          x[i] = up, x[j] = upj;
          ok = evalObjective(b, x.data(), &fpp);
          x[j] = downj;
          ok = ok && evalObjective(b, x.data(), &fpm);
          x[i] = down;
          ok = ok && evalObjective(b, x.data(), &fmm);
          x[j] = upj;
          ok = ok && evalObjective(b, x.data(), &fmp);
          H[size_t(i) * n + j] = (fpp - fpm - fmp + fmm) / ((up - down) * (upj - downj));
        }
      }
    }
  }
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      // Differences of gradients give slightly different values for (i, j) and (j, i), so their
      // mean is stored.
      double v = analytic ? 0.5 * (H[size_t(i) * n + j] + H[size_t(j) * n + i]) : H[size_t(i) * n + j];
      // Packed position: row 2, column 1 goes to 2 * 3 / 2 + 1 = 4.
      b->hessian[size_t(i) * (i + 1) / 2 + j] = v;
    }
  // Back at the solution, the gradient evaluation (or the objective after differences) last.
  std::vector<double> g(n);
  // The evaluation stands before && so that it runs even when an earlier step failed.
  ok = evalGradient(b, x0.data(), &f, g.data()) && ok;
  // A failed difference gradient can leave a trial point in p.x, so the solution is put back in
  // any case.
  std::memcpy(p.x, x0.data(), sizeof(double) * n);
  return ok ? 0 : 1;
}

OptimizerOps kOps = {opRelease, opRun, opCleanup, opLinearConstraints, opSetup, {}, opFinalResults};

int32_t optimizerEntry(OptimizerInterface* iface, void*) {
  if (!iface) return 1;
  // Owned by the interface from here on and freed by opRelease. The internal pointers set next
  // refer to members of this same record.
  auto* b = new Bridge();
  b->holder.options = &b->print;
  b->counters.currentValue = &b->currentValue;
  b->results.evaluation = &b->evaluation;
  b->results.report = &b->report;
  b->results.counters = &b->counters;
  iface->bridge0[0] = b;
  iface->callbacks = &b->callbacks;
  iface->printHolder = &b->holder;
  iface->problem = &b->problem;
  iface->results = &b->results;
  iface->ops = &kOps;
  return 0;
}

// ---- the registry of built-in modules ----

struct BuiltInModule {
  void* entry;
  bool withheld;
};

// A handle given out by moduleLoad is the address of a map value. Map nodes do not move, so
// handles stay valid while the program runs; the map is built on first use.
std::map<std::string, BuiltInModule>& modules() {
  static std::map<std::string, BuiltInModule> map = {
      {"zunslobr", {reinterpret_cast<void*>(&optimizerEntry), false}},
  };
  return map;
}

int32_t moduleLoad(void** module, const char* name, int32_t, int32_t, void*, int32_t) {
  if (!module) return kStatusBadObject;
  *module = nullptr;
  if (!name) return kStatusItemNotFound;
  auto it = modules().find(name);
  if (it == modules().end() || it->second.withheld) return kStatusItemNotFound;
  *module = &it->second;
  return 0;
}

int32_t moduleEntryGet(void* module, void** entry) {
  if (!entry) return kStatusBadObject;
  *entry = nullptr;
  // The handle is compared with the registered addresses and not dereferenced, so an unknown
  // pointer simply gives not found. A module withheld after loading is refused here as well.
  for (auto& [name, m] : modules())
    if (&m == module && !m.withheld) {
      *entry = m.entry;
      return 0;
    }
  return kStatusItemNotFound;
}

QTX_INSTALLER(installModuleServices) {
  s.install<svc::hostModuleLoad>(&moduleLoad);
  s.install<svc::hostModuleEntryGet>(&moduleEntryGet);
}

}  // namespace

bool withholdHostModule(const char* name, bool withhold) {
  auto it = modules().find(name ? name : "");
  if (it == modules().end()) return false;
  // The flag belongs to the registry and not to a session, so it affects later loads and entry
  // lookups everywhere until it is put back.
  it->second.withheld = withhold;
  return true;
}

}  // namespace qtx::platform
