// Reader of selection and combination list documents.
#include "spec/selection.h"

#include <cfenv>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "host/util/lookup.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "spec/number_attributes.h"
#include "spec/xml.h"

namespace qtx {
namespace {

// State of one selParseList: the parse context head, then the list being read.
struct SelParseState {
  // Must stay the first member: selParseElement receives only the XmlParseContext pointer and
  // casts it back to SelParseState.
  XmlParseContext xml;
  SelectionList list;
  // An index and not a pointer, because growByOne may move the members array when the next
  // ModelSpec arrives.
  int32_t current;  // index of the current member, -1 before the first ModelSpec
};

// Request of hostValueFromText.
struct ValueFromTextRequest {
  int32_t width;
  int32_t zero;
  const char* text;
  int32_t length;
  // Fills the gap after the 4-byte length so that value falls on offset 24.
  int32_t pad20;
  double* value;
};
// Pins the layout for 8-byte pointers: two 4-byte integers put text at 8, the pointer ends at 16,
// and length with its padding ends at 24. A reordered field or a build with 4-byte pointers stops
// here and not at run time.
static_assert(offsetof(ValueFromTextRequest, text) == 8 && offsetof(ValueFromTextRequest, length) == 16 &&
              offsetof(ValueFromTextRequest, value) == 24);

bool nameIs(const XmlAttribute* a, const char* literal) { return xmlNameIs(a->name, a->nameLength, literal); }
bool valueIs(const XmlAttribute* a, const char* literal) { return xmlNameIs(a->value, a->valueLength, literal); }

// Fills the whole field with blanks first, so a shorter text leaves no old bytes behind. Text
// beyond width is cut and a negative length counts as empty: 40 bytes into a 32-byte field store
// 32. *stored receives the bytes kept, not the length of the source.
void copyField(char* field, int32_t width, const char* text, int32_t length, int32_t* stored) {
  int32_t n = length < 0 ? 0 : length > width ? width : length;
  std::memset(field, ' ', static_cast<size_t>(width));
  if (n > 0) std::memcpy(field, text, static_cast<size_t>(n));
  *stored = n;
}

void setName(Name32* out, const XmlAttribute* a) {
  int32_t n;
  copyField(out->text, 32, a->value, a->valueLength, &n);
  // copyField keeps n within 0 to 32, so the narrowing to 16 bits loses nothing.
  out->length = static_cast<uint16_t>(n);
}

void setLabel(SpecLabel* out, const XmlAttribute* a) {
  int32_t n;
  copyField(out->text, kSpecLabelWidth, a->value, a->valueLength, &n);
  out->length = static_cast<uint16_t>(n);
}

// Converts with the floating-point traps held: a text such as "1e999" overflows while it is
// read, and bad input must not stop the step. True when no exception was raised.
template <class F>
bool heldConversion(F&& convert) {
  fenv_t env;
  // Saves the caller's environment, clears the exception flags and turns trapping off, so the
  // flags tested below can come only from convert.
  feholdexcept(&env);
  convert();
  // Read before fesetenv, which puts the caller's flags back and drops the ones raised here.
  // Inexact is not tested, since an ordinary decimal such as 0.1 raises it.
  bool clean = fetestexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO) == 0;
  fesetenv(&env);
  return clean;
}

// A numeric attribute; the standard missing value when the text does not convert to a finite
// number.
double valueOf(const XmlAttribute* a) {
  // Starts as missing, so a conversion that fails without storing anything still leaves a defined
  // value.
  double v = kMissing;
  ValueFromTextRequest r{};
  // The width is the text's own length but at least 10: a 3-byte text asks for 10, a 14-byte text
  // for 14.
  r.width = a->valueLength > 10 ? a->valueLength : 10;
  r.text = a->value;
  r.length = a->valueLength;
  r.value = &v;
  int32_t status = 0;
  bool clean = heldConversion([&] { status = hostValueFromText(&r); });
  // A bad status, a raised exception and a non-finite result all end as the same missing value, so
  // callers need only one test.
  if (status != 0 || !clean || numIsNonFinite(v)) v = kMissing;
  return v;
}

// A numeric attribute truncated to an integer; fallback when it is missing or out of range
// (converting such a value would trap).
int32_t truncatedOf(const XmlAttribute* a, int32_t fallback) {
  double v = valueOf(a);
  // The limits are open and lie one outside the int32_t range because the cast drops the fraction:
  // 2147483647.9 still becomes 2147483647 and -2147483648.5 becomes -2147483648. Writing the range
  // test as a negated condition also rejects a value that compares false with everything.
  if (numIsNonFinite(v) || !(v > -2147483649.0 && v < 2147483648.0)) return fallback;
  return static_cast<int32_t>(v);
}

// Used for counts and indexes, where no fallback would make sense: failure is reported to the
// caller and *out is left untouched.
bool integerOf(const XmlAttribute* a, int32_t* out) {
  int64_t work = 0;
  int32_t v = 0;
  int32_t status = 0;
  bool clean = heldConversion([&] { status = hostNumberFromText(a->value, a->valueLength, &work, &v); });
  if (status != 0 || !clean) return false;
  *out = v;
  return true;
}

// The missing value is tested as one of the non-finite values, so this one check covers missing
// numbers and infinities alike.
bool isSet(double v) { return !numIsNonFinite(v); }

// Grows an array of records by one zero-filled record at its end.
template <class T>
T* growByOne(HostPool* pool, T** array, int32_t* count, int32_t* capacity) {
  // Works in two modes. With a capacity pointer the block doubles and has spare room; with a null
  // one the array is taken to be exactly *count long, and each added record reallocates it.
  int32_t n = *count;
  int32_t cap = capacity ? *capacity : n;
  if (n >= cap) {
    // With a capacity the sizes run 4, 8, 16 and so on; without one, a count of 2 asks for room
    // for 3.
    int32_t newCap = capacity ? (cap < 4 ? 4 : cap * 2) : n + 1;
    int64_t oldBytes = static_cast<int64_t>(cap) * static_cast<int64_t>(sizeof(T));
    int64_t newBytes = static_cast<int64_t>(newCap) * static_cast<int64_t>(sizeof(T));
    void* block = *array ? hostPoolRealloc(pool, *array, oldBytes, newBytes, 6)
                         : hostPoolAlloc(pool, newBytes, kPoolFlagsZero);
    // Nothing has been changed yet, so after a failed allocation the old array, count and capacity
    // still agree.
    if (!block) return nullptr;
    *array = static_cast<T*>(block);
    if (capacity) *capacity = newCap;
  }
  T* item = *array + n;
  // Clears the new record explicitly, as the part gained by a reallocation is not relied on to be
  // zero. Callers count on it: names, labels and counts of a new record start empty.
  std::memset(static_cast<void*>(item), 0, sizeof(T));
  *count = n + 1;
  // The pointer holds only until the same array grows again.
  return item;
}

// The code is the keyword's position in the list: with NONE, HLN, OLS, DSEP the text OLS gives 2,
// and an unknown word gives -1. selWriteList turns codes back into words through lists of its own,
// so the order must be the same in both places.
int32_t keywordCode(const XmlAttribute* a, std::initializer_list<const char*> names) {
  int32_t code = 0;
  for (const char* n : names) {
    if (valueIs(a, n)) return code;
    ++code;
  }
  return -1;
}

// Looks the member up afresh for each element. It returns null until a ModelSpec has been read,
// and callers then skip the element without setting an error.
SelectionListMember* currentMember(SelParseState* st) {
  return st->current >= 0 && st->current < st->list.memberCount ? &st->list.members[st->current] : nullptr;
}

// The root: kind and its defaults, label, and for a combination list its options.
void readRoot(SelParseState* st, int32_t kind, int32_t count, XmlAttribute** attrs) {
  SelectionList& l = st->list;
  // A non-zero kind marks the root as seen: from here on selParseElement sends elements to
  // dispatch.
  l.kind = kind;
  l.differenceEvents = 1;
  // Replaces the -1 set by selParseList, so a list with a known root but no LogTest element reads
  // as 0, not as unknown.
  l.logTest = 0;
  l.seasonalityTest = -1;
  l.intermittentTest = -1;
  l.seasonalitySigLevel = kMissing;
  l.intervalThreshold = kMissing;
  l.idmBase = kMissing;
  for (int32_t i = 0; i < count; ++i) {
    if (!nameIs(attrs[i], "label")) continue;
    // Allocated only when a label is given; a null label stands for none, and selWriteList then
    // writes an empty attribute.
    if (!l.label) {
      l.label = static_cast<SpecLabel*>(hostPoolAlloc(l.pool, sizeof(SpecLabel), kPoolFlagsZero));
      if (!l.label) {
        l.status = SelectionReadStatus::kWrongKind;
        return;
      }
    }
    setLabel(l.label, attrs[i]);
  }
  if (kind == kDocModelCombination) {
    auto* c = static_cast<CombinationOptions*>(hostPoolAlloc(l.pool, sizeof(CombinationOptions), kPoolFlagsZero));
    if (!c) {
      l.status = SelectionReadStatus::kWrongKind;
      return;
    }
    // The block is zero-filled, and zero would pass for a given percentage or alpha. Missing tells
    // the writer to leave these out.
    c->missPct = kMissing;
    c->horizonMissPct = kMissing;
    c->encompassAlpha = kMissing;
    // Stays null for a selection list; dispatch tests it before any combination element is read.
    l.combination = c;
  }
}

void readModelSpec(SelParseState* st, int32_t count, XmlAttribute** attrs) {
  SelectionList& l = st->list;
  if (l.memberCount >= kSelMaxModels) {
    // The read stops here: a list of hundreds of thousands of members is not held to be refused.
    l.status = SelectionReadStatus::kTooManyMembers;
    return;
  }
  // Zero-filled, so a ModelSpec without file or label attributes still has valid empty names.
  SelectionListMember* m = growByOne(l.pool, &l.members, &l.memberCount, &l.memberCapacity);
  if (!m) {
    l.status = SelectionReadStatus::kNoMemory;
    return;
  }
  // growByOne has already raised the count, so the new member is the last one. Input, Event,
  // Userfunc and Dataset elements that follow attach to it.
  st->current = l.memberCount - 1;
  for (int32_t i = 0; i < count; ++i) {
    if (nameIs(attrs[i], "file")) setName(&m->file, attrs[i]);
    else if (nameIs(attrs[i], "label")) setLabel(&m->label, attrs[i]);
  }
}

void readReference(SelParseState* st, bool event, int32_t count, XmlAttribute** attrs) {
  SelectionListMember* m = currentMember(st);
  if (!m) return;  // before the first ModelSpec: no member to join
  // Inputs and events share one record type; data holds the data name of an input or the event
  // name of an event. The null capacity makes these arrays grow by exactly one.
  MemberReference* r = event ? growByOne(st->list.pool, &m->events, &m->eventCount, static_cast<int32_t*>(nullptr))
                             : growByOne(st->list.pool, &m->inputs, &m->inputCount, static_cast<int32_t*>(nullptr));
  if (!r) {
    st->list.status = SelectionReadStatus::kNoMemory;
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (nameIs(attrs[i], "model")) setName(&r->model, attrs[i]);
    else if (!event && nameIs(attrs[i], "data")) setName(&r->data, attrs[i]);
    else if (event && nameIs(attrs[i], "event")) setName(&r->data, attrs[i]);
    else if (event && nameIs(attrs[i], "nodiff")) r->nodiff = truncatedOf(attrs[i], 0);
  }
}

void readUserfunc(SelParseState* st, int32_t count, XmlAttribute** attrs) {
  SelectionListMember* m = currentMember(st);
  if (!m) return;
  for (int32_t i = 0; i < count; ++i) {
    if (!nameIs(attrs[i], "signature")) continue;
    // One byte more than the text, zero-filled, gives the terminating NUL that selWriteMember
    // needs when it measures the signature with strlen.
    auto* copy = static_cast<char*>(hostPoolAlloc(st->list.pool, static_cast<int64_t>(attrs[i]->valueLength) + 1, kPoolFlagsZero));
    if (!copy) return;  // a failed copy ends the element's attributes silently
    std::memcpy(copy, attrs[i]->value, static_cast<size_t>(attrs[i]->valueLength));
    m->userFunction = copy;
  }
}

// Sets only the names the element carries; the others stay empty from the zero-filled member.
// selWriteMember decides by predict alone whether the set is written back.
void readDataset(SelParseState* st, int32_t count, XmlAttribute** attrs) {
  SelectionListMember* m = currentMember(st);
  if (!m) return;
  for (int32_t i = 0; i < count; ++i) {
    const XmlAttribute* a = attrs[i];
    if (nameIs(a, "predict")) setName(&m->predict, a);
    else if (nameIs(a, "stderr")) setName(&m->stdErr, a);
    else if (nameIs(a, "lower")) setName(&m->lower, a);
    else if (nameIs(a, "upper")) setName(&m->upper, a);
    else if (nameIs(a, "error")) setName(&m->error, a);
  }
}

void readUserWeights(SelParseState* st, int32_t count, XmlAttribute** attrs) {
  SelectionList& l = st->list;
  CombinationOptions* c = l.combination;
  // A second UserWeights is refused once weights are held, so a block already filled by
  // WeightValue elements is never replaced. An earlier element with n of 0 does not count, as it
  // leaves both fields unset.
  if (c->weights || c->weightCount != 0) {
    l.status = SelectionReadStatus::kBadWeights;
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!nameIs(attrs[i], "n")) continue;
    // Left uninitialized on purpose of the test below: integerOf runs first, and the range checks
    // are reached only when it has stored a number.
    int32_t n;
    // A count that is no integer, negative or beyond any real combination is refused
    // before anything is allocated for it.
    if (!integerOf(attrs[i], &n) || n < 0 || n > kMaxUserWeights) {
      l.status = SelectionReadStatus::kBadWeights;
      return;
    }
    // No block is allocated for zero weights, so a WeightValue after it finds none and is refused.
    if (n == 0) continue;
    auto* w = static_cast<double*>(hostPoolAlloc(l.pool, static_cast<int64_t>(n) * 8, kPoolFlagsZero));
    if (!w) {
      l.status = SelectionReadStatus::kNoMemory;
      return;
    }
    for (int32_t k = 0; k < n; ++k) w[k] = kMissing;  // weights not given stay missing
    c->weights = w;
    c->weightCount = n;
  }
}

