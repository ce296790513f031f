// Host extensions, their loader and the services object given to every load. Host objects
// carry their operations in their leading words and take themselves as first argument.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "host/context.h"
#include "host/fit_statistics.h"

namespace qtx {

struct HostWaitObject;

// A wait list holds wait records; each record's wait object is signalled when its work is done.
struct HostWaitRecord {
  HostWaitObject* object;
  HostWaitRecord* next;
  uint8_t reserved[16];
};
struct HostWaitList {
  HostWaitRecord* first;
  uint8_t reserved[8];
};

struct HostWaitObject {
  void* word0;
  void* word1;
  void (*release)(HostWaitObject* self);   // word 2
  void (*signal)(HostWaitObject* self);    // word 3: called by whoever finishes the work
};

struct HostExtensionServices {
  void* word0;
  void* word1;
  void (*release)(HostExtensionServices* self);  // word 2
  void* word3to6[4];
  int32_t (*vaCall)(HostExtensionServices* self, int64_t a, int32_t b, va_list args);  // word 7
  void* word8to13[6];
  int32_t validMark;                              // byte 112: 0x66666666 while valid
  int32_t pad116;
  int32_t (*lastFailure)(HostExtensionServices* self, int32_t* status);  // word 15
};
static_assert(offsetof(HostExtensionServices, release) == 16);
static_assert(offsetof(HostExtensionServices, vaCall) == 56);
static_assert(offsetof(HostExtensionServices, validMark) == 112);
static_assert(offsetof(HostExtensionServices, lastFailure) == 120);
inline constexpr int32_t kExtensionServicesValid = 0x66666666;

// Every extension object starts with these words; word 2 releases it.
struct HostExtensionObject {
  void* word0;
  void* word1;
  void (*release)(HostExtensionObject* self);  // word 2
};

struct HostJournal;
struct HostJournalDescriptor;
struct HostTranscoder;

struct HostExtensionLoader {
  void* word0;
  void* word1;
  HostWaitObject* (*makeWait)(HostExtensionLoader* self, HostWaitRecord* record, int64_t, int64_t);  // word 2
  // A journal for model messages; null when the host refuses one.
  HostJournal* (*createJournal)(HostExtensionLoader* self, HostJournalDescriptor* descriptor, int64_t zero,
                                const char* name);  // word 3
  // The host's default session encoding id.
  int32_t (*defaultEncoding)(HostExtensionLoader* self);  // word 4
  // A transcoder from wide text into an encoding; null when the host has none for it.
  HostTranscoder* (*createTranscoder)(HostExtensionLoader* self, int64_t encoding);  // word 5
  void* word6to8[3];
  HostExtensionObject* (*load)(HostExtensionLoader* self, const char16_t* name, int64_t length,
                               HostExtensionServices* services);  // word 9
  void* word10to13[4];
  int32_t (*readOption)(HostExtensionLoader* self, const char16_t* name, int64_t length, int32_t kind,
                        void* value, int64_t* size);  // word 14
};
static_assert(offsetof(HostExtensionLoader, makeWait) == 16);
static_assert(offsetof(HostExtensionLoader, createJournal) == 24);
static_assert(offsetof(HostExtensionLoader, load) == 72);
static_assert(offsetof(HostExtensionLoader, readOption) == 112);

// The module's extension cache: one load per name for the whole session.
HostStatus hostExtensionGet(const char16_t* name, int64_t length, HostExtensionObject** extension);
void hostExtensionCacheFree(void* instanceHandle, uint32_t itemId);
int hostObjectVaCall(HostExtensionServices* services, int a, int b, ...);

// ===========================================================================================
// Journals and text sinks
// ===========================================================================================

// Severity of a journal line: 0 and 1 plain text, 2 note, 3 warning, anything else error.
enum JournalSeverity : int32_t {
  kJournalText = 0,
  kJournalPlain = 1,
  kJournalNote = 2,
  kJournalWarning = 3,
  kJournalError = 4,
};

// What a journal prints into: its lines arrive one by one, wide text with its severity, or
// raw bytes. A sink returns 0 to go on.
class QTX_SHARED_TYPE HostTextSink {
 public:
  virtual int32_t write(const char16_t* text, int64_t length, int32_t severity) = 0;
  virtual int32_t writeRaw(const char* bytes, int64_t length) = 0;

 protected:
  ~HostTextSink() = default;
};

// Descriptor handed to createJournal: zeroed but for its flags word.
struct HostJournalDescriptor {
  uint32_t flags;
  uint32_t reserved[7];
};
inline constexpr uint32_t kJournalDescriptorFlags = 0x110000;
inline constexpr char kRunJournalName[] = "QTXJnl";
inline constexpr int32_t kJournalPrintOption = 0x20000;

// A journal of UTF-16 lines with severities (the run's journal, and each model's own).
class QTX_SHARED_TYPE HostJournal {
 public:
  // Appends one line; a leading "WORD:" is the severity word that the log sink strips.
  virtual int32_t addLine(int32_t severity, const char16_t* text, int64_t length) = 0;
  // Non-zero when the journal holds text.
  virtual int32_t hasText() = 0;
  // Number of lines of severity 2 and above (notes, warnings, errors).
  virtual int32_t messageCount() = 0;
  // Hands every line to the sink in order; a null sink detaches (nothing printed). Non-zero
  // when the journal refuses the sink.
  virtual int32_t printText(int32_t option, HostTextSink* sink) = 0;
  // Empties the journal.
  virtual void reset() = 0;
  // Frees the journal.
  virtual void release() = 0;

 protected:
  ~HostJournal() = default;
};

// Conversion of wide text into the session encoding.
class QTX_SHARED_TYPE HostTranscoder {
 public:
  // Converts bytes/2 characters into out (capacity bytes); produced gets the bytes written.
  // Non-zero on failure (a character the encoding lacks, or too little room).
  virtual int32_t convert(const char16_t* text, int64_t bytes, char* out, int64_t capacity, int64_t* produced) = 0;
  virtual void release() = 0;

 protected:
  ~HostTranscoder() = default;
};

// Printing a journal into the host log: hasText, the session encoding's transcoder, every line
// through the log sink, then the journal reset. 0, or kStatusBadObject when the journal
// refuses the sink. log is the host log handle (null: the default log); flags 9.
int32_t engPrintToLog(void* log, HostJournal* journal, int32_t flags);
inline constexpr int32_t kLogSinkFlags = 9;
inline constexpr int32_t kLogSinkStripSeverity = 8;

// The engine's log sink itself, usable without a journal (one line each).
class LogTextSink final : public HostTextSink {
 public:
  LogTextSink(void* log, HostTranscoder* transcoder, int32_t flags) : log_(log), transcoder_(transcoder), flags_(flags) {}
  int32_t write(const char16_t* text, int64_t length, int32_t severity) override;
  int32_t writeRaw(const char* bytes, int64_t length) override;
  // Wide characters converted per piece, and the room of the piece's converted form: three
  // bytes per character (the UTF-8 form of any UTF-16 unit) and the NUL.
  static constexpr int32_t kPieceCharacters = 8180;
  static constexpr int32_t kPieceBytes = 3 * kPieceCharacters + 1;
  static constexpr int32_t kRawPieceBytes = 999;

