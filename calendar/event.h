// Events: named deterministic regressors (holiday pulses, level shifts, ramps, trends,
// seasonal dummies) kept in a registry per run, read from EVENT statements and event
// definition data sets, timed over a series' time axis and turned into regressor columns.
#pragma once

#include <cstdint>

#include "calendar/interval.h"
#include "host/context.h"

namespace qtx {

// Kind of a time value.
enum TimeValueKind : int32_t {
  kTimeOwnUnits = 0,   // already in the series' own units
  kTimeObs = 4,        // 1-based observation number
  kTimeDate = 8,
  kTimeDatetime = 10,
};

enum EventClass : uint32_t {
  kEventSimple = 1,
  kEventComb = 3,
  kEventPredef = 4,
  kEventComplex = 5,
  kEventPredefComp = 6,
};

enum EventType : int32_t {
  kEventPoint = 1,
  kEventLs = 2,
  kEventRamp = 3,
  kEventTr = 4,
  kEventTc = 5,
  kEventLinear = 6,
  kEventQuad = 7,
  kEventCubic = 8,
  kEventInverse = 9,
  kEventLog = 10,
};

enum EventRule : int32_t {
  kRuleAdd = 1,
  kRuleMax = 2,
  kRuleMin = 3,
  kRuleMinNz = 4,
  kRuleMinMag = 5,
  kRuleMult = 6,
};

enum EventSlope : int32_t { kSlopeDecay = 1, kSlopeGrowth = 2 };

// Statuses of the event registry, its requests, timings, values and definition rows. Messages
// show the values and tests compare them: they never change.
enum class [[nodiscard]] EventStatus : int32_t {
  kDone = 0,
  kNoPool = 1,
  kNoRegistry = 2,
  kUnknown = 3,        // no event of the name
  kAlreadyListed = 4,  // requested already
  kNoDefinition = 6,
  kNoMemory = 7,
  kNoObservations = 10,
  kMixedForms = 11,    // a row times its event in more than one form
  kNoInterval = 12,
  kUnknownKey = 13,
  kUnknownRule = 14,
  kCannotPlace = 15,
  kOutOfRange = 16,    // a whole-number attribute beyond +-kEvtMaxWhole
  kConflict = 20,
  kBadType = 21,
  kNothingToPlace = 22,
  kNoPeriodCode = 24,
  kWrongClass = 31,    // an event of a class that gives no values here
  kComposite = 33,
  kNoStart = -4,
};
// The value a message shows for a status.
constexpr int32_t eventStatusValue(EventStatus status) { return static_cast<int32_t>(status); }

// Time texts and outlier names (evtTimeText, evtOutlierName, evtParseTimeText,
// evtParseTlsLength). Tests compare these values.
enum class [[nodiscard]] EventTextStatus : int32_t {
  kDone = 0,
  kNotATime = 11,  // the text is none of the time forms (OBS, DT, D)
  kTooLong = 15,   // the TLS length does not fit the name
  kBadType = 21,   // an unknown outlier type or kind of time, or an argument that must be null
};

// Largest magnitude of a whole-number attribute (durations, shifts, slopes, rules): a
// duration is kept plus one, so the largest int32 itself is out.
inline constexpr double kEvtMaxWhole = 2147483646.0;

// Numbers of evtSetAttribute.
enum EventAttribute : int32_t {
  kEvtAttrValue = 3,
  kEvtAttrTcParm = 4,
  kEvtAttrPulse = 5,
  kEvtAttrDurBefore = 6,
  kEvtAttrDurAfter = 7,
  kEvtAttrType = 8,
  kEvtAttrSlopeBefore = 9,
  kEvtAttrSlopeAfter = 10,
  kEvtAttrLabel = 11,
  kEvtAttrPeriod = 12,
  kEvtAttrRule = 14,
  kEvtAttrShift = 15,
};

// A holiday, season or member name: upper case in a definition. A first character blank or
// '.' means absent.
struct EventKeyName {
  int16_t length;
  char text[32];
};

// One requested event (or a name-only member node).
struct EventRequest {
  int16_t nameLength;
  char name[32];          // case kept, blank-padded
  int32_t required;
  int32_t sign;
  uint64_t extraInt64;
  uint64_t extraValue;    // bits of a double
  int32_t extraInt;
  EventRequest* next;
  HostPool* pool;
};

// The effective settings of a definition. The timing and shape code read them as one block.
struct EventShape {
  int32_t effType;
  double effValue;
  TimeInterval effPulse;
  int32_t effBefore;      // periods before, plus one; 0 unbounded
  int32_t effAfter;       // periods after, plus one; 0 unbounded
  int32_t effShift;
  double effTcParm;
  int32_t effRule;
  int32_t effSlopeBefore;
  int32_t effSlopeAfter;
  TimeInterval effPeriod;
};

struct EventDefinition {
  struct {
    int16_t capacity;     // always 32
    int16_t length;
    char* text;
  } nameDesc;
  int16_t nameLength;
  char name[32];          // as written (case kept), blank-padded
  struct {
    uint32_t set;
    int32_t length;
    const char* text;
  } labelDesc;
  char labelText[256];
  uint32_t eventClass;
  int32_t timingCount;
  int32_t timingGroupCount;
  double* timingValues;
  double* timingKinds;    // TimeValueKind x 256
  int32_t* timingGroupSizes;
  HostPool* timingPool;
  int32_t keyCount;
  int32_t* keyCodes;
  EventKeyName* keyNames;
  HostPool* keyPool;
  EventRequest* members;
  // Requested attributes: a flag (1 = given) and the value.
  uint32_t hasType;
  int32_t type;
  uint32_t hasValue;
  double value;
  uint32_t hasPulse;
  TimeInterval pulse;
  uint32_t hasDuration;
  uint32_t hasDurBefore;
  int32_t durBefore;
  uint32_t hasDurAfter;
  int32_t durAfter;
  uint32_t hasShift;
  int32_t shift;
  uint32_t hasTcParm;
  double tcParm;
  uint32_t hasSlope;
  uint32_t hasSlopeBefore;
  int32_t slopeBefore;
  uint32_t hasSlopeAfter;
  int32_t slopeAfter;
  uint32_t hasRule;
  int32_t rule;
  uint32_t hasLabel;
  int32_t labelLength;
  const char* labelPtr;
  uint32_t hasPeriod;
  TimeInterval period;
  EventShape eff;
  uint32_t busy;          // set while its values are being computed (combination cycles)
  uint32_t weekendTold;   // the step was told that an occurrence fell on a day off of its WEEKDAY series
  EventDefinition* prev;
  EventDefinition* next;
  HostPool* pool;
};

// Eleven doubles; a missing element is not given.
struct EventAttributeRecord {
  double type;
  double value;
  double pulseCode;
  double durBefore;
  double durAfter;
  double tcParm;
  double rule;
  double slopeBefore;
  double slopeAfter;
  double shift;
  double periodCode;
};

// The bound buffers of one row of an event definition data set.
struct EventRowBuffers {
  char name[32];
  char label[256];
  char eventClass[32];
  char keyName[32];
  double startDate;
  double endDate;
  char dateIntrvl[32];
  double startDt;
  double endDt;
  char dtIntrvl[32];
  double startObs;
  double endObs;
  double obsIntrvl;
  char type[32];
  double value;
  char pulse[32];
  double durBefore;
  double durAfter;
  char slopeBef[32];
  char slopeAft[32];
  double shift;
  double tcParm;
  char rule[32];
  char period[32];
};

// One attached data set of the registry.
struct EventInputNode {
  DataSetRecord dataSet;      // object at word 0, read list at byte 80
  int64_t observationCount;
  uint32_t bound;
  uint32_t present;           // bit per variable of the event data set found when bound
  EventInputNode* next;
};

struct EventDefinitionRow;

struct EventRegistry {
  EventDefinition* first;
  EventDefinition* last;
  int32_t count;
  int32_t nonCompositeCount;
  HostPool* ownerPool;
  HostPool* currentPool;
  HostPool* pools[20];
  int32_t poolCount;
  uint32_t hasEventInput;
  EventInputNode* eventDataSets;
  EventInputNode* otherDataSets;
  EventRowBuffers row;
  int32_t duplicateWarningLimit;
  int32_t duplicateWarningCount;
};

// The series' time axis as the event code sees it.
struct SeriesTimeIndex {
  double start;               // first observation's time value, missing when unknown
  TimeInterval interval;
  const double* timeIds;      // may be null; its first value stands in for a missing start
  int64_t count;
  int32_t seasonLength;
};

struct EventRegressor {
  double* values;
  int64_t count;
  int32_t allZero;
  int32_t constant;
  double maxMagnitude;
  double minNonzeroMagnitude;
  HostPool* pool;
};

// What an EVENT statement gives the request code: the all-events form or a list of names
// read by index through the parser's name-list reader (0 with a name, nonzero when none).
struct EventStatement {
  int32_t allEvents;
  int32_t required;
  int32_t sign;
  const void* nameList;
  int32_t (*nameAt)(const void* nameList, int32_t k, const char** text, int32_t* length);
};

// ---- Registry, definitions, requests ------------------------------------------------------

EventRegistry* evtRegistryCreate(HostPool* pool);
EventStatus evtRegistryPool(HostPool** slot, EventRegistry* registry);
void evtAttachDataSet(EventRegistry* registry, void* dataSetObject, int32_t kind, HostPool* pool);
EventStatus evtCreateSimple(EventRegistry* registry, HostPool* pool, const char* name, const double* values,
                            int32_t count, int32_t kind, const EventKeyName* key);
EventStatus evtCreatePredef(EventRegistry* registry, HostPool* pool, const char* name, const EventKeyName* key);
EventStatus evtCreateComplex(EventRegistry* registry, HostPool* pool, const char* name, const EventKeyName* key);
EventStatus evtCreateComb(EventRegistry* registry, HostPool* pool, const char* name, const EventKeyName* key);
EventStatus evtAddTiming(EventRegistry* registry, const char* name, const double* values, int32_t count, int32_t kind);
EventStatus evtAddKey(EventRegistry* registry, const char* name, const EventKeyName* key);
EventStatus evtSetAttribute(EventRegistry* registry, const char* name, int32_t attribute, double value);
EventStatus evtSetAttributes(EventRegistry* registry, const char* name, const EventAttributeRecord* record);
EventStatus evtApplyDefaults(EventRegistry* registry, const char* name);
EventDefinition* evtFind(EventRegistry* registry, const char* name, EventStatus* status);
EventStatus evtUnlink(EventRegistry* registry, EventDefinition* definition, int32_t mode);
void evtDefinitionFree(EventDefinition* definition);
EventDefinition* evtPredefined(EventRegistry* registry, const char* ownName, const char* predefinedName,
                               EventStatus* status);
EventStatus evtRequestAdd(EventRegistry* registry, EventRequest** list, const char* name, int32_t required,
                          int32_t sign, uint64_t extraInt64, uint64_t extraValue, int32_t extraInt, int32_t mode);
EventStatus evtRequestAddName(EventRegistry* registry, EventRequest** list, const char* name, int32_t mode);
EventStatus evtResolveRequests(EventRegistry* registry, EventRequest** requested, EventRequest** resolved);
void evtRequestListFree(EventRequest** list);
EventStatus evtAddToRequestList(const EventStatement* statement, EventRegistry* registry, EventRequest** list,
                                HostPool* pool);
int32_t evtKeyCode(const EventKeyName* key);
int32_t strTokenLength(const char* text);

// Definition-level forms of the name-based operations above.
EventStatus evtDefinitionAddTiming(EventDefinition* d, const double* values, int32_t count, int32_t kind);
EventStatus evtDefinitionAddKey(EventDefinition* d, const EventKeyName* key);
void evtDefinitionSetAttributes(EventDefinition* d, const EventAttributeRecord* record);
void evtDefinitionApplyDefaults(EventDefinition* d);
// Adds a member name to a definition; an unknown member is dropped with warning 883/304.
EventStatus evtDefinitionAddMember(EventRegistry* registry, EventDefinition* d, const char* name, int32_t mode);

// ---- Event definition data set ------------------------------------------------------------

void evtBindDataSet(EventRegistry* registry);
void evtReadDataSet(EventRegistry* registry, EventInputNode* node);
EventStatus evtRowTiming(const EventRowBuffers* row, int32_t* count, double** values, int32_t* kind, HostPool* pool);
void evtRowTimingAlign(const TimeInterval* interval, double start, int64_t index, double* value);
EventStatus evtRowConflict(const EventRowBuffers* previous, const EventRowBuffers* row, int32_t nameLength);
void evtRemoveDuplicates(EventRegistry* registry, HostPool* pool);

// ---- Names and time texts of outliers -------------------------------------------------------

enum OutlierType : int32_t { kOutlierAo = 1, kOutlierLs = 2, kOutlierTls = 11 };

// The series' start and interval, for writing outlier times.
struct OutlierTimeBase {
  double start;
  TimeInterval interval;
};

// Writes a time value of a kind (kTimeObs, kTimeDate, kTimeDatetime) and a zero into text (40
// characters) with its length; kBadType for another kind.
EventTextStatus evtTimeText(double value, int32_t kind, char* text, int32_t* length);
EventTextStatus evtOutlierName(int32_t type, double observation, int32_t kind, const OutlierTimeBase* base,
                               const double* tlsLength, const void* mustBeNull, EventKeyName* name);
EventTextStatus evtParseTimeText(const char* text, int32_t length, double* value, int32_t* kind);
EventTextStatus evtParseTlsLength(const char* text, int32_t length, int32_t kind, double* tlsLength);

// ---- Timing ---------------------------------------------------------------------------------

int32_t evtKeywordCode(const char* text, int32_t length, int32_t* intervalCode);
double* evtKeyTimes(int32_t keyCode, const EventShape* shape, const SeriesTimeIndex* series, int32_t* count,
                    int32_t* kind, HostPool* pool, EventStatus* status);
double* evtCustomKeyTimes(int32_t keyCode, const EventKeyName* key, const EventShape* shape,
                          const SeriesTimeIndex* series, int32_t* count, int32_t* kind, HostPool* pool,
                          EventStatus* status);
double* evtPeriodTimes(double value, const SeriesTimeIndex* series, const TimeInterval* period, const EventShape* shape,
                       int32_t* count, int32_t* kind, HostPool* pool, EventStatus* status);
EventStatus evtWeekNumber(double date, int32_t firstWeekday, int32_t* week, int32_t* year, int32_t keep53);
double* evtTimesAlloc(HostPool* pool, int64_t bytes);
int32_t evtTimesFree(HostPool* pool, void* block);

// ---- Values and regressors --------------------------------------------------------------------

EventRegressor* evtMakeRegressor(const char* name, EventRegistry* registry, const SeriesTimeIndex* series,
                                 HostPool** pool, EventStatus* status);
EventStatus evtValues(EventRegistry* registry, EventDefinition* d, const SeriesTimeIndex* series, double** column,
                      HostPool* pool);
EventStatus evtSimpleValues(EventDefinition* d, const SeriesTimeIndex* series, double* column);
EventStatus evtPredefValues(EventDefinition* d, const SeriesTimeIndex* series, double** column, HostPool* pool);
EventStatus evtShapeLevel(const double* time, int32_t kind, const EventDefinition* d, const SeriesTimeIndex* series,
                          double* column);
EventStatus evtShapeRamp(const double* time, int32_t kind, const EventDefinition* d, const SeriesTimeIndex* series,
                         double* column);
EventStatus evtShapeTemporaryChange(const double* time, int32_t kind, const EventDefinition* d,
                                    const SeriesTimeIndex* series, double* column);
EventStatus evtShapeTrend(const double* time, int32_t kind, const EventDefinition* d, int32_t degree,
                          const SeriesTimeIndex* series, double* column);
EventStatus evtShapeInverseLog(const double* time, int32_t kind, const EventDefinition* d,
                               const SeriesTimeIndex* series, double* column);
EventStatus evtPulseWindow(const EventShape* shape, const double* time, int32_t kind, const SeriesTimeIndex* series,
                           int64_t* start, int64_t* end, int64_t* rawStart, int64_t* rawEnd);
// The period of an event's time on the series (rawIndex, counted from its first period).
EventIndexStatus evtTimeToIndex(const double* time, int32_t kind, const SeriesTimeIndex* series, int64_t* rawIndex);
EventStatus evtExponentialRun(double* column, int64_t n, int64_t* index, int64_t last, int64_t* counter, double scale,
                              double base, double factor, int32_t rule);
double evtCombineValue(double a, double b, int32_t rule, EventStatus* status);
EventStatus evtCombineArrays(const double* a, const double* b, double* out, int64_t n, int32_t rule);

}  // namespace qtx