void readWeightValue(SelParseState* st, int32_t count, XmlAttribute** attrs) {
  SelectionList& l = st->list;
  CombinationOptions* c = l.combination;
  // UserWeights must come before its WeightValue elements, because it is what allocates the array
  // and fixes its length.
  if (!c->weights) {
    l.status = SelectionReadStatus::kBadWeights;
    return;
  }
  // The attributes are taken in document order: a value counts only after an index, which is how
  // selWriteList writes them.
  int32_t index = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (nameIs(attrs[i], "index")) {
      if (!integerOf(attrs[i], &index)) {
        l.status = SelectionReadStatus::kBadWeights;
        return;
      }
      // With n of 3 the valid indexes are 0, 1 and 2. The test also guards the array write below.
      if (index < 0 || index >= c->weightCount) {
        l.status = SelectionReadStatus::kIndexRange;
        return;
      }
    } else if (nameIs(attrs[i], "value") && index >= 0) {
      c->weights[index] = valueOf(attrs[i]);
      // An index is used up by its value, so another value needs an index of its own.
      index = -1;
    }
  }
}

// The three kinds of method options share one untyped pointer, and the kind stored beside it says
// what it points to. A list can hold one such block: a second options element, of the same kind or
// another, is refused. On null the status is already set, so the caller just leaves.
void* newMethodOptions(SelParseState* st, int32_t kind, int64_t bytes) {
  SelectionList& l = st->list;
  CombinationOptions* c = l.combination;
  if (c->methodOptions) {
    l.status = SelectionReadStatus::kBadWeights;
    return nullptr;
  }
  void* o = hostPoolAlloc(l.pool, bytes, kPoolFlagsZero);
  if (!o) {
    l.status = SelectionReadStatus::kWrongKind;
    return nullptr;
  }
  c->methodOptions = o;
  c->methodOptionsKind = kind;
  return o;
}