 private:
  void* log_;
  HostTranscoder* transcoder_;
  int32_t flags_;
};

// ===========================================================================================
// Model extensions ("qkeesm", "qkeidm", "qkearma", "qkeucm", "qkeexm", "qkecfc")
//
// The engine gets a family's ModelFactory by wide name (hostModelFactoryGet: loaded once per
// session through the extension loader, cached in the session item "_ZQKEMGR_"), creates one
// ExtensionModel per candidate node from its specification text, and drives it:
//   setOption (context, regions) -> declareSeries/setSeriesValues -> [addInputRow]
//   -> estimate -> checkEstimates -> forecast -> getAttribute / resultArray / tables.
// Every operation returns an ExtStatus: success (extSucceeded; some successes carry news), out
// of memory, or another failure (details in attribute 21).
//
// Region contract: the series is handed from period 0 (values 0..n-1). Option 0 is the number
// of periods estimated and forecast: in a selection fit the model estimates the first
// option0 - holdout periods and forecasts the hold-out; in a refit option 0 is n - back + lead
// and the model estimates the first n - back periods and forecasts the lead beyond them. Every result array is
// indexed from period 0 (start 0); end of fit = attribute 23 + attribute 22; number of
// forecasts = count of result array 0 - end of fit.
// ===========================================================================================

// Statuses of the model operations. The operations cross between the host and the engine
// module, as virtual calls of one build: the status keeps the 32-bit values it always had.
enum class [[nodiscard]] ExtStatus : int32_t {
  kOk = 0,
  kCheckDetail = 2,          // checkEstimates: see attribute 21
  kHoldoutChanged = 3,       // estimate: the hold-out count changed (attribute 1)
  kWarnings = 4,             // checkEstimates / forecast: warnings in the journal
  kDeclaredBefore = 5,       // declareSeries: the name was declared before (values not needed)
  kOutOfMemory = -1,
  kFailed = -2,              // a bad argument or unsupported call
  kUnknownId = -3,           // setOption / getAttribute: an id the model does not know
  kRefused = -6,             // declareSeries: the series cannot be used
  kModelFailed = -7,         // estimate: the model failed as a model outcome (attribute 21)
  kDetailFailed = -8,
  kCheckFailed = -9,
  kInputRowsUnusable = -15,  // estimate 1 or 2: the input-estimates rows cannot be used
  kInternal = -16,           // checkEstimates / forecast: internal failure
};
static_assert(sizeof(ExtStatus) == sizeof(int32_t) && std::is_same_v<std::underlying_type_t<ExtStatus>, int32_t>,
              "the model operations return a 32-bit status across the module boundary");
// Success: done, or done with news (the positive statuses).
inline constexpr bool extSucceeded(ExtStatus s) { return static_cast<int32_t>(s) >= 0; }
// The number a journal line shows for a status.
inline constexpr int32_t extStatusValue(ExtStatus s) { return static_cast<int32_t>(s); }

// Detail codes of attribute 21 shared by the families.
inline constexpr int32_t kExtDetailOutOfMemory = -100;
inline constexpr int32_t kExtDetailTransformFailed = -10;  // transform of the series failed
inline constexpr int32_t kExtDetailTooFew = -2;             // too few values for the model

// estimate modes.
enum ExtEstimateMode : int32_t {
  kExtFit = 0,          // estimate from the series
  kExtForecastOnly = 1, // take the input-estimates rows as they are
  kExtUpdate = 2,       // estimate starting from the input-estimates rows
};

// Option ids (setOption(id, pointer to the value); values are copied, but array and record
// pointers are kept: time IDs, intervals, option records).
enum ExtOption : int32_t {
  kExtOptRegionLength = 0,      // i32: periods estimated + forecast
  kExtOptHoldout = 1,           // i32: hold-out periods at the end of the region (selection fits)
  kExtOptBack = 2,              // i32: back periods (refits)
  kExtOptLead = 3,              // i32: lead (refits)
  kExtOptAlpha = 6,             // double: significance level of the confidence limits
  kExtOptIntervalKind = 7,      // char: 'o' observations, 'd' dates, 's' datetimes
  kExtOptIntervalCode = 8,      // i32: IntervalCode
  kExtOptIntervalMultiplier = 9,// i32
  kExtOptIntervalShift = 10,    // i32: the shift less 1
  kExtOptIntervalName = 11,     // NUL-terminated text
  kExtOptWorkingDays = 12,      // i32
  kExtOptWeekendFlags = 13,     // 7 bytes, Sunday first
  kExtOptInputPeriods = 26,     // i32: periods of the input series (ARIMA, UCM)
  kExtOptSelectionValue = 30,   // i32: the node's selection value: the list's criterion code
  kExtOptMinObsTrend = 37,      // i32: MINOBS trend minimum
  kExtOptMinObsSeason = 38,     // i32: seasons of values a seasonal candidate of a best-of choice needs (ESM; 2)
  kExtOptModelName = 39,        // NUL-terminated text: the node's name
  kExtOptPlainCandidates = 40,  // i32 (ESM): nonzero when a best-of choice compares its non-seasonal
                                //   candidates alone (the series' seasonality test found no season, firmly)
  kExtOptTimeIds = 101,         // the array itself (const double*, kept): the time ID of each period
  kExtOptCriterion = 102,       // i32: FitStatisticCode of the selection (ESM)
  kExtOptAlignment = 105,       // char16_t: season alignment (IDM)
  kExtOptBase = 106,            // double (IDM)
  kExtOptIntervalThreshold = 107,  // double (IDM)
  kExtOptProcedureSwitch = 109, // i32 (ARIMA) / selection state pointer (IDM)
  kExtOptUcmMatrixPrint = 110,  // i32 (UCM): positive prints the Hessian at the optimum and its inverse
  kExtOptUcmUnidentifiedTold = 111,  // i32 (UCM): nonzero when the series was already told which of the
                                     // model's coefficients its sample does not identify (not told again)
};

// Attribute ids (getAttribute(id, out)); pointers stay owned by the model until its next
// operation or reset.
enum ExtAttribute : int32_t {
  kExtAttrHoldout = 1,          // i32: hold-out count after estimate returned kHoldoutChanged
  kExtAttrParameterCount = 5,   // i32
  kExtAttrDescription = 20,     // family description record pointer (ESM: ExtEsmDescription*)
  kExtAttrDetail = 21,          // i32: detail code of the last failure
  kExtAttrFitCount = 22,        // i32: number of fitted periods
  kExtAttrFitFirst = 23,        // i32: first fitted period
  kExtAttrLabel = 25,           // ExtText: the model's label (length 0: none)
  kExtAttrFitStatistic = 31,    // double: the criterion over the fit region
  kExtAttrHoldoutStatistic = 32,// double: the criterion over the hold-out region
  kExtAttrJournal = 34,         // HostJournal*: the model's own journal
  kExtAttrMessageCount = 35,    // i32: messages in it
  kExtAttrFailureText = 36,     // ExtText: why the last estimation failed when the specification is at fault
                                // (length 0: it is not)
  kExtAttrResults = 100,        // family results record pointer (ESM: ExtEsmResults*)
  kExtAttrFlags = 104,          // i32: model characteristics bits (kModelFlag*)
};

// Model characteristics bits of kExtAttrFlags.
inline constexpr int32_t kExtFlagSeasonTestExempt = 1;  // with kExtFlagSeasonal
inline constexpr int32_t kExtFlagSeasonal = 2;
inline constexpr int32_t kExtFlagLog = 4;
inline constexpr int32_t kExtFlagTrend = 0x20;

// Result array kinds.
enum ExtResultKind : int32_t {
  kExtResultPredicted = 0,
  kExtResultError = 1,          // actual - predicted
  kExtResultStdError = 2,
  kExtResultUpper = 3,
  kExtResultLower = 4,
};

// Series kinds of declareSeries.
enum ExtSeriesKind : int32_t {
  kExtSeriesDependent = 1,
  kExtSeriesInput = 2,
  kExtSeriesMember = 3,
  kExtSeriesMarkedInput = 34,
  kExtSeriesEventRegressor = 50,
  kExtSeriesEventByDefinition = 98,
};

// Statistics regions of statisticsRow.
inline constexpr int32_t kExtRegionFit = 1;
inline constexpr int32_t kExtRegionHoldout = 2;

// {count, start, values}: series handed in, result arrays handed out, caller arrays filled.
struct ExtArray {
  int32_t count;
  int32_t start;
  double* values;
};

// A text handed out by a model: length and characters (not NUL-terminated).
struct ExtText {
  int32_t length;
  int32_t pad;
  const char* text;
};

// A name of the estimate records: length and up to 32 characters, blank-padded.
struct ExtName32 {
  int32_t length;
  char text[32];
};
static_assert(sizeof(ExtName32) == 36);

// One row of estimatesTable (336 bytes).
struct ExtEstimateRecord {
  ExtName32 dataSetVariable;
  ExtName32 modelVariable;
  ExtName32 variableType;
  ExtName32 component;
  ExtName32 tableComponent;
  ExtName32 componentModel;
  ExtName32 parameter;
  ExtName32 transformation;
  int32_t factor, lag, shift, pad;
  double estimate, standardError, pValue, tValue;  // note: p before t
};
static_assert(sizeof(ExtEstimateRecord) == 336);
static_assert(offsetof(ExtEstimateRecord, factor) == 288 && offsetof(ExtEstimateRecord, estimate) == 304);

// One input-estimates row handed by addInputRow (336 bytes): texts upper-cased and trimmed,
// except dataSetVariable, which keeps its case.
struct ExtInputRow {
  int32_t dataSetVariableLength;  // 0
  char dataSetVariable[32];       // 4
  int32_t modelVariableLength;    // 36
  char modelVariable[68];         // 40 (32 used)
  int32_t transformLength;        // 108
  char transform[68];             // 112 (32 used)
  int32_t componentLength;        // 180
  char component[32];             // 184
  int32_t componentModelLength;   // 216
  char componentModel[32];        // 220
  int32_t parameterLength;        // 252
  char parameter[32];             // 256
  int32_t factor, lag, shift, zero;  // 288
  double estimate, standardError, tValue, pValue;  // 304: note t before p
};
static_assert(sizeof(ExtInputRow) == 336);
static_assert(offsetof(ExtInputRow, modelVariable) == 40 && offsetof(ExtInputRow, transform) == 112);
static_assert(offsetof(ExtInputRow, component) == 184 && offsetof(ExtInputRow, parameter) == 256);
static_assert(offsetof(ExtInputRow, factor) == 288 && offsetof(ExtInputRow, estimate) == 304);

struct CustomIntervalTable;

// Kept on the node; handed to createModel. The model keeps the journal and the custom table
// pointers for its life (the engine keeps the table loaded while the model lives).
struct ExtCreateRecord {
  int32_t reserved;              // 0
  int32_t seasonality;           // the run's season length
  int32_t traceFlag;             // the run's extension-trace switch
  int32_t pad;
  HostJournal* journal;          // the run's journal
  void* unused;
  CustomIntervalTable* customInterval;  // only for a custom interval (IntervalCode 65)
};

// One component series handed out by a ComponentCollection. Arrays other than values may be
// null; values[i] belongs to period start + i.
struct ExtComponentRecord {
  int32_t kind;       // family's kind (ESM: 1 LEVEL, 2 TREND, 3 SEASON)
  int32_t word;       // family's flags / index
  int32_t count;
  int32_t start;      // 0-based period of the first value
  const double* values;
  const double* standardErrors;
  const double* lower;
  const double* upper;
};
inline constexpr int32_t kExtComponentLevel = 1;
inline constexpr int32_t kExtComponentTrend = 2;
inline constexpr int32_t kExtComponentSeason = 3;

// A step of a walk through a model's components.
enum class [[nodiscard]] ExtWalkStatus : int32_t {
  kRecord = 0,   // the next record (and its info) given
  kEnd = 1,      // no more
  kFailed = -2,  // no record to fill
};

// The components of a fitted model, walked with next until it answers kEnd.
class QTX_SHARED_TYPE ExtComponentCollection {
 public:
  virtual int32_t count() = 0;
  // The next record (and its info, a family record or null). The record's arrays stay valid
  // until release.
  virtual ExtWalkStatus next(const void** info, ExtComponentRecord* record) = 0;
  virtual ExtStatus rewind() = 0;
  virtual void release() = 0;

