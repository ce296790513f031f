/*
 * Turns the settings of an unobserved components model into the matrices of a linear state space
 * form and keeps them current while parameters and time change. ucmStateLayout gives each
 * component a contiguous block of state elements and allocates the arrays, ucmParameterVectorBuild
 * sets starting values and gives free parameters their slots in theta, and ucmSystemBuild then
 * writes the matrices in full; they must run in that order. Afterwards ucmSystemApplyParams
 * rewrites the cells that depend on theta, while ucmSystemTimeUpdate and ucmObservationRow rewrite
 * those that depend on the period. They all share one UcmStateSpace, whose arrays come from its
 * pool. With dependent lags the series becomes a state element too, so its rows must be recombined
 * after any change to the components.
 */
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "numeric/basics.h"
#include "host/reader/reader.h"
#include "ucm/ucm_arma.h"
#include "ucm/ucm_design.h"
#include "ucm/ucm_model.h"

namespace qtx {
namespace {


using pool::take;

// A full set of harmonics takes two elements each, but the one at half an even length takes a
// single element: length 12 gives 5 * 2 + 1 = 11, length 7 gives 3 * 2 = 6. The dummy form needs
// length - 1 elements as well, so both forms use this.
int32_t trigDimension(int32_t s) { return s - 1; }

}  // namespace

// Estimates in doubles, so that large dimensions cannot overflow an integer product. With m = 10,
// d = 5 and 100 periods the work is 100 * 100 * 15 = 150000.
UcmFilterSize ucmFilterSize(int32_t m, int32_t d, int32_t periods) {
  const double M = m, D = d, n = periods;
  // T, Q, P0, the filter's work (4 squares) and the smoother's (3 squares), block-season
  // advances; the gains, augmented rows and predictions a period; the records kept in memory.
  const double squares = 12 * M * M + 4 * M * D;
  // With m = 10 and d = 5 this is 18 doubles a period; over 100 periods that adds 1800 to the 1400
  // of the square blocks, or 25600 bytes before the records.
  const double perPeriod = M + D + 3;
  // One record more than there are periods, each with a state vector, an m by m and an m by d
  // block. The cap means that long series stop adding to this part of the estimate.
  const double records = std::min((n + 1) * (M + M * M + M * D) * 8, kUcmRecordsInMemory);
  return UcmFilterSize{n * M * M * (M + D), (squares + n * perPeriod) * 8 + records};
}

// Either limit alone is enough to refuse the model; a size exactly at a limit still passes.
UcmSystemStatus ucmFilterBudget(int32_t m, int32_t d, int32_t periods) {
  const UcmFilterSize size = ucmFilterSize(m, d, periods);
  const bool over = size.work > kUcmWorkBudget || size.bytes > kPeriodMemoryBudget;
  return over ? UcmSystemStatus::kTooLarge : UcmSystemStatus::kDone;
}

// Walks the components in a fixed order with k as the next unused state index, so each start is
// the sum of the dimensions before it. Failures leave *out null, except kTooLarge, where *out
// carries the dimensions but the system matrices are not allocated. Harmonic lists, fixed blocks
// and random design rows are kept as pointers into the caller's data, which must therefore outlive
// the state space.
UcmSystemStatus ucmStateLayout(const UcmComponentSettings* c, int32_t regressors, HostPool* pool, UcmStateSpace** out,
                               const UcmRandomDesign* random, int32_t periods) {
  *out = nullptr;
  const int32_t randomColumns = random && random->rows ? random->columns : 0;
  if (c->depLagsOn && (c->depLagsNumFactors < 1 || !c->depLagsFilters)) return UcmSystemStatus::kUnsupportedComponent;
  auto* s = take<UcmStateSpace>(pool, 1);
  if (!s) return UcmSystemStatus::kNoMemory;
  s->pool = pool;
  int32_t k = 0;
  s->irregularOn = c->irregularOn != 0;
  if (s->irregularOn) {
    // The ARMA part: orders p, P (season length ss), q, Q.
    const int32_t ss = c->irregularArmaSeason > 0 ? c->irregularArmaSeason : 1;
    const int32_t orders[4] = {c->irregularP, c->irregularSeasonalP, c->irregularQ, c->irregularSeasonalQ};
    const uint8_t fixed[4] = {uint8_t(c->irregularPFixed != 0), uint8_t(c->irregularSeasonalPFixed != 0),
                              uint8_t(c->irregularQFixed != 0), uint8_t(c->irregularSeasonalQFixed != 0)};
    // The seasonal coefficients follow the ordinary ones in the same array, so P starts at offset
    // p and Q at offset q. The max keeps the offset at zero for a negative order, which is refused
    // only in the loop below.
    const double* given[4] = {c->irregularArCoefficients, c->irregularArCoefficients ? c->irregularArCoefficients + std::max(orders[0], 0) : nullptr,
                              c->irregularMaCoefficients, c->irregularMaCoefficients ? c->irregularMaCoefficients + std::max(orders[2], 0) : nullptr};
    for (int32_t f = 0; f < 4; ++f) {
      int32_t o = orders[f];
      if (o < 0 || o > 1000) return UcmSystemStatus::kUnsupportedComponent;
      LagPolynomial& lp = s->armaFactors[f];
      lp.count = o;
      lp.lags = take<int32_t>(pool, o);
      lp.coefs = take<double>(pool, o);
      if (!lp.lags || !lp.coefs) return UcmSystemStatus::kNoMemory;
      for (int32_t j = 0; j < o; ++j) {
        // Odd f are the seasonal factors, whose lags are multiples of the season: with ss = 12 and
        // P = 2 the lags are 12 and 24.
        lp.lags[j] = (j + 1) * (f % 2 == 1 ? ss : 1);
        double v = given[f] ? given[f][j] : 0.0;
        // A missing starting coefficient becomes 0, so the polynomials hold finite numbers from
        // the start.
        lp.coefs[j] = numIsNonFinite(v) ? 0.0 : v;
      }
      s->armaFree[f] = o > 0 && !fixed[f];
    }
    // The degrees of the multiplied-out AR and MA polynomials. With p = 1, q = 1, Q = 1 and ss =
    // 12, a = 1 and b = 13, so the block needs max(1, 14) = 14 elements; with all orders zero it
    // needs none.
    int32_t a = orders[0] + ss * orders[1], b = orders[2] + ss * orders[3];
    s->armaDim = a > 0 || b > 0 ? std::max(a, b + 1) : 0;
    if (s->armaDim > 0) {
      s->irregularInState = 1;
      s->armaRow = take<double>(pool, s->armaDim);
      if (!s->armaRow) return UcmSystemStatus::kNoMemory;
      // The irregular block sits at state index 0. ucmSystemBuild and ucmSystemApplyParams address
      // it there without a stored start, so nothing may be placed before it.
      k = s->armaDim;
    } else if (c->depLagsOn) {
      // With dependent lags the irregular is a state element of its own.
      s->irregularInState = 1;
      k = 1;
    }
  }
  if (c->arOn) {
    s->arOn = 1;
    s->arStart = k++;
  }
  if (c->levelOn) {
    s->levelOn = 1;
    s->levelStart = k++;
    // A slope exists only beside a level, since it acts through the level's transition row;
    // slopeOn without levelOn is ignored.
    if (c->slopeOn) {
      s->slopeOn = 1;
      s->slopeStart = k++;
    }
  }
  s->plainSeasonCount = c->seasonCount;
  // Harmonic seasons share the array with the plain ones and follow them, so harmonic season i is
  // found at seasonCount + i of the settings.
  s->seasonCount = c->seasonCount + c->harmonicSeasonCount;
  s->seasons = take<UcmSeasonState>(pool, s->seasonCount);
  s->cycleCount = c->cycleCount;
  s->cycles = take<UcmCycleState>(pool, c->cycleCount);
  if (!s->seasons || !s->cycles) return UcmSystemStatus::kNoMemory;
  for (int32_t i = 0; i < c->seasonCount; ++i) {
    const UcmSeasonSpec& in = c->seasons[i];
    if (in.length < 2) return UcmSystemStatus::kUnsupportedComponent;
    UcmSeasonState& se = s->seasons[i];
    se.length = in.length;
    se.trigonometric = in.trigonometric != 0;
    se.start = k;
    se.dimension = trigDimension(in.length);
    k += se.dimension;
  }
  for (int32_t i = 0; i < c->harmonicSeasonCount; ++i) {
    const UcmHarmonicSeasonTerm& in = c->harmonicSeasons[i];
    if (in.length < 2 || in.harmonicCount < 1 || !in.harmonics) return UcmSystemStatus::kUnsupportedComponent;
    // The harmonics must rise strictly and stay within half the length. The dimension below
    // depends on this, because only the last entry can then be the one at exactly half the length.
    for (int32_t j = 0; j < in.harmonicCount; ++j)
      if (in.harmonics[j] < 1 || 2 * in.harmonics[j] > in.length || (j > 0 && in.harmonics[j] <= in.harmonics[j - 1]))
        return UcmSystemStatus::kUnsupportedComponent;
    UcmSeasonState& se = s->seasons[c->seasonCount + i];
    se.length = in.length;
    se.trigonometric = 1;
    se.harmonicCount = in.harmonicCount;
    se.harmonics = in.harmonics;
    se.start = k;
    // That harmonic has no sine partner and takes one element: length 12 with harmonics 1 and 6
    // gives 2 * 2 - 1 = 3.
    bool nyquist = in.length % 2 == 0 && 2 * in.harmonics[in.harmonicCount - 1] == in.length;
    se.dimension = 2 * in.harmonicCount - (nyquist ? 1 : 0);
    k += se.dimension;
  }
  s->blockSeasonCount = c->blockSeasonCount;
  s->blockSeasons = take<UcmBlockSeasonState>(pool, c->blockSeasonCount);
  if (!s->blockSeasons) return UcmSystemStatus::kNoMemory;
  for (int32_t i = 0; i < c->blockSeasonCount; ++i) {
    const UcmBlockSeasonSpec& in = c->blockSeasons[i];
    if (in.length < 2 || in.blocksize < 1) return UcmSystemStatus::kUnsupportedComponent;
    UcmBlockSeasonState& b = s->blockSeasons[i];
    b.length = in.length;
    b.blockSize = in.blocksize;
    b.offset = in.offset;
    b.trigonometric = in.trigonometric != 0;
    b.start = k;
    // The dimension counts the seasons, not the periods: a block size of 24 leaves it unchanged,
    // because the block size only decides how often the state moves on.
    b.dimension = in.length - 1;
    k += b.dimension;
  }
  for (int32_t i = 0; i < c->cycleCount; ++i) {
    UcmCycleState& cy = s->cycles[i];
    // An order below 1 is read as 1, while one above 32 is refused. Each order adds a pair of
    // elements.
    cy.order = c->cycles[i].order < 1 ? 1 : c->cycles[i].order;
    if (cy.order > 32) return UcmSystemStatus::kUnsupportedComponent;
    cy.stationary = c->cycles[i].stationary != 0;
    cy.start = k;
    k += 2 * cy.order;
  }
  if (random && random->fixedBlockCount > 0) {
    s->fixedBlockCount = random->fixedBlockCount;
    s->fixedBlocks = random->fixedBlocks;
  }
  if (randomColumns > 0) {
    // The random-walk coefficients: one block per group, in the design's column order.
    s->randomCount = randomColumns;
    s->randomStart = k;
    s->randomRows = random->rows;
    s->randomRowCount = random->rowCount;
    s->randomGroupCount = random->groupCount;
    s->randomGroups = take<UcmRandomGroupState>(pool, random->groupCount);
    if (!s->randomGroups) return UcmSystemStatus::kNoMemory;
    int32_t at = k;
    for (int32_t g = 0; g < random->groupCount; ++g) {
      const UcmRandomGroup& in = random->groups[g];
      UcmRandomGroupState& out = s->randomGroups[g];
      out.kind = in.kind;
      out.element = in.element;
      out.start = at;
      out.size = in.size;
      out.variance = in.variance;  // the starting value until the parameters are laid out
      out.free = !in.fixed;
      at += in.size;
    }
    // The group sizes have to add up to the design's column count, otherwise groups and columns of
    // randomRows would no longer line up.
    if (at != k + randomColumns) return UcmSystemStatus::kUnsupportedComponent;
    k += randomColumns;
  }
  if (c->depLagsOn) {
    s->depLagsOn = 1;
    s->depLagsFree = !c->depLagsFixedCoefficients;
    // Everything below this index belongs to the components. The element at reducedDim is the
    // series itself, and the ones after it are its earlier values.
    s->reducedDim = k;
    s->depLagFactorCount = c->depLagsNumFactors;
    s->depLagFactors = take<LagPolynomial>(pool, c->depLagsNumFactors);
    if (!s->depLagFactors) return UcmSystemStatus::kNoMemory;
    int32_t total = 0;
    for (int32_t f = 0; f < c->depLagsNumFactors; ++f) {
      const UcmLagFilter& in = c->depLagsFilters[f];
      if (in.df < 1 || !in.degrees || !in.coefficients) return UcmSystemStatus::kUnsupportedComponent;
      int32_t top = 0;
      for (int32_t j = 0; j < in.df; ++j) {
        if (in.degrees[j] < 1 || in.degrees[j] > 10000) return UcmSystemStatus::kUnsupportedComponent;
        top = std::max(top, in.degrees[j]);
      }
      // The degree of a product is the sum of the factors' highest degrees: factors reaching lags
      // 1 and 12 multiply out to lag 13, so 13 elements are reserved.
      total += top;
      LagPolynomial& lp = s->depLagFactors[f];
      lp.count = in.df;
      lp.lags = take<int32_t>(pool, in.df);
      lp.coefs = take<double>(pool, in.df);
      if (!lp.lags || !lp.coefs) return UcmSystemStatus::kNoMemory;
      for (int32_t j = 0; j < in.df; ++j) {
        lp.lags[j] = in.degrees[j];
        lp.coefs[j] = numIsNonFinite(in.coefficients[j]) ? 0.0 : in.coefficients[j];
      }
    }
    s->lagCount = total;
    s->lagCoefficients = take<double>(pool, total);
    // Sized before the lag elements are added to k, because it holds the observation row over the
    // components alone.
    s->reducedZ = take<double>(pool, k);
    if (!s->lagCoefficients || !s->reducedZ) return UcmSystemStatus::kNoMemory;
    k += total;
  }
  s->m = k;
  s->regressorCount = regressors;
  // This count has to agree with the elements that ucmSystemBuild marks in Pinf. Each marked
  // element takes its own column of A0 there, so a marking without its share in this count would
  // push the columns into the regressors' part or past the end.
  int32_t diffuse = (s->levelOn ? 1 : 0) + (s->slopeOn ? 1 : 0) + (s->arOn && !c->arStationary ? 1 : 0);
  for (int32_t i = 0; i < s->seasonCount; ++i) diffuse += s->seasons[i].dimension;
  for (int32_t i = 0; i < s->blockSeasonCount; ++i) diffuse += s->blockSeasons[i].dimension;
  for (int32_t i = 0; i < s->cycleCount; ++i)
    if (!s->cycles[i].stationary) diffuse += 2 * s->cycles[i].order;
  diffuse += s->lagCount + s->randomCount;
  s->diffuseCount = diffuse;
  s->d = diffuse + regressors;
  // Checked before the arrays that grow with the square of m are requested, so an oversized model
  // fails without allocating them. With periods at 0 or below the check is skipped.
  if (periods > 0 && ucmFilterBudget(s->m, s->d, periods) != UcmSystemStatus::kDone) {
    *out = s;
    return UcmSystemStatus::kTooLarge;
  }
  for (int32_t i = 0; i < s->blockSeasonCount; ++i) {
    UcmBlockSeasonState& b = s->blockSeasons[i];
    b.advance = take<double>(pool, int64_t(b.dimension) * b.dimension);
    if (!b.advance) return UcmSystemStatus::kNoMemory;
  }
  // A model without state elements still gets arrays of one cell, so a null pointer below means a
  // failed allocation and nothing else.
  int32_t m = s->m > 0 ? s->m : 1;
  s->T = take<double>(pool, int64_t(m) * m);
  s->Q = take<double>(pool, int64_t(m) * m);
  s->P0 = take<double>(pool, int64_t(m) * m);
  s->Pinf = take<double>(pool, m);
  s->z = take<double>(pool, m);
  s->A0 = take<double>(pool, int64_t(m) * (s->d > 0 ? s->d : 1));
  if (!s->T || !s->Q || !s->P0 || !s->Pinf || !s->z || !s->A0) return UcmSystemStatus::kNoMemory;
  s->tolerance = c->dtolEstimate > 0 ? c->dtolEstimate : kUcmTolerance;
  *out = s;
  return UcmSystemStatus::kDone;
}

// Tells whether one variance can be factored out of all the others. A positive variance held fixed
// prevents that, since it is an absolute number that would have to change with the scale; one
// fixed at 0 does not, as 0 times any scale is still 0.
int32_t ucmScaleProfilable(const UcmComponentSettings* c, const UcmRandomDesign* random) {
  auto fixedPositive = [](bool on, bool fixed, double v) { return on && fixed && !numIsNonFinite(v) && v > 0; };
  bool any = fixedPositive(c->irregularOn, c->irregularFixedVariance, c->irregularVariance) ||
             fixedPositive(c->levelOn, c->levelFixedVariance, c->levelVariance) ||
             fixedPositive(c->levelOn && c->slopeOn, c->slopeFixedVariance, c->slopeVariance) ||
             fixedPositive(c->arOn, c->arFixedVariance, c->arVariance);
  for (int32_t i = 0; i < c->seasonCount; ++i)
    any = any || fixedPositive(true, c->seasons[i].fixedVariance, c->seasons[i].variance);
  for (int32_t i = 0; i < c->harmonicSeasonCount; ++i)
    any = any || fixedPositive(true, c->harmonicSeasons[i].fixedVariance, c->harmonicSeasons[i].variance);
  for (int32_t i = 0; i < c->blockSeasonCount; ++i)
    any = any || fixedPositive(true, c->blockSeasons[i].fixedVariance, c->blockSeasons[i].variance);
  for (int32_t i = 0; i < c->cycleCount; ++i)
    any = any || fixedPositive(true, c->cycles[i].fixedVariance, c->cycles[i].variance);
  for (int32_t g = 0; random && g < random->groupCount; ++g)
    any = any || fixedPositive(true, random->groups[g].fixed, random->groups[g].variance);
  return any ? 0 : 1;
}

// Works in two passes: count the free parameters, then append them component by component. When
// profiling, the first free variance that goes through the variance helper becomes the scale and
// takes the last slot, and estimated variances appended after it are held relative to it. That
// slot lies outside freeCount, so ucmSystemApplyParams does not read theta there.
UcmSystemStatus ucmParameterVectorBuild(const UcmComponentSettings* c, UcmStateSpace* s) {
  // Count the free parameters first: the arrays get one slot each.
  int32_t n = 0;
  // Each condition in this count needs its match among the appends below; a parameter added in
  // only one place would overrun the arrays or leave the scale slot in the wrong position.
  if (c->irregularOn && !c->irregularFixedVariance) ++n;
  for (int32_t f = 0; f < 4; ++f) n += s->armaFree[f] ? s->armaFactors[f].count : 0;
  if (c->arOn) n += (c->arFixedDampFactor ? 0 : 1) + (c->arFixedVariance ? 0 : 1);
  if (c->levelOn && !c->levelFixedVariance) ++n;
  if (c->levelOn && c->slopeOn && !c->slopeFixedVariance) ++n;
  for (int32_t i = 0; i < c->seasonCount; ++i) n += c->seasons[i].fixedVariance ? 0 : 1;
  for (int32_t i = 0; i < c->harmonicSeasonCount; ++i) n += c->harmonicSeasons[i].fixedVariance ? 0 : 1;
  for (int32_t i = 0; i < c->blockSeasonCount; ++i) n += c->blockSeasons[i].fixedVariance ? 0 : 1;
  for (int32_t i = 0; i < c->cycleCount; ++i) {
    const UcmCycleSpec& cy = c->cycles[i];
    n += (cy.fixedDampFactor ? 0 : 1) + (cy.fixedFrequency ? 0 : 1) + (cy.fixedVariance ? 0 : 1);
  }
  for (int32_t g = 0; g < s->randomGroupCount; ++g) n += s->randomGroups[g].free ? 1 : 0;
  if (s->depLagsOn && s->depLagsFree)
    for (int32_t f = 0; f < s->depLagFactorCount; ++f) n += s->depLagFactors[f].count;
  HostPool* pool = s->pool;
  s->slotCount = n;
  s->theta = take<double>(pool, n);
  s->start = take<double>(pool, n);
  s->natural = take<double>(pool, n);
  s->transforms = take<UcmParamTransform>(pool, n);
  s->descriptors = take<UcmParamDescriptor>(pool, n);
  s->varianceMarks = take<int32_t>(pool, n);
  if (!s->theta || !s->start || !s->natural || !s->transforms || !s->descriptors || !s->varianceMarks)
    return UcmSystemStatus::kNoMemory;

  UcmParamTransform templates[6];
  for (int32_t code = 0; code < 6; ++code) ucmParamTransformSet(&templates[code], code);
  int32_t vt = s->varianceTransform;
  const UcmParamTransform& V = templates[vt == 0 ? 0 : vt == 1 ? 2 : 1];
  double scale = 1.0;
  // Starting as taken when there is no profiling makes each free variance an ordinary parameter
  // with scale 1.
  bool taken = !s->profiling;
  int32_t i = 0;
  s->allVariances = 1;
  s->scaleCell = nullptr;

  auto append = [&](double value, const UcmParamTransform& tr, double thetaValue, int32_t kind, int32_t derivClass,
                    int32_t element, bool variance) {
    // The start keeps the value in the caller's terms, while theta holds the transformed value
    // that the fit moves.
    s->start[i] = value;
    s->transforms[i] = tr;
    s->theta[i] = thetaValue;
    s->descriptors[i] = {kind, derivClass, element, 0};
    s->varianceMarks[i] = variance ? 1 : 0;
    return i++;
  };
  // A free scale candidate: appended relative to the scale, or taken as the scale.
  auto variance = [&](double v, bool free, int32_t kind, int32_t element, int32_t* index) -> double {
    // A fixed variance passes through undivided. This agrees with ucmScaleProfilable, which
    // permits profiling only when such variances are not positive.
    if (!free) return v;
    if (!taken) {
      *index = n - 1;
      // The component that supplies the scale gets relative variance 1. With free irregular
      // variance 4 and level variance 1, the scale is 4, the irregular becomes 1, the level 0.25,
      // and only the level has a slot that is optimised.
      s->start[n - 1] = v;
      s->transforms[n - 1] = V;
      s->theta[n - 1] = 0.0;
      s->descriptors[n - 1] = {kind, 0, element, 0};
      scale = v;
      taken = true;
      s->scaleKind = kind;
      return 1.0;
    }
    double r = v / scale;
    *index = append(v, V, V.forward(r), kind, 0, element, true);
    return r;
  };

  if (c->irregularOn) {
    s->irregularFree = !c->irregularFixedVariance;
    s->irregularVariance = variance(c->irregularVariance, s->irregularFree, kUcmParamIrregular, 0, &s->irregularIndex);
    if (s->armaDim > 0) {
      s->allVariances = 0;
      // Free factors enter as partial autocorrelations; their bounds are set by the fit.
      for (int32_t f = 0; f < 4; ++f) {
        if (!s->armaFree[f]) continue;
        const LagPolynomial& lp = s->armaFactors[f];
        s->armaIndex[f] = i;
        double* work = take<double>(pool, 2 * lp.count);
        if (!work) return UcmSystemStatus::kNoMemory;
        // Writes straight into theta from slot i. Partial autocorrelations within (-1, 1) always
        // describe a stationary or invertible polynomial, so the fit can move each one by itself
        // without checking roots.
        ucmPolyToPartialAutocorr(lp.coefs, lp.count, s->theta + i, work);
        for (int32_t j = 0; j < lp.count; ++j) {
          s->start[i + j] = lp.coefs[j];
          s->transforms[i + j] = templates[0];
          // The bounds stop just short of 1 in size, where a root would reach the unit circle.
          s->transforms[i + j].lower = -0.9999;
          s->transforms[i + j].upper = 0.9999;
          s->descriptors[i + j] = {kUcmParamArma, f < 2 ? 2 : 0, f, j};
        }
        i += lp.count;
      }
    }
  }
  if (c->arOn) {
    double phi = c->arDampingFactor, v = c->arVariance;
    s->arStationary = c->arStationary != 0;
    s->arCoefficientFree = !c->arFixedDampFactor;
    s->arVarianceFree = !c->arFixedVariance;
    // For a stationary AR term the stored variance is that of the process, not of its disturbance:
    // phi = 0.5 with disturbance variance 3 gives 3 / 0.75 = 4. arNoise multiplies by 1 - phi *
    // phi to get the 3 back.
    if (s->arStationary) v = v / (1.0 - phi * phi);
    if (s->arVarianceFree) v = v / scale;
    s->arCoefficient = phi;
    s->arVariance = v;
    if (s->arCoefficientFree)
      s->arCoefficientIndex = append(phi, templates[5], templates[5].forward(phi), kUcmParamArCoefficient, 2, 0, false);
    // The division by the scale is undone for the reported start, while theta keeps the relative
    // value.
    if (s->arVarianceFree)
      s->arVarianceIndex = append(v * scale, V, V.forward(v), kUcmParamArVariance, 0, 0, true);
    s->allVariances = 0;
  }
  if (c->levelOn) {
    s->levelFree = !c->levelFixedVariance;
    s->levelVariance = variance(c->levelVariance, s->levelFree, kUcmParamLevel, 0, &s->levelIndex);
    if (c->slopeOn) {
      s->slopeFree = !c->slopeFixedVariance;
      s->slopeVariance = variance(c->slopeVariance, s->slopeFree, kUcmParamSlope, 0, &s->slopeIndex);
    }
  }
  for (int32_t j = 0; j < c->seasonCount; ++j) {
    UcmSeasonState& se = s->seasons[j];
    se.free = !c->seasons[j].fixedVariance;
    se.variance = variance(c->seasons[j].variance, se.free, kUcmParamSeason, j, &se.index);
  }
  for (int32_t j = 0; j < c->harmonicSeasonCount; ++j) {
    UcmSeasonState& se = s->seasons[c->seasonCount + j];
    se.free = !c->harmonicSeasons[j].fixedVariance;
    se.variance = variance(c->harmonicSeasons[j].variance, se.free, kUcmParamHarmonicSeason, j, &se.index);
  }
  for (int32_t j = 0; j < c->blockSeasonCount; ++j) {
    UcmBlockSeasonState& b = s->blockSeasons[j];
    b.free = !c->blockSeasons[j].fixedVariance;
    b.variance = variance(c->blockSeasons[j].variance, b.free, kUcmParamBlockSeason, j, &b.index);
  }
  for (int32_t j = 0; j < c->cycleCount; ++j) {
    const UcmCycleSpec& in = c->cycles[j];
    UcmCycleState& cy = s->cycles[j];
    cy.dampingFree = !in.fixedDampFactor;
    cy.frequencyFree = !in.fixedFrequency;
    cy.varianceFree = !in.fixedVariance;
    cy.someFree = cy.dampingFree || cy.frequencyFree || cy.varianceFree;
    double rho = in.dampingFactor, v = in.variance;
    // Only a stationary cycle of order 1 is stored by its process variance: damping 0.8 with
    // disturbance variance 0.36 gives 0.36 / 0.36 = 1. Higher orders keep the disturbance
    // variance, and cycleNoise makes the same distinction.
    if (cy.stationary && cy.order == 1) v = v / (1.0 - rho * rho);
    if (cy.varianceFree) v = v / scale;
    cy.damping = rho;
    cy.frequency = in.frequency;
    cy.variance = v;
    // A wholly fixed cycle has no slots and leaves allVariances as it is.
    if (!cy.someFree) continue;
    if (cy.dampingFree)
      cy.dampingIndex = append(rho, templates[3], templates[3].forward(rho), kUcmParamCycleDamping,
                               cy.order == 1 ? 2 : 1, j, false);
    if (cy.frequencyFree)
      cy.frequencyIndex = append(in.frequency, templates[4], templates[4].forward(in.frequency),
                                 kUcmParamCycleFrequency, 1, j, false);
    if (cy.varianceFree) cy.varianceIndex = append(v, V, V.forward(v), kUcmParamCycleVariance, 0, j, true);
    s->allVariances = 0;
  }

  // Random coefficient groups, relative to the scale when estimated; a missing start is 1.
  for (int32_t g = 0; g < s->randomGroupCount; ++g) {
    UcmRandomGroupState& rg = s->randomGroups[g];
    const double v = numIsNonFinite(rg.variance) ? 1.0 : rg.variance;
    if (!rg.free) {
      rg.variance = v;
    } else if (!taken) {
      // Reached only when no earlier component had a free variance to offer, so this group then
      // supplies the scale and its relative variance is 1.
      rg.variance = variance(v, true, rg.kind, g, &rg.index);
    } else {
      // A start that is no positive variance (a missing one is 1) keeps clear of zero.
      const double r = v / scale > 0 ? v / scale : 1e-6;
      rg.index = append(scale * r, V, V.forward(r), rg.kind, 0, g, true);
      rg.variance = r;
    }
  }

  if (s->depLagsOn) {
    s->allVariances = 0;
    if (s->depLagsFree) {
      UcmParamTransform lag = templates[0];
      lag.lower = -kUcmLagBound;
      lag.upper = kUcmLagBound;
      s->depLagsIndex = i;
      for (int32_t f = 0; f < s->depLagFactorCount; ++f)
        for (int32_t t = 0; t < s->depLagFactors[f].count; ++t) {
          double v = s->depLagFactors[f].coefs[t];
          // Theta is the coefficient itself here, and ucmSystemApplyParams reads it back without a
          // transform.
          append(v, lag, v, kUcmParamDepLag, 1, f, false);
          // append has already moved i on, so the slot just written is i - 1.
          s->descriptors[i - 1].lag = t;
        }
    }
  }
  // Fixed count: the parameters the description holds fixed.
  int32_t fixed = 0;
  if (c->irregularOn && c->irregularFixedVariance) ++fixed;
  if (c->irregularOn)
    for (int32_t f = 0; f < 4; ++f)
      if (!s->armaFree[f]) fixed += s->armaFactors[f].count;
  if (c->arOn) fixed += (c->arFixedDampFactor ? 1 : 0) + (c->arFixedVariance ? 1 : 0);
  if (c->levelOn) fixed += (c->levelFixedVariance ? 1 : 0) + (c->slopeOn && c->slopeFixedVariance ? 1 : 0);
  for (int32_t j = 0; j < c->seasonCount; ++j) fixed += c->seasons[j].fixedVariance ? 1 : 0;
  for (int32_t j = 0; j < c->blockSeasonCount; ++j) fixed += c->blockSeasons[j].fixedVariance ? 1 : 0;
  for (int32_t j = 0; j < c->harmonicSeasonCount; ++j) fixed += c->harmonicSeasons[j].fixedVariance ? 1 : 0;
  for (int32_t j = 0; j < c->cycleCount; ++j)
    fixed += (c->cycles[j].fixedDampFactor ? 1 : 0) + (c->cycles[j].fixedFrequency ? 1 : 0) +
             (c->cycles[j].fixedVariance ? 1 : 0);
  if (s->depLagsOn && !s->depLagsFree)
    for (int32_t f = 0; f < s->depLagFactorCount; ++f) fixed += s->depLagFactors[f].count;
  // Spline seasons with a fixed variance (the deterministic ones too), other fixed groups.
  const auto* splineSeasons = static_cast<const UcmSplineSeasonTerm*>(c->splineSeasons);
  // Spline seasons are counted from the settings, so the group loop below leaves their kind out;
  // otherwise a fixed one would be counted twice.
  for (int32_t j = 0; splineSeasons && j < c->splineSeasonCount; ++j) fixed += splineSeasons[j].fixedVariance ? 1 : 0;
  for (int32_t g = 0; g < s->randomGroupCount; ++g)
    fixed += !s->randomGroups[g].free && s->randomGroups[g].kind != kUcmParamSplineSeason ? 1 : 0;
  s->fixedCount = fixed;
  s->freeCount = i;
  // Profiling was asked for but no free variance could serve as the scale, so it is switched off
  // and all slots are ordinary parameters.
  if (s->profiling && !taken) {
    s->profiling = 0;
  } else if (s->profiling) {
    // Here i equals n - 1, the slot reserved for the scale. scaleCell points at it, so the scale
    // can be updated in place.
    s->natural[i] = scale;
    s->scaleCell = &s->natural[i];
  }
  return UcmSystemStatus::kDone;
}

// Writes n pairs along the diagonal, each a rotation by lambda shrunk by rho, with each pair fed
// by the next one through an identity block. For n = 2 the first row reads c, d, 1, 0 and the
// third 0, 0, c, d. Only these cells are written, so the rest of the rows must be zero beforehand,
// and a repeated call with new values replaces the old ones.
void ucmCycleRows(double* T, int32_t mt, int32_t k, double lambda, double rho, int32_t n) {
  double c = rho * std::cos(lambda), d = rho * std::sin(lambda);
  for (int32_t b = 0; b < n; ++b) {
    int32_t r = k + 2 * b;
    T[r * mt + r] = c;
    T[r * mt + r + 1] = d;
    T[(r + 1) * mt + r] = -d;
    T[(r + 1) * mt + r + 1] = c;
    // The last pair has no successor; writing the link there would reach into the columns of the
    // next component.
    if (b + 1 < n) {
      T[r * mt + r + 2] = 1.0;
      T[(r + 1) * mt + r + 3] = 1.0;
    }
  }
}

// Each pass doubles the number of summed terms, so few are needed even when T shrinks slowly. For
// T = 0.5 and Q = 0.75, P goes 0.75, 0.9375, 0.9961 and on towards 0.75 / (1 - 0.25) = 1. Returns
// false when the sum overflows or does not settle, as happens when T does not contract; P then
// holds an unfinished sum.
bool ucmLyapunovSolve(const double* T, const double* Q, int32_t m, double* P) {
  // P = sum_k A^k Q A'^k by doubling: P <- P + A P A', A <- A A.
  const int64_t mm = int64_t(m) * m;
  double* A = new double[mm];
  double* W = new double[mm];
  double* X = new double[mm];
  std::memcpy(A, T, sizeof(double) * mm);
  std::memcpy(P, Q, sizeof(double) * mm);
  bool settled = false;
  for (int32_t iter = 0; iter < 60 && !settled; ++iter) {
    // W = A P; X = W A'
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) {
        double t = 0;
        for (int32_t l = 0; l < m; ++l) t += A[i * m + l] * P[l * m + j];
        W[i * m + j] = t;
      }
    double change = 0, size = 0;
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) {
        double t = 0;
        for (int32_t l = 0; l < m; ++l) t += W[i * m + l] * A[j * m + l];
        X[i * m + j] = t;
      }
    for (int64_t e = 0; e < mm; ++e) {
      P[e] += X[e];
      change = std::fmax(change, std::fabs(X[e]));
      size = std::fmax(size, std::fabs(P[e]));
    }
    if (!std::isfinite(size)) break;
    // The test is relative to the largest entry, so the size of the variance does not matter; a
    // zero Q settles at once because 0 <= 0.
    if (change <= 1e-15 * size) settled = true;
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) {
        double t = 0;
        for (int32_t l = 0; l < m; ++l) t += A[i * m + l] * A[l * m + j];
        W[i * m + j] = t;
      }
    std::memcpy(A, W, sizeof(double) * mm);
  }
  // Rounding can leave the two halves slightly different; averaging each pair makes P exactly
  // symmetric.
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < i; ++j) P[i * m + j] = P[j * m + i] = 0.5 * (P[i * m + j] + P[j * m + i]);
  delete[] A;
  delete[] W;
  delete[] X;
  return settled;
}

