// The engine's output data sets: variables after the BY variables in their fixed order, one
// row image per data set that the row queues copy into, and the rows of one series.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/eng_demandpoints.h"
#include "engine/eng_family.h"
#include "engine/eng_output.h"
#include "engine/eng_tree.h"
#include "engine/eng_ucm.h"
#include "host/dataset.h"
#include "host/util/dsread.h"
#include "host/util/outvar.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "spec/naming.h"
#include "spec/selection.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "message_refs.h"

namespace qtx {

namespace {

// One variable as fieldsOf describes it. Its place in the list is the field number that the row
// writers below use, so the order of the list is part of their contract.
struct Field {
  std::string name;
  uint8_t type;       // kVarNumeric, kVarCharacter, 0: the time variable
  int32_t length;
  int32_t label;      // message of set 762; 0: none
  // Fixed offsets are used for OUTSTATSELECT= alone, whose row is a C++ struct; the other data
  // sets are packed in list order.
  int32_t offset;     // -1: laid out after the previous field
  int32_t labelArgument;  // > 0: the label's %d
};

// The memory comes from the run's pool. A data set that was not asked for keeps a layout of zeros,
// and with count 0 every field write to it is ignored.
struct RowLayout {
  int32_t* offsets;
  int32_t count;
  int32_t length;
  // The variables of the write list are bound to addresses in this image, so a row is written by
  // filling it, and it must not be moved after the setup.
  uint8_t* image;
  uint8_t* blank;     // a row of blanks and missing values that every row starts from
};

}  // namespace

// Indexed by the kOut constants, as the outputs and the queues are.
struct EngOutputRows {
  RowLayout layouts[9];
};

namespace {

// The order is shared by statValue, kStatLabels, the statistics array of SelectRowImage and the
// field numbers of OUTSTAT=. A new statistic has to go to the same place in all of them.
const char* const kStatNames[] = {
    "DFE",    "NMISSA", "NOBS",   "N",      "NPARMS", "NMISSP", "TSS",    "SST",     "SSE",     "MSE",
    "RMSE",   "UMSE",   "URMSE",  "MAPE",   "MAE",    "RSQUARE", "ADJRSQ", "AADJRSQ", "RWRSQ",  "AIC",
    "AICC",   "SBC",    "APC",    "MAXERR", "MINERR", "MAXPE",  "MINPE",  "ME",      "MPE",     "MDAPE",
    "GMAPE",  "MINPPE", "MAXPPE", "MPPE",   "MAPPE",  "MDAPPE", "GMAPPE", "MINSPE",  "MAXSPE",  "MSPE",
    "SMAPE",  "MDASPE", "GMASPE", "MINRE",  "MAXRE",  "MRE",    "MRAE",   "MDRAE",   "GMRAE",   "MASE",
    "MINAPES", "MAXAPES", "MAPES", "MDAPES", "GMAPES"};
constexpr int32_t kStatCount = static_cast<int32_t>(sizeof kStatNames / sizeof kStatNames[0]);
static_assert(kStatCount == 55);

// Takes the index of kStatNames. The default serves index 54, but would also answer for any number
// out of range, so callers stay below 55.
double statValue(const FitStatisticsRecord& r, int32_t i) {
  switch (i) {
    case 0: return r.dfe;
    case 1: return r.nmissa;
    case 2: return r.nobs;
    case 3: return r.n;
    case 4: return r.nparms;
    case 5: return r.nmissp;
    case 6: return r.tss;
    case 7: return r.sst;
    case 8: return r.sse;
    case 9: return r.mse;
    case 10: return r.rmse;
    case 11: return r.umse;
    case 12: return r.urmse;
    case 13: return r.mape;
    case 14: return r.mae;
    case 15: return r.rsquare;
    case 16: return r.adjrsq;
    case 17: return r.aadjrsq;
    case 18: return r.rwrsq;
    case 19: return r.aic;
    case 20: return r.aicc;
    case 21: return r.sbc;
    case 22: return r.apc;
    case 23: return r.maxerr;
    case 24: return r.minerr;
    case 25: return r.maxpe;
    case 26: return r.minpe;
    case 27: return r.me;
    case 28: return r.mpe;
    case 29: return r.mdape;
    case 30: return r.gmape;
    case 31: return r.minppe;
    case 32: return r.maxppe;
    case 33: return r.mppe;
    case 34: return r.mappe;
    case 35: return r.mdappe;
    case 36: return r.gmappe;
    case 37: return r.minspe;
    case 38: return r.maxspe;
    case 39: return r.mspe;
    case 40: return r.smape;
    case 41: return r.mdaspe;
    case 42: return r.gmaspe;
    case 43: return r.minre;
    case 44: return r.maxre;
    case 45: return r.mre;
    case 46: return r.mrae;
    case 47: return r.mdrae;
    case 48: return r.gmrae;
    case 49: return r.mase;
    case 50: return r.minapes;
    case 51: return r.maxapes;
    case 52: return r.mapes;
    case 53: return r.mdapes;
    default: return r.gmapes;
  }
}

// Label numbers of the statistics block, in its order.
constexpr int32_t kStatLabels[55] = {
    5200, 5203, 5201, 5202, 5205, 5204, 5206, 5207, 5231, 5232, 5233, 5234, 5235, 5273, 5263, 5240, 5241, 5242, 5243,
    5250, 5253, 5251, 5252, 5261, 5260, 5271, 5270, 5262, 5272, 1274, 1275, 1264, 1265, 1266, 1267, 1268, 1269, 1280,
    1281, 1282, 1283, 1284, 1285, 1290, 1291, 1292, 1293, 1294, 1295, 1254, 1255, 1256, 1257, 1258, 1259};

// The OUTSTATSELECT= row: the marking's SelectStatRow first, then the region and the statistics.
struct SelectRowImage {
  // Queued rows are read back through this struct, so the layout made in defineOutput must match
  // it byte for byte. That is why these fields have fixed offsets.
  SelectStatRow head;
  char region[32];
  double statistics[55];
};
constexpr int32_t kSelectName = static_cast<int32_t>(offsetof(SelectRowImage, head.name.text));
constexpr int32_t kSelectModel = static_cast<int32_t>(offsetof(SelectRowImage, head.model.text));
constexpr int32_t kSelectSelect = static_cast<int32_t>(offsetof(SelectRowImage, head.select.text));
constexpr int32_t kSelectSelected = static_cast<int32_t>(offsetof(SelectRowImage, head.selected.text));
constexpr int32_t kSelectRegion = static_cast<int32_t>(offsetof(SelectRowImage, region));
constexpr int32_t kSelectStats = static_cast<int32_t>(offsetof(SelectRowImage, statistics));

// The list gives both the column order of the data set and the field numbers used when a row is
// filled. Inserting a variable shifts all later numbers: in OUTSUM= the first lead is field 9
// because nine variables stand before it.
std::vector<Field> fieldsOf(EngineRunState* run, int32_t which) {
  std::vector<Field> f;
  auto num = [&](const char* n, int32_t label, int32_t offset = -1) { f.push_back({n, kVarNumeric, 8, label, offset, 0}); };
  auto chr = [&](const char* n, int32_t length, int32_t label, int32_t offset = -1) {
    f.push_back({n, kVarCharacter, length, label, offset, 0});
  };
  // A type of 0 marks the time variable. defineOutput gives it the name and attributes of the ID
  // variable, or a name of its own when there is none.
  auto time = [&] { f.push_back({"", 0, 8, 4102, -1, 0}); };
  switch (which) {
    case kOutFor:
      chr("_NAME_", 32, 5001);
      time();
      num("ACTUAL", 4103);
      num("PREDICT", 4104);
      num("LOWER", 4105);
      num("UPPER", 4106);
      num("ERROR", 4107);
      num("STD", 4108);
      break;
    case kOutStat:
      chr("_NAME_", 32, 5101);
      chr("_REGION_", 32, 5150);
      for (int32_t i = 0; i < 55; ++i) num(kStatNames[i], kStatLabels[i]);
      break;
    case kOutStatSelect:
      chr("_MODEL_", 32, 5010, kSelectModel);
      chr("_SELECT_", 32, 5009, kSelectSelect);
      chr("_NAME_", 32, 5101, kSelectName);
      chr("_SELECTED_", 32, 5153, kSelectSelected);
      chr("_REGION_", 32, 5150, kSelectRegion);
      // Statistic i lies 8 * i bytes into the array: RMSE, index 10, is 80 bytes after DFE.
      for (int32_t i = 0; i < 55; ++i) num(kStatNames[i], kStatLabels[i], kSelectStats + 8 * i);
      break;
    case kOutEst:
      chr("_NAME_", 32, 5001);
      chr("_SELECT_", 32, 5009);
      chr("_MODEL_", 32, 5010);
      chr("_MODELVAR_", 32, 5011);
      chr("_DSVAR_", 32, 5012);
      chr("_VARTYPE_", 32, 5013);
      chr("_TRANSFORM_", 32, 5002);
      chr("_COMPONENT_", 32, 5014);
      chr("_COMPMODEL_", 32, 5021);
      num("_FACTOR_", 5015);
      num("_LAG_", 5016);
      num("_SHIFT_", 5017);
      chr("_PARM_", 32, 5004);
      chr("_LABEL_", 256, 5019);
      chr("_SCORE_", 32, 5020);
      num("_EST_", 5005);
      num("_STDERR_", 5006);
      num("_TVALUE_", 5007);
      num("_PVALUE_", 5008);
      num("_STATUS_", 5018);
      break;
    case kOutSum:
      chr("_NAME_", 32, 5401);
      num("_STATUS_", 5402);
      num("NOBS", 5410);
      num("N", 5411);
      num("NMISS", 5412);
      num("MIN", 5413);
      num("MAX", 5414);
      num("MEAN", 5415);
      num("STDDEV", 5416);
      // One variable for each lead: leadCount 3 adds _LEAD1_ to _LEAD3_ as fields 9 to 11, and i
      // also becomes the label's argument.
      for (int32_t i = 1; i <= run->leadCount; ++i) {
        f.push_back({"_LEAD" + std::to_string(i) + "_", kVarNumeric, 8, 5430, -1, i});
      }
      break;
    case kOutModelInfo:
      chr("_NAME_", 32, 5001);
      chr("_MODEL_", 32, 5010);
      chr("_MODELTYPE_", 32, 5501);
      chr("_DEPTRANS_", 32, 5502);
      num("_SEASONAL_", 5503);
      num("_TREND_", 5504);
      num("_INPUTS_", 5505);
      num("_EVENTS_", 5506);
      num("_OUTLIERS_", 5507);
      num("_STATUS_", 5402);
      break;
    case kOutComponent:
      chr("_NAME_", 32, 5308);
      chr("_COMP_", 32, 5301);
      // Only here does the time variable depend on an ID statement. The component rows shift their
      // field numbers by one to match.
      if (ztsHasIdVariable(&run->reader)) time();
      num("_ACTUAL_", 5305);
      num("_PREDICT_", 5302);
      num("_LOWER_", 5303);
      num("_UPPER_", 5304);
      num("_STD_", 5307);
      break;
    case kOutIndep:
      chr("_NAME_", 32, 5001);
      time();
      num("X", 4200);
      break;
    case kOutAccData:
      chr("_NAME_", 32, 5001);
      chr("_ACCUMULATE_", 8, 5001);
      break;
    default: break;
  }
  return f;
}

// Defines one variable from a catalog label (with its argument when it has one).
int32_t defineField(void* list, const Field& f, void* buffer) {
  // Without an argument the message number itself is passed on as the label; with one, the text is
  // built first and given as a finished string.
  if (f.labelArgument <= 0) return outVarDefine(list, f.name.c_str(), f.label ? 762 : 0, f.label, f.type, f.length, buffer);
  char label[257] = {0};
  int32_t n = hostMessageTextGet(label, 256, 762, f.label, f.labelArgument);
  // The length is held to 0 to 256, so a failed lookup gives an empty label and a long one still
  // ends inside the buffer.
  label[n < 0 ? 0 : (n > 256 ? 256 : n)] = '\0';
  return outVarDefine(list, f.name.c_str(), 0, 0, f.type, f.length, buffer, label);
}

// Lays out one data set's row, prepares its blank row and creates its write list, then connects
// the queue to the image. A data set not asked for is done at once with an empty layout. After a
// failure the setup stops, so what was made so far is not used.
OutputSetupStatus defineOutput(EngineRunState* run, int32_t which) {
  DataSetRecord* record = &run->outputs[which];
  RowLayout& layout = run->rows->layouts[which];
  layout = RowLayout{};
  if (!record->object) return OutputSetupStatus::kDone;
  std::vector<Field> fields = fieldsOf(run, which);
  if (fields.empty()) return OutputSetupStatus::kDone;
  layout.offsets = static_cast<int32_t*>(hostPoolAlloc(run->runPool, static_cast<int64_t>(fields.size()) * 4, kPoolFlagsZero));
  if (!layout.offsets) return OutputSetupStatus::kNoMemory;
  int32_t offset = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Character fields take a multiple of 8 bytes, so the doubles after them stay aligned: length
    // 20 takes 24, length 32 takes 32.
    const int32_t width = fields[i].type == kVarCharacter ? (fields[i].length + 7) / 8 * 8 : 8;
    layout.offsets[i] = fields[i].offset >= 0 ? fields[i].offset : offset;
    // The furthest end reached so far, not a plain sum, because fixed offsets may come in any
    // order.
    if (layout.offsets[i] + width > offset) offset = layout.offsets[i] + width;
  }
  // The whole struct counts, including members that are no variable of the data set and any
  // padding, since rows are copied with sizeof.
  if (which == kOutStatSelect) offset = static_cast<int32_t>(sizeof(SelectRowImage));
  layout.count = static_cast<int32_t>(fields.size());
  layout.length = offset;
  layout.image = static_cast<uint8_t*>(hostPoolAlloc(run->runPool, offset, kPoolFlagsZero));
  layout.blank = static_cast<uint8_t*>(hostPoolAlloc(run->runPool, offset, kPoolFlagsZero));
  if (!layout.image || !layout.blank) return OutputSetupStatus::kNoMemory;
  // Characters start as blanks and numbers as missing, so a field that a writer leaves alone reads
  // as empty and not as zero.
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* at = layout.blank + layout.offsets[i];
    if (fields[i].type == kVarCharacter) std::memset(at, ' ', static_cast<size_t>(fields[i].length));
    else std::memcpy(at, &kMissing, 8);
  }
  const SeriesReader* reader = &run->reader;
  // OUTACCDATA= has no BY variables: its rows are written once after the groups.
  const int32_t byCount = which == kOutAccData ? 0 : reader->byCount;
  void* list = nullptr;
  hostWriteListCreate(record->object, layout.count + byCount + 1, which == kOutEst || which == kOutAccData ? 0 : 32,
                      &list);
  if (hostConditionPending() != 0 || !list) return OutputSetupStatus::kDefineFailed;
  record->list = list;
  // The BY variables are copied before the others are defined and so come first in the data set.
  if (byCount > 0 && hostWriteListCopy(list, run->mainInput.object, reader->byList, byCount) < 0) return OutputSetupStatus::kDefineFailed;
  for (int32_t i = 0; i < layout.count; ++i) {
    const Field& f = fields[static_cast<size_t>(i)];
    void* buffer = layout.image + layout.offsets[i];
    if (f.type == 0) {
      VariableDescriptor* d = nullptr;
      VariableDescriptor copy;
      // The copied descriptor gives the output's time variable the attributes of the input's ID
      // variable. If there is none, or it cannot be read, the variable is _TIMEID_.
      if (ztsHasIdVariable(reader) && hostVariableInfoGet(run->mainInput.object, ztsIdVariable(reader), &d) >= 0 && d) {
        copy = *d;
        if (hostWriteListDefine(list, &copy, buffer, 8) < 0) return OutputSetupStatus::kDefineFailed;
      } else if (outVarDefine(list, "_TIMEID_", MSG762_TIME_ID_VALUES, kVarNumeric, 8, buffer) < 0) {
        return OutputSetupStatus::kDefineFailed;
      }
      continue;
    }
    // OUTEST= takes the identification variables of INEST= as they are defined there (their
    // length at most the field's 32 characters).
    if (which == kOutEst && i < 6 && run->estimatesInput.object) {
      int32_t number = 0;
      VariableDescriptor* d = nullptr;
      if (hostVariableFind(run->estimatesInput.object, f.name.c_str(), static_cast<int32_t>(f.name.size()), &number) == 0 &&
          hostVariableInfoGet(run->estimatesInput.object, number, &d) >= 0 && d && d->type == kVarCharacter) {
        // A copy is changed, so the descriptor of INEST= itself keeps its length. A length of 40
        // becomes 32, the room the field has in the image; a shorter one is kept.
        VariableDescriptor copy = *d;
        if (copy.length > 32 || copy.length < 1) copy.length = 32;
        std::memset(buffer, ' ', 32);
        if (hostWriteListDefine(list, &copy, buffer, copy.length) < 0) return OutputSetupStatus::kDefineFailed;
        continue;
      }
    }
    if (f.type == kVarCharacter) std::memset(buffer, ' ', static_cast<size_t>(f.length));
    if (defineField(list, f, buffer) < 0) return OutputSetupStatus::kDefineFailed;
  }
  hostWriteListCommit(list);
  if (hostConditionPending() != 0) return OutputSetupStatus::kDefineFailed;
  OutputQueue& q = run->queues[which];
  // The queue writes its rows by way of the image the list is bound to, and needs the row length
  // to step through them.
  q.image = layout.image;
  q.rowLength = layout.length;
  // Candidate rows wait for their _SELECTED_ marks.
  if (which == kOutStatSelect) q.queueing = 1;
  return OutputSetupStatus::kDone;
}