// The number which is the element's position in kCombinationElements. The combination pointer is
// used unchecked here and in the functions called, since dispatch has tested it.
void readCombinationElement(SelParseState* st, int which, int32_t count, XmlAttribute** attrs) {
  CombinationOptions* c = st->list.combination;
  switch (which) {
    case 0:  // WeightMethod
      for (int32_t i = 0; i < count; ++i)
        if (nameIs(attrs[i], "name")) c->weightMethod = selWeightMethodCode(attrs[i]->value, attrs[i]->valueLength);
      break;
    case 1:  // EncompassTest
      for (int32_t i = 0; i < count; ++i) {
        if (nameIs(attrs[i], "name")) c->encompassTest = keywordCode(attrs[i], {"NONE", "HLN", "OLS", "DSEP"});
        else if (nameIs(attrs[i], "alpha")) c->encompassAlpha = valueOf(attrs[i]);
      }
      break;
    case 2:  // MissingMode
      for (int32_t i = 0; i < count; ++i)
        if (nameIs(attrs[i], "name")) c->missingMode = keywordCode(attrs[i], {"DEFAULT", "MISSING", "RESCALE"});
      break;
    case 3:  // MissPct
      for (int32_t i = 0; i < count; ++i)
        if (nameIs(attrs[i], "value")) c->missPct = valueOf(attrs[i]);
      break;
    case 4:  // HorizonMissPct
      for (int32_t i = 0; i < count; ++i)
        if (nameIs(attrs[i], "value")) c->horizonMissPct = valueOf(attrs[i]);
      break;
    case 5:  // STDERRMode
      for (int32_t i = 0; i < count; ++i) {
        // A tau that cannot be read keeps the value already held, which is 0 in a fresh block.
        if (nameIs(attrs[i], "name")) c->stderrMode = keywordCode(attrs[i], {"DIAG", "ESTCORR"});
        else if (nameIs(attrs[i], "tau")) c->tau = truncatedOf(attrs[i], c->tau);
      }
      break;
    case 6:
      readUserWeights(st, count, attrs);
      break;
    case 7:
      readWeightValue(st, count, attrs);
      break;
    case 8: {  // AICCOpts
      auto* o = static_cast<AiccOptions*>(newMethodOptions(st, kMethodOptionsAicc, sizeof(AiccOptions)));
      if (!o) break;
      // Defaults go in before the attributes are read. An element without attributes thus has a
      // lambda of 1, no value, and select 0, which is ALL.
      o->value = kMissing;
      o->lambda = 1.0;
      for (int32_t i = 0; i < count; ++i) {
        if (nameIs(attrs[i], "lambda")) o->lambda = valueOf(attrs[i]);
        else if (nameIs(attrs[i], "select")) o->select = keywordCode(attrs[i], {"ALL", "ABSWGT", "BESTPCT", "BESTN"});
        else if (nameIs(attrs[i], "value")) o->value = valueOf(attrs[i]);
      }
      break;
    }
    case 9: {  // LADOpts
      auto* o = static_cast<LadOptions*>(newMethodOptions(st, kMethodOptionsLad, sizeof(LadOptions)));
      if (!o) break;
      // Attributes not given stay 0 from the fresh block, meaning L1 and ABS.
      for (int32_t i = 0; i < count; ++i) {
        if (nameIs(attrs[i], "objType")) o->objType = keywordCode(attrs[i], {"L1", "LINF"});
        else if (nameIs(attrs[i], "errType")) o->errType = keywordCode(attrs[i], {"ABS", "APE", "RAE"});
      }
      break;
    }
    case 10: {  // NLPOpts
      // This kind is a bare integer, not a struct; 0, the value of a fresh block, means EXACT. The
      // writer reads it back the same way.
      auto* o = static_cast<int32_t*>(newMethodOptions(st, kMethodOptionsNlp, sizeof(int32_t)));
      if (!o) break;
      for (int32_t i = 0; i < count; ++i)
        if (nameIs(attrs[i], "hessType")) *o = keywordCode(attrs[i], {"EXACT", "FIDI"});
      break;
    }
    default:
      break;
  }
}

