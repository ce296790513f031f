// The statuses the specification routines return besides 0 (done), where the repository's
// RepoResult does not apply; each routine's comment says which. The checks of the intermittent
// demand options number each of the three specifications (interval, size, average demand): the
// first one's status, minus 1 for size, minus 2 for average demand. Callers in other layers and
// tests compare some of these as numbers: they never change.
#pragma once

#include <cstdint>

namespace qtx {

enum SpecStatus : int32_t {
  kSpecDone = 0,
  kSpecTextFull = 2,                  // a written text could not grow (nothing is returned)
  kSpecIdmBadTransform = -6,          // -6, -7, -8: a transform the models do not know
  kSpecIdmBadIntervalParameter = -11, // the interval specification's transform parameter is missing
  kSpecIdmBadParameter = -12,         // the size or average demand transform parameter is missing
  kSpecIdmBadMethod = -15,
  kSpecIdmBadModel = -16,             // -16, -17, -18: a model code the method does not take
  kSpecWeightOutside = -20,           // a weight's value outside [0, 1] or outside its bounds
  kSpecWeightBadLower = -21,          // a lower bound outside [0, 1] or above the upper one
  kSpecWeightBadUpper = -22,          // an upper bound outside [0, 1] or below the lower one
  kSpecIdmBadWeights = -23,           // -23, -24, -25: a weight or its bounds
  kSpecIdmBadIntervalBounds = -31,    // the forecast bounds of INTERVAL
  kSpecIdmBadSizeBounds = -32,        // of SIZE
  kSpecIdmBadAdemBounds = -33,        // of ADEM
  kSpecIdmBadRounding = -40,
  kSpecNoRecord = -99,                // no record was given
};

}  // namespace qtx