bool ucmCycleCovariance(int32_t n, double rho, double lambda, double variance, double* P, int32_t mt, int32_t k) {
  // Solved from the transition that ucmCycleRows builds, so every order gets P = TPT' + Q.
  int32_t b = 2 * n;
  // The parentheses zero the arrays, which matters because ucmCycleRows and the line for Q fill
  // only some of their cells.
  double* T = new double[b * b]();
  double* Q = new double[b * b]();
  double* S = new double[b * b];
  ucmCycleRows(T, b, 0, lambda, rho, n);
  // The disturbance enters the last pair alone and reaches the earlier ones through the links in
  // T.
  Q[(b - 2) * b + b - 2] = Q[(b - 1) * b + b - 1] = variance;
  bool ok = ucmLyapunovSolve(T, Q, b, S);
  for (int32_t i = 0; i < b; ++i)
    for (int32_t j = 0; j < b; ++j) P[(k + i) * mt + k + j] = S[i * b + j];
  delete[] T;
  delete[] Q;
  delete[] S;
  return ok;
}

namespace {

// Writes the cycle's part of Q and, if it is stationary, of P0. The build flag limits the Pinf
// marks to the first build, as they do not depend on the parameters.
void cycleNoise(UcmStateSpace* s, const UcmCycleState& cy, bool build) {
  int32_t m = s->m, k = cy.start, e = k + 2 * cy.order;
  if (cy.order == 1) {
    // cy.variance is the variance of the cycle itself in the stationary case, so the disturbance
    // is what keeps it constant: damping 0.8 and variance 1 give 0.36.
    double q = cy.stationary ? (1.0 - cy.damping * cy.damping) * cy.variance : cy.variance;
    s->Q[k * m + k] = s->Q[(k + 1) * m + k + 1] = q;
    if (cy.stationary) s->P0[k * m + k] = s->P0[(k + 1) * m + k + 1] = cy.variance;
  } else {
    s->Q[(e - 2) * m + e - 2] = s->Q[(e - 1) * m + e - 1] = cy.variance;
    if (cy.stationary) ucmCycleCovariance(cy.order, cy.damping, cy.frequency, cy.variance, s->P0, m, k);
  }
  if (build && !cy.stationary)
    for (int32_t i = k; i < e; ++i) s->Pinf[i] = 1.0;
}

void seasonNoise(UcmStateSpace* s, const UcmSeasonState& se) {
  int32_t m = s->m, k = se.start;
  // In the trigonometric form each element has its own disturbance. In the dummy form only the
  // newest effect does, because the other elements are shifted copies of earlier ones.
  if (se.trigonometric)
    for (int32_t i = 0; i < se.dimension; ++i) s->Q[(k + i) * m + k + i] = se.variance;
  else
    s->Q[k * m + k] = se.variance;
}

// The transition rows of a season of the given length at k of T (leading dimension ld), and
// its observation entries.
void seasonRows(double* T, int32_t ld, int32_t k, int32_t len, bool trig, double* z, int32_t listed = 0,
                const int32_t* list = nullptr) {
  if (trig) {
    int32_t next = k;
    // Without a list all harmonics up to half the length are used, rounded down: length 7 gives 3,
    // length 12 gives 6.
    const int32_t count = listed > 0 ? listed : len / 2;
    for (int32_t j = 0; j < count; ++j) {
      const int32_t h = listed > 0 ? list[j] : j + 1;
      double lambda = (h * kTwoPi) / len;
      if (z) z[next] = 1.0;
      // At half the length the angle is pi and the sine is zero, so a single element that changes
      // sign each step is enough. Length 4 gives a pair for harmonic 1 and this element for
      // harmonic 2, 3 in all.
      if (2 * h == len) {
        T[next * ld + next] = -1.0;
        next += 1;
      } else {
        ucmCycleRows(T, ld, next, lambda, 1.0, 1);
        next += 2;
      }
    }
  } else {
    // The new effect is minus the sum of the previous length - 1 effects, so a full season sums to
    // the disturbance; the rows below shift the older effects down by one.
    for (int32_t i = 0; i < len - 1; ++i) T[k * ld + k + i] = -1.0;
    for (int32_t i = 1; i < len - 1; ++i) T[(k + i) * ld + k + i - 1] = 1.0;
    if (z) z[k] = 1.0;
  }
}

UcmSeasonState asSeason(const UcmBlockSeasonState& b) {
  // The zero and null at the end mean no harmonic list, so a block season uses the full set. The
  // values are positional and must follow the order of the UcmSeasonState fields.
  return UcmSeasonState{b.length, b.start, b.dimension, b.trigonometric, b.free, b.index, b.variance, 0, nullptr};
}

void arNoise(UcmStateSpace* s) {
  int32_t m = s->m, k = s->arStart;
  if (s->arStationary) {
    // With a process variance of 4 and a coefficient of 0.5 the disturbance gets 3, and P0 starts
    // the element at its long-run variance of 4.
    s->Q[k * m + k] = (1.0 - s->arCoefficient * s->arCoefficient) * s->arVariance;
    s->P0[k * m + k] = s->arVariance;
  } else {
    s->Q[k * m + k] = s->arVariance;
  }
}

void randomNoise(UcmStateSpace* s, const UcmRandomGroupState& g) {
  const int32_t m = s->m;
  for (int32_t i = g.start; i < g.start + g.size; ++i) s->Q[i * m + i] = g.variance;
}

// The ARMA block from the current factors and irregular variance; kDone or kArmaSingular.
UcmSystemStatus armaInit(UcmStateSpace* s) { return ucmArmaBlock(s, s->irregularVariance, s->Q, s->P0, s->armaRow); }

void depLagCombination(UcmStateSpace* s);

// Row n of T (the series' transition: Z'T over the components, then the lag coefficients) and
// row n of Q (the series' disturbance Z'eta), n the reduced dimension.
void depLagRows(UcmStateSpace* s) {
  const int32_t m = s->m, n = s->reducedDim;
  std::memset(s->lagCoefficients, 0, sizeof(double) * s->lagCount);
  // Choosing one term or the constant from each factor bounds the number of product terms: factors
  // with 1 and 2 terms give at most 2 * 3 = 6.
  int32_t room = 1;
  for (int32_t f = 0; f < s->depLagFactorCount; ++f) room *= s->depLagFactors[f].count + 1;
  std::vector<int32_t> lags(room + 1);
  std::vector<double> coefs(room + 1);
  LagPolynomial product{0, lags.data(), coefs.data()};
  int32_t terms = numLagPolyProduct(s->depLagFactorCount, s->depLagFactors, &product);
  // Different products can land on the same lag, hence the sum, and hence the clearing of the
  // coefficients above.
  for (int32_t k = 0; k < terms; ++k)
    if (lags[k] >= 1 && lags[k] <= s->lagCount) s->lagCoefficients[lags[k] - 1] += coefs[k];
  for (int32_t j = 0; j < m; ++j) s->T[n * m + j] = 0.0;
  // The element at n is the latest value of the series and those after it are older, so column n +
  // i takes the coefficient of lag i + 1.
  for (int32_t i = 0; i < s->lagCount; ++i) s->T[n * m + n + i] = s->lagCoefficients[i];
  depLagCombination(s);
}

// The parts of the series' rows of T and Q that the components' observation row Z makes:
// Z'T and Z'Q over the components (Z moves with time when coefficients are random).
void depLagCombination(UcmStateSpace* s) {
  // The series at the next time is Z applied to the components at that time, so its row is Z'T and
  // its disturbance Z'eta. Only the component cells are read and only row and column n are
  // written; T, Q and reducedZ must therefore be final for the components before this runs.
  const int32_t m = s->m, n = s->reducedDim;
  const double* Z = s->reducedZ;
  for (int32_t j = 0; j < n; ++j) {
    double t = 0;
    for (int32_t i = 0; i < n; ++i) t += Z[i] * s->T[i * m + j];
    s->T[n * m + j] = t;
  }
  double zqz = 0;
  for (int32_t j = 0; j < n; ++j) {
    double g = 0;
    for (int32_t i = 0; i < n; ++i) g += Z[i] * s->Q[i * m + j];
    // The disturbance of the series is made from those of the components, so the two are
    // correlated and both halves of Q need the covariance.
    s->Q[n * m + j] = s->Q[j * m + n] = g;
    zqz += g * Z[j];
  }
  // For example, two independent disturbances with variances 2 and 3, both observed with weight 1,
  // give the series a variance of 5.
  s->Q[n * m + n] = zqz;
}

// x~(t) = x(t) + sum c(i) x~(t - 1 - i) over rows of k columns.
void lagFilterColumns(const double* c, int32_t L, const double* x, int32_t rows, int32_t k, double* out) {
  for (int32_t t = 0; t < rows; ++t)
    for (int32_t j = 0; j < k; ++j) {
      double v = x[int64_t(t) * k + j];
      // The sum runs over rows already filtered, and lags that reach before the first row are
      // dropped. With one coefficient 0.5 and input 1, 1, 1 the output is 1, 1.5, 1.75.
      for (int32_t i = 0; i < L && i < t; ++i) v += c[i] * out[int64_t(t - 1 - i) * k + j];
      out[int64_t(t) * k + j] = v;
    }
}

// The attached regressor rows and constraint offset through the current lag polynomial.
void lagDesignFilter(UcmStateSpace* s) {
  // Depends on lagCoefficients, so it runs again whenever they or the attached data change.
  // Sources stay untouched and results go to separate buffers, so repeated runs do not pile up.
  const int32_t k = s->regressorCount, L = s->lagCount;
  if (s->lagDesign && s->lagDesignSource && k > 0)
    lagFilterColumns(s->lagCoefficients, L, s->lagDesignSource, s->lagDesignRows, k, s->lagDesign);
  if (s->lagOffset && s->lagOffsetSource) {
    lagFilterColumns(s->lagCoefficients, L, s->lagOffsetSource, s->lagOffsetRows, 1, s->lagOffset);
    for (int32_t t = 0; t < s->lagSeriesCount; ++t) {
      const double y = s->lagSeriesSource[t];
      // Only the part that the lags add to the offset is removed: an offset of 1, 1 filtered with
      // 0.5 becomes 1, 1.5, so the second value of the series drops by 0.5. A missing value stays
      // missing.
      s->lagSeries[t] = numIsNonFinite(y) ? y : y - (s->lagOffset[t] - s->lagOffsetSource[t]);
    }
  }
}

}  // namespace

