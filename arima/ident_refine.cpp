// Order identification of a series without inputs: tentative orders from the identification
// tables, downward grids over the nonseasonal and seasonal orders, the chosen model with its
// mean test, forecast and statistic of fit, the optional reduction to significant lags, and the
// outlier refinement.
#include <algorithm>
#include <cmath>

#include "arima/ident.h"
#include "arima/internal.h"
#include "host/services.h"
#include "numeric/fit.h"
#include "numeric/transform.h"

namespace qtx {
namespace {

using arima_detail::kDblMax;
using arima_detail::missing;
using arima_detail::poolArray;

// Result of one estimation attempt. The pointers stay null when nothing was produced, so the
// helpers below check them before reading.
struct Candidate {
  ArimaStatus status = ArimaStatus::kEstimationFailed;  // a fit not made counts as failed
  ArimaxModel* fitted = nullptr;
  ArimaEstimates* estimates = nullptr;
};

// Fits whatever factors and intercept flag c->model holds at the moment, so buildFactors or
// buildFull has to run first. The start model that the estimator also hands back is dropped.
Candidate estimateWith(IdentControl* c, HostPool* modelPool, HostPool* workPool) {
  Candidate r;
  ArimaxModel* start = nullptr;
  r.status =
      arimaEstimate(c->model, c->data, &c->span, &c->options, modelPool, workPool, &start, &r.fitted, &r.estimates);
  return r;
}

// A finished status is not enough: any one of the four failure flags also rejects the fit. A false
// result guarantees that estimates and detail are non-null, which callers rely on when they go on
// to read the failure flags.
bool failedCandidate(const Candidate& r) {
  if (r.status != ArimaStatus::kDone || !r.estimates || !r.estimates->detail) return true;
  const uint8_t* f = r.estimates->detail->failure;
  return f[kFailUnstable] || f[kFailNotConverged] || f[kFailNotEstimable] || f[kFailNoImprovement];
}

// The searches minimise this value. orderCriterion 1 selects AIC and any other value SBC; a fit
// without statistics gives missing, which callers must test before comparing.
double scoreOf(const IdentControl* c, const Candidate& r) {
  if (!r.estimates || !r.estimates->fit) return kMissing;
  return c->orderCriterion == 1 ? r.estimates->fit->aic : r.estimates->fit->sbc;
}

// Probability of parameter position pos; a part that is absent (pos < 0) counts as 0.
double probability(const Candidate& r, int32_t pos) {
  // Returning 0 makes an absent part pass every significance test, so a candidate with q = 0 is
  // judged on its AR lag alone. A position beyond the estimated parameters gives missing instead,
  // which fails the test.
  if (pos < 0) return 0;
  const ArimaEstimateDetail* d = r.estimates ? r.estimates->detail : nullptr;
  if (!d || !d->pValues || pos >= d->parameterCount) return kMissing;
  return d->pValues[pos];
}

// A missing probability counts as not significant, so a lag whose test could not be computed
// cannot qualify a model.
bool significant(double p, double level) { return !missing(p) && p <= level; }

// Positions of the highest lags in the parameter order: mu, MA, seasonal MA, AR, seasonal AR.
struct Layout {
  // The counts give positions by summing the parts that come earlier. With mean 1, ma 2, sma 1, ar
  // 2 and sar 0, mu is at 0, the MA lags at 1 and 2, the seasonal MA lag at 3 and the AR lags at 4
  // and 5; highestAr() is 1+2+1+2-1 = 5 and highestSar() is -1.
  int32_t mean, ma, sma, ar, sar;
  int32_t highestMa() const { return ma > 0 ? mean + ma - 1 : -1; }
  int32_t highestSma() const { return sma > 0 ? mean + ma + sma - 1 : -1; }
  int32_t highestAr() const { return ar > 0 ? mean + ma + sma + ar - 1 : -1; }
  int32_t highestSar() const { return sar > 0 ? mean + ma + sma + ar + sar - 1 : -1; }
};

// Builds the candidate's factors with all lags 1..p, 1..q and the seasonal lags of P and Q.
IdentStatus buildFactors(IdentControl* c, int32_t p, int32_t arCount, const int32_t* arLags, int32_t P,
                         int32_t sArCount, int32_t q, int32_t maCount, const int32_t* maLags, int32_t Q,
                         int32_t sMaCount) {
  // Both factor lists are allocated in c->workPool and not in the pool of the fits, so they
  // survive the resets between candidates. On failure the AR side may already be replaced while
  // the MA side is still the former one.
  ArimaNoiseModel* n = c->model->noise;
  if (identLagFactors(p, arCount, arLags, P, sArCount, c->workPool, &n->arFactorCount, &n->arFactors, c->season) !=
      IdentStatus::kDone)
    return IdentStatus::kNoMemory;
  if (identLagFactors(q, maCount, maLags, Q, sMaCount, c->workPool, &n->maFactorCount, &n->maFactors, c->season) !=
      IdentStatus::kDone)
    return IdentStatus::kNoMemory;
  return IdentStatus::kDone;
}
// Null lag lists with counts equal to the orders ask for every lag up to the order.
IdentStatus buildFull(IdentControl* c, int32_t p, int32_t P, int32_t q, int32_t Q) {
  return buildFactors(c, p, p, nullptr, P, P, q, q, nullptr, Q, Q);
}

// The arguments come AR first while Layout stores MA first; keep the swap when adding a part. The
// mean takes a position only while the model has an intercept, so this must be called with the
// same noIntercept setting the fit used.
Layout layoutOf(const IdentControl* c, int32_t ar, int32_t sar, int32_t ma, int32_t sma) {
  return Layout{c->model->noise->noIntercept ? 0 : 1, ma, sma, ar, sar};
}

// Frees the previous candidate's fit before the next: only its scores outlive it, and the model
// with its factors lives in the series pool.
void dropFits(IdentControl* c, HostPool* fits) {
  // When both names refer to the same pool a reset would also free the factors just described, so
  // the fits are left to pile up there.
  if (fits != c->workPool) hostPoolReset(fits);
}

// The statistic of fit of a forecast: over the hold-out, or over the fit span without one.
FitStatus statisticOf(IdentControl* c, const ArimaForecasts* f, const ArimaEstimates* e, const double* raw,
                      double* value) {
  // The parameter count is passed on only for the fit-span statistic; without estimates it is 0.
  const int32_t k = e && e->detail ? e->detail->parameterCount : 0;
  const int32_t h = c->holdout;
  if (h > 0) {
    const int32_t end = f->end;
    // The scored stretch ends at the shortest of the hold-out, the forecast lead and the data left
    // after end. With length 100, end 88, a hold-out of 12 and a lead of 10, min(12, 10, 12) = 10
    // points are compared.
    const int32_t count = std::min(std::min(h, f->lead), c->length - end);
    // The observation just before the scored stretch, or missing when the stretch starts at the
    // first one.
    const double previous = end >= 1 ? raw[end - 1] : kMissing;
    // Forecasts of the hold-out estimate nothing there: no parameters, as the engine scores them.
    return fitStatistic(previous, raw + end, f->predicted + end, count, 0, c->statisticCode, c->fitWork, value);
  }
  return identFitStatistic(f->first, f->end, f->actual, f->predicted, k, c->statisticCode, c->fitWork, value);
}

}  // namespace

// Estimates the cost of the downward grid from (p, q) to the lower limits by summing r*r*(i+j+1)
// over its cells, with r = max(i, j+1). For p = q = 1 and limits 0 the cells (0,0), (0,1), (1,0)
// and (1,1) give 1 + 8 + 2 + 12 = 23. The sum is kept in double, so large orders do not overflow
// it.
double identRefineWork(int32_t p, int32_t q, int32_t pLow, int32_t qLow) {
  double work = 0;
  for (int32_t i = std::max(pLow, 0); i <= p; ++i)
    for (int32_t j = std::max(qLow, 0); j <= q; ++j) {
      const double r = std::max(i, j + 1);
      work += r * r * (i + j + 1);
    }
  return work;
}

// Transforms and differences the series, then reads starting orders from the MINIC, SCAN or ESACF
// table. The return value reports memory shortage alone; whether orders were identified is told by
// o->status, and the function still returns kDone when they were not.
IdentStatus identTentativeOrders(IdentControl* c, const double* series, IdentOrders* o, void*, HostPool* workPool) {
  o->p = o->q = 0;
  // -1 means that no candidate was passed over for its cost.
  o->cappedP = o->cappedQ = -1;
  const int32_t n = c->length;
  double* a = poolArray<double>(workPool, n > 0 ? n : 1);
  double* b = poolArray<double>(workPool, n > 0 ? n : 1);
  if (!a || !b || hostConditionPending()) {
    arima_detail::reportCondition();
    hostPoolReset(workPool);
    return IdentStatus::kNoMemory;
  }
  double parameter = c->transformParameter;
  // For code 3 the parameter is derived from the series itself, so this has to come before the
  // forward transform that uses it.
  if (c->transformCode == 3) xformLogitScale(series, n, &parameter);
  if (c->transformCode != 0) xformForward(series, n, c->transformCode, parameter, a);
  else
    for (int32_t t = 0; t < n; ++t) a[t] = series[t];
  const double* ident = a;
  int32_t m = c->usableLength;
  if (c->differenceLags.numFactors > 0) {
    identDifferenceCopy(a, c->usableLength, b, &m, &c->differenceLags);
    // Differencing shortens the series from usableLength to m, and the usable part sits at the end
    // of b. With 100 usable values and m = 87 the tables read from b + 13.
    ident = b + (c->usableLength - m);
  }
  TentativeOrderStatus code = TentativeOrderStatus::kNotIdentified;
  bool found = false;
  if (c->ambiguousDifference == 1) {
    // Seasonal structure first removed by the better of a seasonal AR and a seasonal MA model.
    if (identModelAlloc(&c->model, &c->data, 0, workPool, n) != IdentStatus::kDone)
      return hostPoolReset(workPool), IdentStatus::kNoMemory;
    identModelInit(c->model, c->data, series, c->noIntercept, c->transformCode, c->transformParameter,
                   c->transformOption, n, 0, c->holdout);
    *c->model->noise->difference = c->differenceLags;
    identOptionsInit(&c->options, &c->span, 50, 0, n, c->holdout);
    Candidate fits[2];
    // The first pass puts the seasonal lag 1 factor on the AR side and the second puts it on the
    // MA side; the other side is cleared each time so that nothing from the first pass leaks into
    // the second.
    for (int i = 0; i < 2; ++i) {
      ArimaNoiseModel* nm = c->model->noise;
      int32_t count = 0;
      LagFactor* f = nullptr;
      if (identLagFactors(0, 0, nullptr, 1, 1, workPool, &count, &f, c->season) != IdentStatus::kDone)
        return hostPoolReset(workPool), IdentStatus::kNoMemory;
      nm->arFactorCount = i == 0 ? count : 0;
      nm->arFactors = i == 0 ? f : nullptr;
      nm->maFactorCount = i == 1 ? count : 0;
      nm->maFactors = i == 1 ? f : nullptr;
      fits[i] = estimateWith(c, workPool, workPool);
    }
    const double sa = scoreOf(c, fits[0]), sb = scoreOf(c, fits[1]);
    if (failedCandidate(fits[0]) || failedCandidate(fits[1]) || missing(sa) || missing(sb) ||
        !fits[0].estimates->fit->residuals) {
      o->status = TentativeOrderStatus::kNoCandidate;
      // This exit skips the fallback further down, so the orders stay at the 0 set on entry.
      goto release;
    }
    // The smaller score wins and a tie goes to the seasonal MA model. Its residuals take the place
    // of the series in the tables below.
    const Candidate& pick = sa < sb ? fits[0] : fits[1];
    ident = pick.estimates->fit->residuals;
    m = fits[0].estimates->fit->spanLength;
  }
  {
    MinicWorkspace* mw = c->minicWork;
    int32_t missingCells = 0;
    // MINIC runs for every method, because the SCAN and ESACF branches look up the value of each
    // of their orders in its table. If it fails, those tables are not computed at all.
    const OrderTableStatus r =
        mw ? identMinic(ident, m, nullptr, 0, mw, &missingCells) : OrderTableStatus::kNoLongAutoregression;
    if (r != OrderTableStatus::kDone) {
      code = r == OrderTableStatus::kNoLongAutoregression ? TentativeOrderStatus::kNoLongAutoregression
                                                          : TentativeOrderStatus::kBadArgument;
    } else if (c->method == kIdentMinic) {
      // The table is stored by rows, one row per p and one column per q. With qMin 0 and qMax 5
      // there are 6 columns, so cell 15 is row 2, column 3: p = pMin + 2 and q = 3.
      const int32_t columns = mw->qMax - mw->qMin + 1;
      double best = kMissing;
      for (int32_t i = 0; i < mw->cellCount; ++i) {
        const double v = mw->table[i];
        // The comparison is strict, so of equal cells the earlier one stays, which has the lower
        // p, or the lower q within the same row.
        if (missing(v) || (!missing(best) && !(v < best))) continue;
        best = v;
        o->tentativeP = mw->pMin + i / columns;
        o->tentativeQ = mw->qMin + i % columns;
      }
      if (missing(best)) code = TentativeOrderStatus::kTableMissing;
      else o->tentativeValue = best, found = true;
    } else {
      const bool scan = c->method == kIdentScan;
      int32_t* arOrders = scan ? c->scanWork->arOrders : c->esacfWork->arOrders;
      int32_t* maOrders = scan ? c->scanWork->maOrders : c->esacfWork->maOrders;
      double* minicValues = scan ? c->scanWork->minicValues : c->esacfWork->minicValues;
      const int32_t pMin = c->pMin, pMax = c->pMax, qMin = c->qMin, qMax = c->qMax;
      const int32_t R = pMax - pMin + 1, C = qMax - qMin + 1;
      const int32_t centre = c->skipCentering == 1 ? 0 : 1;
      int32_t* work = poolArray<int32_t>(workPool, 3 * int64_t{R + C});
      if (!work) return arima_detail::reportCondition(), hostPoolReset(workPool), IdentStatus::kNoMemory;
      OrderTableStatus rc;
      int32_t count;
      if (scan) {
        rc = identScan(ident, m, nullptr, 0, centre, c->scanWork, &missingCells);
        if (rc == OrderTableStatus::kDone) {
          identScanPattern(c->scanWork->pValues, R, C, c->scanWork->sigLevel, c->scanWork->pattern);
          // orderCapacity goes in as the room in the order arrays and is overwritten with the
          // number of orders found, with a negative count stored as 0. From then on it is the
          // length of the list and no longer the size of the arrays.
          count = identScanOrders(c->scanWork->pattern, pMin, pMax, qMin, qMax, work, c->scanWork->orderCapacity,
                                  arOrders, maOrders);
          c->scanWork->orderCapacity = std::max(count, 0);
        }
      } else {
        rc = identEsacf(ident, m, nullptr, 0, centre, c->esacfWork, &missingCells);
        if (rc == OrderTableStatus::kDone) {
          identEsacfPattern(c->esacfWork->pValues, R, C, c->esacfWork->sigLevel, c->esacfWork->pattern);
          count = identEsacfOrders(c->esacfWork->pattern, pMin, pMax, qMin, qMax, work, c->esacfWork->orderCapacity,
                                   arOrders, maOrders);
          c->esacfWork->orderCapacity = std::max(count, 0);
        }
      }
      // Candidates whose refinement would pass the work cap are passed over (the table keeps
      // them); the first of them is kept for the message.
      int32_t first = 0;
      // count has a value only when the table succeeded, so the status has to be tested before
      // count is read, here and in the chain below.
      if (rc == OrderTableStatus::kDone)
        while (first < count && identRefineWork(arOrders[first], maOrders[first], pMin, qMin) > kIdentRefineWorkCap) {
          if (o->cappedP < 0) o->cappedP = arOrders[first], o->cappedQ = maOrders[first];
          ++first;
        }
      if (rc != OrderTableStatus::kDone) {
        code = rc == OrderTableStatus::kTooShort ? TentativeOrderStatus::kTooShort : TentativeOrderStatus::kBadArgument;
      } else if (count <= first) {
        code = TentativeOrderStatus::kNoCandidate;
      } else {
        const int32_t mc = mw->qMax - mw->qMin + 1;
        for (int32_t i = 0; i < count; ++i) {
          // The MINIC table has its own ranges, so an order can fall outside it and then gets a
          // missing value. Inside it, order (2, 1) with both minima 0 and 6 columns reads cell 2*6
          // + 1 = 13. Passed-over candidates are filled in too, since they stay in the list.
          const int32_t row = arOrders[i] - mw->pMin, col = maOrders[i] - mw->qMin;
          minicValues[i] = row >= 0 && col >= 0 && arOrders[i] <= mw->pMax && maOrders[i] <= mw->qMax
                               ? mw->table[row * mc + col]
                               : kMissing;
        }
        o->tentativeP = arOrders[first];
        o->tentativeQ = maOrders[first];
        o->tentativeValue = minicValues[first];
        found = true;
      }
    }
  }
  if (found) {
    o->status = TentativeOrderStatus::kFound;
    o->p = o->tentativeP;
    o->q = o->tentativeQ;
  } else {
    // Without identified orders both start from a value tied to the series length, at most 5 and
    // never negative: m = 40 gives 5, m = 8 gives 3 and m = 1 gives 0. The refinement then works
    // downwards from there.
    const int32_t fallback = std::min(5, m / 2 - 1);
    o->tentativeP = o->tentativeQ = o->p = o->q = std::max(fallback, 0);
    o->status = code;
  }
release:
  // With printMode 2 these calls are skipped and the tables stay as computed. The label is also
  // reached from the seasonal prefilter's exit, so nothing after it may depend on the table
  // section having run.
  if (c->printMode != 2) {
    if (c->method == kIdentEsacf && c->esacfWork) (void)identEsacfWorkspace(0, 0, 0, 0, 0, 0, 0, 0, c->esacfWork);
    if (c->method == kIdentScan && c->scanWork) (void)identScanWorkspace(0, 0, 0, 0, 0, 0, 0, 0, c->scanWork);
    if (c->minicWork) (void)identMinicWorkspace(0, 0, 0, 0, 0, 0, 0, 0, c->minicWork);
  }
  hostPoolReset(workPool);
  return IdentStatus::kDone;
}

// Fits every pair from the tentative orders down to the lower limits and keeps the best score
// among models whose highest AR and MA lags are both significant. The result is also left in the
// refined fields of c, so that the seasonal search can skip refitting the same model.
IdentStatus identRefineOrders(IdentControl* c, const double*, IdentOrders* o, HostPool* workPool) {
  c->options.method = c->estimationMethod;
  c->refinedValid = 0;
  // The largest double stands for "nothing qualified yet" and is tested as such after the loops.
  double best = kDblMax;
  // The orders stay inside the P= and Q= ranges.
  const int32_t pLow = std::max(c->pMin, 0), qLow = std::max(c->qMin, 0);
  // If no candidate qualifies, these lowest permitted orders are the result.
  int32_t bp = pLow, bq = qLow;
  ArimaStatus last = ArimaStatus::kDone;
  // Starting no lower than the limit guarantees at least one fitted candidate even when the
  // tentative order lies below the range.
  for (int32_t i = std::max(o->p, pLow); i >= pLow; --i)
    for (int32_t j = std::max(o->q, qLow); j >= qLow; --j) {
      dropFits(c, workPool);
      if (buildFull(c, i, 0, j, 0) != IdentStatus::kDone) return hostPoolReset(workPool), IdentStatus::kNoMemory;
      const Candidate r = estimateWith(c, workPool, workPool);
      last = r.status;
      // A series without variation cannot be modelled by any other order either, so the search
      // stops and the orders are zeroed instead of moving to the next candidate.
      if (r.status == ArimaStatus::kNoVariation) {
        c->statusFlags.bytes[4] = 1;
        o->p = o->q = 0;
        hostPoolReset(workPool);
        return IdentStatus::kSeriesUnusable;
      }
      if (failedCandidate(r)) continue;
      const double s = scoreOf(c, r);
      const Layout L = layoutOf(c, i, 0, j, 0);
      // Testing the highest lag of each part checks whether that order is needed; lower lags may
      // be insignificant here. For (2, 1) with a mean these are positions 3 and 1.
      const double pa = probability(r, L.highestAr()), pm = probability(r, L.highestMa());
      if (missing(s) || missing(pa) || missing(pm)) continue;
      // Orders run downwards and ties are accepted, so of two equal scores the later, smaller
      // model wins: if (2, 1) and (1, 1) both score 100, (1, 1) is kept.
      if (s <= best && significant(pa, c->tableSigLevel) && significant(pm, c->tableSigLevel)) {
        best = s;
        bp = i;
        bq = j;
      }
    }
  o->criterion = best;
  o->p = bp;
  o->q = bq;
  // Stays 0 when nothing qualified, since bp and bq are then mere defaults that no accepted fit
  // stands behind.
  c->refinedValid = best != kDblMax;
  c->refinedP = bp;
  c->refinedQ = bq;
  c->refinedScore = best;
  hostPoolReset(workPool);
  // last is the status of the final candidate, the smallest in the grid. If even that one had too
  // few observations, the series is reported as unusable.
  if (last == ArimaStatus::kTooFew) {
    c->statusFlags.bytes[2] = 1;
    return IdentStatus::kSeriesUnusable;
  }
  return identStatusOf(last);
}

// Works in two passes: first the seasonal orders are chosen with p and q held fixed, then, if any
// seasonal order remains, p and q are searched downwards again with the seasonal orders held
// fixed.
IdentStatus identRefineSeasonal(IdentControl* c, HostPool* workPool) {
  IdentOrders* o = c->orders;
  if (c->seasonalPMax < c->seasonalPMin) {
    o->seasonalP = o->seasonalQ = 0;
    return IdentStatus::kDone;
  }
  double best = kDblMax;
  int32_t bP = 0, bQ = 0;
  ArimaStatus last = ArimaStatus::kDone;
  // What the nonseasonal search below needs of the chosen fit, its first candidate.
  double chosenScore = kMissing, chosenAr = kMissing, chosenMa = kMissing;
  // The earlier result can be reused only if the orders are still the ones it belongs to. The flag
  // is cleared right after, so it serves a single seasonal search.
  const bool knownPlain = c->refinedValid && c->refinedP == o->p && c->refinedQ == o->q;
  c->refinedValid = 0;
  for (int32_t i = c->seasonalPMax; i >= c->seasonalPMin; --i)
    for (int32_t j = c->seasonalQMax; j >= c->seasonalQMin; --j) {
      if (i == 0 && j == 0 && knownPlain) {
        // The nonseasonal search fitted this model and it qualified: sound, with this score,
        // and no seasonal lag to test.
        last = ArimaStatus::kDone;
        // The chosen values below are not updated here. That does no harm, because choosing 0 and
        // 0 returns before the second pass reads them.
        if (c->refinedScore <= best) best = c->refinedScore, bP = bQ = 0;
        continue;
      }
      dropFits(c, workPool);
      if (buildFull(c, o->p, i, o->q, j) != IdentStatus::kDone) return hostPoolReset(workPool), IdentStatus::kNoMemory;
      const Candidate r = estimateWith(c, workPool, workPool);
      last = r.status;
      if (r.status == ArimaStatus::kNoVariation) {
        o->seasonalP = o->seasonalQ = 0;
        c->statusFlags.bytes[4] = 1;
        hostPoolReset(workPool);
        return IdentStatus::kSeriesUnusable;
      }
      if (failedCandidate(r)) continue;
      const double s = scoreOf(c, r);
      const Layout L = layoutOf(c, o->p, i, o->q, j);
      if (missing(s) || !(s <= best)) continue;
      // Only the seasonal lags are tested in this pass; p and q get their turn in the second pass,
      // where the seasonal terms may have changed their significance.
      if (significant(probability(r, L.highestSar()), c->tableSigLevel) &&
          significant(probability(r, L.highestSma()), c->tableSigLevel)) {
        best = s;
        bP = i;
        bQ = j;
        // The fit itself is freed before the next candidate, so the numbers the second pass needs
        // are copied out now.
        chosenScore = s;
        chosenAr = probability(r, L.highestAr());
        chosenMa = probability(r, L.highestMa());
      }
    }
  o->seasonalP = bP;
  o->seasonalQ = bQ;
  // When nothing qualified, the criterion of the nonseasonal search stays in place.
  if (best != kDblMax) o->criterion = best;
  if (bP == 0 && bQ == 0) {
    hostPoolReset(workPool);
    return identStatusToFlags(last, &c->statusFlags);
  }
  // Starting over makes the first candidate pass the same significance test as the rest. If its
  // highest AR or MA lag has lost significance beside the seasonal terms, a smaller model can
  // replace it even with a worse score.
  best = kDblMax;
  int32_t bp = o->p, bq = o->q;
  for (int32_t i = o->p; i >= std::max(c->pMin, 0); --i)
    for (int32_t j = o->q; j >= std::max(c->qMin, 0); --j) {
      // The first candidate is the seasonal search's choice, fitted there (and sound).
      double s = chosenScore, pAr = chosenAr, pMa = chosenMa;
      if (i == o->p && j == o->q) {
        last = ArimaStatus::kDone;
      } else {
        dropFits(c, workPool);
        if (buildFull(c, i, bP, j, bQ) != IdentStatus::kDone) return hostPoolReset(workPool), IdentStatus::kNoMemory;
        const Candidate r = estimateWith(c, workPool, workPool);
        last = r.status;
        if (failedCandidate(r)) continue;
        const Layout L = layoutOf(c, i, bP, j, bQ);
        s = scoreOf(c, r);
        pAr = probability(r, L.highestAr());
        pMa = probability(r, L.highestMa());
      }
      if (missing(s) || !(s <= best)) continue;
      if (significant(pAr, c->tableSigLevel) && significant(pMa, c->tableSigLevel)) {
        best = s;
        bp = i;
        bq = j;
      }
    }
  // With no qualifying pair these are still the orders the pass began with, and the criterion
  // remains that of the seasonal search.
  o->p = bp;
  o->q = bq;
  if (best != kDblMax) o->criterion = best;
  hostPoolReset(workPool);
  return identStatusToFlags(last, &c->statusFlags);
}

// Fits the selected orders once more, this time on the series as seriesPrepMode asks for it, drops
// an insignificant mean, and stores the criterion and the statistic of fit in c->orders.
// Everything read from the fits is copied out before done() resets the pool.
IdentStatus identEstimateChosen(IdentControl* c, HostPool* workPool, const double* raw, const int32_t* screened,
                                int32_t useDataAsIs) {
  IdentOrders* o = c->orders;
  auto done = [&](IdentStatus rc) {
    hostPoolReset(workPool);
    return rc;
  };
  if (buildFull(c, o->p, o->seasonalP, o->q, o->seasonalQ) != IdentStatus::kDone) return done(IdentStatus::kNoMemory);
  if (!useDataAsIs) {
    if (c->seriesPrepMode == 1 || c->seriesPrepMode == 2) {
      for (int32_t t = 0; t < c->usableLength; ++t) c->data->dependent[t] = raw[t];
    } else if (c->seriesPrepMode == 3 && screened) {
      // The first element is the count and the indices follow: {2, 14, 60} puts the raw values
      // back at 14 and 60. Indices outside the series are ignored.
      for (int32_t i = 1; i <= screened[0]; ++i) {
        const int32_t at = screened[i];
        if (at >= 0 && at < c->length) c->data->dependent[at] = raw[at];
      }
      // Comes after the restoring loop, so a screened point inside the hold-out ends up missing
      // again. With length 100 and a hold-out of 12, positions 88 to 99 are cleared. The t >= 0
      // test covers a hold-out longer than the series.
      for (int32_t t = c->length - c->holdout; t < c->length; ++t)
        if (t >= 0) c->data->dependent[t] = kMissing;
    }
  }
  Candidate r = estimateWith(c, workPool, workPool);
  if (r.status != ArimaStatus::kDone) return done(identStatusToFlags(r.status, &c->statusFlags));
  if (c->noIntercept) {
    c->model->noise->noIntercept = 1;
  } else {
    // Position 0 is the mean only while the model has an intercept, which is why the flag is
    // checked before the value is used. At a level of 0.05 a probability of 0.31 removes the mean
    // and the model is fitted again; a missing probability keeps it.
    const double pmu = probability(r, 0);
    if (!c->model->noise->noIntercept && !missing(pmu) && pmu > c->tableSigLevel) {
      c->model->noise->noIntercept = 1;
      r = estimateWith(c, workPool, workPool);
      if (r.status != ArimaStatus::kDone) return done(identStatusToFlags(r.status, &c->statusFlags));
    }
  }
  if (r.estimates && r.estimates->detail) identFailureFlagsCopy(r.estimates->detail->failure, &c->statusFlags);
  o->noIntercept = c->model->noise->noIntercept;
  const double s = scoreOf(c, r);
  // A missing score is stored as the largest double, so it loses any later comparison.
  o->criterion = missing(s) ? kDblMax : s;
  ArimaForecasts* f = nullptr;
  const ArimaStatus fr = arimaForecast(r.fitted, c->data, &c->span, c->options.method, 0.05, workPool, workPool, &f);
  if (fr != ArimaStatus::kDone) return done(identStatusToFlags(fr, &c->statusFlags));
  double value = kMissing;
  const FitStatus st = statisticOf(c, f, r.estimates, raw, &value);
  o->statistic = value;
  return done(identStatisticCondition(st));
}

// Adds outliers one at a time as inputs, refitting after each, then settles the final orders with
// those outliers in the model. The inputs live in poolB, which must not be reset while this runs;
// poolC is scratch and is reset between rounds. Ending without outliers is a normal result and
// returns kDone.
IdentStatus identOutlierRefine(IdentControl* c, HostPool* poolB, HostPool* poolC, const double* raw, int32_t capacity) {
  IdentOrders* o = c->orders;
  ArimaNoiseModel* noise = c->model->noise;
  // When set, the seasonal factors are left out during the outlier search and a seasonal
  // difference does their work.
  const bool substitute = c->seasonalAsDifference != 0 && (o->seasonalP > 0 || o->seasonalQ > 0);
  DelayDifference seasonalDiff{};
  if (substitute) {
    if (buildFactors(c, o->p, o->arLagCount, o->arLags, 0, 0, o->q, o->maLagCount, o->maLags, 0, 0) !=
        IdentStatus::kDone)
      return IdentStatus::kNoMemory;
    // A seasonal difference is put in only if the model has none yet; otherwise the existing
    // difference is kept.
    if (c->seasonalD == 0) {
      if (identDifferenceLags(c->d, 1, poolB, &seasonalDiff, c->season) != IdentStatus::kDone)
        return IdentStatus::kNoMemory;
      *noise->difference = seasonalDiff;
    }
  } else if (buildFactors(c, o->p, o->arLagCount, o->arLags, o->seasonalP, o->seasonalArCount, o->q, o->maLagCount,
                          o->maLags, o->seasonalQ, o->seasonalMaCount) != IdentStatus::kDone) {
    return IdentStatus::kNoMemory;
  }
  noise->noIntercept = static_cast<uint8_t>(o->noIntercept);
  // Set before the first early return, so that each of those exits reports no outliers.
  o->outliers.count = 0;
  Candidate r = estimateWith(c, poolB, poolC);
  if (failedCandidate(r)) return IdentStatus::kDone;
  double b = scoreOf(c, r);
  if (missing(b)) b = kDblMax;
  double reference = o->statistic;
  // o->statistic belongs to the model with seasonal factors. For mode 1 the comparison needs the
  // statistic of the substituted model just fitted, so it is computed afresh.
  if (c->seasonalAsDifference == 1 && substitute) {
    ArimaForecasts* f = nullptr;
    if (arimaForecast(r.fitted, c->data, &c->span, c->options.method, 0.05, poolB, poolC, &f) != ArimaStatus::kDone)
      return IdentStatus::kDone;
    (void)statisticOf(c, f, r.estimates, raw, &reference);
  }
  OutlierSearchOptions so{};
  so.additive = static_cast<uint8_t>(c->outlierAdditive);
  so.levelShift = static_cast<uint8_t>(c->outlierLevelShift);
  so.temporary = static_cast<uint8_t>(c->outlierTemporary);
  so.temporaryLengths = c->temporaryLengths;
  so.temporaryLengthCount = c->temporaryLengthCount;
  // One outlier per round: the next search runs on the model refitted with the previous ones, so
  // an effect already explained is not counted twice.
  so.maxOutliers = 1;
  so.sigLevel = c->outlierSigLevel;
  so.robustVariance = 1;
  const int32_t n = c->length;
  double** inputs = poolArray<double*>(poolB, std::max(capacity, 1));
  TransferFunction* tfs = poolArray<TransferFunction>(poolB, std::max(capacity, 1));
  if (!inputs || !tfs) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  // Data and model share these arrays for the whole loop; raising inputCount is what makes a newly
  // filled slot take part in the fit.
  c->data->inputs = inputs;
  c->model->inputs = tfs;
  int32_t kept = 0;
  for (int32_t i = 0; i < capacity; ++i) {
    // After this reset the round goes on with r.fitted and the numbers in b and reference, and no
    // longer reads the other results of the earlier round.
    hostPoolReset(poolC);
    OutlierList* found = nullptr;
    const ArimaStatus sr = arimaOutlierSearch(r.fitted, c->data, &c->span, poolB, poolC, &so, &found);
    if (sr != ArimaStatus::kDone || !found || found->count == 0) break;
    double* x = poolArray<double>(poolB, n > 0 ? n : 1);
    DelayDifference* dd = poolArray<DelayDifference>(poolB, 1);
    if (!x || !dd) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    const int32_t at = found->timeIndex[0];
    const uint8_t type = found->type[0];
    const int32_t len = found->length ? found->length[0] : 0;
    // The regressor is 1 at the point itself for an additive outlier, from the point to the end
    // for a level shift, and over len points for a temporary one: at = 5 and len = 3 sets
    // positions 5, 6 and 7.
    for (int32_t t = 0; t < n; ++t) {
      if (type == kOutlierAdditive) x[t] = t == at ? 1 : 0;
      else if (type == kOutlierLevelShift) x[t] = t >= at ? 1 : 0;
      else x[t] = t >= at && t < at + len ? 1 : 0;
    }
    inputs[i] = x;
    *dd = *noise->difference;
    tfs[i] = TransferFunction{};
    // Each input has its own copy of the series' difference, so regressor and series are
    // differenced alike and putBack can later change both.
    tfs[i].difference = dd;
    tfs[i].numeratorPolyConstant = kMissing;
    c->model->inputCount = c->data->inputCount = i + 1;
    const Candidate next = estimateWith(c, poolB, poolC);
    // An estimation that does not finish discards all outliers, including those accepted in
    // earlier rounds. A fit that finishes but is flagged as failed, handled next, only ends the
    // search and keeps them.
    if (next.status != ArimaStatus::kDone) {
      o->outliers.count = 0;
      c->model->inputCount = c->data->inputCount = 0;
      return IdentStatus::kDone;
    }
    if (failedCandidate(next)) {
      // Said to the user: a strong outlier the model cannot carry (Nile's 1899 shift on its
      // ARIMA(0,1,1)) is otherwise dropped without a word.
      if (next.estimates && next.estimates->detail && arimaFailureUnstable(next.estimates->detail->failure))
        o->refusedOutlier =
            OutlierRefusal{type, at, len, static_cast<uint8_t>(identUnstableCause(next.estimates->detail))};
      break;
    }
    identFailureFlagsCopy(next.estimates->detail->failure, &c->estimateFlags);
    double W = scoreOf(c, next);
    if (missing(W)) W = kDblMax;
    // With outlierDetect 1 an outlier stays as soon as its model fits. With 2 both the criterion
    // and the statistic of fit have to improve by more than minImprovement.
    bool keep = c->outlierDetect == 1;
    double S = kMissing;
    // The gain is relative to the size of the old score: from 200 to 190 it is 10/200 = 0.05. The
    // absolute value keeps the sign right when the criterion is negative.
    if (c->outlierDetect == 2 && b > W && (b - W) / std::fabs(b) > c->minImprovement) {
      ArimaForecasts* f = nullptr;
      if (arimaForecast(next.fitted, c->data, &c->span, c->options.method, 0.05, poolB, poolC, &f) != ArimaStatus::kDone) {
        o->outliers.count = 0;
        c->model->inputCount = c->data->inputCount = 0;
        return IdentStatus::kDone;
      }
      (void)statisticOf(c, f, next.estimates, raw, &S);
      keep = identStatisticImproves(reference, S, c->statisticCode, c->minImprovement);
    }
    // Stopping at the first rejection keeps the accepted outliers in slots 0 to kept-1 without
    // gaps. The rejected regressor stays in its slot but is cut off when inputCount is set back to
    // kept.
    if (!keep) break;
    OutlierList& list = o->outliers;
    list.type[i] = type;
    list.timeIndex[i] = at;
    if (list.length) list.length[i] = len;
    list.estimate[i] = found->estimate[0];
    list.chiSquare[i] = found->chiSquare[0];
    list.pValue[i] = found->pValue[0];
    // The next outlier has to improve on the model that already includes this one.
    b = W;
    if (c->outlierDetect == 2) reference = S;
    r = next;
    kept = i + 1;
  }
  // A rejected first outlier has left inputCount at 1, so it must be set back here.
  if (kept == 0) {
    c->model->inputCount = c->data->inputCount = 0;
    return IdentStatus::kDone;
  }
  o->outliers.count = kept;
  c->model->inputCount = c->data->inputCount = kept;
  // In mode 1 the seasonal difference served the search only; the final model returns to the
  // seasonal factors and the original difference.
  const bool restore = c->seasonalAsDifference == 1 && c->seasonalD == 0 && substitute;
  auto putBack = [&] {
    *noise->difference = c->differenceLags;
    for (int32_t i = 0; i < kept; ++i) *tfs[i].difference = c->differenceLags;
  };
  int32_t u = o->p, v = o->q;
  // Without lag selection the nonseasonal orders are searched downwards again, since the outliers
  // may have taken over what some lags explained. Otherwise the lag lists from the reduction are
  // used unchanged.
  if (c->selectionMode == 0) {
    if (restore) putBack();
    double best = b;
    for (int32_t i = o->p; i >= std::max(c->pMin, 0); --i)
      for (int32_t j = o->q; j >= std::max(c->qMin, 0); --j) {
        if (buildFull(c, i, o->seasonalP, j, o->seasonalQ) != IdentStatus::kDone) return IdentStatus::kNoMemory;
        hostPoolReset(poolC);
        const Candidate cand = estimateWith(c, poolB, poolC);
        if (cand.status != ArimaStatus::kDone || !cand.estimates) continue;
        // The grid does not pick the model without nonseasonal lags, whatever its score.
        if (i == 0 && j == 0) continue;
        const double s = scoreOf(c, cand);
        const Layout L = layoutOf(c, i, o->seasonalP, j, o->seasonalQ);
        // Strict here: the current orders stay unless a candidate scores below the model the
        // outlier loop ended with.
        if (missing(s) || !(s < best)) continue;
        if (significant(probability(cand, L.highestAr()), c->tableSigLevel) &&
            significant(probability(cand, L.highestMa()), c->tableSigLevel)) {
          best = s;
          u = i;
          v = j;
        }
      }
    // The model still holds the factors of the last candidate tried, so the chosen ones have to be
    // built again before the final fit.
    if (buildFull(c, u, o->seasonalP, v, o->seasonalQ) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  } else {
    if (restore) putBack();
    if (buildFactors(c, o->p, o->arLagCount, o->arLags, o->seasonalP, o->seasonalArCount, o->q, o->maLagCount,
                     o->maLags, o->seasonalQ, o->seasonalMaCount) != IdentStatus::kDone)
      return IdentStatus::kNoMemory;
  }
  hostPoolReset(poolC);
  const Candidate fin = estimateWith(c, poolB, poolC);
  if (fin.estimates && fin.estimates->detail) identFailureFlagsCopy(fin.estimates->detail->failure, &c->estimateFlags);
  if (fin.status != ArimaStatus::kDone) return identStatusToFlags(fin.status, &c->statusFlags);
  ArimaForecasts* f = nullptr;
  const ArimaStatus fr = arimaForecast(fin.fitted, c->data, &c->span, c->options.method, 0.05, poolB, poolC, &f);
  if (fr != ArimaStatus::kDone) return identStatusToFlags(fr, &c->statusFlags);
  double S = kMissing;
  (void)statisticOf(c, f, fin.estimates, raw, &S);
  o->outlierP = u;
  o->outlierQ = v;
  // In this mode the lists still hold 1, 2, 3 and so on, so shortening the count is enough to
  // describe the lower orders u and v.
  if (c->selectionMode == 0) {
    o->arLagCount = u;
    o->maLagCount = v;
  }
  o->outlierStatistic = S;
  o->outlierSeasonalDifference = substitute && c->seasonalD == 0 && !restore ? 1 : 0;
  const double s = scoreOf(c, fin);
  o->outlierCriterion = missing(s) ? kDblMax : s;
  return IdentStatus::kDone;
}

// Runs the whole identification in a fixed order: tentative orders, nonseasonal and seasonal
// refinement, the chosen model, reduction to significant lags, then outliers. Each step reads the
// orders the previous one left in c->orders. What the caller keeps is allocated in seriesPool;
// poolB and poolC hold intermediate fits and are reset along the way.
IdentStatus identArimaOrders(IdentControl* c, const double* raw, IdentOrders** out, HostPool* seriesPool,
                             void* seriesRecord, HostPool* poolB, const double* screened, const double* screenedFilled,
                             const int32_t* screenedIndices, int32_t screenedCount, HostPool* poolC) {
  IdentOrders* o = poolArray<IdentOrders>(seriesPool, 1);
  if (!o || hostConditionPending()) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  *out = o;
  o->noIntercept = c->noIntercept;
  o->criterion = o->outlierCriterion = kDblMax;
  o->statistic = o->outlierStatistic = kMissing;
  o->outlierSeasonalDifference = 0;
  c->orders = o;
  if (identWorkspacesAlloc(c) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  // A table that gives no orders leaves the fallback's, which the refinement works on.
  (void)identTentativeOrders(c, screened, o, seriesRecord, poolB);
  auto fail = [&](IdentStatus rc) {
    hostPoolReset(poolB);
    return rc;
  };
  if (const IdentStatus rc = identCandidateSetup(c, screenedFilled, seriesPool); rc != IdentStatus::kDone)
    return fail(rc);
  if (const IdentStatus rc = identRefineOrders(c, screenedFilled, o, poolB); rc != IdentStatus::kDone) return fail(rc);
  if (c->season > 1)
    if (const IdentStatus rc = identRefineSeasonal(c, poolB); rc != IdentStatus::kDone) return fail(rc);
  // The statistic of fit uses this buffer, so it has to exist before identEstimateChosen. It comes
  // from seriesPool because the later steps use it as well, after poolB has been reset.
  c->fitWork = poolArray<double>(seriesPool, c->length > 0 ? c->length : 1);
  if (!c->fitWork) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  if (const IdentStatus rc = identEstimateChosen(c, poolB, raw, screenedIndices, 0); rc != IdentStatus::kDone)
    return fail(rc);
  // There is room for every screened point even when fewer outliers, or none, were asked for.
  const int32_t capacity = std::max(c->maxOutliers, screenedCount);
  // Sized by the orders before the reduction, which can only shorten the lists.
  o->arLags = poolArray<int32_t>(seriesPool, std::max(o->p, 1));
  o->maLags = poolArray<int32_t>(seriesPool, std::max(o->q, 1));
  if (!o->arLags || !o->maLags) return arima_detail::reportCondition(), fail(IdentStatus::kNoMemory);
  IdentStatus result = IdentStatus::kDone;
  // Series with inputs or events skip both the reduction and the outlier refinement, which uses
  // the input slots for its own regressors.
  const bool plain = c->inputCount == 0 && c->eventCount == 0;
  const int32_t mode = c->selectionMode;
  o->arLagCount = o->p;
  o->maLagCount = o->q;
  o->seasonalArCount = o->seasonalP;
  o->seasonalMaCount = o->seasonalQ;
  for (int32_t i = 0; i < o->p; ++i) o->arLags[i] = i + 1;
  for (int32_t i = 0; i < o->q; ++i) o->maLags[i] = i + 1;
  if (plain && (mode == 1 || mode == 2 || mode == 5 || mode == 6)) {
    // Reduction to the significant lags.
    const double level = c->selectSigLevel;
    ArimaNoiseModel* noise = c->model->noise;
    if (buildFull(c, o->p, o->seasonalP, o->q, o->seasonalQ) != IdentStatus::kDone) return fail(IdentStatus::kNoMemory);
    const Candidate full = estimateWith(c, poolB, poolC);
    // A failed full fit has no probabilities to read: every lag stays.
    if (!failedCandidate(full)) {
      const Layout L = layoutOf(c, o->p, o->seasonalP, o->q, o->seasonalQ);
      // The new intercept setting is held back until the reduced model has been fitted, so a
      // failure leaves o->noIntercept as it was.
      int32_t newNoIntercept = o->noIntercept;
      if (L.mean) {
        const double pm = probability(full, 0);
        if (!missing(pm) && pm > level) newNoIntercept = 1;
      }
      int32_t arCount = 0, maCount = 0, sArCount = 0, sMaCount = 0, lastSar = 0, lastSma = 0;
      int32_t* sArLags = poolArray<int32_t>(seriesPool, std::max(o->seasonalP, 1));
      int32_t* sMaLags = poolArray<int32_t>(seriesPool, std::max(o->seasonalQ, 1));
      if (!sArLags || !sMaLags) return arima_detail::reportCondition(), fail(IdentStatus::kNoMemory);
      // Each lag is tested by itself, so gaps can arise: with p = 3 and lag 2 insignificant,
      // arLags becomes {1, 3} and arCount 2. The offsets follow the parameter order of Layout, and
      // a lag's position is its offset plus i - 1.
      for (int32_t i = 1; i <= o->p; ++i)
        if (significant(probability(full, L.mean + L.ma + L.sma + i - 1), level)) o->arLags[arCount++] = i;
      for (int32_t i = 1; i <= o->q; ++i)
        if (significant(probability(full, L.mean + i - 1), level)) o->maLags[maCount++] = i;
      for (int32_t i = 1; i <= o->seasonalP; ++i)
        if (significant(probability(full, L.mean + L.ma + L.sma + L.ar + i - 1), level)) sArLags[sArCount++] = i, lastSar = i;
      for (int32_t i = 1; i <= o->seasonalQ; ++i)
        if (significant(probability(full, L.mean + L.ma + i - 1), level)) sMaLags[sMaCount++] = i, lastSma = i;
      // The order is the highest lag kept, not the number of lags: {1, 3} gives p2 = 3. An empty
      // list gives order 0.
      const int32_t p2 = arCount ? o->arLags[arCount - 1] : 0, q2 = maCount ? o->maLags[maCount - 1] : 0;
      const int32_t P2 = sArCount == 0 ? 0 : sArCount == o->seasonalP ? o->seasonalP : lastSar;
      const int32_t Q2 = sMaCount == 0 ? 0 : sMaCount == o->seasonalQ ? o->seasonalQ : lastSma;
      if (identLagFactors(p2, arCount, o->arLags, P2, sArCount, c->workPool, &noise->arFactorCount, &noise->arFactors,
                          c->season, sArLags) != IdentStatus::kDone ||
          identLagFactors(q2, maCount, o->maLags, Q2, sMaCount, c->workPool, &noise->maFactorCount, &noise->maFactors,
                          c->season, sMaLags) != IdentStatus::kDone)
        return fail(IdentStatus::kNoMemory);
      noise->noIntercept = static_cast<uint8_t>(newNoIntercept);
      const Candidate sub = estimateWith(c, poolB, poolC);
      // The lists were compacted in place, so returning to the full model means filling them
      // again. The factors still describe the reduced model at this point; identOutlierRefine
      // builds its own from these lists.
      if (failedCandidate(sub)) {
        noise->noIntercept = static_cast<uint8_t>(o->noIntercept);
        o->arLagCount = o->p;
        o->maLagCount = o->q;
        o->seasonalArCount = o->seasonalP;
        o->seasonalMaCount = o->seasonalQ;
        for (int32_t i = 0; i < o->p; ++i) o->arLags[i] = i + 1;
        for (int32_t i = 0; i < o->q; ++i) o->maLags[i] = i + 1;
      } else {
        o->noIntercept = newNoIntercept;
        o->p = p2, o->q = q2, o->seasonalP = P2, o->seasonalQ = Q2;
        o->arLagCount = arCount, o->maLagCount = maCount;
        o->seasonalArCount = sArCount, o->seasonalMaCount = sMaCount;
        const double s = scoreOf(c, sub);
        o->criterion = missing(s) ? kDblMax : s;
        ArimaForecasts* f = nullptr;
        const ArimaStatus fr = arimaForecast(sub.fitted, c->data, &c->span, 0, 0.05, poolB, poolC, &f);
        if (fr != ArimaStatus::kDone) {
          result = identStatusToFlags(fr, &c->statusFlags);
        } else {
          double value = kMissing;
          (void)statisticOf(c, f, sub.estimates, raw, &value);
          o->statistic = value;
          // detail can be read without a check because failedCandidate has already ruled out null.
          identFailureFlagsCopy(sub.estimates->detail->failure, &c->estimateFlags);
        }
      }
    }
  }
  // Screened points call for an outlier search even if none was requested. It then looks for
  // additive outliers and level shifts, and an unset outlierDetect becomes 2, so an outlier must
  // improve the model to stay.
  if (c->maxOutliers == 0 && screenedCount > 0) c->outlierAdditive = c->outlierLevelShift = 1;
  if (capacity > 0 && c->outlierDetect == 0) c->outlierDetect = 2;
  if (!plain || c->outlierDetect == 0 || capacity <= 0) {
    hostPoolReset(poolB);
    hostPoolReset(poolC);
    return result;
  }
  OutlierList& list = o->outliers;
  // The list belongs to the result and is allocated in seriesPool, so it outlives the resets of
  // the two work pools.
  list.capacity = capacity;
  list.type = poolArray<uint8_t>(seriesPool, capacity);
  list.timeIndex = poolArray<int32_t>(seriesPool, capacity);
  list.length = poolArray<int32_t>(seriesPool, capacity);
  list.estimate = poolArray<double>(seriesPool, capacity);
  list.pValue = poolArray<double>(seriesPool, capacity);
  list.chiSquare = poolArray<double>(seriesPool, capacity);
  if (!list.type || !list.timeIndex || !list.length || !list.estimate || !list.pValue || !list.chiSquare)
    return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  // The refinement starts with both pools empty. It does not reset poolB itself, since its
  // regressors accumulate there, so this is done before and after the call.
  hostPoolReset(poolB);
  hostPoolReset(poolC);
  const IdentStatus rc = identOutlierRefine(c, poolB, poolC, raw, capacity);
  hostPoolReset(poolB);
  hostPoolReset(poolC);
  return rc;
}

}  // namespace qtx
