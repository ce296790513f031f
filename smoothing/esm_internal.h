// Pieces shared by the smoothing estimators: the search point, the guarded arithmetic and the
// iteration controls. Internal to smoothing/.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/context.h"
#include "numeric/basics.h"
#include "numeric/vector.h"
#include "smoothing/esm.h"

namespace qtx::esm {

inline constexpr double kBig = kEsmMagnitudeBound;
inline constexpr double kHuge = 1.7976931348623157e308;
inline constexpr double kSumLimit = 8.988465674311578e307;
inline constexpr double kSweepFloor = 1.232595164407832e-32;
inline constexpr double kEpsilon = kHalfEpsilon;
inline constexpr double kConverged = 1e-4;
inline constexpr int32_t kMaxIterations = 99;

// One point of an estimation. Weight-indexed arrays follow the model's weight order.
struct TrialPoint {
  double w[3];
  int32_t usedCount;
  int32_t missingResiduals;
  double mse;
  int32_t rank;
  double inverseDiagonal[3];  // diagonal of the inverse cross products: variance x it is the squared standard error
  double convergence;
  uint8_t boundMark;
  double step[3];
  double gradient[3];
  double gradientNorm;
  int32_t side[3];
  double pairStep[3];
  double pairConvergence;
  double restrictedStep[3];
  double restrictedConvergence;
  double fullConvergence;
  int32_t freeCount;
  int32_t insideCount;
  uint8_t held[3];
};

inline bool missing(double v) { return numIsNonFinite(v); }

// Zero-filled work arrays from one pool, each given back when the holder goes out of scope.
// Room for kRoom arrays: a caller takes a fixed few.
class PoolWork {
 public:
  explicit PoolWork(HostPool* pool) : pool_(pool) {}
  PoolWork(const PoolWork&) = delete;
  PoolWork& operator=(const PoolWork&) = delete;
  ~PoolWork() {
    for (int i = 0; i < count_; ++i)
      if (blocks_[i]) hostPoolFree(pool_, blocks_[i], -1);
  }
  // n zero-filled Ts (room for one when n is not positive), or nullptr.
  template <typename T>
  T* take(int64_t n) {
    void* b = hostPoolAlloc(pool_, (n > 0 ? n : 1) * static_cast<int64_t>(sizeof(T)), kPoolFlagsZero);
    blocks_[count_++] = b;
    return static_cast<T*>(b);
  }

