// The weights of a combination, apart from the members' fitting, so that they can be checked
// on small hand-made cases.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/eng_status.h"
#include "spec/selection.h"

namespace qtx {

struct CombineWeightInput {
  int32_t method = 0;                    // WeightMethod
  const CombinationOptions* options = nullptr;
  const double* actual = nullptr;        // n values, the periods the weights are estimated on
  std::vector<const double*> predicted;  // per member, n values
  std::vector<int32_t> parameters;       // per member: estimated parameters (AICC)
  std::vector<double> user;              // per member: the user weight (USERDEF)
  int32_t n = 0;
};

// Done: weights written, one per member summing to 1 for the averaging methods (a member with
// weight 0 is not used); not estimated: too few complete periods or members for the method;
// weight unusable: a user weight is negative or missing (the member in *bad); weights overflow:
// the user weights sum beyond the largest double; select unusable: a BESTN above 2147483647 or a
// BESTPCT above 100; not provided: the method is not known.
CombineStatus engCombineWeights(const CombineWeightInput& in, std::vector<double>* weights, int32_t* bad);

// The forecast-encompassing screen: members in order of their fit (smallest squared error
// first); the best is kept, and each other member only when the test rejects, at level alpha,
// that the best member's forecasts encompass it (test 1 HLN, 2 OLS). keep gets one flag per
// member. Not estimated: too few complete periods; not provided: the test is not known.
CombineStatus engCombineEncompass(const CombineWeightInput& in, int32_t test, double alpha,
                                  std::vector<uint8_t>* keep);

}  // namespace qtx