// The position of each name is the case number in readCombinationElement, so a new element goes at
// the end together with a new case.
constexpr const char* kCombinationElements[] = {"WeightMethod", "EncompassTest", "MissingMode", "MissPct",
                                                 "HorizonMissPct", "STDERRMode", "UserWeights", "WeightValue",
                                                 "AICCOpts", "LADOpts", "NLPOpts"};

// Matches one start tag by name. Elements that match nothing, such as the External and Diagnostics
// wrappers that selWriteList writes, are passed over, and their children arrive here as calls of
// their own. Errors are left in the list's status, which selParseElement turns into a stop.
void dispatch(SelParseState* st, const char* name, int32_t nameLength, int32_t count, XmlAttribute** attrs) {
  SelectionList& l = st->list;
  bool selection = l.kind == kDocModelSelection;
  auto is = [&](const char* literal) { return xmlNameIs(name, nameLength, literal); };

  if (is("ModelSpec")) return readModelSpec(st, count, attrs);
  if (is("Input")) return readReference(st, false, count, attrs);
  if (is("Event")) return readReference(st, true, count, attrs);
  // Holdout and Choose belong to selection lists only; in a combination list they end the read as
  // the wrong kind.
  if (is("Holdout")) {
    if (!selection) {
      l.status = SelectionReadStatus::kWrongKind;
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      // A number that does not convert leaves the earlier holdout in place.
      if (nameIs(attrs[i], "absolute")) l.holdoutAbsolute = truncatedOf(attrs[i], l.holdoutAbsolute);
      else if (nameIs(attrs[i], "percent")) l.holdoutPercent = valueOf(attrs[i]);
    }
    return;
  }
  if (is("Criterion")) {
    for (int32_t i = 0; i < count; ++i) {
      if (!nameIs(attrs[i], "name")) continue;
      // Both kinds of list accept a criterion, but each keeps it in its own place: in the list
      // itself or in the combination options.
      int32_t code = selCriterionCode(attrs[i]->value, attrs[i]->valueLength);
      if (selection) l.criterion = code;
      else if (l.combination) l.combination->criterion = code;
    }
    return;
  }
  if (is("Choose")) {
    if (!selection) {
      l.status = SelectionReadStatus::kWrongKind;
      return;
    }
    // Only the name is noted here. The member it refers to may not have been read yet, so
    // selParseList marks it after the parse.
    for (int32_t i = 0; i < count; ++i)
      if (nameIs(attrs[i], "spec")) setName(&l.choose, attrs[i]);
    return;
  }
  // The root has already set this to 1, so only an explicit NO changes anything.
  if (is("DifferenceEvents")) {
    for (int32_t i = 0; i < count; ++i)
      if (nameIs(attrs[i], "action") && valueIs(attrs[i], "NO")) l.differenceEvents = 0;
    return;
  }
  if (is("LogTest")) {
    // Values other than YES and NO leave the setting as it was.
    for (int32_t i = 0; i < count; ++i) {
      if (!nameIs(attrs[i], "filterModels")) continue;
      if (valueIs(attrs[i], "NO")) l.logTest = 0;
      else if (valueIs(attrs[i], "YES")) l.logTest = 1;
    }
    return;
  }
  if (is("SeasonalityTest")) {
    for (int32_t i = 0; i < count; ++i) {
      if (nameIs(attrs[i], "filterModels")) {
        if (valueIs(attrs[i], "NO")) l.seasonalityTest = 0;
      } else if (nameIs(attrs[i], "sigLevel")) {
        double v = valueOf(attrs[i]);
        // Giving a significance level switches the test on, even when a NO stood before it in the
        // same element.
        l.seasonalityTest = 1;
        // A level that cannot be read falls back to 0.01: the text abc gives 0.01, while 0.05 is
        // kept.
        l.seasonalitySigLevel = isSet(v) ? v : 0.01;
      }
    }
    return;
  }
  if (is("IntermittentTest")) {
    for (int32_t i = 0; i < count; ++i) {
      if (nameIs(attrs[i], "filterModels")) {
        if (valueIs(attrs[i], "YES")) l.intermittentTest = 1;
      } else if (nameIs(attrs[i], "intervalThreshold")) {
        // A threshold switches the test on even if its number turns out missing; idmBase alone
        // does not.
        l.intermittentTest = 1;
        l.intervalThreshold = valueOf(attrs[i]);
      } else if (nameIs(attrs[i], "idmBase")) {
        l.idmBase = valueOf(attrs[i]);
      }
    }
    return;
  }
  if (is("SigLevel")) {
    for (int32_t i = 0; i < count; ++i)
      if (nameIs(attrs[i], "alpha")) l.sigLevel = valueOf(attrs[i]);
    return;
  }
  if (is("Userfunc")) return readUserfunc(st, count, attrs);
  if (is("Dataset")) return readDataset(st, count, attrs);
  for (int which = 0; which < static_cast<int>(std::size(kCombinationElements)); ++which) {
    if (!is(kCombinationElements[which])) continue;
    // This check is what lets the combination readers use the options without testing for null. A
    // combination element in a selection list ends the read.
    if (selection || !l.combination) {
      l.status = SelectionReadStatus::kWrongKind;
      return;
    }
    return readCombinationElement(st, which, count, attrs);
  }
}