 private:
  static constexpr int kRoom = 8;
  HostPool* pool_;
  void* blocks_[kRoom] = {};
  int count_ = 0;
};

// The span of the series the estimators fit.
struct FitSpan {
  const double* y;
  const uint8_t* mask;
  int32_t n;
};
inline FitSpan fitSpan(const EsmState* s) {
  const EsmSpan& sp = s->spans[2];
  return {s->series + sp.first, s->missingMask + sp.first, sp.count};
}

// a / b for t values: .I or .M where the quotient would overflow, . for 0 / 0. Inline: the
// smoothing passes divide by it several times a point; the rare cases are out of line.
double codedQuotientEdge(double a, double b);
inline double codedQuotient(double a, double b) {
  if (!missing(a) && !missing(b) && (std::fabs(b) >= 1 || std::fabs(a) < std::fabs(b) * kBig)) return a / b;
  return codedQuotientEdge(a, b);
}
// a / b saturating at +-kBig instead of overflowing (0 when a is 0).
double saturatedQuotient(double a, double b);
// The relative offset measure of a swept system: E the error sum of squares before the sweep,
// R after it.
double convergenceMeasure(double e, double r);
// One pivot of the host's sweep on a packed matrix of order n; true when it was swept. work
// holds n doubles; it may be null for n <= 4.
bool sweepPivot(double* packed, int32_t k, int32_t n, char* flags, double tolerance, double* work = nullptr);
// x * x, or kHuge when that would overflow.
double saturatedSquare(double x);
// a + b for non-negative terms, capped at kHuge.
double saturatedAdd(double a, double b);

// The grid weights of a one-weight model (20 values).
extern const double kOneWeightGrid[20];

// Grid value g of a weight whose bounds are b, scaled unless the grid is used as it stands.
double gridValue(double g, const EsmWeightBounds& b, bool unscaled);
// True when the clipped bounds are exactly 0.001 .. 0.999 (range 0.998).
bool defaultGridBounds(const EsmWeightBounds& b);

// Marquardt factor after an accepted trial (fullStep: the trial came from factor 1) or a
// rejection.
double lambdaAfterAccept(double lambda, bool fullStep);
double lambdaRaised(double lambda);

// Weight, standard error and t value with variance v and half inverse diagonal h.
void stdErrorAndT(double w, double v, double h, double* se, double* t);

// The two-weight machinery (linear smoothing; the seasonal models with SEASON second).
// derive runs the model's derivative pass, sets the point's counts, MSE and gradient and ends
// with twoWeightDirections on its packed 3 x 3 cross products (two weights, then the error).
struct TwoWeightModel {
  int32_t slots[2];
  EsmStatus (*derive)(EsmState* state, TrialPoint* point, double lambda, void* context);
  int32_t (*stable)(const EsmState* state, const double* w);
};
void twoWeightDirections(const EsmState* state, const int32_t* slots, const double* crossProducts, TrialPoint* point,
                         double lambda);
// Start grid, iterations and finish; standard errors from seMinimum used observations on.
EsmStatus twoWeightFit(EsmState* state, const TwoWeightModel& model, const double (*grid)[2], void* context,
                       int32_t seMinimum);

// The three-weight machinery (damped trend here; Winters smoothing with SEASON as the third
// weight). slots names the bounds slot of each weight; derive runs the model's derivative
// pass at the point and ends with threeWeightDirections; stable is the stability test.
// error, when given, is the derivative pass's MSE at w without the derivatives (the same bits
// and the same failures but those of the derivatives), leaving the state's arrays untouched;
// a trial that does not lower the MSE needs nothing more. About a fifth of the trials are
// rejected, so it pays only where the derivative pass costs several error passes (Winters,
// whose derivatives divide); the damped trend's costs about two and goes without.
struct ThreeWeightModel {
  int32_t slots[3];
  EsmStatus (*derive)(EsmState* state, TrialPoint* point, double lambda, void* context);
  int32_t (*stable)(const EsmState* state, const double* w);
  EsmStatus (*error)(const EsmState* state, const double* w, void* context, double* mse) = nullptr;
};
// Directions of the point from the packed 4 x 4 cross products (three weights, then the
// error), which it sweeps.
void threeWeightDirections(double* a, TrialPoint* point, double lambda);
// Start point, iterations and finish; writes estimates, standard errors, t values and variance.
EsmStatus threeWeightFit(EsmState* state, const ThreeWeightModel& model, const double (*grid)[3], bool unscaled,
                         void* context, int32_t seMinimum);

// A fit's derivative passes, run through run() with the record as their context, and the last
// one remembered: its weights and whether it ran through. A pass writes the model's states from
// its weights alone, so the closing pass at the estimates is not needed when the last pass was
// already there.
struct DerivationRecord {
  EsmStatus (*derive)(EsmState* state, TrialPoint* point, double lambda, void* context);
  void* context;
  double w[3] = {0, 0, 0};
  bool through = false;
  static EsmStatus run(EsmState* state, TrialPoint* point, double lambda, void* record) {
    auto* r = static_cast<DerivationRecord*>(record);
    const EsmStatus status = r->derive(state, point, lambda, r->context);
    r->through = status == EsmStatus::kOk;
    std::memcpy(r->w, point->w, sizeof r->w);
    return status;
  }
  bool at(const double* w, int32_t count) const {
    return through && std::memcmp(this->w, w, static_cast<size_t>(count) * sizeof(double)) == 0;
  }
};

// The start values' status from the decomposition they take: fitted in either form is done.
inline EsmStatus startStatusOf(DecompStatus s) {
  switch (s) {
    case DecompStatus::kFitted:
    case DecompStatus::kFittedShort: return EsmStatus::kOk;
    case DecompStatus::kHostCondition: return EsmStatus::kHostCondition;
    case DecompStatus::kTooFew: return EsmStatus::kTooFew;
    default: return EsmStatus::kBadArgument;
  }
}

// Shared forecast helpers.
void inSampleBand(double variance, double alpha, double* z, double* halfWidth, double* se);
double leadStdError(double multiplier, double v);
void writeRow(double* row, double actual, double prediction, double halfWidth, double error, double se, double level);

// Criteria at fixed weights (the passes of the estimators).
EsmStatus oneWeightCriterion(EsmState* state, double w, double* mse);
EsmStatus linearCriterion(EsmState* state, double a, double g, double* mse);
EsmStatus dampTrendCriterion(EsmState* state, double a, double g, double p, double* mse);
EsmStatus seasonalCriterion(EsmState* state, double alpha, double delta, double* mse);
EsmStatus wintersCriterion(EsmState* state, double a, double g, double d, double* mse);

}  // namespace qtx::esm
