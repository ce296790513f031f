// The diffuse Kalman filter of a UCM (augmented filter with collapse), the likelihood forms it
// leaves, the fixed-interval smoother and the generalised inverse of the diffuse information.
// Sources: P. de Jong, "The diffuse Kalman filter", Annals of Statistics 19, 1991 (the augmented
// filter and its collapse); J. Durbin and S. J. Koopman, Time Series Analysis by State Space
// Methods, 2nd ed., Oxford University Press, 2012.
#pragma once

#include <cstdint>

#include "host/services.h"
#include "ucm/ucm_model.h"

namespace qtx {

// The filter's results and records, the filter and the smoother (ucmFilterResultsCreate,
// ucmFilterResultsSpill, ucmKalmanFilter, ucmKalmanSmoother). The fit and the forecast hand
// these on as theirs: the engine and the tests compare the values.
enum class [[nodiscard]] UcmFilterStatus : int32_t {
  kDone = 0,
  kNoRecords = 1,          // the smoother: the filter kept no records of the whole sample
  kSpillNoRoom = 11,       // filter records: no room for the spilled chunk
  kRecordNotWritten = 14,  // filter records: the host refused the file or a record
  kNoMemory = 101,
};

// The likelihood forms and the error variance (ucmMinus2LogLik, ucmErrorVariance): why a value
// is missing or rests on fewer elements than it should.
enum class [[nodiscard]] UcmLikelihoodStatus : int32_t {
  kDone = 0,
  kNegativeSumOfSquares = 33,  // the sum of squares came out below 0 (taken as 0)
  kNoDegreesOfFreedom = 202,   // no element beyond the resolved augmented part
  kDiffuseNotCovered = 352,    // fewer elements than the augmented part
};

// Values the filter runs over: n sample times and a lead of times after them.
struct UcmFilterData {
  int32_t n;
  int32_t lead;
  const double* y;  // n values, missing allowed
  const double* x;  // (n + lead) rows of regressorCount values, or null
};

struct LikelihoodSummary {
  int32_t m;
  int32_t d;
  int32_t elementCount;  // non-missing sample values
  int32_t diffuseEnd;    // time at which the diffuse phase ended (n - 1 when it never did)
  double sumLogF;        // after the collapse
  double sumLogFDiffuse; // before it
  int32_t diffuseTerms;  // its terms
  double logDetS;
  double unused;
  double ssr;            // sum v^2/F after the collapse
  double ssrDiffuse;     // before it
  double quadraticReduction;  // s'Gs over the resolved part
  // ssrDiffuse - s'Gs, taken from the triangular factor below: with a nearly flat likelihood
  // the two terms are huge and nearly equal, and their difference would keep only rounding.
  double diffuseResidual;
  // Upper-triangular factor R ((d + 1) x (d + 1), row-major) of the diffuse phase's rows
  // [e, v] / sqrt(F): R'R = [S s; s' ssrDiffuse], built by Givens rotations so that the
  // regression on the augmented vector never squares S's condition.
  double* R;
  int32_t unresolved;
  // Sample values that add a term to the likelihood: those whose prediction variance is above
  // the filter's floor, and those below it that constrain the augmented part.
  int32_t weighedCount;
  // Sample values predicted exactly (variance at the floor) that their prediction misses: the
  // model cannot have made them, whatever the rest of the likelihood says.
  int32_t contradicted;
};

// The diffuse part resolved from its factor R: the columns accepted in index order (a column
// whose part outside the accepted ones is too small is refused) and R re-triangularised over
// them. W is that rotated copy of R; the
// rotations that made it (after R's own) are listed so that the derivative filter can apply
// them to its own rotated rows.
struct UcmAugmentedFactor {
  int32_t d;
  int32_t rank;           // accepted columns p
  int32_t leadingRank;    // accepted before the first refusal
  int32_t* columns;       // the accepted columns in order (p)
  double* W;              // (d + 1) x (d + 1): rows 0..p-1 upper triangular over `columns`
  double* Rinv;           // p x p: inverse of W's accepted triangle
  double* rotations;      // 4 per rotation: row i, row k, c, s
  int32_t rotationCount;
};

inline constexpr double kUcmFailedReduction = -1.3407807929942596e154;

// Storage modes.
enum : int32_t { kUcmStoreFilter = 1, kUcmStoreRecords = 2 };

struct FilterResults {
  int32_t n, lead, m, d;
  int32_t storage;
  int32_t informativeCount;
  // Per time of sample and lead: prediction, innovation (missing when not formed), variance.
  double* predicted;
  double* v;
  double* F;
  double* M;  // gain rows, m per sample time
  double* e;  // augmented innovation rows, d per sample time
  // Predicted state records a(t|t-1), P(t|t-1), A(t) for t = 0 .. n + lead (storage mode 2),
  // reached through ucmStateRecord; a record made after the collapse holds C(t), the state's
  // covariance with b, in place of A(t). In memory they lie in a, P and A by time; spilled, the
  // sample's records go in chunks to a host utility file and a, P and A hold the lead's.
  double* a;
  double* P;
  double* A;
  int32_t spill;
  int32_t chunk;          // records per chunk
  int32_t recordDoubles;  // m + m*m + m*d
  void* stream;
  double* buffer;         // one chunk of records
  int32_t bufferFirst;    // time of the buffer's first record (-1: none loaded)
  int32_t bufferCount;
  double* scratchRecord;  // one record gathered from memory
  // The collapse: estimate b, covariance G, cross-covariance C.
  double* b;
  double* G;
  double* C;
  UcmAugmentedFactor factor;  // the last test's
  int32_t collapsed;
  int32_t collapseTime;  // -1 when it never happened
  int32_t stillDiffuse;
  LikelihoodSummary summary;
  // The filtered state at the last sample time, collapsed (a + A b, P + A G A' when the
  // augmented part did not collapse).
  double* finalA;
  double* finalP;
  // Values of the augmented phase whose prediction variance is at the floor: each an exact
  // linear constraint on the augmented vector. Rows [e, v] (d + 1 wide) in reduced echelon form,
  // 1 at their own pivot and 0 at the others'; the log-determinant of the eliminated block.
  double* exactRows;
  int32_t* exactPivots;
  int32_t exactCount;
  double logDetExact;
  double* reducedR;  // (d + 1) x (d + 1): the factor over the unconstrained part
  double* exactWork; // the substitution and the estimate over the unconstrained part
  // Work.
  double* work;
  char* pivotFlags;
  // Called at each time once the augmented part has collapsed (from the start without one),
  // before the time's observation updates the state: the predicted state a, P and its
  // covariance C with the running estimate b (covariance G) of the augmented vector; s's
  // observation row is the time's. Null: none.
  void (*predictedHook)(void* context, int32_t t, const double* a, const double* P, const double* C,
                        const double* b, const double* G);
  // Called at each time just before the state is carried to the next, with the system whose T
  // and Q carry it (time-varying rows set). Null: none.
  void (*transitionHook)(void* context, int32_t t, const UcmStateSpace* s);
  void* hookContext;
};

// The host's poll every few milliseconds of a pass over the periods (counted in units of
// m * m * (m + d)), so that an interrupt stops a long fit or smoother inside its pass.
class UcmHostPoll {
 public:
  UcmHostPoll(int32_t m, int32_t d) : perPeriod_(double(m) * m * (m + d) + 1) {}
  void step() {
    if ((due_ += perPeriod_) < kUcmPollWork) return;
    due_ = 0;
    hostConditionPending();
  }