// End tags change nothing: a child belongs to the latest ModelSpec by document order, not by
// nesting. Returning 0 lets the parse go on.
int32_t endElement(XmlParseContext*, const char*, int32_t) { return 0; }

}  // namespace

int32_t selParseElement(XmlParseContext* context, void*, void*, void*, void*, const char* name,
                        int32_t nameLength, void*, void*, void*, int32_t attributeCount,
                        XmlAttribute** attributes) {
  // Valid because xml is the first member of SelParseState, and selParseList passes the address of
  // that member to xmlParse.
  auto* st = reinterpret_cast<SelParseState*>(context);
  SelectionList& l = st->list;
  // With the count forced to 0, the attribute loops in the readers do not touch a null array.
  if (attributeCount < 0 || !attributes) attributeCount = 0;
  if (l.kind == 0) {
    // Elements before the root are passed over; a document of another kind leaves kind 0.
    if (xmlNameIs(name, nameLength, "ModelSelection")) readRoot(st, kDocModelSelection, attributeCount, attributes);
    else if (xmlNameIs(name, nameLength, "ModelCombination")) readRoot(st, kDocModelCombination, attributeCount, attributes);
  } else if (!xmlNameIs(name, nameLength, "ModelSelection") && !xmlNameIs(name, nameLength, "ModelCombination")) {
    // A number the table bounds is refused before the element is read.
    const char* root = l.kind == kDocModelSelection ? "ModelSelection" : "ModelCombination";
    for (int32_t i = 0; i < attributeCount; ++i) {
      const XmlAttribute* a = attributes[i];
      const SpecNumberRule* rule = specNumberRule(root, name, nameLength, a->name, a->nameLength);
      // No rule for this root, element and attribute means no bound, shown by the same empty
      // string as an accepted number.
      const std::string why = rule ? specNumberRefused(*rule, a->value, a->valueLength) : std::string();
      if (why.empty()) continue;
      // The message is copied to the pool because why ends with this pass of the loop, while the
      // refusal goes out with the list. The extra zero byte ends the text.
      auto* copy = static_cast<char*>(hostPoolAlloc(l.pool, static_cast<int64_t>(why.size()) + 1, kPoolFlagsZero));
      if (copy) std::memcpy(copy, why.c_str(), why.size());
      l.refusal = copy;
      l.status = copy ? SelectionReadStatus::kBadNumber : SelectionReadStatus::kNoMemory;
      return kXmlStop;
    }
    dispatch(st, name, nameLength, attributeCount, attributes);
  }
  // The readers return nothing and only set the status; here a status other than kOk becomes the
  // stop signal.
  return l.status != SelectionReadStatus::kOk ? kXmlStop : 0;
}

