// The event definition data set: its variables bound to the registry's row buffers, three
// passes over its rows (simple and predefined events, combinations, complex events), range
// expansion of the timing columns, and the removal of repeated definitions.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "calendar/event.h"
#include "calendar/event_util.h"
#include "host/dataset.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace evtutil;

namespace {

// Rows expanding to more values than this are refused.
constexpr double kMaxRangeValues = 1000000;

// Ties a column name to the slot of EventRowBuffers it fills. The size doubles as the type: 8
// means a double, so no text slot of the row may be 8 characters wide.
struct Variable {
  const char* name;
  size_t offset;
  int32_t size;  // 8 numeric, else the text width
};

#define ROW_FIELD(f) offsetof(EventRowBuffers, f)
// The order matters: the position of an entry is its bit in EventInputNode::present, and
// evtBindDataSet expects _NAME_ at index 0, where it reuses the number it has already looked up.
// The count of 24 is repeated there for the read list and the loop.
const Variable kVariables[24] = {
    {"_NAME_", ROW_FIELD(name), 32},         {"_LABEL_", ROW_FIELD(label), 256},
    {"_CLASS_", ROW_FIELD(eventClass), 32},  {"_KEYNAME_", ROW_FIELD(keyName), 32},
    {"_STARTDATE_", ROW_FIELD(startDate), 8}, {"_ENDDATE_", ROW_FIELD(endDate), 8},
    {"_DATEINTRVL_", ROW_FIELD(dateIntrvl), 32}, {"_STARTDT_", ROW_FIELD(startDt), 8},
    {"_ENDDT_", ROW_FIELD(endDt), 8},        {"_DTINTRVL_", ROW_FIELD(dtIntrvl), 32},
    {"_STARTOBS_", ROW_FIELD(startObs), 8},  {"_ENDOBS_", ROW_FIELD(endObs), 8},
    {"_OBSINTRVL_", ROW_FIELD(obsIntrvl), 8}, {"_TYPE_", ROW_FIELD(type), 32},
    {"_VALUE_", ROW_FIELD(value), 8},        {"_PULSE_", ROW_FIELD(pulse), 32},
    {"_DUR_BEFORE_", ROW_FIELD(durBefore), 8}, {"_DUR_AFTER_", ROW_FIELD(durAfter), 8},
    {"_SLOPE_BEF_", ROW_FIELD(slopeBef), 32}, {"_SLOPE_AFT_", ROW_FIELD(slopeAft), 32},
    {"_SHIFT_", ROW_FIELD(shift), 8},        {"_TCPARM_", ROW_FIELD(tcParm), 8},
    {"_RULE_", ROW_FIELD(rule), 32},         {"_PERIOD_", ROW_FIELD(period), 32},
};
#undef ROW_FIELD

// The first whole-number variable of a row whose value no attribute can hold, or null.
const char* outOfRange(const EventRowBuffers& row, double* value) {
  // These three end up in int32 fields, so a value such as 3e9 has to be stopped before it is
  // converted. Missing values pass, and the caller gets the first offender's column name with its
  // value.
  const struct {
    const char* name;
    double v;
  } fields[] = {{"_DUR_BEFORE_", row.durBefore}, {"_DUR_AFTER_", row.durAfter}, {"_SHIFT_", row.shift}};
  for (const auto& f : fields)
    if (!missing(f.v) && std::fabs(f.v) > kEvtMaxWhole) {
      *value = f.v;
      return f.name;
    }
  return nullptr;
}

// A text is not given only when its trimmed text is ".".
bool textGiven(const char* text, int32_t width) {
  // A blank text trims to length 0 and so counts as given. Callers for which blank means absent
  // have to test the trimmed length as well.
  int32_t n = trimmedLength(text, width);
  return !(n == 1 && text[0] == '.');
}

void setAbsentValues(EventRowBuffers* row) {
  for (const Variable& v : kVariables) {
    auto* at = reinterpret_cast<uint8_t*>(row) + v.offset;
    if (v.size == 8) {
      double value = kMissing;
      if (v.offset == offsetof(EventRowBuffers, durBefore) || v.offset == offsetof(EventRowBuffers, durAfter)) value = 0;
      std::memcpy(at, &value, 8);
    } else {
      std::memset(at, ' ', static_cast<size_t>(v.size));
      at[0] = '.';
    }
  }
}

// Brings the texts into the form the later exact comparisons need: left-justified and, except for
// the event name, upper case. The name keeps its case because definitions store it as written, and
// the label is left untouched.
void normalise(EventRowBuffers* row) {
  for (const Variable& v : kVariables) {
    if (v.size == 8) continue;
    char* text = reinterpret_cast<char*>(row) + v.offset;
    if (v.offset == offsetof(EventRowBuffers, label)) continue;
    justifyLeft(text, v.size);
    if (v.offset != offsetof(EventRowBuffers, name)) upcase(text, v.size);
  }
}

// Matches the whole trimmed text, so "RAM" does not match "RAMP". The result 0 means no match,
// which works because no code in the tables is 0; a blank text has length 0 and matches nothing.
int32_t keyword(const char* text, const char* const* words, const int32_t* codes, int32_t count) {
  int32_t n = trimmedLength(text, 32);
  for (int32_t i = 0; i < count; ++i)
    if (static_cast<int32_t>(std::strlen(words[i])) == n && std::memcmp(text, words[i], static_cast<size_t>(n)) == 0)
      return codes[i];
  return 0;
}

// A "." falls back to a simple event, whereas a blank or unknown word gives 0, which pass 1 of
// evtReadDataSet refuses with a message.
int32_t classCode(const char* text) {
  if (!textGiven(text, 32)) return kEventSimple;
  static const char* const words[] = {"SIMPLE", "COMB", "PREDEF", "COMPLEX", "PREDEFCOMP"};
  static const int32_t codes[] = {1, 3, 4, 5, 6};
  return keyword(text, words, codes, 5);
}
// TR and TEMPRAMP are two spellings of code 4. An unknown word becomes missing, which the
// attribute record treats as not given; slopeCode and ruleCode follow the same convention.
double typeCode(const char* text) {
  static const char* const words[] = {"POINT", "LS", "RAMP", "TR", "TEMPRAMP", "TC", "LINEAR", "QUAD", "CUBIC", "INVERSE", "LOG"};
  static const int32_t codes[] = {1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10};
  int32_t c = keyword(text, words, codes, 11);
  return c ? c : kMissing;
}
double slopeCode(const char* text) {
  static const char* const words[] = {"DECAY", "GROWTH"};
  static const int32_t codes[] = {1, 2};
  int32_t c = keyword(text, words, codes, 2);
  return c ? c : kMissing;
}
double ruleCode(const char* text) {
  static const char* const words[] = {"ADD", "MAX", "MIN", "MINNZ", "MINMAG", "MULT"};
  static const int32_t codes[] = {1, 2, 3, 4, 5, 6};
  int32_t c = keyword(text, words, codes, 6);
  return c ? c : kMissing;
}

// The key of a row, or null when absent.
const EventKeyName* rowKey(const EventRowBuffers* row, EventKeyName* key) {
  // The result points at the caller's record, so it lasts no longer than that record. The text
  // keeps its blank padding to 32 characters, and the length counts the trimmed part.
  if (row->keyName[0] == ' ' || row->keyName[0] == '.') return nullptr;
  key->length = static_cast<int16_t>(trimmedLength(row->keyName, 32));
  std::memcpy(key->text, row->keyName, 32);
  return key;
}

// The extra character leaves room for the closing zero when a name fills all 32 characters of the
// buffer.
void nameToken(const EventRowBuffers* row, char out[33]) {
  int32_t n = trimmedLength(row->name, 32);
  std::memcpy(out, row->name, static_cast<size_t>(n));
  out[n] = '\0';
}

// A text that does not parse leaves an all-zero interval, whatever the parser had written before
// it failed.
void parseInterval(const char* text, TimeInterval* interval) {
  std::memset(interval, 0, sizeof *interval);
  int32_t n = trimmedLength(text, 32);
  if (n < 1 || zintParse(text, n, interval) != 0) std::memset(interval, 0, sizeof *interval);
}

// A value of a row that counts as not given, or is read otherwise than written, is told with
// the event's name: a mistyped _TYPE_ made a point event without a word.
void checkRowWords(const EventRowBuffers* row) {
  // This routine tells about values and changes nothing in the row; the replacements it announces
  // are made by applyRowAttributes and evtRowTiming, so the wording here has to follow what those
  // two do.
  const int32_t nameLength = trimmedLength(row->name, 32);
  auto tell = [&](const char* column, const std::string& value, const char* what) {
    hostMessageIssue(MSG762_EVENT_VALUE_WHICH, nameLength, row->name, column, value.c_str(), what);
  };
  auto text = [](const char* t) { return std::string(t, static_cast<size_t>(trimmedLength(t, 32))); };
  struct Word {
    const char* column;
    const char* value;
    bool known;
    const char* what;
  } words[] = {
      {"_TYPE_", row->type, !missing(typeCode(row->type)),
       "is not one of POINT, LS, RAMP, TR, TEMPRAMP, TC, LINEAR, QUAD, CUBIC, INVERSE or LOG; the event is a POINT"},
      {"_RULE_", row->rule, !missing(ruleCode(row->rule)),
       "is not one of ADD, MAX, MIN, MINNZ, MINMAG or MULT; the column counts as not given"},
      {"_SLOPE_BEF_", row->slopeBef, !missing(slopeCode(row->slopeBef)),
       "is not DECAY or GROWTH; the column counts as not given"},
      {"_SLOPE_AFT_", row->slopeAft, !missing(slopeCode(row->slopeAft)),
       "is not DECAY or GROWTH; the column counts as not given"},
  };
  // A blank cell of these columns is not given: their defaults stand without a word.
  for (const Word& w : words)
    if (trimmedLength(w.value, 32) > 0 && textGiven(w.value, 32) && !w.known) tell(w.column, text(w.value), w.what);
  auto interval = [](const char* t) {
    TimeInterval i;
    const int32_t n = trimmedLength(t, 32);
    return n > 0 && zintParse(t, n, &i) == 0;
  };
  // Mirrors the test in evtRowTiming that falls back to DAYS. If one of them changes, the message
  // and the stepping no longer agree.
  auto dateInterval = [](const char* t) {
    TimeInterval i;
    const int32_t n = trimmedLength(t, 32);
    return n > 0 && zintParse(t, n, &i) == 0 && i.kind != kKindDatetime && i.code > kIntObs;
  };
  if (textGiven(row->dateIntrvl, 32) && !dateInterval(row->dateIntrvl))
    tell("_DATEINTRVL_", text(row->dateIntrvl), "is no interval of dates; the dates are stepped by days");
  if (textGiven(row->pulse, 32) && !interval(row->pulse)) tell("_PULSE_", text(row->pulse), "is no time interval");
  if (textGiven(row->period, 32) && !interval(row->period)) tell("_PERIOD_", text(row->period), "is no time interval");
  // Zero is a valid duration and passes. A missing one is not told, since applyRowAttributes gives
  // it a meaning of its own.
  const struct {
    const char* column;
    double v;
  } durations[] = {{"_DUR_BEFORE_", row->durBefore}, {"_DUR_AFTER_", row->durAfter}};
  for (const auto& d : durations)
    if (!missing(d.v) && d.v < 0) {
      char shown[32];
      std::snprintf(shown, sizeof shown, "%g", d.v);
      tell(d.column, shown, "is negative; the column counts as not given");
    }
}

// Runs for the row that creates a definition; continuing rows add timing, keys or members and
// leave the attributes as they are. Label, pulse and period are written straight into the
// definition because the attribute record carries numbers, and their two interval codes are set to
// missing there.
void applyRowAttributes(EventDefinition* d, const EventRowBuffers* row) {
  checkRowWords(row);
  if (textGiven(row->label, 256)) {
    d->hasLabel = 1;
    d->labelLength = trimmedLength(row->label, 256);
    std::memset(d->labelText, ' ', sizeof d->labelText);
    std::memcpy(d->labelText, row->label, static_cast<size_t>(d->labelLength));
    // Points into the definition itself, so the label outlives the shared row buffer, which the
    // next read overwrites. A bytewise copy of the definition would still point at the text of the
    // old one.
    d->labelPtr = d->labelText;
  }
  // The pulse is flagged as given even when its text does not parse; it is then the all-zero
  // interval from parseInterval. The period behaves the same way.
  if (textGiven(row->pulse, 32)) d->hasPulse = 1, parseInterval(row->pulse, &d->pulse);
  if (textGiven(row->period, 32)) d->hasPeriod = 1, parseInterval(row->period, &d->period);
  // Three cases: 2 stays 2, a missing cell becomes -1, and a negative such as -3 becomes missing,
  // which means not given. Durations are kept plus one, so -1 lands on the 0 that EventShape reads
  // as unbounded.
  auto duration = [](double v) { return missing(v) ? -1.0 : v >= 0 ? v : kMissing; };
  EventAttributeRecord r;
  r.type = typeCode(row->type);
  r.value = row->value;
  r.pulseCode = kMissing;
  r.durBefore = duration(row->durBefore);
  r.durAfter = duration(row->durAfter);
  r.tcParm = row->tcParm;
  r.rule = ruleCode(row->rule);
  r.slopeBefore = slopeCode(row->slopeBef);
  r.slopeAfter = slopeCode(row->slopeAft);
  r.shift = row->shift;
  r.periodCode = kMissing;
  evtDefinitionSetAttributes(d, &r);
}

// Picks the message by the kind of time that evtRowTiming reports; that function therefore sets
// the kind before it returns kCannotPlace.
void endBeforeStart(int32_t kind, const char* name) {
  int32_t number = kind == kTimeDate ? 467 : kind == kTimeDatetime ? 468 : kind == kTimeObs ? 469 : 470;
  hostMessageIssue(kEventMessageSet, number, static_cast<int32_t>(std::strlen(name)), name);
}

}  // namespace

