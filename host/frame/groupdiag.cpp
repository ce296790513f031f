// The FORECAST series of one BY group: each is diagnosed under its recovery point, timed,
// and its chosen models become specification documents stored with its selection list and
// its row of the series-to-list data set.
#include <atomic>
#include <cstring>

#include "diagnose/diag_services.h"
#include "host/util/outvar.h"
#include "diagnose/diag_state.h"
#include "host/frame/status.h"
#include "host/services.h"
#include "host/util/fit_guard.h"
#include "spec/esm_spec.h"
#include "spec/idm_spec.h"
#include "spec/labels.h"
#include "spec/ucm_spec.h"
#include "message_refs.h"

namespace qtx {
namespace {

// Runs the diagnosis over the forecast series of one BY group and turns the outcome of each into
// an entry of the selection list. procGroupDiagnose drives the loop: it leaves early when the
// group has no usable observation, guards every diagnosis against traps and jumps, and then sends
// the series to writeSpecifications or to fallbackEntry. Both follow the same order, which later
// changes must keep: open the series entry, add specifications, store it through writeLists, reset
// the entry, then empty the pools. The steps report to each other mostly through run->runCode,
// where kStopGroup ends the group.
constexpr char kSource[] = "QTXDIAGNOSE";
constexpr char kBlankSignature[kSignatureLength + 1] = "                  ";

const Name32& seriesName(const DiagRunState* run, int32_t i) { return run->seriesRecords[i].name; }
// Capped at 32, so a larger stored length is never handed on to a message or to nameSet together
// with the name's text.
int32_t nameLength(const Name32& n) { return n.length > 32 ? 32 : n.length; }

// The result pointers are dropped together with the pools, so that the next series cannot pick up
// a model of the one before.
void resetSeriesPools(DiagRunState* run) {
  hostPoolReset(run->seriesPool);
  hostPoolReset(run->seriesPool2);
  diagClearResults(run);
}

// False when the series' list could not be stored (told).
bool writeLists(DiagRunState* run, int32_t i) {
  // HOLDOUTPCT= alone: the list carries the series' hold-out as the count, since the engine
  // holds nothing out without one (the percentage only caps it).
  if (run->holdoutPercentGiven && !run->holdoutGiven) run->listWriter.holdoutAbsolute = run->outcome.holdout;
  int32_t r = selWriteSeriesLists(run->runPool, &run->listWriter, &run->selectionInput, &run->seriesListOutput,
                                  run->repositoryKind, &run->counters[0], &run->counters[1], &run->counters[2],
                                  &run->counters[3]);
  if (r != 0) {
    const Name32& name = seriesName(run, i);
    diagIssue(run, MSG761_SELECTION_LIST_SERIES_COULD_NOT, 1, nameLength(name), name.text);
    return false;
  }
  return true;
}

// A series without usable models: its entry with an empty specification, or with the default
// smoothing specification when the diagnosis rejected it.
void fallbackEntry(DiagRunState* run, int32_t i, bool defaultSmoothing) {
  SelectionListWriter* w = &run->listWriter;
  selAddSeries(w, &seriesName(run, i));
  if (!defaultSmoothing) {
    selAddSpec(w, nullptr, nullptr, kBlankSignature, 0);
    return;
  }
  EsmSpecRecord esm;
  (void)esmSpecDefaults(&esm);
  int32_t status = 0;
  char* text = specWriteEsm(&esm, "NONE", run->seriesPool, kFamilyEsm, kSource, &status);
  // When no document comes back, the entry opened above stays in the list without a specification.
  if (status == 0 && text) selAddSpec(w, text, nullptr, kBlankSignature, kFamilyEsm);
}

// The specifications of a diagnosed series; false when memory ran out (the group ends).
bool writeSpecifications(DiagRunState* run, SeriesReader* reader, int32_t i, const int32_t flags[4]) {
  SelectionListWriter* w = &run->listWriter;
  DiagSeriesInfo info{};
  info.firstDate = ztsFirstDate(reader);
  info.interval = ztsIntervalContext(reader);
  info.readerSetting = static_cast<double>(ztsPeriodCount(reader));
  info.count = run->seasonLength;
  selAddSeries(w, &seriesName(run, i));
  Name32 x;
  nameSet(&x, "X", 1);

  // An intermittent model excludes the other families: this branch stores the list itself and
  // returns before they are looked at.
  if (run->idmChosen) {
    if (!flags[0]) {
      IdmOptions* spec = &run->specRecord;
      spec->method = run->intermittency->modelCode;
      SpecLabel label;
      specIdmLabelText(spec->method, &label);
      int32_t status = 0;
      char* text = specWriteIdm(spec, run->intermittency->base, run->seriesPool, &x, &label, &label, kFamilyIdm,
                                kSource, &status);
      if (status == 0 && text) selAddSpec(w, text, &label, kBlankSignature, kFamilyIdm);
    }
    // A series whose intermittent model failed still gets its row. A diagnosed series whose
    // list cannot be stored has no models for the engine: its diagnosis failed.
    if (!writeLists(run, i) && !flags[0]) ++run->failureCount;
    // The document was written with seriesPool, so the pool may be emptied only after writeLists
    // has stored the list.
    hostPoolReset(run->seriesPool);
    selResetSeries(w);
    return true;
  }

  if (run->arimaWanted && !flags[2]) {
    ArimaxIdentControl* id = run->ident;
    // Selector 0 writes the first model alone, 1 the final model alone, and another value, such as
    // 2, writes both. The last argument tells the writer which of the two it has, 0 or 1.
    if (id->modelSelector != 1)
      diagWriteArimaSpec(run, id->firstModel[0], id->firstModel[1], reader, i, &info, 0);
    // diagWriteArimaSpec reports through runCode, so the code is looked at again before the second
    // model and once more after it.
    if (seriesStatusOf(run->runCode) != DiagSeriesStatus::kStopGroup && id->modelSelector != 0)
      diagWriteArimaSpec(run, id->finalModel[0], id->finalModel[1], reader, i, &info, 1);
    if (seriesStatusOf(run->runCode) == DiagSeriesStatus::kStopGroup) return false;
  }

  if (run->esmWanted && !flags[1]) {
    EsmSpecRecord* esm = &run->specRecord.sizeSpec;
    specEsmLabelText(esm->modelCode, esm->transform, &esm->label);
    nameSet(&esm->name, "X", 1);
    int32_t status = 0;
    char* text = specWriteEsm(esm, "NONE", run->seriesPool, kFamilyEsm, kSource, &status);
    if (status == 0 && text) {
      char signature[kSignatureLength];
      specEsmSignature(esm, 1, 0, 2, signature);
      selAddSpec(w, text, &esm->label, signature, kFamilyEsm);
    }
  }

  UcmRecord* ucm = run->ucm;
  // Wanting the family and a clear flag are not enough: the record must also hold status 0 and a
  // result, since the steps below read the model from it.
  if (run->ucmWanted && !flags[3] && ucm->status == 0 && ucm->result) {
    Name32* names = nullptr;
    // A failure here or in the model record below ends the whole group, not just this family: the
    // run code is set to kStopGroup and the false return makes procGroupDiagnose leave its loop.
    if (diagUcmSpecNames(run, run->seriesPool, seriesName(run, i), &names) != DiagStatus::kDone) {
      run->runCode = runCodeOf(DiagSeriesStatus::kStopGroup);
      diagPoolsReset(run);
      return false;
    }
    UcmDescription description;
    if (diagUcmModelRecord(&description, ucm, run->seriesPool, reader) != DiagStatus::kDone) {
      run->runCode = runCodeOf(DiagSeriesStatus::kStopGroup);
      diagPoolsReset(run);
      return false;
    }
    SpecLabel label;
    std::memset(label.text, ' ', sizeof label.text);
    label.length = 0;
    specFormatUcmLabel(run->seriesPool, &description, names, &label);
    int32_t status = 0;
    char* text = specWriteUcm(&description, run->seriesPool, 0, names, nullptr, &x, &label, &label, kFamilyUcm,
                              kSource, &status);
    if (status == 0 && text) {
      char signature[kSignatureLength];
      specUcmSignature(&description, 1, 0, 2, signature);
      // Events and inputs are added only once the list has accepted the specification they go
      // with.
      if (selAddSpec(w, text, &label, signature, kFamilyUcm) == 0) {
        // k counts the requests in list order, skipped ones included, because selectedEvents holds
        // one character per request. With "01" the first request is passed over and the second is
        // added.
        int32_t k = 0;
        for (EventRequest* r = run->eventRequests; r; r = r->next, ++k) {
          if (!ucm->selectedEvents || ucm->selectedEvents[k] != '1') continue;
          Name32 event;
          nameSet(&event, r->name, r->nameLength);
          selAddEvent(w, &event, 0);
        }
        for (int32_t m = 0; m < run->inputCount; ++m)
          if (ucm->selectedInputs && ucm->selectedInputs[m] == '1')
            selAddInput(w, &run->seriesRecords[run->forecastCount + m].name);
      }
    }
  }

  // A series whose every family failed is counted already.
  const bool counted = (!run->esmWanted || flags[1]) && (!run->arimaWanted || flags[2]) && (!run->ucmWanted || flags[3]) &&
                       (run->esmWanted || run->arimaWanted || run->ucmWanted);
  // counted needs at least one wanted family and a failure mark on every wanted one. With
  // smoothing and ARIMA wanted and only flags[1] set it is false, so a list that cannot be stored
  // adds one failure here.
  if (!writeLists(run, i) && !counted) ++run->failureCount;
  selResetSeries(w);
  hostPoolReset(run->seriesPool);
  resetSeriesPools(run);
  return true;
}

}  // namespace

// Clears results and leaves the settings in the same records alone, since those serve the whole
// step. Each record is tested first, so the call also works while some of them are null.
void diagClearResults(DiagRunState* run) {
  if (run->transform) {
    run->transform->result = nullptr;
    run->transform->resultCount = 0;
  }
  if (run->arima) {
    run->arima->result = nullptr;
    run->arima->resultCount = 0;
  }
  if (run->stationarity) {
    run->stationarity->result = nullptr;
    run->stationarity->resultCount = 0;
  }
  if (run->ident) {
    run->ident->firstModel[0] = run->ident->firstModel[1] = nullptr;
    run->ident->finalModel[0] = run->ident->finalModel[1] = nullptr;
    run->ident->modelCount = 0;
  }
  if (run->ucm) {
    run->ucm->result = nullptr;
    run->ucm->status = 0;
  }
}

// runCode is cleared for the group and again for each series. After a full loop it therefore
// speaks for the last series, while an early return leaves kStopGroup or kFrameGroupSkipped for
// the caller.
void procGroupDiagnose(DiagRunState* run, SeriesReader* reader) {
  run->groupCounter = 0;
  run->runCode = 0;
  // Without a series-to-list data set no documents are written: diagnosed series skip
  // writeSpecifications and failed ones skip fallbackEntry.
  const bool outest = run->seriesListOutput.object != nullptr;
  SelectionListWriter* w = &run->listWriter;

  if (!run->noDiagnose) {
    run->requestedCount += run->forecastCount;
    // Usable counts of 0, 24 and 36 give 36, and the group goes on even though one series is
    // empty. Only a maximum of 0 takes the early way out.
    run->maxUsableLength = 0;
    for (int32_t i = 0; i < run->forecastCount; ++i)
      if (run->seriesRecords[i].usableCount > run->maxUsableLength) run->maxUsableLength = run->seriesRecords[i].usableCount;
    if (run->maxUsableLength == 0) {
      diagIssue(run, MSG761_NO_SERIES_GROUP_USABLE_OBSERVATION, 1);
      dtabUndiagnosedGroup(run, "All Missing Obs");
      // Each series of the group was asked for and is not diagnosed: failures in the summary,
      // as those of a group the reader drops.
      run->failureCount += run->forecastCount;
      if (outest) {
        // Every series of the group gets its own empty entry.
        for (int32_t i = 0; i < run->forecastCount; ++i) {
          selAddSeries(w, &seriesName(run, i));
          selAddSpec(w, nullptr, nullptr, kBlankSignature, 0);
          writeLists(run, i);
          selResetSeries(w);
        }
      }
      run->runCode = kFrameGroupSkipped;
      diagPoolsReset(run);
      return;
    }
    diagSeriesBuffersAlloc(run, run->workPool5);
    if (seriesStatusOf(run->runCode) == DiagSeriesStatus::kStopGroup) {
      diagPoolsReset(run);
      return;
    }
  }

  for (int32_t i = 0; i < run->forecastCount; ++i) {
    // A kFailed left by the series before must not be read as this one's result.
    run->runCode = 0;
    double start = hostClock();
    run->seriesClock = start;
    int32_t flags[4] = {0, 0, 0, 0};
    // Stays 0 when nothing is diagnosed, becomes 1 when the diagnosis rejects the series and 2
    // when a trap or a jump ends it. Only 1 earns the default smoothing specification further
    // down; the others get an empty one.
    int32_t failureKind = 0;
    const Name32& name = seriesName(run, i);

    if (!run->noDiagnose) {
      // This entry is open only while the series' events are read. The entry that gets stored is
      // opened later, by writeSpecifications or fallbackEntry.
      selAddSeries(w, &name);
      // Count and requests start again from the saved ones, so events read from the data set for
      // one series do not carry over to the next.
      run->eventRequestCount = run->savedEventRequestCount;
      // Cannot fail: the saved names resolved once already, and no definition leaves the registry.
      (void)evtResolveRequests(run->events, &run->savedEventRequests, &run->eventRequests);
      if (run->eventInput.object && run->eventMismatch == 0)
        diagReadSeriesEvents(run, i);
      selResetSeries(w);
      run->seriesHasEvents = run->eventRequestCount > 0 ? 1 : 0;
      dtabVariableGroup(run, &run->seriesRecords[i], i);
      if (run->printLevel >= 1) dtabVariableInfo(run, &run->seriesRecords[i], reader);

      // A floating-point trap that the series' numbers raise ends that series, not the step.
      bool recovered = false;
      const char* trap = nullptr;
      auto diagnose = [&] {
        runFitGuarded([&] { diagSeries(run, reader, i, &flags[0], &flags[1], &flags[2], &flags[3]); }, &trap);
      };
      if (run->recoveryWanted) {
        try {
          // The flag is up only while the diagnosis runs inside the try block, and it is taken
          // down below on the normal path and after a caught jump alike.
          run->jumpArmed = 1;
          diagnose();
        } catch (const RecoveryJump&) {
          recovered = true;
        }
        std::atomic_thread_fence(std::memory_order_seq_cst);
        run->jumpArmed = 0;
      } else {
        diagnose();
      }

      // Trap and jump are tested before the run code, because a diagnosis cut short may not have
      // set a code that describes it.
      if (trap) {
        diagIssue(run, MSG761_FLOATING_POINT_DIAGNOSIS_SERIES_ENDED, 1, trap, nameLength(name), name.text);
        ++run->failureCount;
        resetSeriesPools(run);
        failureKind = 2;
      } else if (recovered) {
        diagIssue(run, MSG761_DIAGNOSIS_SERIES_INTERRUPTED_SERIES_NOT, 1, nameLength(name), name.text);
        ++run->failureCount;
        resetSeriesPools(run);
        failureKind = 2;
      } else if (seriesStatusOf(run->runCode) == DiagSeriesStatus::kFailed) {
        resetSeriesPools(run);
        failureKind = 1;
      } else if (seriesStatusOf(run->runCode) == DiagSeriesStatus::kStopGroup) {
        return;
      } else {
        if (!run->idmChosen && run->outlierOutput.object) diagWriteOutliers(run, i, reader);
        // seriesClock held the start time until here and now holds elapsed seconds. The total
        // covers the event reading and the outlier rows, but not the specification documents
        // written below.
        run->seriesClock = hostClock() - start;
        if (run->timingOutput.object) {
          TimingRow row;
          nameSet(&row.name, name.text, nameLength(name));
          nameSet(&row.operation, "TOTAL");
          row.seconds = run->seriesClock;
          timingRowWrite(&run->timing, &row, 1);
        }
        run->seriesClock = 0;
        if (!outest) {
          resetSeriesPools(run);
          continue;
        }
        if (!writeSpecifications(run, reader, i, flags)) return;
        continue;
      }
    }

    // With no diagnosis and no list to store, no series has anything to do, so the first pass
    // already ends the group.
    if (run->noDiagnose && !outest) {
      diagPoolsReset(run);
      return;
    }
    if (outest) {
      // Reached by failed series and, under noDiagnose, by every series. A rejected series gets
      // default smoothing, a trapped one an empty specification.
      fallbackEntry(run, i, failureKind == 1 && !run->noDiagnose);
      writeLists(run, i);
      selResetSeries(w);
      hostPoolReset(run->seriesPool);
    }
    resetSeriesPools(run);
  }

  run->jumpArmed = 0;
  diagPoolsReset(run);
}

}  // namespace qtx