// Without dependent lags the caller's own rows come back unchanged. Otherwise the result is a
// buffer in the state space that later parameter updates filter again from x, so x must stay valid
// and the returned contents change with theta. Null means the buffer could not be allocated, or
// that x was null.
const double* ucmRegressionRows(UcmStateSpace* s, const double* x, int32_t rows) {
  if (!s->depLagsOn || s->regressorCount <= 0 || !x) return x;
  if (!s->lagDesign || s->lagDesignRows < rows) {
    s->lagDesign = take<double>(s->pool, int64_t(rows) * s->regressorCount);
    if (!s->lagDesign) return nullptr;
  }
  s->lagDesignSource = x;
  s->lagDesignRows = rows;
  lagDesignFilter(s);
  return s->lagDesign;
}

// The series counterpart of ucmRegressionRows, with the same rule that y and the offset must stay
// valid while the state space is in use. Returns y itself when there is no offset or no dependent
// lags.
const double* ucmOffsetSeries(UcmStateSpace* s, const double* y, int32_t n, const double* offset, int32_t rows) {
  if (!s->depLagsOn || !offset || !y) return y;
  // Each value of the series needs its offset, since lagDesignFilter reads both at the same index.
  if (rows < n) return nullptr;
  if (!s->lagOffset || s->lagOffsetRows < rows || s->lagSeriesCount < n) {
    s->lagOffset = take<double>(s->pool, rows);
    s->lagSeries = take<double>(s->pool, n);
    if (!s->lagOffset || !s->lagSeries) return nullptr;
  }
  s->lagOffsetSource = offset;
  s->lagOffsetRows = rows;
  s->lagSeriesSource = y;
  s->lagSeriesCount = n;
  lagDesignFilter(s);
  return s->lagSeries;
}