// A row being filled for one data set.
struct Row {
  EngineRunState* run;
  int32_t which;
  std::vector<uint8_t> bytes;
  // Each row starts from the blank row, so a writer sets just the fields it has values for.
  // Without a layout bytes stays empty.
  Row(EngineRunState* r, int32_t w) : run(r), which(w) {
    const RowLayout& l = r->rows->layouts[w];
    bytes.assign(static_cast<size_t>(l.length), 0);
    if (l.blank) std::memcpy(bytes.data(), l.blank, bytes.size());
  }
  const RowLayout& layout() const { return run->rows->layouts[which]; }
  // A field number past the layout is ignored, which also covers a data set that was never laid
  // out.
  void num(int32_t field, double value) {
    if (field < layout().count) std::memcpy(bytes.data() + layout().offsets[field], &value, 8);
  }
  // The value is cut to room and padded with blanks. The default of 32 suits the name fields; a
  // wider or narrower field needs its own room.
  void text(int32_t field, const char* value, int32_t length, int32_t room = 32) {
    if (field >= layout().count) return;
    if (length < 0) length = 0;
    if (length > room) length = room;
    strCopyPad(value, length, reinterpret_cast<char*>(bytes.data() + layout().offsets[field]), room);
  }
  void text(int32_t field, const char* value) { text(field, value, static_cast<int32_t>(std::strlen(value))); }
  // Only lack of memory is passed back to the caller. Any other failure is noted through
  // engOutputFailed and counts as done, so the series goes on with its other outputs.
  StepStatus append() {
    if (!run->outputs[which].object) return StepStatus::kDone;
    // The rows go to the pool meant for them when there is one, else to the group's pool.
    HostPool* pool = run->outRowPool ? run->outRowPool : run->groupPool;
    QueueStatus r = ztsOutAppendRow(pool, &run->queues[which], bytes.data());
    if (r == QueueStatus::kNoMemory) return StepStatus::kNoMemory;
    if (r != QueueStatus::kDone) engOutputFailed(run, &run->outputs[which]);
    return StepStatus::kDone;
  }
};

// A group without one value has nothing to trim to: it is counted as the periods it has, all
// missing, not as the one period its empty range leaves.
void countAllMissing(const EngineRunState* run, SeriesSummary* s) {
  // Applies only when the summary found no value and every period up to rangeLast is missing. With
  // 20 periods read and rangePeriods 24, count and missing both become 24.
  if (s->nonMissing != 0 || !run->seriesUnadjusted || run->rangeLast < 1) return;
  for (int32_t i = 0; i < run->rangeLast; ++i)
    if (!numIsMissing(run->seriesUnadjusted[i])) return;
  s->count = s->missing = run->rangePeriods > run->rangeLast ? run->rangePeriods : run->rangeLast;
}

// NOBS .. STDDEV of OUTSUM: the summary of the actual values from the series' first period (the
// missing values the group has before it are trimmed, as in the Descriptive Statistics table) up
// to the forecast origin.
void summaryColumns(EngineRunState* run, Row& row) {
  // seriesFirst counts from 1, the array from 0. With seriesFirst 5 and rangeFitEnd 60 the summary
  // starts at index 4 and covers 56 periods.
  SeriesSummary s{};
  const int32_t first = run->seriesFirst > 1 ? run->seriesFirst - 1 : 0;
  const int32_t n = run->rangeFitEnd > first && run->seriesUnadjusted ? run->rangeFitEnd - first : 0;
  numSeriesSummary(n > 0 ? run->seriesUnadjusted + first : run->seriesUnadjusted, n, &s);
  countAllMissing(run, &s);
  row.num(2, s.count);
  row.num(3, s.nonMissing);
  row.num(4, s.missing);
  row.num(5, s.minimum);
  row.num(6, s.maximum);
  row.num(7, s.mean);
  row.num(8, s.stdDev);
}

// The _NAME_ fields hold 32 characters, so longer names are cut here for every row.
int32_t nameLength(const VariableRecord* v) { return v->name.length > 32 ? 32 : static_cast<int32_t>(v->name.length); }

// The period counts from 0. Without an ID variable the time is the observation number, so period 0
// gives 1.
double periodTime(EngineRunState* run, int32_t period) {
  if (!ztsHasIdVariable(&run->reader)) return period + 1;
  TimeInterval interval = ztsInterval(&run->reader);
  // Where the ID statement's ALIGN= puts the time IDs in their periods (end of month for END).
  return zintnxAlign(&interval, ztsFirstDate(&run->reader), static_cast<double>(period), ztsAlign(&run->reader), nullptr);
}

// Periods after the last one read are missing, so callers may run on into the forecasts. Only the
// upper end is tested; the period must not be negative.
double actualAt(EngineRunState* run, int32_t period) {
  return period < run->rangeLast && run->seriesUnadjusted ? run->seriesUnadjusted[period] : kMissing;
}

