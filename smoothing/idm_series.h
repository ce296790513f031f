// The demand series of an intermittent series: its base value, the demands with their times,
// and three component series derived from them (demand intervals, demand sizes and average
// demand per period) on the untransformed and the transformed scale, with their summaries.
// The record and its arrays come from host pools; arrays only grow across builds.
#pragma once

#include <cstdint>

#include "calendar/interval.h"
#include "host/context.h"

namespace qtx {

// Statuses of the demand series operations. Positive ones are warnings (the series stands),
// negative ones failures. The extension reports the value as its failure detail.
enum class [[nodiscard]] IdmSeriesStatus : int32_t {
  kOk = 0,
  kNoLeadDemand = 2,
  kNoHoldoutDemand = 3,
  kHostCondition = -1,
  kNoSeasonLength = -10,
  kBadTimes = -11,
  kNoBaseValue = -20,
  kTooFar = -21,
  kNoDemands = -22,
  kNoFitDemand = -23,
  kNotPositive = -24,
  kTransformFailed = -30,
  kBadArgument = -99,
};

constexpr bool idmSeriesFailed(IdmSeriesStatus s) { return static_cast<int32_t>(s) < 0; }

enum IdmComponentKind : int32_t { kIdmInterval = 0, kIdmSize = 1, kIdmAverage = 2 };

struct IdmDemandSummary {
  int32_t count;  // non-missing entries
  double minimum;
  double maximum;
  double sum;
  double mean;
  double range;
  double largestMagnitude;
  double standardDeviation;
};

// One component series on one scale.
struct IdmDemandBlock {
  double* values;  // k + 1 entries
  int32_t component;
  IdmDemandSummary summary;
  IdmDemandSummary* seasonSummaries;  // seasonLength records when seasonLength > 1
  int32_t transform;                  // TransformCode applied, 0 none
  double transformParameter;
};

struct IdmDemandSeries {
  HostPool* recordPool;
  HostPool* arrayPool;
  int32_t conditionTally;
  int32_t seriesCapacity;
  int32_t demandCapacity;
  TimeInterval interval;
  char alignment;
  int32_t seasonLength;
  int32_t length;
  double* periodTimes;
  double* adjusted;
  int32_t lead;
  int32_t holdout;
  double base;
  int32_t baseKind;
  int32_t firstPosition;
  double firstTime;
  int32_t lastPosition;
  double lastTime;
  int32_t firstDemandPosition;
  double firstDemandTime;
  int32_t lastDemandPosition;
  double lastDemandTime;
  double demandTolerance;
  double deviationLimit;
  int32_t demandCount;
  int32_t fitDemands;
  int32_t leadDemands;
  int32_t holdoutDemands;
  double* demandTimes;
  int32_t* demandPositions;
  int32_t* demandSeasons;
  double* work;
  IdmDemandBlock intervals, intervalsTransformed;
  IdmDemandBlock sizes, sizesTransformed;
  IdmDemandBlock averages, averagesTransformed;
  IdmSeriesStatus lastStatus;
  IdmSeriesStatus buildStatus;
};

// arrayPool null: the record pool. interval may be null (series without time IDs).
// seasonLength negative: derived from the interval. 0, -99, -10 or -1 (out null).
IdmSeriesStatus idmDemandSeriesCreate(HostPool* recordPool, HostPool* arrayPool, int32_t seriesCapacity,
                                      int32_t demandCapacity, const TimeInterval* interval, const char* alignment,
                                      int32_t seasonLength, IdmDemandSeries** out);
void idmDemandSeriesFree(IdmDemandSeries** series);

// times and seasonIndexes may be null; a missing base is detected. See IdmSeriesStatus.
IdmSeriesStatus idmDemandSeriesBuild(IdmDemandSeries* series, int32_t n, const double* values, const double* times,
                                     const int32_t* seasonIndexes, double base, int32_t lead, int32_t holdout);
void idmDemandSeriesReset(IdmDemandSeries* series);

// Transform codes: TransformCode, 10 = log where every value allows it.
IdmSeriesStatus idmDemandTransform(IdmDemandSeries* series, int32_t intervalCode, double intervalParameter,
                                   int32_t sizeCode, double sizeParameter, int32_t averageCode,
                                   double averageParameter);

// Summary over the non-missing entries. 0; -22 none (count 0, statistics missing); -99.
IdmSeriesStatus idmDemandSummarize(const double* values, int32_t count, IdmDemandSummary* out);

// Demand class over a span (0 whole series, 1 without the hold-out, 2 without lead and
// hold-out) into demandClass: 2 median interval above 2, 3 sizes steady against their spread,
// else 1. 0; -22 no demands; -99 null record. measure receives the median demand interval;
// either out-parameter may be null.
IdmSeriesStatus idmDemandClass(IdmDemandSeries* series, int32_t spanType, double* measure, int32_t* demandClass);

}  // namespace qtx
