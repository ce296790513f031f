// The regression design of a UCM: spline regressors expanded into their B-spline basis and
// deterministic spline seasons, as fixed-coefficient columns beside the plain regressors.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "numeric/status.h"
#include "spec/ucm_description.h"

namespace qtx {

// The regression design's set-up (ucmSplineKnots, ucmSplineSeasonMatrix, ucmRegressionDesign,
// ucmConstrainedDesign). A value without a name is the singular value decomposition's failure
// (designStatusOfSvd). The data view hands these on as its own: the engine and the tests
// compare the values.
enum class [[nodiscard]] UcmDesignStatus : int32_t {
  kDone = 0,
  kNoMemory = 101,
  kSplineSeasonKnots = 361,      // a spline season's knots are not inside 1 .. length
  kSplineEmptySpan = 370,        // quantile knots asked for over a span without values
  kUnsupportedComponent = 390,   // a spline or group that cannot be set up, constraints no
                                 // coefficients satisfy
};
// The decomposition's failure as the design's status: 1 not sufficiently converged, -(k+1) no
// convergence for singular value k.
constexpr UcmDesignStatus designStatusOfSvd(SvdStatus svd, int32_t unconverged) {
  return static_cast<UcmDesignStatus>(svd == SvdStatus::kNoConvergence ? -(unconverged + 1)
                                                                       : static_cast<int32_t>(svd));
}

// The knots (2p + q) of a spline regressor from its slot and the n values of its span.
// kDone or kSplineEmptySpan.
UcmDesignStatus ucmSplineKnots(const UcmRegressorSlot* slot, const double* span, int32_t n, double* knots);

// Row of the degree-p basis (p + q + 1 values) at x over the 2p + q knots; all missing for a
// missing x.
void ucmSplineBasisRow(double x, int32_t p, int32_t q, const double* knots, double* row);

// The regressor matrix of a spline season over w times (w x *columns, row t at season position
// (offset - 1 + t) mod length). Without knots the basis is a single polynomial piece of the
// season's degree (the Bernstein basis over the positions). kDone, kNoMemory, kSplineSeasonKnots
// (knots outside 2 .. length - 1, or no knots and a degree below 1) or the status of the
// decomposition.
UcmDesignStatus ucmSplineSeasonMatrix(const UcmSplineSeasonTerm* term, int32_t w, HostPool* pool, double** out,
                                      int32_t* columns);

// One group of random-coefficient columns: its coefficients follow random walks whose
// disturbances share one variance.
struct UcmRandomGroup {
  int32_t kind;      // kUcmParamRandomGroup, kUcmParamRandomSpline or kUcmParamSplineSeason
  int32_t element;   // the regressor slot (its first slot for a plain group) or the spline season
  int32_t size;      // columns
  double variance;   // starting value (missing: to be estimated from 1)
  uint8_t fixed;
};

// What a design column belongs to: a plain regressor, a spline regressor (element: its slot)
// or a spline season (element: its index).
enum : int32_t { kUcmColumnPlain = 0, kUcmColumnSpline = 1, kUcmColumnSplineSeason = 2 };
struct UcmDesignColumn {
  int32_t kind;
  int32_t element;
};

// Columns of the fixed design that are tested together at the end of the sample: a fixed
// spline regressor's kept basis columns, or a deterministic spline season's columns.
struct UcmFixedBlock {
  int32_t kind;     // kUcmParamRandomSpline (a spline regressor) or kUcmParamSplineSeason
  int32_t element;  // the regressor slot or the spline season
  int32_t first;    // its first column of the fixed design
  int32_t size;
};

// The random-coefficient part of the design: w rows of `columns` values, the groups' columns
// one after another (plain groups, random spline regressors, stochastic spline seasons).
// randomOwners (columns entries) and fixedOwners (fixedColumns entries) tell what each column
// of the random and of the fixed design belongs to; null fixedOwners: column i is slot i. The
// fixed blocks gather the fixed design's spline columns for the final-state tests.
struct UcmRandomDesign {
  int32_t columns;
  int32_t rowCount;
  const double* rows;
  int32_t groupCount;
  UcmRandomGroup* groups;
  const UcmDesignColumn* randomOwners = nullptr;
  int32_t fixedColumns = 0;
  const UcmDesignColumn* fixedOwners = nullptr;
  int32_t fixedBlockCount = 0;
  UcmFixedBlock* fixedBlocks = nullptr;
};

// The model's designs over w = n + lead rows from the k regressor values per row x (the first n
// rows the span). Fixed: plain fixed regressors as they are, a fixed spline regressor as its
// basis columns less the last (in slot order), then the deterministic spline seasons' columns;
// *out is x itself when nothing is expanded or moved. Random (into *random): the plain random
// regressors in groups (the description's group sizes over the random slots in order, the
// others one group each; a group takes its first slot's variance), each random spline
// regressor's basis less the last, each stochastic spline season's columns.
// kDone, kNoMemory, kSplineSeasonKnots, kSplineEmptySpan or a decomposition status;
// kUnsupportedComponent for a spline or group that cannot be set up.
// With print 1 each spline season's regressor matrix is printed, with print 2 or more each
// spline regressor's full basis (all its columns), over the w rows.
UcmDesignStatus ucmRegressionDesign(const UcmComponentSettings* c, const double* x, int32_t k, int32_t n, int32_t lead,
                                    HostPool* pool, double** out, int32_t* columns, UcmRandomDesign* random,
                                    int32_t print = 0);

// Fixed coefficients under linear equality constraints R b = r, written b = b0 + N g with N
// spanning the null space of R: the model estimates g on the columns X N after the offset X b0
// is taken from the series.
struct UcmConstraintMap {
  int32_t columns;   // k, the fixed design's
  int32_t free;      // columns of N
  double* N;         // k x free
  double* b0;        // k
  double* offset;    // w: X b0 per row
};

// Replaces the fixed design (w x *k rows of *x) by X N and fills map. kDone, kNoMemory, a
// decomposition status, or kUnsupportedComponent when no b satisfies the constraints (or a
// weight or value is not finite). The weights must have one entry per column of the fixed design.
UcmDesignStatus ucmConstrainedDesign(const UcmRegressionConstraints* rc, int32_t w, HostPool* pool, double** x,
                                     int32_t* k, UcmConstraintMap* map);

}  // namespace qtx