// The series' OUT= column from the actual values and the forecasts after them.
StepStatus outColumn(EngineRunState* run, VariableRecord* v, const double* predicted, int32_t n, int32_t k) {
  if (!run->outDataSet.object || !run->outSlot) return StepStatus::kDone;
  // The slot is looked up by the variable's place in the variable table; a negative one means that
  // OUT= has no column for it.
  const int32_t slot = run->outSlot[v - run->variableTable];
  if (slot < 0) return StepStatus::kDone;
  // Cells that no series fills hold the special missing value .F, which sets them apart from a
  // value missing in the data.
  const double unfilled = numLetterMissing('F');
  const int32_t rows = run->rangeForecastEnd > run->rangeLast ? run->rangeForecastEnd : run->rangeLast;
  // The series of a group share one block, stored column after column. When a longer series comes,
  // a larger block is made and each column is copied alone, since its start moves: with rows
  // growing from 60 to 72, slot 1 moves from cell 60 to cell 72. The old block stays with the
  // group's pool.
  if (!run->outColumns || run->outColumnRows < rows) {
    int64_t bytes = static_cast<int64_t>(rows) * run->forecastVarCount * 8;
    auto* columns = static_cast<double*>(hostPoolAlloc(run->groupPool, bytes > 0 ? bytes : 8, kPoolFlagsZero));
    if (!columns) return StepStatus::kNoMemory;
    for (int64_t i = 0; i < static_cast<int64_t>(rows) * run->forecastVarCount; ++i) columns[i] = unfilled;
    if (run->outColumns)
      for (int32_t s = 0; s < run->forecastVarCount; ++s)
        std::memcpy(columns + static_cast<int64_t>(s) * rows, run->outColumns + static_cast<int64_t>(s) * run->outColumnRows,
                    static_cast<size_t>(run->outColumnRows) * 8);
    run->outColumns = columns;
    run->outColumnRows = rows;
  }
  // The actual values up to k, the forecasts after them up to n; a missing actual value takes
  // the prediction only when the series asks for it.
  // REPLACEMISSING before the held-back periods, REPLACEBACK in them too; NOREPLACE wins.
  const EngVariableSettings* settings = engVariable(v);
  const bool replaceBack = settings->replaceBack != 0 && settings->noReplace == 0;
  const bool replace = (settings->replaceMissing != 0 || replaceBack) && settings->noReplace == 0;
  // Actual values are taken up to the smaller of the two ends: n 72 and k 60 give 60.
  const int32_t m = n < k ? n : k;
  // The smallest start over the group's series is kept, counted from 1 so that 0 can mean not set.
  // engWriteOutColumns uses it under NOOUTALL and resets it.
  if (run->outForecastStart == 0 || m + 1 < run->outForecastStart) run->outForecastStart = m + 1;
  double* column = run->outColumns + static_cast<int64_t>(slot) * run->outColumnRows;
  // With n 72 and k 60, rows 0 to 59 hold actual values, 60 to 71 the predictions, and any later
  // rows .F. The whole column is written, so nothing of an earlier fill remains in it.
  for (int32_t i = 0; i < run->outColumnRows; ++i) {
    double value = unfilled;
    if (i < m) {
      value = actualAt(run, i);
      // A prediction stands in only where the actual value is missing and the prediction is
      // finite. Without REPLACEBACK this ends at rangeFitEnd.
      if (replace && (replaceBack || i < run->rangeFitEnd) && numIsNonFinite(value) && predicted &&
          !numIsNonFinite(predicted[i]))
        value = predicted[i];
    } else if (i < n && predicted) {
      value = predicted[i];
    } else if (i < k) {
      value = actualAt(run, i);  // past a lead shorter than BACK=: the values stay
    }
    column[i] = value;
  }
  return StepStatus::kDone;
}

// The codes are those engModelTransform returns; an unknown one still gives a printable name.
const char* transformName(int32_t code) {
  switch (code) {
    case 0: return "NONE";
    case 1: return "LOG";
    case 2: return "SQRT";
    case 3: return "LOGISTIC";
    case 4: return "BOXCOX";
    default: return "UNKNOWN";
  }
}

}  // namespace

namespace {

// A column without a single value: read without a types file it comes as numeric, and where
// text is wanted it stands for blanks (the rows' binding leaves it out). Read once, only for a
// column whose type does not fit; the data set is put back before its first row.
// Reads one column of every row into value (bytes long) until found says stop; the data set is
// put back before its first row. 1 stopped, 0 read to the end, -1 not read.
template <class Found>
int32_t scanColumn(void* object, int32_t number, void* value, int32_t bytes, Found found) {
  void* list = nullptr;
  hostReadListCreate(object, 1, &list);
  if (hostConditionPending() != 0 || !list) return -1;
  // The list reads straight into value, so found can look at it after each row without being given
  // anything.
  hostReadListBind(list, number, value, bytes, bytes);
  hostReadListCommit(list);
  DataSetRecord record{};
  record.object = object;
  record.list = list;
  hostDataSetPosition(object, kPositionRestart);
  int32_t r = 0, result = 0;
  while ((r = dsNextRow(&record)) == 1)
    if (found()) {
      result = 1;
      break;
    }
  // After a stop r is still 1, so a negative r can only mean that reading failed, and it then
  // replaces the result 0.
  if (r < 0) result = -1;
  hostDataSetPosition(object, kPositionRestart);
  hostReadListFree(list);
  return result;
}

bool columnEmpty(void* object, int32_t number) {
  // True only when the scan reached the end without finding a value. A scan that failed gives -1
  // and so counts as not empty, and the wrong type is then reported.
  double value = kMissing;
  return scanColumn(object, number, &value, 8, [&] { return !numIsMissing(value); }) == 0;
}

// A name longer than the 32 characters the rows keep is cut: said, with the first such value.
void tellLongNames(void* object, int32_t number, int32_t length, const char* variable) {
  // A variable of at most 32 characters cannot hold a longer name, so it is not read at all.
  if (length <= 32 || length > 32767) return;
  std::vector<char> value(static_cast<size_t>(length));
  if (scanColumn(object, number, value.data(), length,
                 [&] { return strTrimLength(value.data(), length) > 32; }) != 1)
    return;
  const std::string text(value.data(), static_cast<size_t>(strTrimLength(value.data(), length)));
  // The message shows the full value, the variable and the 32 characters that remain.
  hostMessageIssue(MSG762_VALUE_INPUT_ESTIMATES_DATA_SET, text.c_str(), variable, text.substr(0, 32).c_str());
}

// The variables of INEST= must be there and have their types: the six identification
// variables present and character, the other names character, the numbers numeric. 0, or 12 after the message naming the variable.
OutputSetupStatus checkInputEstimates(EngineRunState* run) {
  void* object = run->estimatesInput.object;
  if (!object) return OutputSetupStatus::kDone;
  struct Expect {
    const char* name;
    uint8_t type;
    bool required;
  };
  // The six required names come first, so a missing one is reported before the optional variables
  // are looked at.
  const Expect expected[] = {
      {"_NAME_", kVarCharacter, true},       {"_SELECT_", kVarCharacter, true}, {"_MODEL_", kVarCharacter, true},
      {"_MODELVAR_", kVarCharacter, true},   {"_DSVAR_", kVarCharacter, true},  {"_VARTYPE_", kVarCharacter, true},
      {"_COMPONENT_", kVarCharacter, false}, {"_COMPMODEL_", kVarCharacter, false}, {"_PARM_", kVarCharacter, false},
      {"_TRANSFORM_", kVarCharacter, false}, {"_FACTOR_", kVarNumeric, false},   {"_LAG_", kVarNumeric, false},
      {"_SHIFT_", kVarNumeric, false},       {"_EST_", kVarNumeric, false},      {"_STDERR_", kVarNumeric, false},
      {"_PVALUE_", kVarNumeric, false},      {"_TVALUE_", kVarNumeric, false},
  };
  for (const Expect& e : expected) {
    const int32_t length = static_cast<int32_t>(std::strlen(e.name));
    int32_t number = 0;
    if (hostVariableFind(object, e.name, length, &number) != 0) {
      if (!e.required) continue;
      hostMessageIssue(MSG762_SELECTION_INPUT_DATA_SET_NO, length, e.name);
      return OutputSetupStatus::kEstimatesVariableBad;
    }
    VariableDescriptor* d = nullptr;
    // A variable whose description cannot be read is passed over without an error.
    if (hostVariableInfoGet(object, number, &d) < 0 || !d) continue;
    // The tests run from cheap to dear: the data is scanned only when text is expected and a
    // numeric column was found. Such a column passes if it holds no value at all.
    if (d->type != e.type && !(e.type == kVarCharacter && d->type == kVarNumeric && columnEmpty(object, number))) {
      hostMessageIssue(762, e.type == kVarCharacter ? 753 : 754, length, e.name);
      return OutputSetupStatus::kEstimatesVariableBad;
    }
    // Tested only for real character columns; an accepted empty numeric column has no names to
    // cut.
    if (e.type == kVarCharacter && d->type == kVarCharacter) tellLongNames(object, number, d->length, e.name);
  }
  return OutputSetupStatus::kDone;
}

}  // namespace

// Tests the finished layout as well as the data set, because the rows are started by copying a
// whole SelectRowImage from the blank row.
bool engSelectStatWanted(const EngineRunState* run) {
  if (!run->outputs[kOutStatSelect].object || !run->rows) return false;
  const RowLayout& layout = run->rows->layouts[kOutStatSelect];
  return layout.blank && layout.length == static_cast<int32_t>(sizeof(SelectRowImage));
}

// A hold-out above 0 takes the statistics over the hold-out and labels them FORECAST, else those
// of the fit. A candidate whose statistics cannot be had gets no row here;
// engWriteUnscoredCandidateRows can add it later.
StepStatus engWriteCandidateStats(EngineRunState* run, const VariableRecord* v, ExtensionModel* model, int32_t holdout,
                                  const Name32* select, const Name32* member) {
  if (!engSelectStatWanted(run)) return StepStatus::kDone;
  FitStatisticsRecord stats{};
  if (!extSucceeded(model->statisticsRow(holdout > 0 ? kExtRegionHoldout : kExtRegionFit, 0, &stats)))
    return StepStatus::kDone;
  return engWriteSelectStatRow(run, v, holdout > 0 ? "FORECAST" : "FIT", select, member, &stats) == StepStatus::kNoMemory
             ? StepStatus::kNoMemory
             : StepStatus::kDone;
}

// Null stats write a row whose statistics are all missing. A row with a model waits in the queue
// for its mark, while one without a model goes straight to the data set.
StepStatus engWriteSelectStatRow(EngineRunState* run, const VariableRecord* v, const char* region, const Name32* select,
                                 const Name32* model, const FitStatisticsRecord* stats) {
  if (!engSelectStatWanted(run)) return StepStatus::kDone;
  const RowLayout& layout = run->rows->layouts[kOutStatSelect];
  SelectRowImage row;
  // The struct has no initial values, so the blank row has to be copied before any member is set.
  std::memcpy(&row, layout.blank, sizeof row);
  nameSet(&row.head.name, v->name.text, v->name.length > 32 ? 32 : v->name.length);
  nameSet(&row.head.model, model ? model->text : "", model ? nameTrimmed(*model) : 0);
  nameSet(&row.head.select, select ? select->text : "", select ? nameTrimmed(*select) : 0);
  nameSet(&row.head.selected, "", 0);
  row.head.statistic = kMissing;
  strCopyPad(region, static_cast<int32_t>(std::strlen(region)), row.region, 32);
  for (int32_t i = 0; i < 55; ++i) row.statistics[i] = stats ? statValue(*stats, i) : kMissing;
  // A negative DFE is shown as 0, so -2 becomes 0; the other statistics stay as computed.
  if (stats && stats->dfe < 0) row.statistics[0] = 0;
  // A row without a model (a series' fallback) is not marked: it is written at once.
  if (!model) {
    if (engQueueRowWrite(&run->queues[kOutStatSelect], &row) != 0) engOutputFailed(run, &run->outputs[kOutStatSelect]);
    return StepStatus::kDone;
  }
  HostPool* pool = run->outRowPool ? run->outRowPool : run->groupPool;
  QueueStatus r = ztsOutAppendRow(pool, &run->queues[kOutStatSelect], &row);
  if (r == QueueStatus::kNoMemory) return StepStatus::kNoMemory;
  if (r != QueueStatus::kDone) engOutputFailed(run, &run->outputs[kOutStatSelect]);
  return StepStatus::kDone;
}