// Kind 1 appends to the event data sets and 2 to the other ones; a different kind is ignored
// without a message. The fields not set here, such as next and bound, stay as allocOrStop returns
// them, and the list walks rely on next being null.
void evtAttachDataSet(EventRegistry* registry, void* dataSetObject, int32_t kind, HostPool* pool) {
  if (!registry || (kind != 1 && kind != 2)) return;
  if (!pool) (void)evtRegistryPool(&pool, registry);  // the registry is there
  auto* node = static_cast<EventInputNode*>(allocOrStop(pool, sizeof(EventInputNode)));
  node->dataSet.object = dataSetObject;
  if (dataSetObject) {
    int32_t count = 0;
    hostDataSetAttrGet(dataSetObject, kAttrCount, &count);
    // The second attribute is asked for when the first yields no positive count; if neither does,
    // the observation count stays at what was last returned.
    if (count <= 0) hostDataSetAttrGet(dataSetObject, kAttrCountKnown, &count);
    node->observationCount = count;
  }
  // Walking the address of the link handles an empty list and a filled one alike, and appending
  // keeps the data sets in the order they were attached.
  EventInputNode** tail = kind == 1 ? &registry->eventDataSets : &registry->otherDataSets;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

// Binds the columns of each event data set not yet bound to the registry's single row buffer.
// Since the data sets share that buffer, the rows of one must be processed before another is read.
void evtBindDataSet(EventRegistry* registry) {
  if (!registry) return;
  for (EventInputNode* node = registry->eventDataSets; node; node = node->next) {
    void* object = node->dataSet.object;
    if (!object || node->bound) continue;
    hostReadListCreate(object, 24, &node->dataSet.list);
    // The node keeps its object and stays unbound, so a later call tries it again.
    if (int32_t pending = hostConditionPending()) {
      hostConditionReport(pending);
      continue;
    }
    // The read list copies a value as its variable holds it: a column of the other type would
    // fill a number with text bytes or a text with a number's (a text _STARTDATE_ became some
    // date, a numeric _NAME_ an event named by the bytes of a missing value).
    HostLabelText dataSetName{};
    if (hostDataSetAttrGet(object, kAttrDescription, &dataSetName) < 0) dataSetName.length = 0;
    // The length is clipped to the size of the text array, so a description longer than the array
    // cannot be read past its end.
    const std::string shown(dataSetName.text, std::min<size_t>(dataSetName.length, sizeof dataSetName.text));
    // A variable whose description cannot be had counts as character.
    auto holdsNumbers = [&](int32_t number) {
      VariableDescriptor* d = nullptr;
      return hostVariableInfoGet(object, number, &d) >= 0 && d ? d->type == kVarNumeric : false;
    };
    int32_t number = 0;
    const bool named = hostVariableFind(object, "_NAME_", 6, &number) >= 0 && number > 0;
    // Without a character _NAME_ column the data set is of no use: its list is freed, the object
    // closed and both pointers cleared, which makes evtReadDataSet return at once for this node.
    // The message is given when the column exists but is numeric.
    if (!named || holdsNumbers(number)) {
      if (named) hostMessageIssue(MSG762_EVENT_DATA_SET_HOLDS_NAME, shown.c_str());
      if (node->dataSet.list) hostReadListFree(node->dataSet.list);
      node->dataSet.list = nullptr;
      hostDataSetClose(object);
      node->dataSet.object = nullptr;
      continue;
    }
    for (int32_t i = 0; i < 24; ++i) {
      const Variable& v = kVariables[i];
      // Every column but _NAME_ is optional. One that is not found is skipped, and its slot keeps
      // the value from setAbsentValues.
      if (i > 0 && hostVariableFind(object, v.name, static_cast<int32_t>(std::strlen(v.name)), &number) < 0) continue;
      // A column of the wrong type is told and left unbound, so it reads like an absent one while
      // the rest of the data set is still used.
      if (const bool numbers = holdsNumbers(number); numbers != (v.size == 8)) {
        hostMessageIssue(MSG762_EVENT_DATA_SET_HOLDS_VARIABLE, shown.c_str(), v.name, numbers ? "numeric" : "character",
                         numbers ? " (as a column left empty reads)" : "", numbers ? "character" : "numeric");
        continue;
      }
      void* buffer = reinterpret_cast<uint8_t*>(&registry->row) + v.offset;
      if (hostReadListBind(node->dataSet.list, number, buffer, v.size, v.size) >= 0) node->present |= 1u << i;
    }
    hostDataSetReset(object);
    hostReadListCommit(node->dataSet.list);
    node->bound = 1;
  }
}

// Expects in value the beginning of period index counted from start, and moves it to the same
// place within the period. By MONTH from January 31 the offset is 30 days; for index 1, February 1
// plus 30 would run into March, so the result is the day before March 1. If a boundary is missing,
// the value stays as it was.
void evtRowTimingAlign(const TimeInterval* interval, double start, int64_t index, double* value) {
  if (missing(*value)) return;
  double c = zintnx2(interval, start, 0);
  double d = zintnx2(interval, start, static_cast<double>(index + 1));
  if (missing(c) || missing(d)) return;
  // The start's offset within its period carries over, clipped to the period's last unit.
  double v = *value + (start - c);
  *value = v < d - 1 ? v : d - 1;
}

// Turns the timing columns of a row into a list of time values allocated from pool, which the
// caller frees. On failure the list stays null and the count 0, but kind may already be set. A
// start without an end gives one value and its interval is ignored; a start with an end is
// expanded by the interval.
EventStatus evtRowTiming(const EventRowBuffers* row, int32_t* count, double** values, int32_t* kind, HostPool* pool) {
  *count = 0;
  *values = nullptr;
  *kind = 0;
  bool sd = !missing(row->startDate), ed = !missing(row->endDate), sdt = !missing(row->startDt),
       edt = !missing(row->endDt), so = !missing(row->startObs), eo = !missing(row->endObs),
       oi = !missing(row->obsIntrvl);
  bool di = textGiven(row->dateIntrvl, 32), dti = textGiven(row->dtIntrvl, 32);
  double start, end;
  TimeInterval interval;
  std::memset(&interval, 0, sizeof interval);
  // Tested before the forms, so a row with an end or an interval but no start also lands here. The
  // reader uses this status to take the row as one that may only add a key.
  if (!sd && !sdt && !so) return EventStatus::kNoStart;
  // One form has to stand alone: a start date may come with an end date and a date interval, but
  // with any observation or datetime column the row is kMixedForms.
  if (sd && !sdt && !edt && !so && !eo && !oi && !dti) {
    *kind = kTimeDate, start = row->startDate, end = row->endDate;
  } else if (!sd && sdt && !ed && !so && !eo && !oi && !di) {
    *kind = kTimeDatetime, start = row->startDt, end = row->endDt;
  } else if (!sd && !sdt && so && !ed && !edt && !di && !dti) {
    *kind = kTimeObs, start = row->startObs, end = row->endObs;
  } else {
    return EventStatus::kMixedForms;
  }
  if (!pool) return EventStatus::kNoPool;
  if (missing(end)) {
    *values = static_cast<double*>(allocOrStop(pool, 8));
    (*values)[0] = start;
    *count = 1;
    return EventStatus::kDone;
  }
  // An end equal to the start passes and goes on to the range code, which then needs an interval
  // like any other range.
  if (end < start) return EventStatus::kCannotPlace;
  if (*kind == kTimeDate) {
    // An interval that is not given refuses the range, while one that is given but unusable for
    // dates falls back to DAYS just below. Datetime ranges have no such fallback.
    if (!di) return EventStatus::kNoInterval;
    int32_t n = trimmedLength(row->dateIntrvl, 32);
    if (zintParse(row->dateIntrvl, n, &interval) != 0 || interval.kind == kKindDatetime || interval.code <= kIntObs)
      zintParse("DAYS", 4, &interval);
  } else if (*kind == kTimeDatetime) {
    if (!dti) return EventStatus::kNoInterval;
    int32_t n = trimmedLength(row->dtIntrvl, 32);
    if (zintParse(row->dtIntrvl, n, &interval) != 0 || interval.code <= kIntObs) return EventStatus::kNoInterval;
    // Forces datetime units, so that an interval written without them still counts and steps on
    // datetime values.
    interval.kind = kKindDatetime;
  } else {
    // Inside these limits the conversion to int32 cannot overflow. A fraction is cut off, so 2.5
    // steps as OBS2.
    if (!oi || row->obsIntrvl < 1 || row->obsIntrvl > 32767) return EventStatus::kNoInterval;
    char text[24];
    std::snprintf(text, sizeof text, "OBS%d", static_cast<int32_t>(row->obsIntrvl));
    if (zintParse(text, -1, &interval) != 0) return EventStatus::kNoInterval;
  }
  // Counts the period boundaries between start and end; the list holds one value more. By MONTH
  // from January 15 to March 20 there are 2 boundaries and 3 values: January 15, February 15 and
  // March 15.
  double boundaries = zintck2(&interval, start, end);
  // A count that cannot be had leaves the row without timing; a huge one is refused.
  if (missing(boundaries) || boundaries < 0) return EventStatus::kNoInterval;
  // Compared as doubles before the count is narrowed to int32, so a huge range can neither
  // overflow the count nor ask for a huge block. Exactly 1000000 values still pass.
  if (boundaries + 1 > kMaxRangeValues) {
    hostMessageIssue(MSG883_EVENT_WOULD_NEED_OCCURRENCES_MORE, static_cast<int64_t>(boundaries + 1));
    return EventStatus::kNoInterval;
  }
  int32_t n = static_cast<int32_t>(boundaries) + 1;
  *values = static_cast<double*>(allocOrStop(pool, 8LL * n));
  // Quarters, half-years and years are stepped in months to keep the day of the month. By QTR from
  // February 15 the next value is May 15; carrying the 45-day offset from January 1 over to April
  // 1 would give May 16 instead.
  int32_t months = interval.code == kIntQtr ? 3 : interval.code == kIntSemiYear ? 6 : interval.code == kIntYear ? 12 : 0;
  TimeInterval month;
  if (months) {
    std::memset(&month, 0, sizeof month);
    zintParse(*kind == kTimeDatetime ? "DTMONTH" : "MONTH", -1, &month);
  }
  for (int32_t i = 0; i < n; ++i) {
    double v;
    if (months) {
      // The multiplier scales the step: with a multiplier of 2 on quarters, value 1 lies 6 months
      // after the start. The product is formed in 64 bits.
      int64_t step = static_cast<int64_t>(i) * interval.multiplier * months;
      v = zintnx2(&month, start, static_cast<double>(step));
      evtRowTimingAlign(&month, start, step, &v);
    } else {
      // Every other interval, retail calendars and custom intervals included, steps by i
      // of its own periods.
      v = zintnx2(&interval, start, i);
      evtRowTimingAlign(&interval, start, i, &v);
    }
    (*values)[i] = v;
  }
  *count = n;
  return EventStatus::kDone;
}

// Compares the attributes of two rows of one event. Timing and key columns are left out, because
// continuing rows are there to add them. A difference is told and returned, and the caller decides
// whether it matters.
EventStatus evtRowConflict(const EventRowBuffers* previous, const EventRowBuffers* row, int32_t nameLength) {
  // Two missing values count as equal, and a missing one differs from any number.
  auto differs = [](double a, double b) {
    if (missing(a) || missing(b)) return missing(a) != missing(b);
    return a != b;
  };
  bool conflict = differs(previous->durBefore, row->durBefore) || differs(previous->durAfter, row->durAfter) ||
                  differs(previous->value, row->value) || differs(previous->shift, row->shift) ||
                  differs(previous->tcParm, row->tcParm) ||
                  compareBlank(previous->label, 256, row->label, 256) != 0 ||
                  compareBlank(previous->type, 32, row->type, 32) != 0 ||
                  compareBlank(previous->eventClass, 32, row->eventClass, 32) != 0 ||
                  compareBlank(previous->pulse, 32, row->pulse, 32) != 0 ||
                  compareBlank(previous->rule, 32, row->rule, 32) != 0 ||
                  compareBlank(previous->period, 32, row->period, 32) != 0 ||
                  compareBlank(previous->slopeBef, 32, row->slopeBef, 32) != 0 ||
                  compareBlank(previous->slopeAft, 32, row->slopeAft, 32) != 0;
  if (!conflict) return EventStatus::kDone;
  hostMessageIssue(MSG883_LATER_ROW_EVENT_DIFFERS_PREVIOUS, nameLength, row->name);
  return EventStatus::kConflict;
}

// Reads the rows three times because combinations and complex events name other events as members,
// and an unknown member is dropped with a warning. The simple and predefined events of the whole
// data set therefore exist before the first member is looked up, wherever their rows stand.
void evtReadDataSet(EventRegistry* registry, EventInputNode* node) {
  if (!registry || !node || !node->dataSet.object) return;
  EventRowBuffers& row = registry->row;
  setAbsentValues(&row);
  HostPool* pool = nullptr;
  (void)evtRegistryPool(&pool, registry);  // the registry is there
  for (int32_t pass = 1; pass <= 3; ++pass) {
    EventRowBuffers previous;
    int32_t previousLength = 0;
    // Rows of one event follow each other: a continuing row belongs to the definition its
    // run of rows created, even when the name was defined before.
    EventDefinition* current = nullptr;
    if (startRows(&node->dataSet, kCursorFromStart, 0) != 0) return;
    for (;;) {
      // A read fills the bound columns and nothing else, so the others have to be put back to
      // their absent values here; otherwise they could carry over from a data set with more
      // columns.
      setAbsentValues(&row);
      int32_t read = nextRow(&node->dataSet);
      if (read <= 0) break;
      normalise(&row);
      int32_t nameLength = trimmedLength(row.name, 32);
      // A length of 0 means that no named row has been kept yet in this pass. Names are compared
      // with their case, so "Sale" and "SALE" start separate events.
      bool isNew = previousLength == 0 || compareBlank(row.name, 32, previous.name, 32) != 0;
      char name[33];
      nameToken(&row, name);
      EventKeyName keyRecord;
      const EventKeyName* key = rowKey(&row, &keyRecord);
      int32_t eventClass = classCode(row.eventClass);
      bool rowKept = true;  // a refused row does not become the previous one
      bool endPass = false;
      double badValue = 0;
      const char* badVariable = outOfRange(row, &badValue);
      auto refuseRange = [&]() {
        hostMessageIssue(MSG883_VALUE_EVENT_BEYOND_WHAT_EVENT, badVariable, badValue, nameLength, row.name);
        return false;
      };
      // Falls back to a lookup by name when the run has no definition from this pass, as when its
      // first row had a class that belongs to another pass. The result may be null, so callers
      // test it.
      auto target = [&]() {
        if (current) return current;
        EventStatus ignored;
        return evtFind(registry, name, &ignored);
      };
      if (pass == 1) {
        if (nameLength == 0) {
          hostMessageIssue(MSG883_ROW_EVENT_DEFINITION_DATA_SET);
          rowKept = false;
        } else if (eventClass == kEventComb || eventClass == kEventComplex) {
          // Such a row waits for its own pass but still becomes the previous one, so it ends the
          // run of the event before it.
          rowKept = true;
          if (isNew) current = nullptr;
        } else if (eventClass == 0) {
          hostMessageIssue(MSG883_CLASS_VALUE_EVENT_NOT_ONE, nameLength, row.name);
          rowKept = false;
        } else if (badVariable) {
          rowKept = refuseRange();
        } else if (isNew) {
          if (eventClass == kEventPredef || eventClass == kEventPredefComp) {
            (void)evtCreatePredef(registry, nullptr, name, key);  // the creators cannot fail
            // The creators return no definition; the new one is taken from the end of the registry
            // list, which relies on them appending.
            current = registry->last;
            if (eventClass == kEventPredefComp) {
              // The event was created as PREDEF and is turned into PREDEFCOMP here;
              // nonCompositeCount is lowered so that it does not include this composite.
              current->eventClass = kEventPredefComp;
              --registry->nonCompositeCount;
            }
          } else {
            int32_t count = 0, kind = 0;
            double* values = nullptr;
            EventStatus timing = evtRowTiming(&row, &count, &values, &kind, pool);
            if (timing == EventStatus::kCannotPlace) {
              endBeforeStart(kind, name);
              // An end before the start in the first row of an event stops pass 1 altogether,
              // though passes 2 and 3 still run. In a continuing row the same error drops just
              // that row.
              endPass = true;
              rowKept = false;
            } else {
              // A failure other than an end before the start still creates the event, just without
              // timing.
              const bool timed = timing == EventStatus::kDone;
              (void)evtCreateSimple(registry, nullptr, name, timed ? values : nullptr, timed ? count : 0, kind, key);
              current = registry->last;
            }
            // The array is released right after the call, so evtCreateSimple must not hold on to
            // the pointer.
            if (values) hostPoolFree(pool, values);
          }
          if (!endPass) applyRowAttributes(current, &row);
        } else {
          // For simple events a conflict is told but the timing is added all the same, with the
          // first row's attributes standing. For predefined events it decides whether the row is
          // kept.
          EventStatus conflict = evtRowConflict(&previous, &row, nameLength);
          EventDefinition* d = target();
          if (eventClass == kEventSimple) {
            int32_t count = 0, kind = 0;
            double* values = nullptr;
            EventStatus timing = evtRowTiming(&row, &count, &values, &kind, pool);
            if (timing == EventStatus::kNoStart) {
              // A row without a start is kept unless adding its key fails; with no key or no
              // definition there is nothing to add.
              rowKept = !(key && d) || evtDefinitionAddKey(d, key) == EventStatus::kDone;
            } else if (timing == EventStatus::kCannotPlace) {
              endBeforeStart(kind, name);
              rowKept = false;
            } else if (d && timing == EventStatus::kDone) {
              rowKept = evtDefinitionAddTiming(d, values, count, kind) == EventStatus::kDone;
            }
            if (values) hostPoolFree(pool, values);
          } else {
            rowKept = conflict == EventStatus::kDone;
          }
        }
      } else {
        uint32_t wanted = pass == 2 ? kEventComb : kEventComplex;
        if (nameLength == 0) {
          if (pass == 3) hostMessageIssue(MSG883_ROW_EVENT_DEFINITION_DATA_SET);
          rowKept = pass != 3;
        } else if (static_cast<uint32_t>(eventClass) != wanted) {
          // A row of another class is kept as the previous one and, under a new name, clears
          // current, so that later rows cannot be added to the event before it.
          rowKept = true;
          if (isNew) current = nullptr;
        } else if (badVariable) {
          rowKept = refuseRange();
          if (isNew) current = nullptr;
        } else if (isNew) {
          if (pass == 2) (void)evtCreateComb(registry, nullptr, name, key);
          else (void)evtCreateComplex(registry, nullptr, name, key);
          current = registry->last;
          applyRowAttributes(current, &row);
        } else {
          (void)evtRowConflict(&previous, &row, nameLength);  // told; the member is added all the same
          EventDefinition* d = target();
          if (key && d) {
            char member[33];
            std::memcpy(member, key->text, static_cast<size_t>(key->length));
            member[key->length] = '\0';
            // A member that cannot be added makes the row a refused one, so the next row is
            // compared with the last row that was kept.
            rowKept = evtDefinitionAddMember(registry, d, member, pass == 2 ? 11 : 6) == EventStatus::kDone;
          }
        }
      }
      // With rows A, A (refused), A, the third is compared with the first, so values from a
      // refused row cause no conflict messages.
      if (rowKept) {
        previous = row;
        previousLength = nameLength;
      }
      if (endPass) break;
    }
  }
}

// Lets the last definition of a name stand: one is removed as soon as a later one with the same
// name is found. Of three definitions of A, the first goes because of the second and the second
// because of the third.
void evtRemoveDuplicates(EventRegistry* registry, HostPool* /*pool*/) {
  if (!registry) return;
  EventDefinition* d = registry->first;
  while (d) {
    // Taken before the definition may be freed, since its link cannot be read afterwards.
    EventDefinition* next = d->next;
    int32_t length = d->nameLength;
    for (EventDefinition* later = d->next; later; later = later->next) {
      // Names are blank-padded, so comparing over the longer length tells a name from its own
      // beginning: for "A" and "AB" two characters are compared, and the blank differs from the B.
      int32_t longer = later->nameLength > length ? later->nameLength : length;
      if (std::memcmp(later->name, d->name, static_cast<size_t>(longer)) != 0) continue;
      // Starting from a count of 0 with a limit of 3, counts 0 to 3 give four warnings; the count
      // then reaches 4, which triggers the closing message once. Later repeats are removed
      // silently.
      if (registry->duplicateWarningCount <= registry->duplicateWarningLimit)
        hostMessageIssue(MSG883_EVENT_DEFINED_MORE_THAN_ONCE, trimmedLength(d->name, length), d->name);
      ++registry->duplicateWarningCount;
      if (registry->duplicateWarningCount == registry->duplicateWarningLimit + 1) hostMessageIssue(MSG883_FURTHER_WARNINGS_ABOUT_REPEATED_EVENT);
      (void)evtUnlink(registry, d, 0);  // both are there
      evtDefinitionFree(d);
      break;
    }
    d = next;
  }
  // Defaults are worked out after the removal, so they are applied to the definitions that remain.
  for (EventDefinition* e = registry->first; e; e = e->next) evtDefinitionApplyDefaults(e);
}

}  // namespace qtx