// Reads into a local state and copies it to *list at the end. A return of 0 means only that the
// parser could run; whether the document was accepted is in list->status, which the caller must
// check.
HostStatus selParseList(const char* text, int64_t length, SelectionList* list) {
  SelParseState st{};
  st.current = -1;
  SelectionList& l = st.list;
  // The pool is the one field taken from the caller's list. The final copy replaces all the
  // others.
  l.pool = list->pool;
  // These values stand as they are when no known root turns up. For a known root, readRoot sets
  // some of them again.
  l.holdoutAbsolute = -1;
  l.holdoutPercent = -1.0;
  l.criterion = -1;
  l.sigLevel = kMissing;
  l.differenceEvents = 1;
  l.logTest = -1;
  l.seasonalityTest = -1;
  l.intermittentTest = -1;
  l.seasonalitySigLevel = kMissing;
  l.intervalThreshold = kMissing;
  l.idmBase = kMissing;

  int32_t parseStatus = 0;
  char fault[256] = "";
  HostStatus setup =
      xmlParse(&st.xml, text, length, &selParseElement, nullptr, &endElement, &parseStatus, fault, sizeof fault);
  // Leaves *list as the caller passed it, since the local state has not been copied yet.
  if (setup < 0) return setup;
  // A text that is not well-formed keeps what was read before the fault, but says so, and
  // where (the owner's message names the list).
  if (parseStatus != 0 && l.status == SelectionReadStatus::kOk) {
    l.status = SelectionReadStatus::kNotWellFormed;
    const size_t n = std::strlen(fault);
    // The reason may be absent: with an empty fault text or a failed allocation the refusal is
    // null, though the status still reports the fault.
    auto* copy = n ? static_cast<char*>(hostPoolAlloc(l.pool, static_cast<int64_t>(n) + 1, kPoolFlagsZero)) : nullptr;
    if (copy) std::memcpy(copy, fault, n);
    l.refusal = copy;
  }

  // Runs after the parse because Choose may stand before the members, as it does in the text
  // selWriteList produces. Each member whose file equals the chosen name is marked, so duplicates
  // are all marked.
  if (l.kind == kDocModelSelection && l.choose.length > 0) {
    for (int32_t i = 0; i < l.memberCount; ++i) {
      const Name32& f = l.members[i].file;
      if (f.length == l.choose.length && strCompare(f.text, f.length, l.choose.text, l.choose.length) == 0)
        l.members[i].chosen = 1;
    }
  }
  *list = l;
  return 0;
}

// The position in the table is the code: AVERAGE is 0, OLS is 3 and LAD is 9. Other codes, such as
// the -1 for an unknown name, give asterisks.
const char* selWeightMethodName(int32_t code) {
  static constexpr const char* kNames[] = {"AVERAGE", "USERDEF", "AICC", "OLS", "ERLS",
                                           "NRLS", "NERLS", "RANKWGT", "RMSEWGT", "LAD"};
  return code >= 0 && code <= 9 ? kNames[code] : "******";
}

// Searches through selWeightMethodName, so both directions rest on one table. The bound 9 is
// repeated here and there, and has to grow with the table.
int32_t selWeightMethodCode(const char* name, int32_t length) {
  for (int32_t code = 0; code <= 9; ++code)
    if (xmlNameIs(name, length, selWeightMethodName(code))) return code;
  return -1;
}

namespace {

// Assembles document lines in a text buffer. Attribute values are escaped, so any label or
// name reads back as it was written; numbers go through the host's formatter. After the first
// failed append nothing more is appended and rc keeps that append's result.
struct Lines {
  TextBuffer* buffer;
  int32_t rc = 0;

  Lines& raw(const char* text, int32_t length) {
    // The test on rc makes a whole chain of calls stop after a failure without a check after each
    // one. A zero or negative length appends nothing.
    if (rc == 0 && length > 0) rc = bufAppend(buffer, text, length);
    return *this;
  }
  Lines& lit(const char* text) { return raw(text, static_cast<int32_t>(std::strlen(text))); }
  Lines& esc(const char* text, int32_t length) {
    // Allows six output bytes for each input byte, the length of an escape such as &quot;.
    char chunk[6 * 128];
    // Works in pieces of 128 bytes so that the stack buffer suffices for any length: 300 bytes go
    // out as 128, 128 and 44.
    for (int32_t at = 0; rc == 0 && at < length; at += 128) {
      int32_t n = length - at < 128 ? length - at : 128;
      raw(chunk, specXmlEscapeInto(text + at, n, chunk));
    }
    return *this;
  }
  Lines& esc(const Name32& name) { return esc(name.text, name.length); }
  Lines& esc(const char* text) { return esc(text, static_cast<int32_t>(std::strlen(text))); }
  // %g keeps six significant digits, so 0.123456789 is written as 0.123457. Use attrExact where
  // the value must survive a round trip.
  Lines& real(double v) {
    char scratch[64];
    int32_t n = hostTextPrintf(scratch, sizeof scratch, "%g", v);
    return raw(scratch, n);
  }
  Lines& integer(int32_t v) {
    char scratch[32];
    int32_t n = hostTextPrintf(scratch, sizeof scratch, "%i", v);
    return raw(scratch, n);
  }
  // name="value" with a leading blank.
  Lines& attr(const char* name, const char* value, int32_t length) {
    return lit(" ").lit(name).lit("=\"").esc(value, length).lit("\"");
  }
  Lines& attr(const char* name, const Name32& value) { return attr(name, value.text, value.length); }
  Lines& attr(const char* name, const char* value) { return attr(name, value, static_cast<int32_t>(std::strlen(value))); }
  Lines& attrReal(const char* name, double v) { return lit(" ").lit(name).lit("=\"").real(v).lit("\""); }
  // 17 significant digits: the value read back is the value written.
  Lines& attrExact(const char* name, double v) {
    char scratch[64];
    int32_t n = hostTextPrintf(scratch, sizeof scratch, "%.17g", v);
    return lit(" ").lit(name).lit("=\"").raw(scratch, n).lit("\"");
  }
  Lines& attrInt(const char* name, int32_t v) { return lit(" ").lit(name).lit("=\"").integer(v).lit("\""); }
};

// The reverse of keywordCode: returns the word at position code. A negative code or one past the
// end matches none and gives other.
const char* codeName(int32_t code, std::initializer_list<const char*> names, const char* other) {
  int32_t i = 0;
  for (const char* n : names)
    if (i++ == code) return n;
  return other;
}

}  // namespace