// Finds which candidates of the list already have a row by reading the rows still in the queue,
// then adds an empty row for each of the rest. It must therefore run before the queue is written
// out, or every candidate would look unscored.
StepStatus engWriteUnscoredCandidateRows(EngineRunState* run, const VariableRecord* v, const ModelNode* list) {
  if (!engSelectStatWanted(run) || !list) return StepStatus::kDone;
  const OutputQueue& queue = run->queues[kOutStatSelect];
  // The length test guards the cast below: the queued bytes are read as SelectRowImage only when
  // each row has exactly that size.
  if (!queue.queueing || queue.rowLength != static_cast<int32_t>(sizeof(SelectRowImage))) return StepStatus::kDone;
  auto same = [](const Name32& a, const char* b, int32_t length) {
    return strCompare(a.text, nameTrimmed(a), b, length) == 0;
  };
  const int32_t nameLength = v->name.length > 32 ? 32 : v->name.length;
  // The region the list's other candidates were scored over (FORECAST with a hold-out).
  char region[33] = "FIT";
  // Marked by member index but matched by name, so two members of the same name are both marked by
  // one row.
  std::vector<bool> scored(static_cast<size_t>(list->memberCount), false);
  for (int32_t r = 0; r < queue.count; ++r) {
    const auto* row = reinterpret_cast<const SelectRowImage*>(queue.rows + static_cast<int64_t>(r) * queue.rowLength);
    // The queue may hold rows of other series or other lists, so both the series name and the list
    // name must match.
    if (!same(row->head.name, v->name.text, nameLength) || !same(row->head.select, list->name.text, nameTrimmed(list->name)))
      continue;
    const int32_t length = static_cast<int32_t>(strTrimLength(row->region, 32));
    // Taken from each matching row in turn. If no candidate was scored, the region stays FIT.
    std::memcpy(region, row->region, static_cast<size_t>(length));
    region[length] = 0;
    for (int32_t i = 0; i < list->memberCount; ++i)
      if (list->members[i] && same(row->head.model, list->members[i]->name.text, nameTrimmed(list->members[i]->name)))
        scored[static_cast<size_t>(i)] = true;
  }
  for (int32_t i = 0; i < list->memberCount; ++i) {
    const ModelNode* m = list->members[i];
    // A nested list has no row of its own: its candidates have theirs.
    if (!m || m->type == kModelList || scored[static_cast<size_t>(i)]) continue;
    // The region is the one found above, so that the empty rows stand beside the scored ones in
    // the data set.
    if (engWriteSelectStatRow(run, v, region, &list->name, &m->name, nullptr) == StepStatus::kNoMemory)
      return StepStatus::kNoMemory;
  }
  return StepStatus::kDone;
}

// Writes one row for each variable of each FORECAST statement, directly through the image and not
// through a queue.
StepStatus engWriteAccumulationRows(EngineRunState* run) {
  DataSetRecord* record = &run->outputs[kOutAccData];
  if (!record->object || !run->rows) return StepStatus::kDone;
  const RowLayout& layout = run->rows->layouts[kOutAccData];
  if (!layout.image || layout.count < 2) return StepStatus::kDone;
  for (int32_t s = 0; s < run->forecastStmtCount; ++s) {
    const ForecastStmt& st = run->forecastStmts[s];
    for (int32_t i = 0; i < st.variableCount; ++i) {
      const VariableRecord& v = st.first[i];
      // The same image serves every row, so it is reset first; otherwise a shorter name could
      // leave parts of the one before.
      std::memcpy(layout.image, layout.blank, static_cast<size_t>(layout.length));
      strCopyPad(v.name.text, v.name.length > 32 ? 32 : v.name.length, reinterpret_cast<char*>(layout.image + layout.offsets[0]), 32);
      const KeywordText& k = st.accumulate.keyword;
      strCopyPad(k.text, k.length > 8 ? 8 : k.length, reinterpret_cast<char*>(layout.image + layout.offsets[1]), 8);
      // This writer stops at the first row that fails, unlike Row::append, which notes the failure
      // and carries on.
      if (outRowWrite(record) < 0) return StepStatus::kStop;
    }
  }
  return StepStatus::kDone;
}

// Must run before any row is written, as all the writers need the layouts made here. INEST= is
// checked first because the definition of OUTEST= copies variables from it.
OutputSetupStatus engOutputsSetup(EngineRunState* run) {
  if (OutputSetupStatus r = checkInputEstimates(run); r != OutputSetupStatus::kDone) return r;
  run->rows = static_cast<EngOutputRows*>(hostPoolAlloc(run->runPool, sizeof(EngOutputRows), kPoolFlagsZero));
  if (!run->rows) return OutputSetupStatus::kNoMemory;
  // Zeroed layouts make the data sets not yet reached look absent if one of them fails below.
  std::memset(run->rows, 0, sizeof *run->rows);
  for (int32_t which : {kOutEst, kOutFor, kOutStat, kOutStatSelect, kOutSum, kOutComponent, kOutIndep, kOutModelInfo,
                        kOutAccData})
    if (OutputSetupStatus r = defineOutput(run, which); r != OutputSetupStatus::kDone) return r;
  return OutputSetupStatus::kDone;
}

