// The custom-interval table keeper: for one session it holds the (name, data set) pairs of the
// INTERVALDS option and the tables loaded from those data sets, so that each data set is read
// once per session.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calendar/custom_interval.h"
#include "platform/extensions/registry.h"

namespace qtx::platform {
namespace {

// Folds only a to z and drops trailing blanks, so "fiscal  " and "FISCAL" become one key while
// other letters stay as they are. A null text or a length of zero or less gives an empty string.
std::u16string upperWide(const char16_t* text, int32_t length) {
  std::u16string out;
  for (int32_t i = 0; text && i < length; ++i) {
    char16_t c = text[i];
    out.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c);
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  return out;
}

std::u16string wideNumber(long long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld", value);
  std::u16string out;
  for (const char* p = buffer; *p; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

// The base part holds plain pointers into these vectors, so the vectors must not grow or be
// reassigned once managerLoadTable has set the pointers.
struct Table : CustomIntervalTable {
  std::vector<double> begins, ends, seasons;
  int32_t uses = 0;
};

// Only gives back one use taken by managerGetTable. The table stays in the manager's map for the
// next caller, and the count stops at 0.
int32_t tableRelease(CustomIntervalTable* self) {
  auto* table = static_cast<Table*>(self);
  if (table->uses > 0) --table->uses;
  return 0;
}

// All three parts are stored folded by upperWide, so lookups compare them with plain equality. The
// libref may be empty, which Manager::key reads as WORK.
struct Pair {
  std::u16string name, libref, member;
};

struct Manager : CustomIntervalManager {
  std::vector<Pair> pairs;
  // Keyed by data set and not by interval name, so two intervals that name the same data set share
  // one loaded table.
  std::map<std::u16string, std::unique_ptr<Table>> tables;  // by LIBREF.MEMBER

  // The first match wins: when a name is registered twice, the earlier pair is the one found here.
  const Pair* byName(const std::u16string& name) const {
    for (const Pair& p : pairs)
      if (p.name == name) return &p;
    return nullptr;
  }
  static std::u16string key(const std::u16string& libref, const std::u16string& member) {
    return (libref.empty() ? u"WORK" : libref) + u"." + member;
  }
};

Manager* self(CustomIntervalManager* m) { return static_cast<Manager*>(m); }

int32_t managerRegister(CustomIntervalManager* m, const char16_t* name, int32_t nameLength, const char16_t* libref,
                        int32_t librefLength, const char16_t* member, int32_t memberLength) {
  if (!name || nameLength <= 0 || !member || memberLength <= 0) return 1;
  self(m)->pairs.push_back({upperWide(name, nameLength), upperWide(libref, librefLength), upperWide(member, memberLength)});
  return 0;
}

// Answers only whether the exact name is registered, 0 for yes and 1 for no. The six outputs are
// cleared and never filled, and a name with a multiplier such as FISCAL2 is not taken apart here.
int32_t managerLookup(CustomIntervalManager* m, const char16_t* name, int32_t length, void* out[6]) {
  if (out)
    for (int i = 0; i < 6; ++i) out[i] = nullptr;
  return self(m)->byName(upperWide(name, length)) ? 0 : 1;
}

int32_t managerFindPair(CustomIntervalManager* m, const char16_t* name, int32_t length, int32_t multiplier,
                        int32_t shiftOffset, CustomPairBuffers* pair, int32_t* outMultiplier, int32_t* outShift) {
  std::u16string text = upperWide(name, length);
  const Pair* found = nullptr;
  int32_t foundMultiplier = 1, foundShift = 0;
  if (const Pair* p = self(m)->byName(text)) {
    found = p;
  } else if (multiplier > 0) {
    std::u16string mText = wideNumber(multiplier);
    // The shift is written counting from 1: multiplier 2 and shiftOffset 3 give "2.4", so
    // FISCAL2.4 matches the pair FISCAL. The sum is made in long long so that the largest
    // shiftOffset cannot overflow.
    std::u16string msText = mText + u"." + wideNumber(static_cast<long long>(shiftOffset) + 1);
    for (const Pair& p : self(m)->pairs) {
      // The whole remainder must equal the number text, which keeps names ending in digits apart.
      // With pairs FY and FY2, the text FY22 finds FY when the multiplier is 22 and FY2 when it is
      // 2.
      if (text.size() <= p.name.size() || text.compare(0, p.name.size(), p.name) != 0) continue;
      std::u16string rest = text.substr(p.name.size());
      if (rest == mText) found = &p, foundMultiplier = multiplier, foundShift = 0;
      else if (rest == msText) found = &p, foundMultiplier = multiplier, foundShift = shiftOffset;
      else if (multiplier == 1 && shiftOffset == 0 && rest == u".1") found = &p;
      if (found) break;
    }
  }
  if (!found) {
    // An unknown name is not an error: the call returns 0, a name length of 0 tells the caller,
    // and the multiplier and shift outputs are left untouched.
    pair->nameLength = 0;
    return 0;
  }
  auto put = [](const std::u16string& from, char16_t* to, int32_t capacity, int32_t* length) {
    // Text longer than the buffer is cut to its capacity. No terminator is written, so readers
    // must go by the length.
    int32_t n = static_cast<int32_t>(from.size()) < capacity ? static_cast<int32_t>(from.size()) : capacity;
    for (int32_t i = 0; i < n; ++i) to[i] = from[static_cast<size_t>(i)];
    *length = n;
  };
  put(found->name, pair->name, 32, &pair->nameLength);
  put(found->libref, pair->libref, 8, &pair->librefLength);
  put(found->member, pair->member, 32, &pair->memberLength);
  *outMultiplier = foundMultiplier;
  *outShift = foundShift;
  return 0;
}

int32_t managerGetTable(CustomIntervalManager* m, const char16_t* name, int32_t length, CustomIntervalTable** handle) {
  *handle = nullptr;
  Manager* manager = self(m);
  const Pair* p = manager->byName(upperWide(name, length));
  if (!p) return 0;
  // A registered name whose data set is not loaded yet gives a null handle and 0, just as an
  // unknown name does.
  auto it = manager->tables.find(Manager::key(p->libref, p->member));
  if (it != manager->tables.end()) {
    ++it->second->uses;
    *handle = it->second.get();
  }
  return 0;
}

int32_t managerLoadTable(CustomIntervalManager* m, const CustomTableRequest* request, CustomRowReader reader,
                         void* readContext, HostExtensionServices*) {
  if (!request || !reader || request->rowCount < 0) return 1;
  auto table = std::make_unique<Table>();
  table->release = &tableRelease;
  // At least one element is kept, so that a data set with no rows still gets real arrays behind
  // its pointers.
  size_t capacity = static_cast<size_t>(request->rowCount > 0 ? request->rowCount : 1);
  table->begins.assign(capacity, 0.0);
  table->begin = table->begins.data();
  if (request->columns & kCustomColumnEnd) table->ends.assign(capacity, 0.0), table->end = table->ends.data();
  if (request->columns & kCustomColumnSeason)
    table->seasons.assign(capacity, 0.0), table->season = table->seasons.data();
  CustomRowRequest rows{request->columns, request->rowCount};
  // When the reader fails, the half-filled table is dropped and the map keeps what it held before.
  if (reader(readContext, &rows, table.get()) != 0) return 1;
  std::u16string key = Manager::key(upperWide(request->libref, request->librefLength),
                                    upperWide(request->member, request->memberLength));
  // Moving the unique_ptr leaves the table at its address, so its inner pointers stay valid. A
  // second load of the same key destroys the former table, and handles to that one end with it.
  self(m)->tables[key] = std::move(table);
  return 0;
}

// Frees the loaded tables too, so no table handle may be used after this.
void managerRelease(CustomIntervalManager* m) { delete self(m); }

CustomIntervalManager* createManager(CustomIntervalExtension*, HostExtensionServices*) {
  auto* m = new Manager();
  m->unused0 = m->unused1 = nullptr;
  m->loadTable = &managerLoadTable;
  m->release = &managerRelease;
  m->getTable = &managerGetTable;
  m->registerPair = &managerRegister;
  m->findPair = &managerFindPair;
  m->lookupName = &managerLookup;
  return m;
}

void extensionRelease(CustomIntervalExtension* e) { delete e; }

HostExtensionObject* makeExtension(HostExtensionServices*) {
  auto* e = new CustomIntervalExtension{nullptr, &createManager, &extensionRelease};
  return reinterpret_cast<HostExtensionObject*>(e);
}

}  // namespace

QTX_EXTENSION(u"qkecintc", makeExtension);

}  // namespace qtx::platform