 protected:
  ~ExtComponentCollection() = default;
};

// Components handed out in the order they were added; info is what next() reports for each.
class RecordComponents final : public ExtComponentCollection {
 public:
  void add(const ExtComponentRecord& record, const void* info = nullptr) { items_.push_back({record, info}); }
  int32_t count() override { return static_cast<int32_t>(items_.size()); }
  ExtWalkStatus next(const void** info, ExtComponentRecord* record) override {
    if (!record) return ExtWalkStatus::kFailed;
    if (info) *info = nullptr;
    if (at_ >= items_.size()) return ExtWalkStatus::kEnd;
    const Item& item = items_[at_++];
    *record = item.record;
    if (info) *info = item.info;
    return ExtWalkStatus::kRecord;
  }
  ExtStatus rewind() override {
    at_ = 0;
    return ExtStatus::kOk;
  }
  void release() override { delete this; }

 private:
  struct Item {
    ExtComponentRecord record;
    const void* info;
  };
  std::vector<Item> items_;
  size_t at_ = 0;
};

class ExtensionModel;

// What the data provider is asked for while a model estimates or forecasts (re-entrant:
// the engine calls declareSeries, setSeriesValues and bindVariable inside it).
struct ExtProviderRequest {
  int32_t flags;              // low 4 bits 1: nothing needed; 0x40: event given by definition
  int32_t resultFlags;        // the engine adds 0x80 for dummies
  const ExtText* name;        // the input's name
  const ExtText* eventText;   // an event's definition text, or null
};
// 0, or -1 with the engine's context status set.
using ExtDataProvider = int32_t (*)(ExtensionModel* model, void* context, ExtProviderRequest* request);

// ---- The smoothing family's records ("qkeesm") ----

// The forecast's failure detail the engine tells apart: the forecasts cannot be transformed
// back, or a state or prediction lies near 0 (the smoothing layer's code, checked against it
// where the extension is built).
inline constexpr int32_t kExtEsmForecastFailed = -7;

// Attribute 20: the specification's model and transformation as the model holds them;
// writing either before estimate makes the model fit that model and transformation.
struct ExtEsmDescription {
  int32_t modelCode;   // EsmModelCode 1..11 (8/9/10 choose: after estimate the chosen code)
  int32_t transform;   // 0 NONE, 1 LOG, 2 SQRT, 3 LOGIT, 4 BOXCOX, 10 AUTO (after: 0 or 1)
  int32_t selectionCode;
  int32_t seasonLength;
};

// Attribute 100: the fitted weights and states.
struct ExtEsmResults {
  int32_t modelCode;
  int32_t transform;
  int32_t weightCount;
  int32_t seasonLength;
  const char* const* weightNames;  // "LEVEL", "TREND", "SEASON", "DAMPING" per weight
  const double* estimates;
  const double* standardErrors;
  const double* tValues;
  const double* pValues;
  double variance;       // one-step error variance
  double level;          // final states
  double trend;
  const double* season;  // seasonLength factors, or null
};

// ---- The intermittent demand family's records ("qkeidm") ----
//
// A demand-series point is one demand of the series (its size above the base value) with the
// interval of periods since the previous demand (the first counted from period 0). Points 0 ..
// D-1 were estimated, D .. D+S-1 fitted without estimation and D+S .. D+S+H-1 lie in the
// hold-out (or back) region. Vectors "per point" hold D+S+H+1 entries, the last one the
// forecast beyond the last point.

struct EsmSpecRecord;

// IDM option ids beyond the common ones (kExtOptTimeIds 101, kExtOptAlignment 105, kExtOptBase
// 106, kExtOptIntervalThreshold 107 and kExtOptProcedureSwitch 109: an ExtIdmSelection*).
// IDM attribute ids beyond the common ones.
inline constexpr int32_t kExtAttrIdmResultLength = 103;  // i32: length of the result arrays
inline constexpr int32_t kExtAttrIdmDemandData = 108;    // const ExtIdmDemandData*
inline constexpr int32_t kExtAttrIdmSelection = 109;     // ExtIdmSelection copied into the caller's record
inline constexpr int32_t kExtAttrIdmDemandValues = 110;  // ExtArray {n, 0, caller buffer}: demand per period
// double: the mean interval between the demands of the fit region (missing before estimate);
// the series is intermittent when it reaches the threshold.
inline constexpr int32_t kExtAttrIdmIntervalMean = 111;
// estimate kModelFailed detail: with option 107 set, the series is not intermittent at that
// threshold (the demand series was built, nothing fitted).
inline constexpr int32_t kExtIdmNotIntermittent = -12;

// IDM methods (IDMSpec modelCode).
inline constexpr int32_t kExtIdmCroston = 1;
inline constexpr int32_t kExtIdmAdem = 2;
inline constexpr int32_t kExtIdmBest = 20;

// Attribute 20.
struct ExtIdmDescription {
  int32_t method;         // the specification's method (1, 2 or 20)
  int32_t selectionCode;  // FitStatisticCode comparing the methods under BEST
  double base;            // the base value in use (missing: detected from the series)
};

// The selection state: read after a selection fit (attribute 109, copied by value) and handed
// back by option 109 so that the refit makes the same choices.
struct ExtIdmSelection {
  uint32_t mark;               // kExtIdmSelectionMark when filled
  int32_t method;              // chosen method, 1 or 2
  int32_t models[3];           // chosen EsmModelCode of interval, size, average demand (0: not used)
  int32_t transforms[3];       // chosen TransformCode of each (0 untransformed)
};
inline constexpr uint32_t kExtIdmSelectionMark = 0x49444D53u;  // "IDMS"

// The model's demand series.
struct ExtIdmDemandSeries {
  int32_t length;             // series periods the demand series was built from
  int32_t pointCount;         // D + S + H
  double base;                // the value of a period without demand
  const double* demandTimes;  // per point: the period (0-based) of the demand
  const double* intervals;    // per point: periods since the previous demand
  const double* values;       // per point: the demand's size
};

// One component's values of the demand data (interval, size, average demand per period).
struct ExtIdmDemandBlock {
  const double* values;  // per point
  int32_t component;     // 0 interval, 1 size, 2 average demand
  int32_t pad;
  double minimum, maximum, total, average, range, largestMagnitude, standardDeviation;
};

// Attribute 108: the demand data for the demand tables.
struct ExtIdmDemandData {
  int32_t length;                // series periods
  int32_t pad;
  double base;
  double tolerance;              // around the base, a value counts as no demand
  int32_t demandCount;           // points
  int32_t pad2;
  const double* demandDates;     // per point, and one more for the forecast row (time IDs; missing without)
  const int32_t* demandPositions;// per point: the period of the demand
  double* stockLevels;           // one per period, for the tables to fill
  double referenceValue;         // as ExtIdmResults::referenceValue
  ExtIdmDemandBlock blocks[3];   // interval, size, average demand
};

// One component's fit.
struct ExtIdmComponentResult {
  const EsmSpecRecord* spec;
  int32_t candidates[2][4];      // untransformed, transformed scale; 0 not tried
  double criterionValues[2][4];
  int32_t model;                 // chosen EsmModelCode (-1 none)
  int32_t scale;                 // 0 untransformed, 1 transformed
  const ExtIdmDemandBlock* block;
  double parameters[3][4];       // per weight: estimate, standard error, t value, p-value
  int32_t count;                 // entries of the vectors
  int32_t pad;
  const double *actual, *predicted, *lower, *upper, *error, *standardError;
  double levelStates[3];         // start value, start of the fit, after the last value
  double trendStates[3];
};

// Attribute 100: the fitted model.
struct ExtIdmResults {
  int32_t method;                // the chosen method, 1 or 2
  int32_t parameterCount;
  const ExtIdmDemandSeries* demandSeries;
  int32_t observationsCovered;   // periods covered by the states
  int32_t finalState;            // index of the state after the last point (D + S + H)
  int32_t demandCount;           // D
  int32_t extraCount;            // S
  int32_t holdoutCount;          // H
  int32_t lastError;             // the engine writes -60 / -61 when its statistics fail
  // The states per point (finalState + 1 entries): actual demand per period, its forecast,
  // standard error, lower and upper limit.
  const double* states[5];
  double* work;                  // finalState + 1 doubles for the engine
  const double* sizeErrors;      // per point: forecast per period times the interval, less the size
  // The size at point D+S-1, divided by the interval at point D+S when D+S >= 2 and that
  // interval is positive; missing when D+S is 0.
  double referenceValue;
  // For the demand tables.
  int32_t requestedMethod;       // 1, 2 or 20
  int32_t criterion;             // FitStatisticCode comparing the methods
  double statistics[2];          // CROSTON, ADEM (missing when not compared)
  const ExtIdmDemandData* demandData;
  int32_t vectorCount;           // N: the demand vectors hold N + 1 entries
  int32_t chosenMethod;
  ExtIdmComponentResult components[3];  // interval, size, average demand
  double alpha;
  // actual, predicted, standard error, lower, upper, error, stock per point (N + 1 each).
  const double* demands[7];
};

// ---- The ARIMA family's records ("qkearma") ----
//
// Inputs and events named by the specification are asked for through the data provider while
// the model estimates: for each, the provider declares the series (kind 2, 34, 50 or 98), hands
// its values from period 0 and binds the specification's name to the handle.

// Failure details of the UCM extension that the engine tells apart (the UCM layer's own codes,
// checked against them where the extension is built).
inline constexpr int32_t kExtUcmNoMemory = 101;
inline constexpr int32_t kExtUcmTooFew = 201;             // too few values for the model
inline constexpr int32_t kExtUcmNotConverged = 304;       // the optimiser found no optimum
inline constexpr int32_t kExtUcmFitTrapped = 354;         // a floating-point trap ended the fit
inline constexpr int32_t kExtUcmTooLarge = 392;           // the filter over the series would pass its budget
inline constexpr int32_t kExtUcmInputMissing = 2105;      // an input's value missing inside the span
inline constexpr int32_t kExtUcmTransformFailed = 2106;   // the series could not be transformed
inline constexpr int32_t kExtUcmComponentNotEstimable = 2600;
inline constexpr int32_t kExtUcmInputRowsRefused = 2610;   // an INEST= value no model can take

// Detail codes of attribute 21. The ARIMA layer's status codes (1101, 2101-2106, 2501-2506) are
// handed on as they are (checked against them where the extension is built); 1102 and 1103 are
// the extension's own.
inline constexpr int32_t kExtArimaNoMemory = 1101;      // out of memory
inline constexpr int32_t kExtArimaRowsUnusable = 1102;  // estimate 1/2: the input-estimates rows cannot be used
// estimate 2: the update from the rows failed; the caller refits once with estimate(0). A
// fit from the series (mode 0) never answers 1103, so a second 1103 cannot occur.
inline constexpr int32_t kExtArimaRefit = 1103;
// estimate: the model's lags need more likelihood memory than a model may take (the failure
// detail; the model's error text gives the sizes)
inline constexpr int32_t kExtArimaTooLarge = 2506;
inline constexpr int32_t kExtArimaWorkBudgetMb = 256;  // that limit

// ARIMA attribute ids beyond the common ones.
inline constexpr int32_t kExtAttrArimaInputSummary = 27;     // const ExtArimaInputSummary*
inline constexpr int32_t kExtAttrArimaInputNeed = 28;        // const ExtArimaInputNeed*
inline constexpr int32_t kExtAttrArimaEstimationFlags = 102; // const ExtArimaEstimationFlags*
inline constexpr int32_t kExtAttrArimaInputList = 103;       // const ExtArimaInputList*
inline constexpr int32_t kExtAttrArimaApplies = 105;         // i32: 1 when the model applies to the series
inline constexpr int32_t kExtAttrArimaInputValues = 107;     // const ExtArimaInputValues*
inline constexpr int32_t kExtAttrArimaModelFlags = 112;      // i32: kExtFlagSeasonal, kExtFlagLog, kExtFlagTrend
inline constexpr int32_t kExtAttrArimaLabelTemplate = 113;   // ExtWideText: "%s" stands for the series name
inline constexpr int32_t kExtAttrArimaTransform = 114;       // i32: the response's transformation, 0 NONE 1 LOG 2 SQRT 3 LOGIT 4 BOXCOX
inline constexpr int32_t kExtAttrArimaLeftOut = 115;         // const ExtArimaLeftOut*: regressors the last fit left out

// Input kinds of the description.
inline constexpr int32_t kExtArimaInputVariable = 0;
inline constexpr int32_t kExtArimaInputEvent = 3;

// Attribute 20.
struct ExtArimaDescription {
  int32_t inputCount;
  uint8_t keepLast;            // handed to the data provider: keep the last dummy of an event group
  uint8_t pad[3];
  const int32_t* inputKinds;   // inputCount kinds
  const char* const* inputNames;  // inputCount names as the specification gives them (NUL-ended)
};

// Regressors of the last estimation left out as collinear over the fit: each with the
// regressor before it whose values it repeats, or an empty name when it only combines several;
// or left out because it is 0 throughout the fit (zero 1), which no fit can estimate.
struct ExtArimaLeftOutRow {
  const char* name;       // NUL-ended
  const char* duplicate;  // NUL-ended, empty when no single regressor
  int32_t zero;
  int32_t pad;
};
struct ExtArimaLeftOut {
  int32_t count;
  int32_t pad;
  const ExtArimaLeftOutRow* rows;
};

struct ExtArimaInputSummary {
  int32_t inputs;       // inputs of the fitted model
  int32_t statusCount;  // inputs whose values had to be extended (the series status)
};
struct ExtArimaInputNeed {
  int32_t inputs;  // inputs that need values
};
struct ExtArimaInputList {
  int32_t count;
};
// The inputs' values over the periods the model used.
struct ExtArimaInputValues {
  int32_t periods;
  int32_t inputs;
  const double* const* values;  // inputs arrays of periods values
};
// The estimation's outcome: the estimator's failure bytes (unstable 5, not converged 11, not
// estimable 13, no improvement 14) and its iterations.
struct ExtArimaEstimationFlags {
  uint8_t failure[15];
  uint8_t pad;
  int32_t iterations;
  double objective;
};

// A UTF-16 text handed out by a model: length in characters.
struct ExtWideText {
  int32_t length;
  int32_t pad;
  const char16_t* text;
};

inline constexpr int32_t kExtAttrArimaScoreHeader = 110;    // const ExtArimaScoreHeader*
inline constexpr int32_t kExtAttrArimaScoreState = 111;     // const ExtArimaScoreState*

// Attribute 110: the extent of the fitted model's score.
struct ExtArimaScoreHeader {
  int32_t first;        // first period of the fit
  int32_t end;          // one past its last period
  int32_t lead;         // periods forecast beyond it
  int32_t inputs;
  int32_t seasonLength;
};

// Attribute 111: the fitted model as the score document states it. Polynomials hold the
// coefficient of B^0 first (maxDegree + 1 values; a negative degree: none).
struct ExtArimaTransform {
  int32_t code;
  int32_t pad;
  double parameter;
  int32_t option;
  int32_t pad2;
};
struct ExtArimaResponseState {
  ExtArimaTransform transformation;
  double center;
  const int32_t* differenceLags;
  int32_t differenceCount;
  int32_t pad;
  const double* ar;
  int32_t arMaxDegree;
  int32_t pad2;
  const double* ma;
  int32_t maMaxDegree;
  int32_t pad3;
  double errorVariance;
  double mu;
  const double* response;   // the last transformed response values the forecast continues from
  int32_t responseCount;
  int32_t pad4;
  const double* noise;      // the last one-step residuals on the model's scale
  int32_t noiseCount;
  int32_t pad5;
  const double* predict;    // the forecasts of the lead on the model's scale
  int32_t predictCount;
  int32_t stateOrder;       // 0: no filter state is kept
  const double* lastState;
  const double* lastStateV;
  uint8_t steady;           // 1: forecasts from the steady-state weights
  uint8_t kalman;           // 1: the series had missing values inside the fit
  uint8_t pad6[6];
};
struct ExtArimaInputState {
  ExtArimaTransform transformation;
  double center;
  int32_t backshift;
  int32_t differenceCount;
  const int32_t* differenceLags;
  const double* numerator;  // the scale times the numerator factors
  int32_t numeratorMaxDegree;
  int32_t denominatorMaxDegree;
  const double* denominator;
  const double* pastTf;     // the transfer function's output over the fit (plain inputs; else none)
  int32_t pastTfCount;
  int32_t inputValueCount;
  const double* inputValues;  // the input's values over fit and lead
};
struct ExtArimaScoreState {
  const ExtArimaResponseState* response;
  int32_t inputCount;
  int32_t pad;
  const ExtArimaInputState* inputs;
  uint8_t method;           // 0 CLS, 1 ML, 2 ULS
  uint8_t pad2[7];
};

// Component kinds of an ARIMA model (componentArrays): info of kind 4 is the input's ExtText name.
inline constexpr int32_t kExtArimaComponentMu = 1;
inline constexpr int32_t kExtArimaComponentStationary = 2;
inline constexpr int32_t kExtArimaComponentY = 3;
inline constexpr int32_t kExtArimaComponentInput = 4;

// ---- The external-forecast family's records ("qkeexm") ----

// Attribute 100 of an external model: the forecasts the engine supplies before
// prepareExternal, which completes what is missing (errors from the actual values, standard
// errors from the fit errors, limits from the standard errors). Owned by the model; each array
// holds the larger of the two lengths, indexed from period 0.
struct ExtExternalForecasts {
  int32_t length1;
  int32_t length2;
  double* predicted;
  double* error;
  double* standardError;
  double* lower;
  double* upper;
};
// Attribute 20 of an external model: the kind of its description (0 to 4), which chooses the
// engine's default label.
struct ExtExternalDescription {
  int32_t kind;
  int32_t pad;
};

// ---- The unobserved components family's records ("qkeucm") ----
//
// The model's first period o is the first non-missing value of the series; its result arrays
// are indexed from period 0 as the other families' (missing before o and during the start-up).

inline constexpr int32_t kExtAttrUcmInputSummary = 27;     // const ExtUcmInputSummary*
inline constexpr int32_t kExtAttrUcmInputNeed = 28;        // const ExtUcmInputNeed*
inline constexpr int32_t kExtAttrUcmResultView = 101;      // const ExtUcmResultView*
inline constexpr int32_t kExtAttrUcmEstimationFlags = 102; // const ExtUcmEstimationFlags*
inline constexpr int32_t kExtAttrUcmCheckFlags = 103;      // const ExtUcmCheckFlags*
inline constexpr int32_t kExtAttrUcmInputValues = 104;     // const ExtUcmInputValues*
inline constexpr int32_t kExtAttrUcmModelFlags = 106;      // i32: kExtFlagSeasonal, kExtFlagLog, kExtFlagTrend
inline constexpr int32_t kExtAttrUcmApplies = 107;         // i32: 1 when the model applies to the series
inline constexpr int32_t kExtAttrUcmLabelTemplate = 108;   // ExtWideText: "%s" stands for the series name

// Attribute 20.
struct ExtUcmDescription {
  uint8_t minObsTrend;    // the model has a slope: the MINOBS trend minimum applies
  uint8_t eventDummies;   // non-zero: events are not given as dummies
  uint8_t pad[2];
  int32_t transform;      // TransformCode of the dependent series
};
struct ExtUcmInputSummary {
  int32_t reserved[3];
  int32_t inputs;         // byte 12
  int32_t statusCount;    // byte 16: inputs whose values had to be extended
};
static_assert(offsetof(ExtUcmInputSummary, inputs) == 12 && offsetof(ExtUcmInputSummary, statusCount) == 16);
struct ExtUcmInputNeed {
  int32_t inputs;
};
struct ExtUcmInputValues {
  int32_t periods;        // byte 0
  int32_t reserved[7];
  int32_t inputs;         // byte 32
  int32_t pad;
  const double* const* values;  // byte 40: one array per input
};
static_assert(offsetof(ExtUcmInputValues, inputs) == 32 && offsetof(ExtUcmInputValues, values) == 40);
// The model's span in the group's periods: fitted values from offset + startup + 1, the end
// of the fit at offset + counts[0], forecasts counts[1] periods beyond it.
struct ExtUcmResultView {
  int32_t offset;         // byte 0
  int32_t startup;        // byte 4
  int32_t reserved[2];
  const int32_t* counts;  // byte 16: fitted periods, forecast periods
};
static_assert(offsetof(ExtUcmResultView, counts) == 16);
// The warnings the UCM's estimation and check records carry.
inline constexpr int32_t kExtUcmHessianSingular = 351;
inline constexpr int32_t kExtUcmDiffuseUnresolved = 352;
struct ExtUcmEstimationFlags {
  int32_t status;         // the optimiser's outcome (0 converged)
  int32_t iterations;
  double logLik;
  uint8_t reserved[140];
  int32_t hessianStatus;  // byte 156: kExtUcmHessianSingular when the information matrix is singular
};
static_assert(offsetof(ExtUcmEstimationFlags, hessianStatus) == 156);
struct ExtUcmCheckFlags {
  uint8_t reserved[112];
  int32_t unidentified;   // byte 112: the inputs whose coefficients the sample does not identify
  int32_t diffuseStatus;  // byte 116: kExtUcmDiffuseUnresolved when the diffuse part is left unresolved
};
static_assert(offsetof(ExtUcmCheckFlags, diffuseStatus) == 116);

// Component kinds (low 24 bits of ExtComponentRecord::kind) and flags.
inline constexpr int32_t kExtUcmComponentLevel = 1;
inline constexpr int32_t kExtUcmComponentSlope = 2;
inline constexpr int32_t kExtUcmComponentIrregular = 3;
inline constexpr int32_t kExtUcmComponentAutoreg = 4;
inline constexpr int32_t kExtUcmComponentSeason = 5;
inline constexpr int32_t kExtUcmComponentBlockSeason = 6;
inline constexpr int32_t kExtUcmComponentCycle = 7;
inline constexpr int32_t kExtUcmComponentInput = 8;
inline constexpr int32_t kExtUcmComponentSplineSeason = 9;
// The aggregates: the trend; the trend and the regression; those with the autoregression and
// the cycles; every component but the irregular.
inline constexpr int32_t kExtUcmComponentTrend = 10;
inline constexpr int32_t kExtUcmComponentTrendRegression = 11;
inline constexpr int32_t kExtUcmComponentTrendCycles = 12;
inline constexpr int32_t kExtUcmComponentSignal = 13;
// A random-coefficient input's coefficient over time; its information record names the input
// as kind 8's does.
inline constexpr int32_t kExtUcmComponentCoefficient = 14;
inline constexpr int32_t kExtUcmComponentKinds = 14;
// Given the whole sample, on the model's scale: the smoothed innovation, and each component's
// smoothed disturbance as kExtUcmComponentDisturbance plus the component's kind (level, slope,
// autoregression, season, block season, cycle).
inline constexpr int32_t kExtUcmComponentInnovation = 16;
inline constexpr int32_t kExtUcmComponentDisturbance = 16;
static_assert(kExtUcmComponentKinds < kExtUcmComponentInnovation, "the disturbance kinds follow the components'");
inline constexpr int32_t kExtUcmComponentSmoothed = 1 << 24;
inline constexpr int32_t kExtUcmComponentFiltered = 1 << 25;
inline constexpr int32_t kExtUcmComponentTrigonometric = 1 << 26;
inline constexpr int32_t kExtUcmComponentForTables = 1 << 24;  // componentArrays selector

// Attribute 105: the fitted model as the UCMScore document states it. Flags are one byte,
// counts and indexes 32-bit; arrays hold their count's entries.
inline constexpr int32_t kExtAttrUcmScoreStorage = 105;     // const ExtUcmScoreStorage*

struct ExtUcmFactor {
  int32_t df;                  // terms
  int32_t pad;
  const int32_t* lags;         // df lags
  const double* coefficients;  // df coefficients
};
struct ExtUcmInputState {
  uint8_t random;
  double variance;
  uint8_t noest, set, initParm, splineType, nknotsGiven;
  int32_t degree, nKnots;
  const double* knots;
  double minInput, maxInput;
};
struct ExtUcmIrregularState {
  double variance;
  uint8_t noest, set, initParm;
  int32_t checkBreak;
  int32_t narfact;
  const ExtUcmFactor* ar;
  int32_t p;
  uint8_t noestar;
  int32_t sp;
  uint8_t noestsar;
  int32_t nmafact;
  const ExtUcmFactor* ma;
  int32_t q;
  uint8_t noestma;
  int32_t sq;
  uint8_t noestsma;
  int32_t smult;
};
// The level and the slope.
struct ExtUcmVarianceState {
  uint8_t present;
  double variance;
  uint8_t noest, set, initParm;
  int32_t checkBreak;
};
struct ExtUcmAutoregState {
  uint8_t present;
  double rho, variance;
  uint8_t noestRho, noestVariance, setRho, setVariance, stationary, initParm;
  int32_t checkBreak;
};
struct ExtUcmDeplagsState {
  uint8_t present, noest;
  int32_t nfactor;
  const ExtUcmFactor* factors;
  int32_t maxdegree;
  uint8_t initParm;
};
struct ExtUcmCycleState {
  int32_t order;
  double lambda, rho, variance;
  uint8_t noestRho, noestPeriod, noestVariance, stationary, setRho, setPeriod, setVariance, initParm;
  int32_t checkBreak;
};
struct ExtUcmSeasonState {
  int32_t slength;
  double variance;
  uint8_t type, noest, set, initParm;  // type 1 trigonometric, 0 dummy
  int32_t sindex, checkBreak;
};
struct ExtUcmTrigSeasonState {
  int32_t slength;
  double variance;
  uint8_t noest, set, initParm;
  int32_t nharm;
  const int32_t* harm;
  int32_t sindex, checkBreak;
};
struct ExtUcmBlockSeasonState {
  int32_t slength, blocksize, offset;
  double variance;
  uint8_t type, noest, set, initParm;
  int32_t checkBreak;
};
struct ExtUcmKnotList {
  int32_t nknots;
  const int32_t* knots;
};
struct ExtUcmSplineSeasonState {
  int32_t slength, offset, degree;
  ExtUcmKnotList knotSpace;
  const ExtUcmKnotList* knotGroups;
  int32_t nGroups;
  double variance;
  uint8_t noest, set, initParm;
  int32_t checkBreak;
};
struct ExtUcmModelState {
  int32_t nindep, nx, nsplreg, nrand;
  const int32_t* randGroupSize;
  int32_t nrandGroupSize;
  const ExtUcmInputState* inputs;
  int32_t nfilt, extraDiffuseEst, extraDiffuseFor, syntaxProfile, profile, noEstCheck, useUtil;
  uint8_t noSmooth, irregPresent;
  ExtUcmIrregularState irregular;
  ExtUcmVarianceState level, slope;
  ExtUcmAutoregState autoreg;
  ExtUcmDeplagsState deplags;
  int32_t nseason;
  const ExtUcmSeasonState* seasons;
  int32_t ntrseason;
  const ExtUcmTrigSeasonState* trSeasons;
  int32_t nbseason;
  const ExtUcmBlockSeasonState* blockSeasons;
  int32_t nsplseason;
  const ExtUcmSplineSeasonState* splineSeasons;
  int32_t ncycle;
  const ExtUcmCycleState* cycles;
  int32_t nstsh, checkAO, checkSTBreak;
};
struct ExtUcmScoreInfo {
  ExtUcmModelState state;
  int32_t invalidPrior, checkEst, m, d, lastTimeIndex, stateInfoL;
  const double* finalStateInfo;  // stateInfoL values
};
struct ExtUcmDifferencing {
  int32_t delay, ndif;
  const int32_t* lags;
};
// The state the forecasts come from and the system that carries it over the lead, on the model's
// scale (see UcmForecastState); start: the state's period, counted from the result's first.
struct ExtUcmForecastState {
  int32_t m, k, periods, varying, start;
  double h;
  const double *a, *P, *b, *G, *C, *z, *x, *offset, *T, *Q;
};
struct ExtUcmScoreStorage {
  ExtUcmScoreInfo info;
  int32_t trnscode;
  double trnsparm;
  int32_t trnsopt;
  const ExtUcmDifferencing* differencing;  // null: none
  int32_t nindep;
  const double* const* pastValues;         // nindep arrays
  const int32_t* xlengths;                 // nindep counts
  const ExtUcmForecastState* forecast;     // null: none (the sample left part of the model unresolved)
};

// ---- The model and its factory ----

class QTX_SHARED_TYPE ExtensionModel {
 public:
  // Frees the model and every array it owns.
  virtual void destroy() = 0;
  // Ready for a new fit of the same specification; result pointers become invalid.
  virtual ExtStatus reset(int32_t flag = 0) = 0;
  // Takes an option (ExtOption or family id); the value is copied, pointers to arrays kept.
  virtual ExtStatus setOption(int32_t id, const void* value) = 0;
  // Reads an attribute (ExtAttribute or family id) into out (type per id).
  virtual ExtStatus getAttribute(int32_t id, void* out) = 0;
  // Declares a series by kind and name; handle out. kDeclaredBefore: declared before; kRefused:
  // the series cannot be used.
  virtual ExtStatus declareSeries(int32_t kind, const char* name, int32_t length, int32_t* handle) = 0;
  // Copies a declared series' values ({count, start, values}).
  virtual ExtStatus setSeriesValues(int32_t handle, const ExtArray* values) = 0;
  // Estimates (ExtEstimateMode). kHoldoutChanged; kModelFailed (attribute 21);
  // kInputRowsUnusable.
  virtual ExtStatus estimate(int32_t mode) = 0;
  // Checks the estimates: kOk; kCheckDetail or kCheckFailed with attribute 21; kWarnings;
  // kInternal.
  virtual ExtStatus checkEstimates() = 0;
  // Forecasts the region: kOk; kWarnings; kInternal; another failure: attribute 21.
  virtual ExtStatus forecast() = 0;
  // A result array owned by the model, indexed from period 0.
  virtual ExtStatus resultArray(int32_t kind, ExtArray* out) = 0;
  // Fills the caller's array (out->count values from out->start) padding with missing past the
  // model's own length.
  virtual ExtStatus copyResultArray(int32_t kind, ExtArray* out) = 0;
  // One input-estimates row (forecast-only and update modes).
  virtual ExtStatus addInputRow(const ExtInputRow* row) = 0;
  // An input by keyword (194 seasonal dummies, 18 keyword, 146 with dummy flag, 3 member).
  virtual ExtStatus addKeywordInput(int32_t kind, const char* text, int32_t length) {
    (void)kind, (void)text, (void)length;
    return ExtStatus::kFailed;
  }
  // Binds a model variable name to a declared series (several handles may bind one name).
  virtual ExtStatus bindVariable(const char* name, int32_t length, int32_t handle) {
    (void)name, (void)length, (void)handle;
    return ExtStatus::kFailed;
  }
  // The callback through which the model asks for input and event series.
  virtual ExtStatus setDataProvider(ExtDataProvider provider, void* context) {
    (void)provider, (void)context;
    return ExtStatus::kOk;
  }
  // Information on variable index (0 the dependent): kind 2 counted name (ExtText*), 6 family record.
  virtual ExtStatus variableInfo(int32_t index, int32_t kind, void* out) {
    (void)index, (void)kind, (void)out;
    return ExtStatus::kFailed;
  }
  // Fills the statistics of fit of a region (kExtRegionFit, kExtRegionHoldout).
  virtual ExtStatus statisticsRow(int32_t region, int32_t startFlag, FitStatisticsRecord* row) = 0;
  // The estimates table: count and contiguous records owned by the model.
  virtual ExtStatus estimatesTable(int32_t* count, const ExtEstimateRecord** rows) = 0;
  // The component series (selector 0; families may define bits); release the collection.
  virtual ExtStatus componentArrays(int32_t selector, ExtComponentCollection** out) = 0;
  // Writes the text of a failure status into the model's journal.
  virtual ExtStatus reportError(ExtStatus status) = 0;