// Factors 0 and 1 are the AR part, 2 and 3 the MA part, and those of order zero are left out. The
// copies are shallow and still point at the coefficients in the state space.
UcmSystemStatus ucmArmaBlock(const UcmStateSpace* s, double sigma2, double* Q, double* P0, double* row) {
  const LagPolynomial* f = s->armaFactors;
  LagPolynomial ar[2], ma[2];
  int32_t na = 0, nm = 0;
  for (int32_t i = 0; i < 2; ++i)
    if (f[i].count > 0) ar[na++] = f[i];
  for (int32_t i = 2; i < 4; ++i)
    if (f[i].count > 0) ma[nm++] = f[i];
  return ucmArmaBlockInit(sigma2, ar, na, ma, nm, s->armaDim, 0, Q, P0, s->m, row, nullptr);
}

// Needs the variances and coefficients that ucmParameterVectorBuild has set. The dependent-lag
// part comes last because it combines the finished rows of the components.
UcmSystemStatus ucmSystemBuild(UcmStateSpace* s) {
  const int32_t m = s->m, d = s->d;
  // The blocks below write only their nonzero cells and rely on zeros elsewhere; this also makes a
  // second build start clean.
  std::memset(s->T, 0, sizeof(double) * m * m);
  std::memset(s->Q, 0, sizeof(double) * m * m);
  std::memset(s->P0, 0, sizeof(double) * m * m);
  std::memset(s->Pinf, 0, sizeof(double) * m);
  std::memset(s->z, 0, sizeof(double) * m);
  if (d > 0) std::memset(s->A0, 0, sizeof(double) * m * d);
  if (s->irregularInState && s->armaDim == 0) {
    // White noise has no memory, so its row of T stays zero and the starting variance equals the
    // disturbance variance.
    s->Q[0] = s->P0[0] = s->irregularVariance;
    s->z[0] = 1.0;
  } else if (s->irregularInState) {
    const int32_t r = s->armaDim;
    if (UcmSystemStatus st = armaInit(s); st != UcmSystemStatus::kDone) return st;
    // Each element takes over the one after it, and the last row holds the values from armaRow.
    for (int32_t i = 0; i + 1 < r; ++i) s->T[i * m + i + 1] = 1.0;
    for (int32_t j = 0; j < r; ++j) s->T[(r - 1) * m + j] += s->armaRow[j];
    s->z[0] = 1.0;
  }
  if (s->arOn) {
    int32_t k = s->arStart;
    s->T[k * m + k] = s->arCoefficient;
    s->z[k] = 1.0;
    arNoise(s);
    if (!s->arStationary) s->Pinf[k] = 1.0;
  }
  if (s->levelOn) {
    int32_t k = s->levelStart;
    s->T[k * m + k] = 1.0;
    s->Q[k * m + k] = s->levelVariance;
    s->Pinf[k] = 1.0;
    s->z[k] = 1.0;
    if (s->slopeOn) {
      int32_t l = s->slopeStart;
      // The level takes in the slope at each step, while the slope only carries itself forward.
      s->T[k * m + l] = 1.0;
      s->T[l * m + l] = 1.0;
      s->Q[l * m + l] = s->slopeVariance;
      s->Pinf[l] = 1.0;
    }
  }
  for (int32_t j = 0; j < s->seasonCount; ++j) {
    const UcmSeasonState& se = s->seasons[j];
    seasonRows(s->T, m, se.start, se.length, se.trigonometric, s->z, se.harmonicCount, se.harmonics);
    for (int32_t i = 0; i < se.dimension; ++i) s->Pinf[se.start + i] = 1.0;
    seasonNoise(s, se);
  }
  for (int32_t j = 0; j < s->blockSeasonCount; ++j) {
    UcmBlockSeasonState& b = s->blockSeasons[j];
    // The advance rows kept aside (block-local indices); T starts with the hold rows.
    std::memset(b.advance, 0, sizeof(double) * b.dimension * b.dimension);
    double* zb = new double[b.dimension]();
    seasonRows(b.advance, b.dimension, 0, b.length, b.trigonometric, zb);
    // Within a block of periods the effect is held by an identity transition; ucmSystemTimeUpdate
    // swaps in the advance rows at the boundaries. The observation entries are the same in both
    // cases.
    for (int32_t i = 0; i < b.dimension; ++i) {
      s->z[b.start + i] = zb[i];
      s->T[(b.start + i) * m + b.start + i] = 1.0;
      s->Pinf[b.start + i] = 1.0;
    }
    delete[] zb;
    seasonNoise(s, asSeason(b));
  }
  for (int32_t j = 0; j < s->cycleCount; ++j) {
    const UcmCycleState& cy = s->cycles[j];
    ucmCycleRows(s->T, m, cy.start, cy.frequency, cy.damping, cy.order);
    s->z[cy.start] = 1.0;
    cycleNoise(s, cy, true);
  }
  for (int32_t g = 0; g < s->randomGroupCount; ++g) randomNoise(s, s->randomGroups[g]);
  for (int32_t i = s->randomStart; i < s->randomStart + s->randomCount; ++i) {
    s->T[i * m + i] = 1.0;
    s->Pinf[i] = 1.0;
  }
  if (!s->depLagsOn) ucmObservationRow(s, 0);
  if (s->depLagsOn) {
    // The row over the components moves to reducedZ, and the observation now simply picks the
    // series element. From here on the components reach the data only through the series' row of T
    // and Q.
    std::memcpy(s->reducedZ, s->z, sizeof(double) * s->reducedDim);
    std::memset(s->z, 0, sizeof(double) * m);
    s->z[s->reducedDim] = 1.0;
    // The series and its lags are diffuse; a unit proper variance along those diffuse directions
    // leaves the diffuse likelihood alone and keeps the first observation's variance positive,
    // so that it enters the filter instead of being passed over with F = 0.
    for (int32_t i = s->reducedDim; i < m; ++i) {
      s->Pinf[i] = 1.0;
      s->P0[i * m + i] = 1.0;
    }
    // Each older lag takes the value of the one before it, so the past of the series moves down by
    // one place per period.
    for (int32_t i = 0; i + 1 < s->lagCount; ++i) s->T[(s->reducedDim + 1 + i) * m + s->reducedDim + i] = 1.0;
    depLagRows(s);
    // Fills the random part of reducedZ and recombines. It follows depLagRows, whose combination
    // used that part before it was set.
    ucmObservationRow(s, 0);
    lagDesignFilter(s);
  }
  // The diffuse elements become the first columns of A0; regression columns stay zero.
  int32_t col = 0;
  for (int32_t i = 0; i < m; ++i)
    if (s->Pinf[i] == 1.0) s->A0[i * d + col++] = 1.0;
  return UcmSystemStatus::kDone;
}