int32_t selWriteMember(TextBuffer* buffer, int32_t writeChoose, const SelectionListMember* m, NameList256* names) {
  // Starts with its own clean result, so a caller with a Lines object of its own has to take over
  // the value returned.
  Lines w{buffer};
  if (writeChoose && m->chosen) w.lit("<Choose").attr("spec", m->file).lit("/>\n");
  w.lit("<ModelSpec").attr("file", m->file);
  if (m->noValidate) w.lit(" validate=\"NO\"");
  w.attr("label", m->label.text, m->label.length).lit(">\n");
  for (int32_t i = 0; i < m->inputCount; ++i)
    w.lit("<Input").attr("model", m->inputs[i].model).attr("data", m->inputs[i].data).lit("/>\n");
  for (int32_t i = 0; i < m->eventCount; ++i)
    w.lit("<Event")
        .attr("model", m->events[i].model)
        .attr("event", m->events[i].data)
        .attrInt("nodiff", m->events[i].nodiff)
        .lit("/>\n");
  // At most one External block is written: the data set names win over a user function when
  // predict is not empty.
  if (m->predict.length > 0) {
    w.lit("<External>\n<Dataset")
        .attr("predict", m->predict)
        .attr("stderr", m->stdErr)
        .attr("lower", m->lower)
        .attr("upper", m->upper)
        .attr("error", m->error)
        .lit("/>\n</External>\n");
  } else if (m->userFunction && m->userFunction[0]) {
    w.lit("<External>\n<Userfunc").attr("signature", m->userFunction).lit("/>\n</External>\n");
  }
  w.lit("</ModelSpec>\n");
  // The file name joins the list only when the whole member was appended.
  if (w.rc == 0 && names) strListAppend(names, &m->file, ' ');
  return w.rc;
}