namespace {

// The series' status: the chosen model's own (the built-in model standing in for the list, or
// catching a failure), else the run's; a model's forecasts that miss the leads a short custom
// interval leaves without dates are not a full forecast.
double seriesStatusOf(const EngineRunState* run, const ModelNode* leaf) {
  // A leaf that is not plainly modelled speaks for the series; otherwise the run's status counts.
  const SeriesStatus status = leaf && leaf->status != SeriesStatus::kModelled ? leaf->status : run->seriesStatus;
  // With leads cut off, a series that would count as modelled is reported as failed. Other
  // statuses are not touched.
  return seriesStatusValue(status == SeriesStatus::kModelled && run->leadCut ? SeriesStatus::kFailed : status);
}

// The parameter rows of one fitted model into OUTEST=, under the list that selected it.
// 0; 2 out of memory.
// The source an external model's forecasts come from: the forecast variable of its EXTERNAL
// statement, or the user function its signature names; empty for other models.
std::string externalSourceName(const ModelNode* node) {
  const SelectionListMember* source = node && node->type == kModelExternal ? node->source : nullptr;
  if (!source) return {};
  if (source->userFunction && source->userFunction[0] != '\0') {
    std::string s(source->userFunction);
    // Only the name before the parenthesis is kept: " myfcst (a, b)" becomes "myfcst". Without a
    // parenthesis the whole text is taken.
    s = s.substr(0, s.find('('));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t from = s.find_first_not_of(" \t");
    // Leading blanks are skipped and the rest cut to the 32 characters of _COMPMODEL_. A text of
    // nothing but blanks gives an empty name.
    return from == std::string::npos ? std::string() : s.substr(from, 32);
  }
  return std::string(source->predict.text, static_cast<size_t>(nameTrimmed(source->predict)));
}

StepStatus estimateRows(EngineRunState* run, VariableRecord* v, ExtensionModel* model, const Name32& select,
                        const Name32& modelName, const Name32& score, const ModelNode* node = nullptr) {
  const std::string sourceName = externalSourceName(node);
  int32_t count = 0;
  const ExtEstimateRecord* rows = nullptr;
  // A model that has no table of estimates writes nothing, and this is not an error.
  if (!extSucceeded(model->estimatesTable(&count, &rows))) return StepStatus::kDone;
  const int32_t nameLen = nameLength(v);
  if (count == 0 && node && node->type == kModelArima) {
    // A model with nothing estimated (a random walk) still names itself: without a row the
    // series would be selected anew from these estimates, by another model.
    Row row(run, kOutEst);
    row.text(0, v->name.text, nameLen);
    row.text(1, select.text, nameTrimmed(select));
    row.text(2, modelName.text, nameTrimmed(modelName));
    row.text(3, "Y");
    row.text(4, v->name.text, nameLen);
    row.text(5, "DEPENDENT");
    row.text(6, engTransformName(engModelTransform(kModelArima, model)));
    row.text(14, score.text, nameTrimmed(score));
    // Factor, lag and shift are 0 here, while the estimate and its statistics are missing, which
    // tells the row from one with a real estimate of 0.
    for (int32_t f : {9, 10, 11}) row.num(f, 0);
    for (int32_t f : {15, 16, 17, 18}) row.num(f, kMissing);
    row.num(19, 0);
    return row.append() == StepStatus::kNoMemory ? StepStatus::kNoMemory : StepStatus::kDone;
  }
  if (!rows) return StepStatus::kDone;
  auto put = [](Row& row, int32_t field, const ExtName32& n) {
    // The length is held to 0 to 32 before the text is used.
    row.text(field, n.text, n.length < 0 ? 0 : (n.length > 32 ? 32 : n.length));
  };
  for (int32_t k = 0; k < count; ++k) {
    const ExtEstimateRecord& e = rows[k];
    Row row(run, kOutEst);
    row.text(0, v->name.text, nameLen);
    row.text(1, select.text, nameTrimmed(select));
    row.text(2, modelName.text, nameTrimmed(modelName));
    put(row, 3, e.modelVariable);
    // The model knows the series as Y: a DEPENDENT row names the series, an input's or
    // event's row the variable the model read.
    const bool dependent = e.variableType.length >= 9 && std::memcmp(e.variableType.text, "DEPENDENT", 9) == 0;
    // The series' own name also serves when the estimate gives no data set variable, so _DSVAR_ is
    // not left blank.
    if (dependent || e.dataSetVariable.length <= 0) row.text(4, v->name.text, nameLen);
    else put(row, 4, e.dataSetVariable);
    put(row, 5, e.variableType);
    put(row, 6, e.transformation);
    put(row, 7, e.component);
    // For an external model the source of its forecasts takes the place of the component's model
    // name.
    if (!sourceName.empty()) row.text(8, sourceName.c_str(), static_cast<int32_t>(sourceName.size()));
    else put(row, 8, e.componentModel);
    row.num(9, e.factor);
    row.num(10, e.lag);
    row.num(11, e.shift);
    put(row, 12, e.parameter);
    // Field 13, _LABEL_, is not set and stays blank from the blank row, so the numbering goes on
    // from 12 to 14.
    row.text(14, score.text, nameTrimmed(score));
    row.num(15, e.estimate);
    row.num(16, e.standardError);
    row.num(17, e.tValue);
    row.num(18, e.pValue);
    row.num(19, 0);
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  return StepStatus::kDone;
}

// The OUTEST= rows of a fitted combination: first those of its members that are lists (their
// chosen model, under the list's name) or combinations (recursively), then each family
// member's parameter rows under the combination's name, then its own WEIGHT rows under its
// parent's name. A combination reached twice writes once. 0; 2 out of memory.
StepStatus combinationEstimateRows(EngineRunState* run, VariableRecord* v, ModelNode* node, const Name32& parent,
                                   int32_t depth, std::vector<const ModelNode*>* written) {
  // The depth limit and the list of written nodes both end the recursion, should combinations
  // refer to each other.
  if (!node->fit || !node->fit->model || depth > 64) return StepStatus::kDone;
  if (std::find(written->begin(), written->end(), node) != written->end()) return StepStatus::kDone;
  // Noted before the members are visited, so a member leading back here finds it already written.
  written->push_back(node);
  std::vector<ModelNode*> used;
  engCombinationUsedMembers(node, &used);
  auto family = [](const ModelNode* m) {
    return m && m->type != kModelList && m->type != kModelCombination && m->type != kModelInactive && m->fit &&
           m->fit->model;
  };
  for (ModelNode* m : used) {
    const ModelNode* owner = node;
    ModelNode* chosen = m;
    // Follows nested lists down to the chosen model, and owner ends as the innermost list. If list
    // A selects list B and B selects model M, the rows of M stand under B.
    for (int32_t d = 0; chosen && chosen->type == kModelList && d < 64; ++d) {
      owner = chosen;
      chosen = chosen->selected;
    }
    // An owner still equal to node means that m is no list. Only combinations are written at this
    // point; the family members wait for the loop further down. A list with nothing selected is
    // passed over.
    if (!chosen || owner == node) {
      if (m->type == kModelCombination &&
          combinationEstimateRows(run, v, m, node->name, depth + 1, written) == StepStatus::kNoMemory)
        return StepStatus::kNoMemory;
      continue;
    }
    // A list member: its chosen model under the list's name.
    const StepStatus r = chosen->type == kModelCombination
                    ? combinationEstimateRows(run, v, chosen, owner->name, depth + 1, written)
                : family(chosen) ? estimateRows(run, v, chosen->fit->model, owner->name, chosen->name, chosen->scoreEntry, chosen)
                                 : StepStatus::kDone;
    if (r == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  for (ModelNode* m : used)
    if (family(m) && estimateRows(run, v, m->fit->model, node->name, m->name, m->scoreEntry, m) == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  // The combination's own rows come last, after those of all the members they refer to.
  return estimateRows(run, v, node->fit->model, parent, node->name, node->scoreEntry);
}

// A name the outlier search gives a regressor: AO or LS first, D (a date) or OBS (an
// observation number) last, at least four characters (ao12d, LS2000OBS; not AOD, not TLS1D).
bool isOutlierName(const char* name, int32_t length) {
  // Four characters leave room for the two letters, something between them and the closing D. AOD
  // is thus too short, and TLS1D fails on its first letters.
  if (!name || length < 4) return false;
  auto up = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
  const char a = up(name[0]), b = up(name[1]);
  if (!((a == 'A' && b == 'O') || (a == 'L' && b == 'S'))) return false;
  if (up(name[length - 1]) == 'D') return true;
  // The length test above keeps these three positions inside the name.
  return up(name[length - 3]) == 'O' && up(name[length - 2]) == 'B' && up(name[length - 1]) == 'S';
}

// An ARIMA model's inputs, events and outliers counted from its description. An outlier is a
// name no input variable has that reads as one the outlier search gives (AO01JAN1920D,
// LS2000OBS); any other such name is an event.
void arimaRegressors(EngineRunState* run, ExtensionModel* model, int32_t* inputs, int32_t* events,
                     int32_t* outliers) {
  // The counters are added to and not set, so a combination can sum over its members; the caller
  // starts them at 0.
  ExtArimaDescription* arima = nullptr;
  if (!model || !extSucceeded(model->getAttribute(kExtAttrDescription, &arima)) || !arima || !arima->inputKinds) return;
  for (int32_t i = 0; i < arima->inputCount; ++i) {
    const char* name = arima->inputNames ? arima->inputNames[i] : nullptr;
    const int32_t length = name ? static_cast<int32_t>(std::strlen(name)) : 0;
    const bool variable = name && engInputNamed(run, name, numMinInt(length, 32));
    // The test for an input variable goes first, so a variable that happens to be called AO12D is
    // not counted as an outlier. Without a name the kind alone decides between event and input.
    if (name && !variable && isOutlierName(name, length)) ++*outliers;
    else if (arima->inputKinds[i] == kExtArimaInputEvent || (name && !variable)) ++*events;
    else ++*inputs;
  }
}

// A UCM's inputs, events and outliers counted from the regressors of its last fit, each
// regressor's name read as an ARIMA model's are.
void ucmRegressors(EngineRunState* run, ExtensionModel* model, int32_t* inputs, int32_t* events, int32_t* outliers) {
  const ExtUcmInputSummary* summary = nullptr;
  if (!model || !extSucceeded(model->getAttribute(kExtAttrUcmInputSummary, &summary)) || !summary) return;
  // The regressors are numbered from 1. One whose name cannot be had still counts, as an input.
  for (int32_t i = 1; i <= summary->inputs; ++i) {
    ExtText t{};
    if (!extSucceeded(model->variableInfo(i, 2, &t)) || !t.text || t.length <= 0) {
      ++*inputs;
      continue;
    }
    if (engInputNamed(run, t.text, numMinInt(t.length, 32))) ++*inputs;
    else if (isOutlierName(t.text, t.length)) ++*outliers;
    else ++*events;
  }
}

// The same summed over the ARIMA and UCM models a combination uses, nested combinations included.
void combinationRegressors(EngineRunState* run, ModelNode* node, int32_t depth, int32_t* inputs,
                           int32_t* events, int32_t* outliers) {
  // Limits the recursion for combinations inside combinations.
  if (depth > 64) return;
  std::vector<ModelNode*> used;
  engCombinationUsedMembers(node, &used);
  for (ModelNode* member : used) {
    // The leaf is used because a member may be a list, whose chosen model holds the fit.
    ModelNode* leaf = engLeafOf(member);
    if (!leaf || !leaf->fit || !leaf->fit->model) continue;
    // Other families add nothing to the counts.
    if (leaf->type == kModelArima) arimaRegressors(run, leaf->fit->model, inputs, events, outliers);
    else if (leaf->type == kModelUcm) ucmRegressors(run, leaf->fit->model, inputs, events, outliers);
    else if (leaf->type == kModelCombination) combinationRegressors(run, leaf, depth + 1, inputs, events, outliers);
  }
}

}  // namespace

// Writes every requested data set for a modelled series: forecasts, OUT= column, statistics,
// estimates, summary, model information and components. Periods count from 0; fitEnd is the
// forecast origin and region the end of the forecasts. Each block tests its own data set, and only
// lack of memory ends the work early.
StepStatus engWriteModelOutputs(EngineRunState* run, VariableRecord* v, ModelNode* root, ModelNode* leaf,
                                ExtensionModel* model, const EngSeriesResults& results, int32_t fitEnd, int32_t region,
                                const EngHeldBack& held) {
  // The results may be shorter than the region; the lambda at gives a missing value for any period
  // they do not cover.
  const int32_t count = results.count < region ? results.count : region;
  auto at = [count](const double* a, int32_t period) {
    return a && period >= 0 && period < count ? a[period] : kMissing;
  };
  const double* predicted = results.predicted;
  const double* stdError = results.stdError;
  const double* lower = results.lower;
  const double* upper = results.upper;
  const double* error = results.error;
  const int32_t first = run->seriesFirst > 0 ? run->seriesFirst - 1 : 0;
  const int32_t nameLen = nameLength(v);
  // At least one element, so that data() can be passed on even for an empty region.
  std::vector<double> forecasts(static_cast<size_t>(region > 0 ? region : 1), kMissing);
  for (int32_t i = 0; i < region; ++i) forecasts[static_cast<size_t>(i)] = at(predicted, i);

  if (run->outputs[kOutFor].object) {
    // NOOUTALL: the forecasts alone, from the forecast origin.
    for (int32_t i = run->noOutAll ? std::max(first, fitEnd) : first; i < region; ++i) {
      Row row(run, kOutFor);
      row.text(0, v->name.text, nameLen);
      row.num(1, periodTime(run, i));
      row.num(2, actualAt(run, i));
      row.num(3, at(predicted, i));
      row.num(4, at(lower, i));
      row.num(5, at(upper, i));
      row.num(6, at(error, i));
      row.num(7, at(stdError, i));
      if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
    }
  }
  // The second number is the count of actual values, lastIndex + 1, which may go past the forecast
  // origin when periods are held back.
  if (outColumn(run, v, forecasts.data(), region, v->lastIndex + 1) == StepStatus::kNoMemory) return StepStatus::kNoMemory;

  // Statistics of fit under ADJUST statements: STAT=ADJUST compares the series as read with the
  // adjusted forecasts (as OUTFOR= shows them), STAT=NOADJUST the values the model was fitted
  // to with its own predictions. Without adjustments both are the model's own statistics.
  bool adjustments = false;
  // One ADJUST statement aimed at this variable is enough.
  for (int32_t a = 0; a < run->adjustStmtCount; ++a)
    adjustments = adjustments || run->adjustStmts[a].targetVariable == v->varNumber;
  std::vector<double> own;
  const double* statPredicted = forecasts.data();
  const double* statActual = run->seriesUnadjusted;
  if (adjustments && !run->statAdjusted) {
    own.assign(forecasts.size(), kMissing);
    ExtArray a{};
    if (extSucceeded(model->resultArray(kExtResultPredicted, &a)) && a.values)
      for (int32_t i = 0; i < region; ++i)
        if (i - a.start >= 0 && i - a.start < a.count) own[static_cast<size_t>(i)] = a.values[i - a.start];
    // Predictions and actual values change together; mixing one adjusted series with one
    // unadjusted would make the errors meaningless.
    statPredicted = own.data();
    statActual = run->seriesValues;
  }
  auto statActualAt = [&](int32_t period) {
    return period < run->rangeLast && statActual ? statActual[period] : kMissing;
  };

  if (run->outputs[kOutStat].object) {
    FitStatisticsRecord stats{};
    // Demand models and intermittent combinations get their statistics from engDemandStatistics
    // even under ADJUST statements.
    const bool demand = leaf->type == kModelIdm || engCombinationIntermittent(leaf);
    bool computed = false;
    if (adjustments && !demand) {
      // Only periods from the series' first value to the origin are compared: first 4 and fitEnd
      // 60 give 56.
      const int32_t n = std::max(fitEnd - first, 0);
      std::vector<double> actual(static_cast<size_t>(std::max(n, 1)));
      for (int32_t i = 0; i < n; ++i) actual[static_cast<size_t>(i)] = statActualAt(first + i);
      int32_t parameters = 0;
      // If the count cannot be had, the statistics are computed with no parameters, which leaves
      // DFE at its largest.
      if (!extSucceeded(model->getAttribute(kExtAttrParameterCount, &parameters))) parameters = 0;
      computed = n > 0 &&
                 fitRecordFilled(fitStatisticsCompute(kMissing, actual.data(), statPredicted + first, n, parameters,
                                                      &stats)) &&
                 stats.dfe >= 0;
    } else {
      computed = extSucceeded(engDemandStatistics(run, v, leaf, model, kExtRegionFit, &stats));
    }
    // A demand model's rows are always written: statistics it could not compute are missing.
    if (computed || demand) {
      Row row(run, kOutStat);
      row.text(0, v->name.text, nameLen);
      row.text(1, "FIT");
      // Fields 0 and 1 are the name and the region, so statistic i is field 2 + i.
      for (int32_t i = 0; i < kStatCount; ++i) row.num(2 + i, computed ? statValue(stats, i) : kMissing);
      if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
    }
    // The held-back periods, as measured for the series (the printed tables read the same).
    if (held.row) {
      Row row(run, kOutStat);
      row.text(0, v->name.text, nameLen);
      row.text(1, "FORECAST");
      // The row is written even when the measures could not be computed, with all its statistics
      // missing.
      for (int32_t i = 0; i < kStatCount; ++i) row.num(2 + i, held.computed ? statValue(held.stats, i) : kMissing);
      if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
    }
  }

  // The list that selected the model gives _SELECT_; a model used without a list stands under its
  // own name.
  const Name32& select = root && root->type == kModelList ? root->name : leaf->name;
  if (run->outputs[kOutEst].object) {
    // A fresh list for each series, so a combination shared by several series is written for each
    // of them.
    std::vector<const ModelNode*> written;
    const StepStatus r = leaf->type == kModelCombination ? combinationEstimateRows(run, v, leaf, select, 0, &written)
                                                : estimateRows(run, v, model, select, leaf->name, leaf->scoreEntry, leaf);
    if (r == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  if (run->outputs[kOutSum].object) {
    Row row(run, kOutSum);
    row.text(0, v->name.text, nameLen);
    row.num(1, seriesStatusOf(run, leaf));
    summaryColumns(run, row);
    // The last LEAD forecasts.
    const int32_t c = region - fitEnd;
    // Held-back periods lie between the origin and the true leads and are skipped. With region 72,
    // fitEnd 54 and 12 leads, c is 18 and the first lead is period 60.
    const int32_t first = fitEnd + (c > run->leadCount ? c - run->leadCount : 0);
    for (int32_t h = 0; h < run->leadCount; ++h) row.num(9 + h, at(predicted, first + h));
    // Leads a short custom interval left without dates stay missing.
    for (int32_t h = run->leadCount; 9 + h < row.layout().count; ++h) row.num(9 + h, kMissing);
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }

  if (run->outputs[kOutModelInfo].object) {
    int32_t flags = 0;
    (void)model->getAttribute(leaf->type == kModelUcm ? kExtAttrUcmModelFlags : kExtAttrFlags, &flags);
    const int32_t transform = engModelTransform(leaf->type, model);
    // An ARIMA model: its flags, and its inputs, events and outliers.
    int32_t inputs = 0, events = 0, outliers = 0;
    if (leaf->type == kModelArima) {
      // An ARIMA model keeps these flags under an attribute of its own, so the value read above is
      // replaced, or set to 0 when the call fails.
      if (!extSucceeded(model->getAttribute(kExtAttrArimaModelFlags, &flags))) flags = 0;
      arimaRegressors(run, model, &inputs, &events, &outliers);
    } else if (leaf->type == kModelUcm) {
      ucmRegressors(run, model, &inputs, &events, &outliers);
    } else if (leaf->type == kModelCombination) {
      // A combination has inputs, events or outliers when a member it uses has.
      combinationRegressors(run, leaf, 0, &inputs, &events, &outliers);
      inputs = inputs > 0 ? 1 : 0;
      events = events > 0 ? 1 : 0;
      outliers = outliers > 0 ? 1 : 0;
    }
    Name32 family{};
    specFamilyName(&family, leaf->type);
    Row row(run, kOutModelInfo);
    row.text(0, v->name.text, nameLen);
    row.text(1, leaf->name.text, nameTrimmed(leaf->name));
    if (leaf->type == kModelExternal) row.text(2, "EXTERNAL");
    else row.text(2, family.text, nameTrimmed(family));
    row.text(3, transform == 0 ? "NONE" : transformName(transform));
    // A flag test gives some nonzero bit, so it is turned into a plain 0 or 1 for the data set.
    row.num(4, (flags & kExtFlagSeasonal) ? 1 : 0);
    row.num(5, (flags & kExtFlagTrend) ? 1 : 0);
    row.num(6, inputs);
    row.num(7, events);
    row.num(8, outliers);
    row.num(9, seriesStatusOf(run, leaf));
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }

  if (run->outputs[kOutComponent].object) {
    ExtComponentCollection* components = nullptr;
    // The collection is held until release() is called, so every way out of this block has to make
    // that call.
    if (extSucceeded(model->componentArrays(0, &components)) && components) {
      const bool withTime = ztsHasIdVariable(&run->reader);
      // The first value field, 3 with the time variable and 2 without, just as fieldsOf lays out
      // OUTCOMPONENT=.
      const int32_t base = withTime ? 3 : 2;
      // A demand model's component is its demand state, against the demand of each period.
      // So is an intermittent combination's: the demand of each period as its reference demand
      // model sees it.
      std::vector<double> demands;
      ModelNode* demandLeaf = leaf->type == kModelIdm ? leaf : engCombinationReference(leaf);
      ExtensionModel* demandModel =
          leaf->type == kModelIdm ? model : (demandLeaf && demandLeaf->fit ? demandLeaf->fit->model : nullptr);
      if (demandModel && region > 0) {
        demands.assign(static_cast<size_t>(region), kMissing);
        // The model fills demands in place through this array, which covers region periods from 0.
        ExtArray a{region, 0, demands.data()};
        // A call that fails may have filled a part, so the values are reset to missing.
        if (!extSucceeded(demandModel->getAttribute(kExtAttrIdmDemandValues, &a)))
          demands.assign(static_cast<size_t>(region), kMissing);
      }
      ExtComponentRecord c{};
      const void* info = nullptr;
      while (components->next(&info, &c) == ExtWalkStatus::kRecord) {
        char compName[33];
        // A component without a name ends the walk for a UCM. For the other families it is written
        // as UNKNOWN; the 8 bytes copied include the end of the string.
        if (engComponentName(leaf->type, c.kind, info, compName) != 0) {
          if (leaf->type == kModelUcm) break;
          std::memcpy(compName, "UNKNOWN", 8);
        }
        if (leaf->type == kModelArima && c.kind == kExtArimaComponentInput) {
          bool any = false;
          // Looks for one finite value inside the periods that will be written. An input without
          // any gets a message, but its rows are still written.
          for (int32_t i = 0; i < c.count && c.values && !any; ++i)
            any = c.start + i >= first && c.start + i < region && !numIsNonFinite(c.values[i]);
          if (!any) engNoteInputWithoutTerm(compName, nameLen, v->name.text);
        }
        // A UCM component's rows begin with the series: the periods before its first value
        // (a delayed or differenced input puts the model's start later) stand with the
        // series' values and no estimate.
        const int32_t lead = leaf->type == kModelUcm && c.start > first ? c.start - first : 0;
        for (int32_t i = -lead; i < c.count; ++i) {
          const int32_t period = c.start + i;
          // Values before the series or after the forecasts have no row, which also keeps the
          // later period index from being negative.
          if (period < first || period >= region) continue;
          Row row(run, kOutComponent);
          row.text(0, v->name.text, nameLen);
          row.text(1, compName);
          if (withTime) row.num(2, periodTime(run, period));
          // A combination's member shares and an external model's predictions and errors stand
          // beside the values the model was fitted to, without limits of their own.
          const bool fitted = leaf->type == kModelCombination || leaf->type == kModelExternal;
          // The other families' components stand beside the series as read (before adjustments).
          if (demandModel)
            row.num(base, period < static_cast<int32_t>(demands.size()) ? demands[static_cast<size_t>(period)] : kMissing);
          else if (fitted) row.num(base, period < run->rangeLast && run->seriesValues ? run->seriesValues[period] : kMissing);
          else row.num(base, actualAt(run, period));
          // A negative i has no element in the component's arrays, so each of the reads below
          // tests this first.
          const bool value = i >= 0;
          row.num(base + 1, c.values && value ? c.values[i] : kMissing);
          row.num(base + 2, c.lower && value && !fitted ? c.lower[i] : kMissing);
          row.num(base + 3, c.upper && value && !fitted ? c.upper[i] : kMissing);
          row.num(base + 4, c.standardErrors && value ? c.standardErrors[i] : kMissing);
          if (row.append() == StepStatus::kNoMemory) {
            // Released here too, since this return skips the release after the loop.
            components->release();
            return StepStatus::kNoMemory;
          }
        }
      }
      components->release();
    }
  }
  return StepStatus::kDone;
}

void engNoteInputWithoutTerm(const char* input, int32_t seriesLength, const char* series) {
  hostMessageIssue(MSG762_INPUT_SERIES_NO_COMPONENT_VALUES, input, seriesLength, series);
}

// The component name's status as the other families' names give it: 0, or 5 for an unknown kind.
static int32_t componentNameCodeOf(ComponentNameStatus status) { return static_cast<int32_t>(status); }

// Returns 0 with a name of at most 32 characters, or 5 for a kind it does not know, when name33 is
// left empty by this function's own branches. What info points to depends on the family: for
// combinations and ARIMA inputs it is read as an ExtText.
int32_t engComponentName(int32_t family, int32_t kind, const void* info, char* name33) {
  // All 33 bytes are cleared, so put can copy up to 32 characters and need not add an end.
  std::memset(name33, 0, 33);
  auto put = [name33](const char* text, int32_t length) {
    std::memcpy(name33, text, static_cast<size_t>(length < 0 ? 0 : (length > 32 ? 32 : length)));
    return 0;
  };
  switch (family) {
    case kModelUcm: return componentNameCodeOf(engUcmComponentName(kind, info, name33));
    case kModelIdm: return put("DEMAND", 6);
    case kModelExternal:
      // The supplied predictions and their errors.
      if (kind == 1) return put("PREDICT", 7);
      return kind == 2 ? put("ERROR", 5) : 5;
    case kModelCombination: {
      // Each member's share, by the member's name.
      const auto* name = static_cast<const ExtText*>(info);
      return name && name->text && name->length > 0 ? put(name->text, name->length) : 5;
    }
    case kModelArima: {
      // MU, the stationary part, the predictions, and each input by its name.
      static const char* const kArima[3] = {"MU", "STATIONARY", "Y"};
      // The kinds count from 1, the array from 0: kind 2 is STATIONARY.
      if (kind >= 1 && kind <= 3) return put(kArima[kind - 1], static_cast<int32_t>(std::strlen(kArima[kind - 1])));
      if (kind != kExtArimaComponentInput) return 5;
      const auto* name = static_cast<const ExtText*>(info);
      if (name && name->text && name->length > 0) return put(name->text, name->length);
      // An input the model cannot name still gets a component name.
      return put("INPUT", 5);
    }
    default: {
      static const char* const kEsm[3] = {"LEVEL", "TREND", "SEASON"};
      // The kinds from level to season are the ones kEsm has names for; the test keeps the index
      // inside it.
      if (kind < kExtComponentLevel || kind > kExtComponentSeason) return 5;
      return put(kEsm[kind - 1], static_cast<int32_t>(std::strlen(kEsm[kind - 1])));
    }
  }
}

// Gives a code that transformName can read. No model, a family not listed, or a description that
// cannot be read all give 0, no transformation.
int32_t engModelTransform(int32_t family, ExtensionModel* model) {
  if (!model) return 0;
  if (family == kModelEsm) {
    ExtEsmDescription* description = nullptr;
    if (extSucceeded(model->getAttribute(kExtAttrDescription, &description)) && description)
      return description->transform;
  } else if (family == kModelUcm) {
    const ExtUcmDescription* ucm = nullptr;
    if (extSucceeded(model->getAttribute(kExtAttrDescription, &ucm)) && ucm) return ucm->transform;
  } else if (family == kModelCombination) {
    return engCombinationTransform(model);
  } else if (family == kModelArima) {
    // Every transformation of the response, not only the logarithm its flags tell.
    int32_t code = 0;
    // Only the codes 1 to 4 are taken from the attribute. Otherwise the log flag is asked, and it
    // can tell no more than code 1.
    if (extSucceeded(model->getAttribute(kExtAttrArimaTransform, &code)) && code >= 1 && code <= 4) return code;
    int32_t flags = 0;
    if (extSucceeded(model->getAttribute(kExtAttrArimaModelFlags, &flags)) && (flags & kExtFlagLog)) return 1;
  }
  return 0;
}

const char* engTransformName(int32_t code) { return transformName(code); }

namespace {

// One OUTSTAT= row over count values from start; region "FIT" or "FORECAST". A record with a
// negative DFE is not written.
StepStatus statRow(EngineRunState* run, VariableRecord* v, const char* region, double previous, const double* actual,
                   const double* predicted, int32_t count, int32_t parameters, bool always = false) {
  if (!run->outputs[kOutStat].object) return StepStatus::kDone;
  FitStatisticsRecord stats{};
  // No values: every statistic is missing (arrays must be given for the record to be cleared).
  const double none = kMissing;
  // With no values the record is still passed through the same function, so that its statistics
  // are set to missing and not left at the zeros of the initializer.
  if (count > 0) (void)fitStatisticsCompute(previous, actual, predicted, count, parameters, &stats);
  else (void)fitStatisticsCompute(kMissing, &none, &none, 0, 0, &stats);
  // The caller sets always when a row has to stand there even though nothing could be measured.
  if (stats.dfe < 0 && !always) return StepStatus::kDone;
  Row row(run, kOutStat);
  row.text(0, v->name.text, nameLength(v));
  row.text(1, region);
  for (int32_t i = 0; i < kStatCount; ++i) row.num(2 + i, statValue(stats, i));
  return row.append();
}

// Only the zero and the mean fallback have a model name; the other kinds leave the field blank.
const char* fallbackModel(int32_t kind) { return kind == 9 ? "_ZERO_" : kind == 2 ? "_MEAN_" : ""; }

// The outputs of a series whose forecast origin T0 lies at or before the group's first period:
// LEAD rows from the origin, the first -T0 dated before the data, with the series' values where
// the data begins and no predictions. 0; 2 out of memory; 3 the series could not be read.
StepStatus emptySeriesRows(EngineRunState* run, VariableRecord* v, int32_t T0, int32_t P, int32_t H, double status) {
  // Slots are periods shifted by -T0: with T0 at -3, slot 0 is three periods before the data and
  // slot 3 is the group's first period.
  const int32_t before = -T0;
  const int32_t B = run->rangeBack > 0 ? run->rangeBack : 0;
  const int32_t periods = ztsPeriodCount(&run->reader);
  // Added up in 64 bits, so large ranges cannot overflow before they are tested. Above 268435456
  // slots the series is given up instead of taking the memory.
  const int64_t total = static_cast<int64_t>(before) + (P > periods ? P : periods) + H + B + 1;
  if (total > (1 << 28)) return StepStatus::kStop;
  const int32_t slots = static_cast<int32_t>(total);
  std::vector<double> actual(static_cast<size_t>(slots), kMissing), missing(actual);
  std::vector<double> buffer(static_cast<size_t>((P > periods ? P : periods) + 1), kMissing);
  const ReaderStatus s = engSeriesRead(run, static_cast<int32_t>(v - run->variableTable), buffer.data());
  if (s == ReaderStatus::kNoMemory) return StepStatus::kNoMemory;
  // A series without rows or with too few periods is expected here and goes on with missing
  // values. Other reader statuses end it.
  if (s != ReaderStatus::kDone && s != ReaderStatus::kNoRows && s != ReaderStatus::kFewPeriods) return StepStatus::kStop;
  for (int32_t i = 0; i < periods; ++i) actual[static_cast<size_t>(before + i)] = buffer[static_cast<size_t>(i)];
  const TimeInterval interval = ztsInterval(&run->reader);
  // Slots from the data's start on are dated by periodTime. Earlier ones count back from the first
  // date, or below 1 without an ID variable: with before at 3, slot 0 is -2.
  auto time = [&](int32_t slot) {
    if (slot >= before) return periodTime(run, slot - before);
    if (!ztsHasIdVariable(&run->reader)) return static_cast<double>(slot - before + 1);
    return zintnxAlign(&interval, ztsFirstDate(&run->reader), static_cast<double>(slot - before), ztsAlign(&run->reader),
                       nullptr);
  };
  const int32_t nameLen = nameLength(v);
  if (run->outputs[kOutFor].object) {
    // The rows start at the origin, slot 0, and not at the first period of the data. Fields 3 to
    // 7, from PREDICT to STD, are all missing.
    for (int32_t i = 0; i < H; ++i) {
      Row row(run, kOutFor);
      row.text(0, v->name.text, nameLen);
      row.num(1, time(i));
      row.num(2, actual[static_cast<size_t>(i)]);
      for (int32_t f = 3; f <= 7; ++f) row.num(f, kMissing);
      if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
    }
  }
  // OUT=: the series' own values over the group's periods, nothing after them.
  if (outColumn(run, v, actual.data() + before, periods, 0) == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  if (run->outputs[kOutSum].object) {
    SeriesSummary summary{};
    // A count of 0 gives the summary of an empty series, because no period lies before the origin.
    numSeriesSummary(actual.data(), 0, &summary);
    Row row(run, kOutSum);
    row.text(0, v->name.text, nameLen);
    row.num(1, status);
    row.num(2, summary.count);
    row.num(3, summary.nonMissing);
    row.num(4, summary.missing);
    row.num(5, summary.minimum);
    row.num(6, summary.maximum);
    row.num(7, summary.mean);
    row.num(8, summary.stdDev);
    for (int32_t h = 0; h < run->leadCount; ++h) row.num(9 + h, kMissing);
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  if (statRow(run, v, "FIT", kMissing, nullptr, nullptr, 0, 0, true) == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  // The held-back periods are the first B slots. They are set against predictions that are all
  // missing, and the row is written in any case.
  if (B > 0 && statRow(run, v, "FORECAST", kMissing, actual.data(), missing.data(), B, 0, true) == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  return StepStatus::kDone;
}

}  // namespace

// Writes the outputs of a series whose leaf has predictions over the fit only: from fitEnd on they
// are missing. Limits and standard errors are not set and so stay missing. No rows go to
// OUTCOMPONENT= or OUTSTATSELECT= from here.
StepStatus engWriteInactiveOutputs(EngineRunState* run, VariableRecord* v, ModelNode* root, ModelNode* leaf,
                                   const double* predicted, int32_t fitEnd, int32_t count) {
  const int32_t nameLen = nameLength(v);
  const int32_t first = run->seriesFirst > 0 ? run->seriesFirst - 1 : 0;
  const int32_t end = run->rangeForecastEnd > fitEnd ? run->rangeForecastEnd : fitEnd;
  // Three limits hold at once: no negative index, nothing past the array, and nothing from the
  // forecast origin on.
  auto at = [&](int32_t i) { return i >= 0 && i < count && i < fitEnd ? predicted[i] : kMissing; };
  if (run->outputs[kOutFor].object) {
    for (int32_t i = run->noOutAll ? std::max(first, fitEnd) : first; i < end; ++i) {
      Row row(run, kOutFor);
      row.text(0, v->name.text, nameLen);
      row.num(1, periodTime(run, i));
      const double a = actualAt(run, i), p = at(i);
      row.num(2, a);
      row.num(3, p);
      // An error needs both values finite; a difference is not formed from a missing one.
      row.num(6, numIsNonFinite(a) || numIsNonFinite(p) ? kMissing : a - p);
      if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
    }
  }
  std::vector<double> forecasts(static_cast<size_t>(end > 0 ? end : 1), kMissing);
  for (int32_t i = 0; i < end; ++i) forecasts[static_cast<size_t>(i)] = at(i);
  if (outColumn(run, v, forecasts.data(), end, fitEnd) == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  // Without one period between the series' first value and the origin there is nothing to measure
  // and no row.
  if (run->outputs[kOutStat].object && fitEnd > first) {
    std::vector<double> actual(static_cast<size_t>(fitEnd - first));
    for (int32_t i = first; i < fitEnd; ++i) actual[static_cast<size_t>(i - first)] = actualAt(run, i);
    if (statRow(run, v, "FIT", kMissing, actual.data(), forecasts.data() + first, fitEnd - first, 0) == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  const Name32& select = root && root->type == kModelList ? root->name : leaf->name;
  if (run->outputs[kOutEst].object) {
    Row row(run, kOutEst);
    row.text(0, v->name.text, nameLen);
    row.text(1, select.text, nameTrimmed(select));
    row.text(2, leaf->name.text, nameTrimmed(leaf->name));
    row.text(3, "Y");
    row.text(4, v->name.text, nameLen);
    row.text(5, "DEPENDENT");
    row.text(6, "NONE");
    row.num(9, 0);
    row.num(10, 0);
    row.num(11, 0);
    row.text(12, "CONSTANT");
    row.text(14, leaf->scoreEntry.text, nameTrimmed(leaf->scoreEntry));
    row.num(15, 0);
    // The status goes into the estimate row here, where estimateRows writes 0, so a reader of
    // OUTEST= can see that no model was fitted.
    row.num(19, seriesStatusOf(run, leaf));
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  if (run->outputs[kOutSum].object) {
    Row row(run, kOutSum);
    row.text(0, v->name.text, nameLen);
    row.num(1, seriesStatusOf(run, leaf));
    summaryColumns(run, row);
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  if (run->outputs[kOutModelInfo].object) {
    Row row(run, kOutModelInfo);
    row.text(0, v->name.text, nameLen);
    row.text(1, leaf->name.text, nameTrimmed(leaf->name));
    // Only a leaf named exactly _INACTIVE_, ten characters, is given the type INACTIVE; for any
    // other name the type is blank.
    row.text(2, nameTrimmed(leaf->name) == 10 && std::memcmp(leaf->name.text, "_INACTIVE_", 10) == 0 ? "INACTIVE" : "");
    row.text(3, "NONE");
    for (int32_t f = 4; f <= 8; ++f) row.num(f, 0);
    row.num(9, seriesStatusOf(run, leaf));
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  return StepStatus::kDone;
}

// The estimate, selection statistics and model information rows of a fallback.
static StepStatus fallbackModelRows(EngineRunState* run, VariableRecord* v, int32_t kind, double status) {
  const int32_t nameLen = nameLength(v);
  if (run->outputs[kOutEst].object) {
    Row row(run, kOutEst);
    row.text(0, v->name.text, nameLen);
    row.text(1, run->selectionName.text, nameTrimmed(run->selectionName));
    row.text(2, fallbackModel(kind));
    // The input estimates' _MODELVAR_ of the current row, all of its up to 32 characters.
    const char* modelVar = reinterpret_cast<const char*>(run->estimatesRow + kInRowModelVar + 2);
    // Without INEST= the length is 0 and the row buffer is not read, so _MODELVAR_ becomes Y.
    const int32_t n = run->estimatesInput.object ? static_cast<int32_t>(strTrimLength(modelVar, 32)) : 0;
    if (n > 0) row.text(3, modelVar, n);
    else row.text(3, "Y");
    // Everything numeric but the status is missing: there is no parameter, not even one of 0.
    for (int32_t f : {9, 10, 11, 15, 16, 17, 18}) row.num(f, kMissing);
    row.num(19, status);
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  // Passed without a model, so the row is written at once and takes no part in the marking.
  if (engWriteSelectStatRow(run, v, "FIT", &run->selectionName, nullptr, nullptr) == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  if (run->outputs[kOutModelInfo].object) {
    Row row(run, kOutModelInfo);
    row.text(0, v->name.text, nameLen);
    row.text(1, fallbackModel(kind));
    row.text(2, "NONE");
    row.text(3, "NONE");
    for (int32_t f = 4; f <= 8; ++f) row.num(f, 0);
    row.num(9, status);
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  return StepStatus::kDone;
}

// Writes the outputs of a series that no model forecasts. kind sets the rule: 9 predicts 0, 2 the
// mean, 7 the last value, and 8 puts .F in the leads; every other kind predicts missing values.
// The arrays are filled first, then every data set is written from them.
StepStatus engWriteFallback(EngineRunState* run, VariableRecord* v, int32_t kind, SeriesStatus seriesStatus) {
  const double status = seriesStatusValue(seriesStatus);
  const int32_t P = run->rangePeriods > 0 ? run->rangePeriods : ztsPeriodCount(&run->reader);
  const int32_t H = run->rangeLead > 0 ? run->rangeLead : 0;
  const int32_t T0 = run->rangeFitEnd;
  const int32_t nameLen = nameLength(v);
  // With the origin at or before the first period there is nothing to fit, so the rows are built
  // from slots that start before the data.
  if (T0 < 1) {
    if (StepStatus r = emptySeriesRows(run, v, T0, P, H, status); r != StepStatus::kDone) return r;
    return fallbackModelRows(run, v, kind, status);
  }
  if (!run->seriesUnadjusted) return StepStatus::kNotWritten;  // the series' values are not there
  // Room for the periods, the leads and the held-back periods: 60, 12 and 6 give 79. The loops
  // below also stop at L.
  const int32_t L = (P > run->rangeLast ? P : run->rangeLast) + H + run->rangeBack + 1;
  std::vector<double> actual(static_cast<size_t>(L), kMissing), predicted(actual), lower(actual), upper(actual),
      error(actual), stdError(actual);
  // The adjusted values when there are any. They serve the standard error alone; the errors
  // written use the series as read.
  const double* working = run->seriesValues ? run->seriesValues : run->seriesUnadjusted;
  for (int32_t i = 0; i < P + H && i < L && run->seriesUnadjusted; ++i)
    actual[static_cast<size_t>(i)] = i < run->rangeLast ? run->seriesUnadjusted[i] : kMissing;
  const int32_t origin = T0 > 0 ? T0 : 0;
  const int32_t fitCount = run->rangeFitEnd < T0 ? run->rangeFitEnd : T0;
  SeriesSummary summary{};
  // From the series' first value, as summaryColumns counts a fitted series.
  const int32_t from = run->seriesFirst > 1 && run->seriesFirst - 1 < fitCount ? run->seriesFirst - 1 : 0;
  // The summary covers the periods from the first value to the origin, so the mean used by kind 2
  // leaves out the held-back periods.
  numSeriesSummary(actual.data() + from, fitCount > from ? fitCount - from : 0, &summary);
  countAllMissing(run, &summary);

  double value = kMissing;
  if (kind == 9) value = 0;
  if (kind == 2) value = summary.mean;
  // Goes back from the series' last index to the nearest finite value; if there is none, the
  // forecasts stay missing.
  if (kind == 7)
    for (int32_t i = (v->lastIndex < L ? v->lastIndex : L - 1); i >= 0; --i)
      if (!numIsNonFinite(actual[static_cast<size_t>(i)])) {
        value = actual[static_cast<size_t>(i)];
        break;
      }
  // Kind 8 differs from a missing forecast only in the leads, where it writes .F.
  const double horizonValue = kind == 8 ? numLetterMissing('F') : value;
  const int32_t N = origin + H;
  for (int32_t i = origin; i < N && i < L; ++i) predicted[static_cast<size_t>(i)] = horizonValue;
  if (kind == 7) {
    // Within the fit, kind 7 predicts each period by the one before it: values 5, 7, 6 give
    // missing, 5, 7. Period 0 has no earlier value.
    for (int32_t i = 1; i < T0 && i < L; ++i) predicted[static_cast<size_t>(i)] = actual[static_cast<size_t>(i - 1)];
  } else if (kind == 1 || kind == 2) {
    // For kind 1 the value is missing, so this loop leaves its fitted values missing; for kind 2
    // it is the mean throughout.
    for (int32_t i = run->seriesFirst > 1 ? run->seriesFirst - 1 : 0; i < origin && i < L; ++i)
      predicted[static_cast<size_t>(i)] = value;
  }
  // The zero fallback is skipped, so its errors, standard errors and limits all stay missing.
  if (kind != 9) {
    // The standard error from the fit errors; z of the 95% limits.
    int32_t a = 0, b = N;
    // A period counts when the series was read there and both its value and its prediction are
    // finite. The two loops after it move a and b to the first and the last such period.
    auto present = [&](int32_t i) {
      return working && i < run->rangeLast && !numIsNonFinite(working[i]) && !numIsNonFinite(predicted[static_cast<size_t>(i)]);
    };
    while (a < b && !present(a)) ++a;
    while (b > a && !present(b - 1)) --b;
    double sigma = kMissing;
    // Two periods at least, or the divisor would be 0. Errors 1, -1 and 2 over three periods give
    // a sum of 6, divided by 2, and a sigma of about 1.732.
    if (b - a >= 2) {
      double sum = 0;
      for (int32_t i = a; i < b; ++i)
        if (present(i)) sum += (working[i] - predicted[static_cast<size_t>(i)]) * (working[i] - predicted[static_cast<size_t>(i)]);
      sigma = std::sqrt(sum / (b - a - 1));
    }
    const double z = 1.959963984540054;
    bool started = false;
    for (int32_t i = 0; i < N && i < L; ++i) {
      const double x = actual[static_cast<size_t>(i)], p = predicted[static_cast<size_t>(i)];
      error[static_cast<size_t>(i)] = numIsNonFinite(x) || numIsNonFinite(p) ? kMissing : x - p;
      // The standard error begins with the first actual value and then holds for every later
      // period, the leads included. Leading missing periods have none.
      if (!numIsNonFinite(x)) started = true;
      stdError[static_cast<size_t>(i)] = started ? sigma : kMissing;
      const double se = stdError[static_cast<size_t>(i)];
      // A limit needs both parts. With p 100 and se 10 the limits are about 80.4 and 119.6.
      if (!numIsNonFinite(p) && !numIsNonFinite(se)) {
        lower[static_cast<size_t>(i)] = p - z * se;
        upper[static_cast<size_t>(i)] = p + z * se;
      }
    }
  }

  if (run->outputs[kOutFor].object) {
    for (int32_t i = run->noOutAll ? origin : 0; i < N && i < L; ++i) {
      Row row(run, kOutFor);
      row.text(0, v->name.text, nameLen);
      row.num(1, periodTime(run, i));
      const size_t u = static_cast<size_t>(i);
      row.num(2, actual[u]);
      row.num(3, predicted[u]);
      row.num(4, lower[u]);
      row.num(5, upper[u]);
      row.num(6, error[u]);
      row.num(7, stdError[u]);
      if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
    }
  }
  // OUT=: the actual values, then the fallback's forecasts.
  if (outColumn(run, v, predicted.data(), N < L ? N : L, run->rangeLast) == StepStatus::kNoMemory) return StepStatus::kNoMemory;

  if (run->outputs[kOutSum].object) {
    Row row(run, kOutSum);
    row.text(0, v->name.text, nameLen);
    row.num(1, status);
    row.num(2, summary.count);
    row.num(3, summary.nonMissing);
    row.num(4, summary.missing);
    row.num(5, summary.minimum);
    row.num(6, summary.maximum);
    row.num(7, summary.mean);
    row.num(8, summary.stdDev);
    // Every lead has the same value, since all these rules forecast a constant.
    for (int32_t h = 0; h < run->leadCount; ++h) row.num(9 + h, horizonValue);
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  if (run->outputs[kOutStat].object) {
    const int32_t s = run->seriesFirst > 1 ? run->seriesFirst - 1 : 0;
    const int32_t n = origin;
    if (s < n && statRow(run, v, "FIT", kMissing, actual.data() + s, predicted.data() + s, n - s, 0) == StepStatus::kNoMemory) return StepStatus::kNoMemory;
    // Held-back periods follow the origin directly, so their values and predictions both start at
    // n. The test on L keeps the span inside the arrays.
    if (run->rangeBack > 0 && n + run->rangeBack <= L) {
      double previous = kMissing;
      for (int32_t i = n - 1; i >= 0; --i)
        if (!numIsNonFinite(actual[static_cast<size_t>(i)])) {
          previous = actual[static_cast<size_t>(i)];
          break;
        }
      if (statRow(run, v, "FORECAST", previous, actual.data() + n, predicted.data() + n, run->rangeBack, 0) == StepStatus::kNoMemory) return StepStatus::kNoMemory;
    }
  }
  return fallbackModelRows(run, v, kind, status);
}

// Gives each forecast variable a row in OUTSUM= with the failed status when a group's series were
// not read, so the group does not vanish from the summary. Variables in other roles are passed
// over.
StepStatus engWriteUnreadGroupRows(EngineRunState* run) {
  if (!run->outputs[kOutSum].object || !run->rows) return StepStatus::kDone;
  for (int32_t index = 0; index < run->registeredCount; ++index) {
    VariableRecord* v = &run->variableTable[index];
    if (v->role != kRoleForecast) continue;
    Row row(run, kOutSum);
    row.text(0, v->name.text, nameLength(v));
    row.num(1, static_cast<double>(SeriesStatus::kFailed));
    // Fields 2 to 8 are the summary, the leads follow: with 3 leads the last field is 11.
    for (int32_t f = 2; f <= 8 + run->leadCount; ++f) row.num(f, kMissing);
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  // Written out at once, not left in the queue for a later step.
  if (ztsOutFlushAll(&run->queues[kOutSum]) != QueueStatus::kDone) engOutputFailed(run, &run->outputs[kOutSum]);
  return StepStatus::kDone;
}

// Turns the columns gathered by outColumn into rows of OUT=, so it runs after the last series of a
// group. Without any column nothing is written.
StepStatus engWriteOutColumns(EngineRunState* run) {
  DataSetRecord* out = &run->outDataSet;
  if (!out->object || !out->list || !run->outColumns) return StepStatus::kDone;
  StepStatus status = StepStatus::kDone;
  // NOOUTALL: only the rows of the forecasts, from the first period past a series' values.
  const int32_t from = run->noOutAll && run->outForecastStart > 0 ? run->outForecastStart - 1 : 0;
  // Reset as soon as it has been used, so the next group finds its own start.
  run->outForecastStart = 0;
  for (int32_t i = from; i < run->outColumnRows; ++i) {
    // The ID value and every variable's value have to be in place before the row is written, as
    // outRowWrite is given only the data set record.
    run->reader.idValue = periodTime(run, i);
    for (int32_t s = 0; s < run->forecastVarCount; ++s)
      run->outValues[s] = run->outColumns[static_cast<int64_t>(s) * run->outColumnRows + i];
    // A failed row sets the status, but the later rows are still tried and the reset below is
    // always reached.
    if (outRowWrite(out) < 0) status = StepStatus::kStop;
  }
  // The block belongs to the group's pool, so the pointer must not outlive the group. The row
  // count goes with it, which makes the next series allocate anew.
  run->outColumns = nullptr;
  run->outColumnRows = 0;
  return status;
}

// The OUTINDEP= rows of an input handed to a model: its values over the periods, once per name.
StepStatus engWriteIndepRows(EngineRunState* run, const char* name, int32_t length, const double* values, int32_t count) {
  if (!run->outputs[kOutIndep].object || !run->rows || count <= 0) return StepStatus::kDone;
  // The list of names is made only when the first input arrives.
  if (!run->indepNameList && engIndepNamesCreate(run) == RunTableStatus::kNoMemory) return StepStatus::kNoMemory;
  // Cut before the lookup, so two names equal in their first 32 characters count as one, just as
  // they would look in the data set.
  if (length > 32) length = 32;
  if (engIndepNameWritten(run, name, length)) return StepStatus::kDone;
  // Noted before the rows are added; if the same input is handed to another model later, the test
  // above ends the call.
  if (engIndepNameAdd(run, name, length) == IndepNameStatus::kNoMemory) return StepStatus::kNoMemory;
  for (int32_t i = 0; i < count; ++i) {
    Row row(run, kOutIndep);
    row.text(0, name, length);
    row.num(1, periodTime(run, i));
    row.num(2, values[i]);
    if (row.append() == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  return StepStatus::kDone;
}

}  // namespace qtx