// Sets the block seasons' part of T for period t. Both the hold and the advance case write the
// full block, so periods can be visited in any order.
void ucmSystemTimeUpdate(UcmStateSpace* s, int32_t t) {
  const int32_t m = s->m;
  for (int32_t j = 0; j < s->blockSeasonCount; ++j) {
    const UcmBlockSeasonState& b = s->blockSeasons[j];
    // A boundary when t + offset is a multiple of the block size (offsets of any sign).
    int64_t phase = (int64_t(t) + b.offset) % b.blockSize;
    // With block size 7 and offset 2 the season advances at t = 5, 12, 19. A negative sum also
    // leaves remainder 0 exactly at multiples, so the test needs no sign correction.
    bool advance = phase == 0;
    for (int32_t i = 0; i < b.dimension; ++i)
      for (int32_t l = 0; l < b.dimension; ++l)
        s->T[(b.start + i) * m + b.start + l] = advance ? b.advance[i * b.dimension + l] : (i == l ? 1.0 : 0.0);
  }
  // The series' row carries the components through this time's transition.
  if (s->depLagsOn && s->blockSeasonCount > 0) depLagCombination(s);
}

void ucmObservationRow(UcmStateSpace* s, int32_t t) {
  // Without random coefficients the row does not change with time, and what ucmSystemBuild wrote
  // stays in force.
  if (s->randomCount == 0) return;
  const int32_t e = s->randomCount;
  // In the dependent-lag form the series is a state element: the design row enters through the
  // series' rows of T and Q, which carry the components to the next time (t + 1).
  const int32_t at = s->depLagsOn ? t + 1 : t;
  double* z = (s->depLagsOn ? s->reducedZ : s->z) + s->randomStart;
  // Beyond the last design row the entries become zero, so the random coefficients stop
  // contributing; in the dependent-lag form that already happens at the last row, because t + 1 is
  // read.
  if (at < 0 || at >= s->randomRowCount || !s->randomRows) {
    std::fill(z, z + e, 0.0);
  } else {
    const double* row = s->randomRows + int64_t(at) * e;
    // A missing design value has no coefficient to carry.
    for (int32_t j = 0; j < e; ++j) z[j] = numIsNonFinite(row[j]) ? 0.0 : row[j];
  }
  // reducedZ has changed, so the series' cells in T and Q are out of date until they are combined
  // again.
  if (s->depLagsOn) depLagCombination(s);
}

