/*
 * Gives parsed statements their standard effect: it opens data sets, turns variable lists into
 * variable numbers and sets BY groups on the main input. The installer registers the services,
 * statementParse runs a StatementParser over the session's current step, and standardSemantics
 * chooses a routine by action code. Results travel in the statement's slots and in ParseState, so
 * the main data set must be open before a list is resolved against it, and BY needs its list
 * already stored. A failed resolution leaves the missing name in g_missingMember, so its report
 * must come before the next resolution.
 */
#include "platform/language/semantics.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "host/dataset.h"
#include "platform/language/grammar_parser.h"
#include "platform/storage/host_objects.h"

namespace qtx::platform {
namespace {

// Passed with each s.issue call here, so the message numbers below are numbers within this set.
constexpr int kMessageSet = 155;
// Exclusive bound: accepted variable numbers run from 1 to 1048575. It also ends the walk in
// dataSetVariables if the service never reports a last variable.
constexpr int32_t kMaxVariables = 1 << 20;

// Looks the service up by its table and slot and casts the entry to Svc::Fn. The cast is
// unchecked, so what is installed in that slot must have exactly that signature.
template <class Svc>
typename Svc::Fn service(Session& s) {
  return reinterpret_cast<typename Svc::Fn>(s.entry(Svc::table, Svc::slot));
}

// Only ever raises the status, so a milder result reported later cannot hide a more serious one.
void statusAtLeast(ParseState* state, int16_t status) {
  if (state->status < status) state->status = status;
}

// The buffer holds two names of full length, as a range needs, and eight characters more.
std::string itemText(const VariableListItem* item) {
  char text[2 * kItemNameRoom + 8];
  variableItemText(item, text, sizeof text);
  return text;
}

// Splits a1 into "a" and 1 (with the width of its digits); false without trailing digits.
bool splitNumbered(const std::string& name, std::string* prefix, long* number, size_t* width) {
  // The cast to unsigned char matters: isdigit is undefined for a negative char, which a non-ASCII
  // name can contain.
  size_t i = name.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
  // Refuses a name that is all digits, since no prefix would be left, and more than 9 digits:
  // 999999999 still fits a 32-bit long, so stol cannot overflow.
  if (i == name.size() || i == 0 || name.size() - i > 9) return false;
  *prefix = name.substr(0, i);
  *number = std::stol(name.substr(i));
  *width = name.size() - i;
  return true;
}

// Kind 0 takes both types, 1 only numeric and 2 only character; any other kind accepts nothing.
bool kindAccepts(int32_t kind, bool numeric) { return kind == 0 || (kind == 1 && numeric) || (kind == 2 && !numeric); }

// Opens the data set whose library and member the parser holds as pending, for writing when the
// current option has the Output role and for reading otherwise. Returns 0 when it is open and 1
// when it is not.
int32_t openDataSet(StatementParser* p, ParseState* state, SemanticAction* action) {
  Session& s = p->session();
  OptionSlot* slot = statementSlot(state->statement, action->slot);
  const GrammarOption* option = p->currentOption();
  DataSetRole role = option ? option->role : DataSetRole::Input;
  const std::string& library = p->pendingLibrary();
  const std::string& member = p->pendingMember();
  HostMemberName name;
  hostMemberNameSet(&name, library.data(), library.size(), member.data(), member.size(),
                    role == DataSetRole::Output ? kOpenWrite : kOpenRead);
  void* object = nullptr;
  // The count is taken before the call so that a rise afterwards shows that the open logged an
  // error of its own.
  int errorsBefore = s.stepCounts().errors;
  int32_t status = service<svc::hostDataSetOpen>(s)(&object, &name);
  if (status < 0 || !object) {
    std::string where = p->location();
    std::string shown = library.empty() ? member : library + "." + member;
    // The storage said why already: its error gets the place, not a second error.
    if (s.stepCounts().errors > errorsBefore) s.issue(kMessageSet, 2, where.c_str(), shown.c_str());
    else s.issue(kMessageSet, 11, where.c_str(), shown.c_str(), role == DataSetRole::Output ? "for writing" : "for reading");
    p->locationGiven();
    // Both the parser and the session are told: standardListItem asks the parser, to keep quiet
    // about lists that have no data set to be checked against.
    if (role == DataSetRole::MainInput) {
      p->markMainInputFailed();
      s.markMainInputFailed();
    }
    statusAtLeast(state, kParseStatementErrors);
    return 1;
  }
  // The slot is optional. Without one the object is still opened, and for a main input it is kept
  // in state->mainDataSet below.
  if (slot) {
    slot->given = 1;
    slot->kind = 1;
    slot->form = kSlotDataSet;
    slot->pointer = object;
  }
  // From here on variable lists and BY work on this object.
  if (role == DataSetRole::MainInput) state->mainDataSet = object;
  return 0;
}

// Resolves one item of a variable list and appends its numbers to the slot, so a list builds up
// over several calls. Errors show in the parse status, not in the return value, which is 0 on each
// path.
int32_t standardListItem(StatementParser* p, ParseState* state, SemanticAction* action) {
  Session& s = p->session();
  OptionSlot* slot = statementSlot(state->statement, action->slot);
  if (!slot) {
    s.logError("Internal error: a variable list has no slot " + std::to_string(action->slot) + ".");
    statusAtLeast(state, kParseInternalError);
    return 0;
  }
  if (!state->mainDataSet) {
    // After a main input that could not be opened, the list has said enough already.
    // A list with no DATA= at all is an error in the statements, whichever return code the
    // procedure stops with (a main input that could not be read is the data's error). Said
    // once a step: after a DATA= that did not parse, every list would repeat it.
    if (!p->mainInputFailed() && !state->noInputTold) {
      s.issue(kMessageSet, 3);
      s.markStatementErrors();
      state->noInputTold = 1;
    }
    statusAtLeast(state, kParseStatementErrors);
    return 0;
  }
  // The slot's kind counts up from kListAnyType: that value itself gives 0 for any type, one more
  // gives 1 for numeric and two more gives 2 for character. A lower kind is treated as any type.
  int32_t kind = slot->kind >= kListAnyType ? slot->kind - kListAnyType : 0;
  VariableListResult result{0, 0, nullptr};
  VariableResolveCode code = resolveVariableItem(s, state->mainDataSet, &result, kind, &state->item);
  auto* defaultPool = static_cast<Pool*>(s.defaultPool());
  if (code != VariableResolveCode::kOk) {
    reportVariableListError(s, state, state->mainDataSet, &state->item, code);
    statusAtLeast(state, kParseStatementErrors);
    defaultPool->release(result.numbers);
    return 0;
  }
  // Numbers are appended without a check for duplicates, so a variable named twice stands in the
  // list twice.
  int32_t needed = slot->list.count + result.count;
  if (needed > slot->list.capacity) {
    // Doubling keeps regrowth rare. A first item of 3 numbers gets capacity 8; 7 more make 10,
    // which no longer fits, and the capacity becomes 20.
    int32_t capacity = std::max(8, 2 * needed);
    // The old size passed is the bytes in use, not the old capacity, as only those hold numbers.
    void* grown = p->grow(slot->pointer, static_cast<int64_t>(slot->list.count) * 4, static_cast<int64_t>(capacity) * 4);
    if (!grown) {
      // The throw skips the release at the end, so the resolved numbers must be given back here.
      defaultPool->release(result.numbers);
      throw std::bad_alloc();
    }
    slot->pointer = grown;
    slot->list.capacity = capacity;
  }
  // The offset uses the old count, so the count may be raised only after the copy.
  std::memcpy(static_cast<int32_t*>(slot->pointer) + slot->list.count, result.numbers,
              static_cast<size_t>(result.count) * 4);
  slot->list.count = needed;
  slot->given = 1;
  slot->form = kSlotVariables;
  defaultPool->release(result.numbers);
  return 0;
}

// The BY statement groups the main input while the step is parsed, so that the module finds
// the BY variables on the data set object and walks its groups.
int32_t byGroups(StatementParser* p, ParseState* state, SemanticAction* action) {
  Session& s = p->session();
  // A list item that failed, or a main input that did not open, was reported already.
  if (p->statementHasErrors() || !state->mainDataSet) return 1;
  const OptionSlot* slot = statementSlot(state->statement, action->slot);
  if (!slot || !slot->given || slot->form != kSlotVariables || slot->list.count < 1 || !slot->pointer) {
    s.logError("Internal error: the BY statement's slot " + std::to_string(action->slot) + " holds no variables.");
    statusAtLeast(state, kParseInternalError);
    return 1;
  }
  // Marks are matched to variables by position: with marks {false, true} the second variable is
  // descending. A variable past the end of the marks is ascending.
  const std::vector<bool>& descending = p->listMarks();
  const auto* numbers = static_cast<const int32_t*>(slot->pointer);
  std::vector<storage::ByVariable> by;
  std::string error;
  for (int32_t k = 0; k < slot->list.count && error.empty(); ++k) {
    int32_t n = numbers[k];
    VariableDescriptor* d = nullptr;
    if (n < 1 || n >= kMaxVariables || service<svc::hostVariableInfoGet>(s)(state->mainDataSet, n, &d) < 0 || !d)
      error = "it has no variable number " + std::to_string(n) + ".";
    else
      by.push_back({std::string(d->name ? d->name : "", d->nameLength),
                    static_cast<size_t>(k) < descending.size() && descending[static_cast<size_t>(k)]});
  }
  // The action's parameter names the switch in the statement that says the groups need not be in
  // sorted order.
  bool notSorted = statementSwitch(state->statement, action->parameter);
  // Reached with an error already set, the call is skipped, and both kinds of failure share the
  // message below, which carries the text in error.
  if (error.empty() && storage::setHostDataSetBy(state->mainDataSet, by, notSorted, &error)) return 0;
  std::string where = p->location();
  std::string name = dataSetDisplayName(s, state->mainDataSet);
  s.issue(kMessageSet, 23, where.c_str(), name.c_str(), error.c_str());
  p->locationGiven();
  statusAtLeast(state, kParseStatementErrors);
  return 1;
}

// ---- table 31 services ----

int32_t statementParse(void* grammar, void* control, int32_t mode, void*, int32_t, int32_t) {
  Session& s = session();
  auto* pc = static_cast<ParseControl*>(control);
  if (!grammar || !pc) {
    s.issue(kMessageSet, 19, "no grammar or parse control was given");
    return kStatusBadObject;
  }
  const StepSource* source = s.currentStepSource();
  if (!source) {
    s.issue(kMessageSet, 19, "no procedure step is running");
    pc->status = kParseInternalError;
    return kStatusBadObject;
  }
  StatementParser parser(s, static_cast<StatementGrammar*>(grammar), pc, mode, *source);
  return parser.run();
}

// Service form of resolveVariableItem, with the code turned into a plain integer. The result must
// not be null, as it is cleared first; on success its array comes from the session's default pool
// and is the caller's to release.
int32_t variableListResolve(void* dataSet, void* result, int32_t kind, int32_t, void* item) {
  return variableResolveValue(resolveVariableItem(session(), dataSet, static_cast<VariableListResult*>(result), kind,
                                                  static_cast<const VariableListItem*>(item)));
}

// Takes the integer that variableListResolve returned and turns it back into a code. It should
// follow that call directly, because the missing name is kept only until the next resolution.
void variableListError(void* state, void* dataSet, int32_t, void* item, int32_t code) {
  reportVariableListError(session(), static_cast<ParseState*>(state), dataSet, static_cast<const VariableListItem*>(item),
                          variableResolveCodeOf(code));
}

// The parser keeps no context between parses; the grammar record wants a non-null one.
void* parserContextGet(void*) {
  static int context = 1;
  return &context;
}

// Ignores its arguments and reports 0, so the service can be called without any effect.
int64_t auxiliaryRoutine(void*, void*, void*, void*) { return 0; }

// Logs only two counts: the keywords as the caller gives them and the statements from the
// grammar's table, or 0 when there is no grammar or table.
void grammarDump(int32_t, int32_t keywordCount, int32_t, void* grammar) {
  auto* g = static_cast<StatementGrammar*>(grammar);
  const GrammarTable* table = g ? grammarTable(g) : nullptr;
  Session& s = session();
  s.log(LogLevel::Plain, "Grammar: " + std::to_string(keywordCount) + " keywords, " +
                             std::to_string(table ? table->statementCount : 0) + " statements.");
}

// Each function must match the signature its service declares, since callers reach it through the
// cast in service().
QTX_INSTALLER(installParserServices) {
  s.install<svc::hostStatementParse>(&statementParse);
  s.install<svc::hostStandardSemantics>(&standardSemantics);
  s.install<svc::hostVariableListResolve>(&variableListResolve);
  s.install<svc::hostVariableListError>(&variableListError);
  s.install<svc::hostParserContextGet>(&parserContextGet);
  s.install<svc::hostParseAuxiliaryRoutine>(&auxiliaryRoutine);
  s.install<svc::hostGrammarDump>(&grammarDump);
}

}  // namespace

// Entry point for the standard actions. The return value is that of the chosen routine, or -1 when
// there is no parser or action to work with; then the status is raised only if a state was given.
int32_t standardSemantics(void* statePointer, int32_t, void* actionPointer, void*) {
  auto* state = static_cast<ParseState*>(statePointer);
  auto* action = static_cast<SemanticAction*>(actionPointer);
  StatementParser* p = parserOf(state);
  if (!p || !action) {
    session().logError("Internal error: the standard semantic routine was called outside a parse.");
    if (state) statusAtLeast(state, kParseInternalError);
    return -1;
  }
  switch (action->code) {
    case kSemStandardList: return standardListItem(p, state, action);
    case kSemOpenDataSet: return openDataSet(p, state, action);
    case kSemByGroups: return byGroups(p, state, action);
    case kSemDataSetClause: {
      // A main input that the statement does not name has no default here.
      OptionSlot* slot = statementSlot(state->statement, action->slot);
      return slot && slot->given ? 0 : 1;
    }
    default:
      p->session().logError("Internal error: the standard semantic routine has no action " +
                            std::to_string(action->code) + ".");
      // The raised status carries this failure, as the return value of 0 is the same as for
      // success.
      statusAtLeast(state, kParseInternalError);
      return 0;
  }
}

// Lists the variables in number order, so variable n is at index n - 1. The names are copied, so
// the result does not depend on the descriptors afterwards.
std::vector<DataSetVariable> dataSetVariables(Session& s, void* dataSet) {
  std::vector<DataSetVariable> out;
  auto info = service<svc::hostVariableInfoGet>(s);
  // Variable numbers count from 1 without gaps.
  for (int32_t n = 1; n < kMaxVariables; ++n) {
    VariableDescriptor* d = nullptr;
    if (info(dataSet, n, &d) < 0 || !d) break;
    out.push_back(DataSetVariable{n, std::string(d->name ? d->name : "", d->nameLength), d->type != kVarCharacter});
  }
  return out;
}

// Uses the description attribute as the name for messages, without its trailing blanks, and falls
// back to a general phrase when the attribute cannot be read or is empty.
std::string dataSetDisplayName(Session& s, void* dataSet) {
  HostLabelText text{};
  if (service<svc::hostDataSetAttrGet>(s)(dataSet, kAttrDescription, &text) < 0 || text.length == 0)
    return "the input data set";
  // The reported length is capped at the size of the buffer, so a larger one cannot read past it.
  std::string name(text.text, std::min<size_t>(text.length, sizeof text.text));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

namespace {
// The member of a range the last resolution did not find, for its message.
std::string g_missingMember;
}  // namespace

// Turns one list item into variable numbers, in a new array from the default pool that the caller
// must release. On failure the result stays empty and the code says why. Kind limits the type: a
// variable named singly or in a numbered range must fit it, while the positional, prefix and _ALL_
// forms leave out those that do not.
VariableResolveCode resolveVariableItem(Session& s, void* dataSet, VariableListResult* result, int32_t kind,
                                        const VariableListItem* item) {
  *result = VariableListResult{0, 0, nullptr};
  g_missingMember.clear();
  if (!item || item->firstLength < 0) return VariableResolveCode::kFirstMissing;
  // Names are looked up one by one: the whole list of a data set of a million columns is made
  // only for the forms that walk it (a prefix, _NUMERIC_, _CHARACTER_, _ALL_).
  auto find = [&](const std::string& name) -> std::optional<DataSetVariable> {
    int32_t number = 0;
    VariableDescriptor* d = nullptr;
    if (service<svc::hostVariableFind>(s)(dataSet, name.data(), static_cast<int32_t>(name.size()), &number, 0) < 0 ||
        number < 1 || number >= kMaxVariables || service<svc::hostVariableInfoGet>(s)(dataSet, number, &d) < 0 || !d)
      return std::nullopt;
    return DataSetVariable{number, std::string(d->name ? d->name : "", d->nameLength), d->type != kVarCharacter};
  };
  std::string first(item->firstName ? item->firstName : "", static_cast<size_t>(item->firstLength));
  // The length is clamped to the room for a name, so a negative or oversized one cannot read
  // outside it.
  std::string second(item->secondName, static_cast<size_t>(std::clamp(item->secondLength, 0, kItemNameRoom)));
  std::vector<int32_t> numbers;
  switch (item->form) {
    case kItemName: {
      const std::optional<DataSetVariable> v = find(first);
      if (!v) return VariableResolveCode::kFirstMissing;
      if (!kindAccepts(kind, v->numeric)) return VariableResolveCode::kWrongType;
      numbers.push_back(v->number);
      break;
    }
    case kItemNumbered: {
      std::string p1, p2;
      long n1, n2;
      size_t w1, w2;
      // Prefixes are compared without regard to case, so a1 to A3 is a range; a1 to b3, or a3 to
      // a1, is refused.
      if (!splitNumbered(first, &p1, &n1, &w1) || !splitNumbered(second, &p2, &n2, &w2) || upper(p1) != upper(p2) ||
          n1 > n2)
        return VariableResolveCode::kBadRange;
      // A leading zero in the first name sets the width for the whole range: a08 to a11 looks up
      // a08, a09, a10 and a11, while a8 to a11 looks up a8, a9, a10 and a11.
      bool padded = w1 > 1 && first[first.size() - w1] == '0';
      for (long n = n1; n <= n2; ++n) {
        std::string digits = std::to_string(n);
        if (padded && digits.size() < w1) digits.insert(0, w1 - digits.size(), '0');
        const std::optional<DataSetVariable> v = find(p1 + digits);
        if (!v) {
          g_missingMember = p1 + digits;
          // A gap in the middle also gives kSecondMissing; g_missingMember tells the report which
          // name it was.
          return n == n1 ? VariableResolveCode::kFirstMissing : VariableResolveCode::kSecondMissing;
        }
        if (!kindAccepts(kind, v->numeric)) return VariableResolveCode::kWrongType;
        numbers.push_back(v->number);
      }
      break;
    }
    case kItemPositional:
    case 4: {
      const std::optional<DataSetVariable> a = find(first);
      const std::optional<DataSetVariable> b = find(second);
      if (!a || !b) {
        g_missingMember = !a ? first : second;
        return !a ? VariableResolveCode::kFirstMissing : VariableResolveCode::kSecondMissing;
      }
      // The range follows the order of variables in the data set, not their names, so the first
      // must not come after the second.
      if (a->number > b->number) return VariableResolveCode::kBackwards;
      for (int32_t n = a->number; n <= b->number; ++n) {
        VariableDescriptor* d = nullptr;
        if (service<svc::hostVariableInfoGet>(s)(dataSet, n, &d) < 0 || !d) break;
        // Variables of the other type are passed over; only a range with none that fit is an
        // error.
        if (kindAccepts(kind, d->type != kVarCharacter)) numbers.push_back(n);
      }
      if (numbers.empty()) return VariableResolveCode::kNoneOfKind;
      break;
    }
    case kItemPrefix: {
      const std::vector<DataSetVariable> vars = dataSetVariables(s, dataSet);
      std::string u = upper(first);
      // A name shorter than the prefix does not match, as compare then gives a nonzero result. The
      // prefix itself counts as a match.
      for (const DataSetVariable& v : vars)
        if (upper(v.name).compare(0, u.size(), u) == 0 && kindAccepts(kind, v.numeric)) numbers.push_back(v.number);
      if (numbers.empty()) return VariableResolveCode::kNoneOfKind;
      break;
    }
    case kItemNumeric:
    case kItemCharacter: {
      bool numeric = item->form == kItemNumeric;
      // Asking for all numeric variables in a character list, or the reverse, is a wrong type even
      // if the data set has none of them.
      if (!kindAccepts(kind, numeric)) return VariableResolveCode::kWrongType;
      for (const DataSetVariable& v : dataSetVariables(s, dataSet))
        if (v.numeric == numeric) numbers.push_back(v.number);
      if (numbers.empty()) return VariableResolveCode::kNoneOfKind;
      break;
    }
    case kItemAll:
      for (const DataSetVariable& v : dataSetVariables(s, dataSet))
        if (kindAccepts(kind, v.numeric)) numbers.push_back(v.number);
      if (numbers.empty()) return VariableResolveCode::kNoneOfKind;
      break;
    default:
      return VariableResolveCode::kBadRange;
  }
  auto* pool = static_cast<Pool*>(s.defaultPool());
  // Each form that gets here has found at least one variable, so the size is never zero.
  auto* array = static_cast<int32_t*>(pool->allocate(static_cast<int64_t>(numbers.size()) * 4));
  if (!array) return VariableResolveCode::kNoMemory;
  std::copy(numbers.begin(), numbers.end(), array);
  result->count = result->capacity = static_cast<int32_t>(numbers.size());
  result->numbers = array;
  return VariableResolveCode::kOk;
}

// Issues the message for a failed resolution, marks the statements as in error except when memory
// ran out, and tells the parser that the location has been shown. It leaves the parse status to
// the caller, as standardListItem does.
void reportVariableListError(Session& s, ParseState* state, void* dataSet, const VariableListItem* item,
                             VariableResolveCode code) {
  StatementParser* p = parserOf(state);
  std::string where = p ? p->location() : std::string("the statements");
  std::string text = item ? itemText(item) : std::string("?");
  std::string name = dataSetDisplayName(s, dataSet);
  if (!dataSet && (code == VariableResolveCode::kFirstMissing || code == VariableResolveCode::kSecondMissing ||
                   code == VariableResolveCode::kNoneOfKind)) {
    // Searched in every input data set of the step (DATA= and the further ones).
    s.issue(kMessageSet, 9500, where.c_str(), text.c_str());
    s.markStatementErrors();
    if (p) p->locationGiven();
    return;
  }
  switch (code) {
    case VariableResolveCode::kFirstMissing:
    case VariableResolveCode::kSecondMissing:
      // A range names the member that is missing, not only the range.
      if (!g_missingMember.empty() && upper(g_missingMember) != upper(text)) {
        s.issue(kMessageSet, 27, where.c_str(), text.c_str(), g_missingMember.c_str(), name.c_str());
        break;
      }
      s.issue(kMessageSet, 12, where.c_str(), text.c_str(), name.c_str());
      break;
    case VariableResolveCode::kNoneOfKind:
      s.issue(kMessageSet, 12, where.c_str(), text.c_str(), name.c_str());
      break;
    case VariableResolveCode::kBackwards:
      s.issue(kMessageSet, 13, where.c_str(), text.c_str(), name.c_str());
      break;
    case VariableResolveCode::kBadRange:
      s.issue(kMessageSet, 14, where.c_str(), text.c_str());
      break;
    case VariableResolveCode::kWrongType: {
      // The type named in the message is the one the list takes, read from the slot being filled,
      // not the type of the variable. Without a slot it reads numeric.
      int kind = 0;
      if (state && state->statement) {
        const OptionSlot* slot = statementSlot(state->statement, static_cast<int>(state->listSlot));
        if (slot) kind = slot->kind - kListAnyType;
      }
      s.issue(kMessageSet, 15, where.c_str(), text.c_str(), name.c_str(), kind == 2 ? "character" : "numeric");
      break;
    }
    case VariableResolveCode::kNoMemory:
      s.issue(kMessageSet, 17, where.c_str(), text.c_str());
      break;
    default:
      s.issue(kMessageSet, 16, where.c_str(), text.c_str(), name.c_str());
      break;
  }
  // A list that names what the data set does not hold is an error in the statements, whichever
  // return code the procedure stops with: the run's exit status says so alike.
  if (code != VariableResolveCode::kNoMemory) s.markStatementErrors();
  if (p) p->locationGiven();
}

}  // namespace qtx::platform
