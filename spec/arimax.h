// The in-memory ARIMAX model and its estimation options, and the writer that turns a model
// into an ARIMAXSpec document.
//
// Several fields answer to two names: the one the document writer uses and the one the
// estimation code uses. They are the same storage (anonymous unions of one type).
#pragma once

#include <cstdint>

#include "host/context.h"
#include "spec/naming.h"

namespace qtx {

// A chosen transformation of one series.
struct TransformChoice {
  int32_t code;  // a TransformCode: none, log, sqrt, logit, Box-Cox or automatic
  double parameter;
  int32_t option;
};

// The pure delay and the differencing lags of one series (the delay only for inputs).
struct DifferencingList {
  int32_t delay;
  union { int32_t lagCount; int32_t numFactors; };
  int32_t* lags;
};
using DelayDifference = DifferencingList;

// One polynomial factor 1 - sum c_k B^lag_k, lags ascending.
struct LagFactor {
  union { int32_t lagCount; int32_t numCoefficients; };
  union { int32_t* lags; int32_t* degrees; };
  double* coefficients;
};

// The noise part: the dependent series' transformation, differencing, mean and ARMA factors.
struct ArimaNoiseModel {
  int32_t transform;
  union { double transformParameter; double parameter; };
  union { int32_t transformOption; int32_t option; };
  union { DifferencingList* differencing; DifferencingList* difference; };
  uint8_t parmSet;
  uint8_t unreadFlag;
  uint8_t arStartGiven;
  uint8_t maStartGiven;
  uint8_t noIntercept;
  double mu;
  double constValue;
  double errorVariance;
  union { int32_t arCount; int32_t arFactorCount; };
  LagFactor* arFactors;
  union { int32_t maCount; int32_t maFactorCount; };
  LagFactor* maFactors;
};

// One input of the model.
struct TransferFunction {
  int32_t transform;
  union { double transformParameter; double parameter; };
  union { int32_t transformOption; int32_t option; };
  union { DifferencingList* differencing; DifferencingList* difference; };
  uint8_t unreadFlags[4];
  double numeratorPolyConstant;
  union { int32_t numeratorCount; int32_t numeratorFactorCount; };
  union { LagFactor* numeratorFactors; LagFactor* numerator; };
  union { int32_t denominatorCount; int32_t denominatorFactorCount; };
  union { LagFactor* denominatorFactors; LagFactor* denominator; };
};

// Marks lags and factors that stand for the seasonal period: a non-finite marker marks its
// lag or factor. The per-input arrays are indexed by input number.
struct SeasonalLagMarkers {
  double* differencing;
  double* ar;
  double* ma;
  double** inputDifferencing;
  double** numerator;
  double** denominator;
};

struct ArimaxModel {
  ArimaNoiseModel* noise;
  int32_t inputCount;
  union { TransferFunction* transferFunctions; TransferFunction* inputs; };
  SeasonalLagMarkers* markers;
};

enum ArimaMethod : int32_t { kArimaCls = 0, kArimaMl = 1, kArimaUls = 2 };

struct ArimaEstimationOptions {
  int32_t method;
  uint8_t noest;
  int32_t maxiter;
  double delta;
  uint8_t nostable;
  double converge;
  double unused;
  double gridval;
  double singular;
  uint8_t nols;
};

// Predefined trend inputs, written in this bit order.
enum PredefinedInputFlags : int32_t {
  kPredefinedLinear = 1,
  kPredefinedQuadratic = 2,
  kPredefinedCubic = 4,
  kPredefinedLogistic = 8,
  kPredefinedLogarithmic = 16,
  kPredefinedExponential = 32,
  kPredefinedHyperbolic = 64,
  kPredefinedPowerCurve = 128,
  kPredefinedSeasonal = 256,
};

// Input kind that marks an input as an event.
inline constexpr int32_t kInputKindEvent = 1;

// Keywords shared by the specification writers; "" for codes without one.
const char* specTransformName(int32_t code);
const char* specBackTransformName(int32_t option);  // any unknown option gives "NONE"
// One "<Predefined type=.../>" line per set bit; the keywords in bit order.
const char* specPredefinedName(int bit);
inline constexpr int kPredefinedCount = 9;

// Writes the ARIMAXSpec document of a model into one block of the pool. names (inputCount + 1
// of them, dependent first) and inputKinds may be null; markers may be null. Status: 0 done;
// 1 no first block or no noise part; 2 a later block or growth failed. No options record:
// null with status 0. The text is returned only with status 0.
char* specWriteArimax(const ArimaxModel* model, HostPool* pool, int32_t predefined, const Name32* names,
                      const int32_t* inputKinds, const Name32* name, const SpecLabel* label,
                      const SpecLabel* systemLabel, const SeasonalLagMarkers* markers,
                      const ArimaEstimationOptions* options, const char* type, const char* source,
                      int32_t* status);

// The TransferFunction block of the inputs; null with status 0 when inputCount < 1.
char* specWriteTransferFunctions(const TransferFunction* functions, int32_t inputCount, HostPool* pool,
                                 const Name32* names, const int32_t* inputKinds,
                                 const SeasonalLagMarkers* markers, int32_t* status);
// The DelayDifference block of a list; null with status 0 when the list is null.
char* specWriteDelayDifference(const DifferencingList* list, HostPool* pool, const double* markers,
                               int32_t* status);
// The Filter block of count factors of a type ("AR", "MA", "NUMERATOR", "DENOMINATOR"); null
// with status 0 when count < 1. The markers are picked by type (input ones by inputNumber).
char* specWriteFilter(const LagFactor* factors, const char* type, int32_t count, HostPool* pool,
                      const SeasonalLagMarkers* markers, int32_t inputNumber, int32_t* status);

// The model signature of an ARIMA specification (family 2).
int32_t specArimaSignature(const ArimaxModel* model, int32_t index1, int32_t index2, int32_t kind,
                           char* out18);

}  // namespace qtx