  // Family operations; the defaults answer "not supported".
  virtual ExtStatus prepareExternal() { return ExtStatus::kFailed; }
  virtual ExtStatus demandArray(int32_t kind, ExtArray* out) { (void)kind, (void)out; return ExtStatus::kFailed; }
  virtual ExtStatus snapshot(void* row, int64_t* index) { (void)row, (void)index; return ExtStatus::kFailed; }

 protected:
  ~ExtensionModel() = default;
};

// The family's factory: the object of a model extension.
class QTX_SHARED_TYPE ModelFactory {
 public:
  // A model from a specification text (length 0: none); null on failure (the record's journal
  // tells why). sessionValue is the host context's session encoding id.
  virtual ExtensionModel* createModel(int32_t sessionValue, const char* spec, int64_t length,
                                      const ExtCreateRecord* record) = 0;
  // Combination extension only.
  virtual ExtensionModel* createCombination(const void* settings, const ExtCreateRecord* record, int32_t members) {
    (void)settings, (void)record, (void)members;
    return nullptr;
  }

 protected:
  ~ModelFactory() = default;
};

// The host object of a model extension: the common words, then the factory.
struct ModelExtensionObject {
  HostExtensionObject common;
  uint32_t mark;           // kModelExtensionMark
  uint32_t pad;
  ModelFactory* factory;
};
inline constexpr uint32_t kModelExtensionMark = 0x4D4F444Cu;  // "MODL"

// The factory of a model extension by wide name, loaded once per session (hostExtensionGet);
// kStatusBadObject when the loaded object is not a model extension.
HostStatus hostModelFactoryGet(const char16_t* name, int64_t length, ModelFactory** factory);

}  // namespace qtx