// Refreshes what depends on theta and leaves Pinf, A0 and the fixed parts as ucmSystemBuild made
// them, so a build must come first. A parameter that is not finite is reported before any matrix
// is touched, but a singular ARMA block is reported after the irregular variance and ARMA
// coefficients have already changed.
UcmSystemStatus ucmSystemApplyParams(UcmStateSpace* s, const double* theta) {
  const int32_t m = s->m;
  for (int32_t i = 0; i < s->freeCount; ++i) {
    double x = s->transforms[i].inverse(theta[i]);
    // These two kinds bypass the transform: lag coefficients are used as they are, and partial
    // autocorrelations are converted as a whole factor further down.
    if (s->descriptors[i].kind == kUcmParamDepLag || s->descriptors[i].kind == kUcmParamArma) x = theta[i];
    if (!std::isfinite(x)) return UcmSystemStatus::kParamsNotFinite;
    s->natural[i] = x;
  }
  auto value = [&](bool free, int32_t index, double current) {
    // The variance used as the scale is free but sits at index freeCount, so this test fails for
    // it and its relative value of 1 is kept.
    return free && index < s->freeCount ? s->natural[index] : current;
  };
  if (s->irregularOn && s->irregularFree) {
    double v = value(true, s->irregularIndex, s->irregularVariance);
    // A floor above zero, so the irregular variance does not vanish or turn negative during the
    // fit.
    s->irregularVariance = v > 0 ? v : 1e-12;
  }
  if (s->irregularInState && s->armaDim > 0) {
    bool armaFree = false;
    for (int32_t f = 0; f < 4; ++f) {
      if (!s->armaFree[f]) continue;
      armaFree = true;
      LagPolynomial& lp = s->armaFactors[f];
      double work[64];
      // Orders up to 32 fit the 64 doubles on the stack, and larger ones need two doubles per
      // coefficient from the heap.
      double* w = lp.count <= 32 ? work : new double[2 * lp.count];
      ucmPartialAutocorrToPoly(theta + s->armaIndex[f], lp.count, lp.coefs, w);
      if (w != work) delete[] w;
    }
    // Q and P0 of the block scale with the irregular variance, so they are redone even when all
    // the ARMA coefficients are fixed.
    if (armaFree || s->irregularFree) {
      // A singular autocovariance system makes the point unusable.
      if (UcmSystemStatus st = armaInit(s); st != UcmSystemStatus::kDone) return st;
      const int32_t r = s->armaDim;
      bool hasAr = s->armaFactors[0].count > 0 || s->armaFactors[1].count > 0;
      if (hasAr)
        for (int32_t j = 0; j < r; ++j) s->T[(r - 1) * m + j] = s->armaRow[j];
    }
  }
  if (s->levelOn) {
    s->levelVariance = value(s->levelFree, s->levelIndex, s->levelVariance);
    s->Q[s->levelStart * m + s->levelStart] = s->levelVariance;
    if (s->slopeOn) {
      s->slopeVariance = value(s->slopeFree, s->slopeIndex, s->slopeVariance);
      s->Q[s->slopeStart * m + s->slopeStart] = s->slopeVariance;
    }
  }
  for (int32_t j = 0; j < s->seasonCount; ++j) {
    UcmSeasonState& se = s->seasons[j];
    se.variance = value(se.free, se.index, se.variance);
    seasonNoise(s, se);
  }
  for (int32_t j = 0; j < s->blockSeasonCount; ++j) {
    UcmBlockSeasonState& b = s->blockSeasons[j];
    b.variance = value(b.free, b.index, b.variance);
    seasonNoise(s, asSeason(b));
  }
  for (int32_t j = 0; j < s->cycleCount; ++j) {
    UcmCycleState& cy = s->cycles[j];
    // A fixed cycle keeps the cells from the build, which saves solving its starting covariance
    // again.
    if (!cy.someFree) continue;
    cy.damping = value(cy.dampingFree, cy.dampingIndex, cy.damping);
    cy.frequency = value(cy.frequencyFree, cy.frequencyIndex, cy.frequency);
    cy.variance = value(cy.varianceFree, cy.varianceIndex, cy.variance);
    // Damping and frequency shape the transition, and for a stationary cycle the starting
    // covariance too, so both parts are rewritten even if just one parameter moved.
    ucmCycleRows(s->T, m, cy.start, cy.frequency, cy.damping, cy.order);
    cycleNoise(s, cy, false);
  }
  if (s->arOn && (s->arCoefficientFree || s->arVarianceFree)) {
    s->arCoefficient = value(s->arCoefficientFree, s->arCoefficientIndex, s->arCoefficient);
    s->arVariance = value(s->arVarianceFree, s->arVarianceIndex, s->arVariance);
    s->T[s->arStart * m + s->arStart] = s->arCoefficient;
    arNoise(s);
  }
  for (int32_t g = 0; g < s->randomGroupCount; ++g) {
    UcmRandomGroupState& rg = s->randomGroups[g];
    if (!rg.free) continue;
    rg.variance = value(true, rg.index, rg.variance);
    randomNoise(s, rg);
  }
  if (s->depLagsOn) {
    // A white-noise irregular is a state element only in the dependent-lag form. Its variance must
    // be in Q before depLagRows sums the components' disturbances.
    if (s->irregularInState && s->armaDim == 0) s->Q[0] = s->P0[0] = s->irregularVariance;
    if (s->depLagsFree) {
      int32_t i = s->depLagsIndex;
      // Reads factor by factor and term by term, the same order in which ucmParameterVectorBuild
      // appended the coefficients.
      for (int32_t f = 0; f < s->depLagFactorCount; ++f)
        for (int32_t t = 0; t < s->depLagFactors[f].count; ++t) s->depLagFactors[f].coefs[t] = theta[i++];
    }
    // Comes after all component updates because it combines their rows. It uses reducedZ as
    // ucmObservationRow last left it, so with random coefficients a new pass over the data has to
    // set the row for its first period again.
    depLagRows(s);
    // New lag coefficients make the filtered regressors and offset stale, so they are recomputed
    // from their sources.
    lagDesignFilter(s);
  }
  return UcmSystemStatus::kDone;
}

}  // namespace qtx
