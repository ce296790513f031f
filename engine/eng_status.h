// The statuses the engine's routines return besides 0 (done); each routine's comment says which.
// 2 is out of memory throughout; the other values mean one thing in one routine and another
// elsewhere, hence more names than values. The reader's status bits (kZts*), the series
// statuses (SeriesStatus) and the score writer's (ScoreWriteStatus) have their own names.
// Callers and tests compare some of these values as numbers: they never change.
#pragma once

#include <cstdint>

namespace qtx {

enum EngStatus : int32_t {
  kEngDone = 0,
  kEngNoMemory = 2,               // out of memory (the host condition reported where it arose)
  kEngBadArgument = -99,          // a null record or array, a size or code out of range
  kEngStop = 3,                   // the step stops: a data set or repository that cannot be
                                  // read or written
  kEngGroupNotUsed = 1,           // reading a group: fewer than two periods (told)
  kEngGroupUnreadable = 3,        // reading a group: it cannot be read
  kEngQueueBadArgument = 3,       // row queues: no queue, no row or a row length below 1
  kEngSetupNoMemory = 8,          // output set-up: out of memory
  kEngEstimatesVariableBad = 12,  // output set-up: an INEST= variable missing or of the wrong type
  kEngOutputDefineFailed = 32,    // output set-up: a host service failed
  kEngDocumentRefused = 6,        // documents: a name the folder repository refuses
  kEngListUnreadable = 8,         // model lists: the list cannot be read
  kEngListContainsItself = 13,    // model lists: a list that contains itself, nests too deep
                                  // or names too many models
  kEngNoInputModel = 11,          // the series has no model in the input estimates
  kEngEventNoRegistry = 2,        // events: no registry (also out of memory)
  kEngEventUnknownMember = 3,     // events: a member unknown
  kEngEventNothing = 10,          // events: nothing to produce (no periods)
  kEngEventNoSeason = 12,         // events: the season cannot be computed (no interval)
  kEngEventNoCycle = 23,          // events: the interval has no seasonal cycle
  kEngEventNotGroup = 31,         // events: an event that is not a group, or a nested group
  kEngEventUnknownName = 32,      // events: an unknown name
  kEngEventTooMany = 35,          // events: a member that cannot be requested
  kEngEventRewritesItself = 36,   // events: a group rewriting to itself
  kEngInputUnreadable = 3,        // input values: the variable cannot be read
  kEngNoRule = 4,                 // input values: no extension rule the engine can apply here
  kEngRegressorRefused = 5,       // events and inputs as regressors: refused (told)
  kEngRegressorUnknown = 9,       // events as regressors: an unknown name
  kEngUnknownComponent = 5,       // component names: a kind the model family does not have
  kEngScoreNotWritten = 5,        // score entries: the document could not be written
  kEngIndexFailed = 5,            // input estimates index: a failure, or the row not found
  kEngNoMembers = 12,             // fitting a list: it has no members
  kEngNoneChosen = 10,            // fitting a list: nested too deep, or no member could be chosen
};

}  // namespace qtx