 private:
  static constexpr double kUcmPollWork = 4e6;
  double perPeriod_, due_ = 0;
};

// Allocates the results for a model and data size from the pool; kDone or kNoMemory.
UcmFilterStatus ucmFilterResultsCreate(HostPool* pool, const UcmStateSpace* s, int32_t n, int32_t lead,
                                       int32_t storage, FilterResults** out);

// Sends the sample's state records to a host utility file in chunks of the given count (at
// least 1) instead of keeping them in memory. kDone, kSpillNoRoom (no room for the chunk) or
// kRecordNotWritten (the host refused the file). Records that would take kUcmRecordsInMemory
// bytes or more are spilled by ucmFilterResultsCreate itself, in chunks of 100.
UcmFilterStatus ucmFilterResultsSpill(HostPool* pool, FilterResults* r, int32_t chunk);

// The state record of time t (a, P and A one after another), read back from the spill file
// when needed; null when it cannot be read (the host status is reported).
const double* ucmStateRecord(FilterResults* r, int32_t t);

// Runs the filter over sample and lead; kDone, or kRecordNotWritten when a record could not be
// written.
UcmFilterStatus ucmKalmanFilter(UcmStateSpace* s, const UcmFilterData* data, FilterResults* r);

// Generalised inverse of the packed-free d x d matrix S (row-major full) through the host's
// sweep, pivots in index order; refused rows and columns of G are zero. Returns the nullity.
int32_t ucmDiffuseGinv(const double* S, int32_t d, double* G, double* logDet, int32_t* rank, int32_t* leadingRank,
                       double tolerance, double* work, char* flags);

// Resolves the diffuse part from the factor R of order d + 1 (see LikelihoodSummary): fills f,
// the coefficients' estimate b = -S^-1 s and covariance G = S^-1 over the accepted columns
// (zero rows and columns elsewhere), log|S| over them, s'Gs and the residual ssrDiffuse - s'Gs.
// A column is refused when its part outside the accepted ones is at most tolerance times its
// length (the sweep's test on S, tolerance times S(i, i), taken on lengths). Returns the nullity.
int32_t ucmAugmentedResolve(const double* R, int32_t d, double tolerance, UcmAugmentedFactor* f, double* b, double* G,
                            double* logDet, double* reduction, double* residual, char* flags);

// Error variance SSR / N (N less the resolved augmented width when dfSwitch is set);
// status as in UcmLikelihoodStatus, kNoDegreesOfFreedom with a missing result when no element
// counts.
double ucmErrorVariance(const LikelihoodSummary* l, int32_t dfSwitch, int32_t unresolvedSwitch,
                        UcmLikelihoodStatus* status);
// Minus twice the log-likelihood: form 0 diffuse, 1 scale profiled out, 4 later phase only.
double ucmMinus2LogLik(const LikelihoodSummary* l, int32_t form, int32_t constant, int32_t unresolvedSwitch,
                       UcmLikelihoodStatus* status);
double ucmDiffuseLogLik(const LikelihoodSummary* l);
// The summary with no more than `cap` elements unresolved. The likelihood with the unresolved
// switch counts as observations only what the resolved elements leave; an element the design
// never resolves (an input constant like the level) takes up none. But more unresolved than
// the design leaves is the rounding of extreme variances: counted, it would compare likelihoods
// over different numbers of observations, and the search would run to those extremes.
LikelihoodSummary ucmSummaryCapped(const LikelihoodSummary& l, int32_t cap);

// Smoothed states of the sample (n x m means, n covariance matrices of m x m) from a filter run
// with storage mode 2 that did not collapse before the last sample time; the diffuse part and
// the regression coefficients enter through their final estimate b and its covariance G.
// With irregular (n values each, or null): the smoothed measurement disturbance (the irregular
// outside the state) and its variance; 0 and the irregular variance where the series is missing.
// kDone, kNoMemory, kRecordNotWritten, or kNoRecords when the run collapsed earlier.
struct UcmSmoothedIrregular {
  double* value;
  double* variance;
};

// What the smoother hands its hooks at each time, from the last to the first. The series has
// one element a time (p = 1).
// r (m), N (m x m) and R (m x d) as they stand at the call.
struct UcmSmootherState {
  int32_t m, d, t;
  const double* r;
  const double* N;
  const double* R;
};
// The time's elements given the whole sample: the smoothed standardised innovation (the
// smoothing error) u = v/F - K'r (+ x'b) and its variance D = 1/F + K'NK (- x'Gx); the
// measurement disturbance h u and its variance h - h^2 D. A missing element has u = D = 0,
// disturbance 0 and variance h.
struct UcmSmoothedElements {
  int32_t m, d;
  int32_t p;
  int32_t t;
  const double* u;
  const double* D;
  const double* disturbance;
  const double* variance;
};
struct UcmSmoothedTime {
  int32_t m, d, t;
  const double* mean;        // the smoothed state (m)
  const double* covariance;  // its covariance (m x m)
  const UcmSmoothedElements* elements;  // null unless formed
};
struct UcmSmootherHooks {
  void* context;
  uint8_t elementOutputs;  // form the elements' records
  // Before the elements of time t: r, N and R still carry the sample after t, so that the
  // state disturbance from t to t + 1 is Q (r + R b) with covariance Q - Q (N - R G R') Q
  // (b, G the augmented estimate). tauR is the rank tolerance.
  void (*beforeTime)(void* context, int32_t t, const double* b, const double* G, double tauR,
                     const UcmSmootherState* state);
  void (*afterElements)(void* context, const UcmSmoothedElements* elements);
  // After the time's elements and its smoothed state: predicted is the time's state record
  // (a, P and A one after another).
  void (*perTime)(void* context, const double* predicted, const UcmSmootherState* state, const UcmSmoothedTime* time);
};

// I - GS (d x d) of the augmented part the filter left unresolved at the end of the sample (r
// still diffuse there): a combination of the augmented vector leans on the unresolved
// directions when its product with it is not 0 (within kUcmTolerance).
void ucmUnresolvedProjection(const FilterResults* r, double* igs);

// With hooks (or null), the smoother calls them at each time. With augmentedCov (n x m x d, or
// null): the covariance of each smoothed state's error with the augmented estimate's, which
// combinations of the state and the fixed coefficients need. With augmentedMap (n x m x d, or
// null): each smoothed state's loading on the augmented vector, A(t) + P(t) R, which tells
// whether a combination of it leans on a part of that vector the sample left unresolved.
UcmFilterStatus ucmKalmanSmoother(UcmStateSpace* s, const UcmFilterData* data, FilterResults* r,
                                  HostPool* pool, double* means, double* variances,
                                  const UcmSmoothedIrregular* irregular = nullptr,
                                  const UcmSmootherHooks* hooks = nullptr, double* augmentedCov = nullptr,
                                  double* augmentedMap = nullptr);

}  // namespace qtx