SpecTextStatus selWriteList(const SelectionList* list, HostPool* pool, int32_t writeChoose, const Name32* source,
                            char** text, int32_t* textLength, SpecLabel* systemLabel) {
  *text = nullptr;
  *textLength = 0;
  const bool selection = list->kind == kDocModelSelection;
  const bool combination = list->kind == kDocModelCombination;
  const char* root = selection ? "ModelSelection" : combination ? "ModelCombination" : "UnknownListType";

  // The system label names the members, as many as fit.
  SpecLabel sys;
  // Blank-filled first, because the blanks between the names below are simply bytes left
  // untouched.
  std::memset(sys.text, ' ', sizeof sys.text);
  // The length of the prefix copied next: 8 bytes for the selection text, 9 for either of the
  // others.
  int32_t pos = selection ? 8 : 9;
  std::memcpy(sys.text, selection ? "SELECT: " : combination ? "COMBINE: " : "UNKNOWN: ", static_cast<size_t>(pos));
  for (int32_t i = 0; i < list->memberCount; ++i) {
    const Name32& f = list->members[i].file;
    // A name that fits ends at 252 at the latest, so with the blank after it pos is at most 253
    // and three dots end by 256.
    if (pos + f.length > 252) {
      std::memcpy(sys.text + pos, "...", 3);
    } else {
      std::memcpy(sys.text + pos, f.text, f.length);
      // Steps over the name and one blank: files A1 and B move pos from 8 to 11 to 13 and give
      // "SELECT: A1 B".
      pos += f.length + 1;
    }
  }
  sys.length = static_cast<uint16_t>(strTrimLength(sys.text, sizeof sys.text));

  TextBuffer buffer;
  bufInit(&buffer, pool);
  Lines w{&buffer};
  w.lit("<").lit(root).lit(" version=\"1.0\"").attr("name", list->name);
  if (list->label) w.attr("label", list->label->text, list->label->length);
  else w.attr("label", "");
  w.attr("systemLabel", sys.text, sys.length).lit(">\n");
  w.lit("<ExtendedDescription");
  if (source) w.attr("source", *source);
  else w.attr("source", "");
  w.attr("type", selection ? "Model Selection List" : combination ? "Model Combination List" : "??????????????????????")
      .lit("/>\n");
  // Handed out before the body is written, so the caller has it even when the text itself fails.
  if (systemLabel) *systemLabel = sys;

  // Null for any list that is not a combination, which skips the whole combination part below
  // whatever the list's pointer holds.
  const CombinationOptions* c = combination ? list->combination : nullptr;
  int32_t criterion = c ? c->criterion : list->criterion;
  KeywordText keyword;
  // Codes of 0 or below stand for no criterion, and a code without a keyword is left out as well.
  if (criterion > 0 && fitStatKeyword(criterion, &keyword, nullptr) == 0)
    w.lit("<Criterion").attr("name", keyword.text, keyword.length).lit("/>\n");

  if (selection) {
    bool absolute = list->holdoutAbsolute != 0;
    bool percent = isSet(list->holdoutPercent) && list->holdoutPercent != 0.0;
    if (absolute || percent) {
      w.lit("<Holdout");
      if (absolute) w.attrInt("absolute", list->holdoutAbsolute);
      if (percent) w.attrReal("percent", list->holdoutPercent);
      w.lit("/>\n");
    }
    if (list->choose.length > 0) w.lit("<Choose").attr("spec", list->choose).lit("/>\n");
  }

  if (c) {
    w.lit("<WeightMethod").attr("name", selWeightMethodName(c->weightMethod)).lit(">\n");
    // Weights are written only for the two methods named here; with another method they are left
    // out even if the list holds them.
    if ((c->weightMethod == kWeightUserDef || c->weightMethod == kWeightRank) && c->weightCount >= 1 && c->weights) {
      // The count goes first because readUserWeights allocates the array from it before any
      // WeightValue can be stored.
      w.lit("<UserWeights").attrInt("n", c->weightCount).lit(">\n");
      for (int32_t i = 0; i < c->weightCount; ++i) {
        if (!isSet(c->weights[i])) continue;  // a weight never given stays missing when read back
        w.lit("<WeightValue").attrInt("index", i).attrExact("value", c->weights[i]).lit("/>\n");
      }
      w.lit("</UserWeights>\n");
    }
    if (c->methodOptions) {
      // The stored kind is tested along with the method before the cast, since the pointer itself
      // has no type. Options that do not fit the weight method are not written.
      if (c->weightMethod == kWeightAicc && c->methodOptionsKind == kMethodOptionsAicc) {
        auto* o = static_cast<const AiccOptions*>(c->methodOptions);
        w.lit("<AICCOpts");
        if (isSet(o->lambda)) w.attrReal("lambda", o->lambda);
        w.attr("select", codeName(o->select, {"ALL", "ABSWGT", "BESTPCT", "BESTN"}, "****"));
        if (isSet(o->value)) w.attrReal("value", o->value);
        w.lit("/>\n");
      } else if ((c->weightMethod == kWeightErls || c->weightMethod == kWeightNrls || c->weightMethod == kWeightNerls) &&
                 c->methodOptionsKind == kMethodOptionsNlp) {
        int32_t hess = *static_cast<const int32_t*>(c->methodOptions);
        w.lit("<NLPOpts").attr("hessType", codeName(hess, {"EXACT", "FIDI"}, "*****")).lit("/>\n");
      } else if (c->weightMethod == kWeightLad && c->methodOptionsKind == kMethodOptionsLad) {
        auto* o = static_cast<const LadOptions*>(c->methodOptions);
        w.lit("<LADOpts")
            .attr("objType", codeName(o->objType, {"L1", "LINF"}, "*****"))
            .attr("errType", codeName(o->errType, {"ABS", "APE", "RAE"}, "*****"))
            .lit("/>\n");
      }
    }
    w.lit("</WeightMethod>\n");
    w.lit("<EncompassTest").attr("name", codeName(c->encompassTest, {"NONE", "HLN", "OLS", "DSEP"}, "******"));
    if (isSet(c->encompassAlpha)) w.attrReal("alpha", c->encompassAlpha);
    w.lit("/>\n");
    w.lit("<MissingMode").attr("name", codeName(c->missingMode, {"DEFAULT", "MISSING", "RESCALE"}, "******")).lit("/>\n");
    w.lit("<STDERRMode").attr("name", codeName(c->stderrMode, {"DIAG", "ESTCORR"}, "*****"));
    // Code 1 is ESTCORR, the only mode written with a tau.
    if (c->stderrMode == 1) w.attrInt("tau", c->tau);
    w.lit("/>\n");
    if (isSet(c->missPct)) w.lit("<MissPct").attrReal("value", c->missPct).lit("/>\n");
    if (isSet(c->horizonMissPct)) w.lit("<HorizonMissPct").attrReal("value", c->horizonMissPct).lit("/>\n");
  }

  w.lit("<Diagnostics>\n");
  // Three states: 0 writes NO, -1 writes nothing because no setting was given, and anything else
  // writes YES.
  if (list->seasonalityTest == 0) {
    w.lit("<SeasonalityTest filterModels=\"NO\"/>\n");
  } else if (list->seasonalityTest != -1) {
    w.lit("<SeasonalityTest filterModels=\"YES\"");
    if (isSet(list->seasonalitySigLevel)) w.attrReal("sigLevel", list->seasonalitySigLevel);
    w.lit("/>\n");
  }
  if (list->logTest != -1) w.lit(list->logTest != 0 ? "<LogTest filterModels=\"YES\"/>\n" : "<LogTest filterModels=\"NO\"/>\n");
  if (list->intermittentTest == 1) {
    w.lit("<IntermittentTest");
    if (isSet(list->intervalThreshold)) w.lit(" filterModels=\"YES\"").attrReal("intervalThreshold", list->intervalThreshold);
    if (isSet(list->idmBase)) w.attrReal("idmBase", list->idmBase);
    w.lit("/>\n");
  }
  w.lit("</Diagnostics>\n");

  // selWriteMember appends through its own Lines object, so its result is stored in w.rc; without
  // that, the closing tag would still be appended after a failed member.
  for (int32_t i = 0; i < list->memberCount && w.rc == 0; ++i) w.rc = selWriteMember(&buffer, writeChoose, &list->members[i], nullptr);
  w.lit("</").lit(root).lit(">\n");

  // One check serves the whole document, as rc keeps the first failure. The partial text is freed
  // and *text stays null.
  if (w.rc != 0) {
    bufFree(&buffer);
    return SpecTextStatus::kTextFull;
  }
  *text = buffer.block;
  *textLength = buffer.used;
  // The buffer is not freed on this path: its block now belongs to the caller through *text.
  return SpecTextStatus::kDone;
}

}  // namespace qtx
