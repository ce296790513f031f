/*
 * Takes output from callers through method tables and turns it into document nodes, listing text
 * and report input. A loader makes managers; a manager makes data objects, fact lists and groups,
 * binds data to templates, and delivers tables, graphs, texts and matrices. The calls pass lists
 * of typed attribute records, and new objects are handed back through the same lists. Finished
 * items meet in Manager::append, which adds them to the document and writes them to the listing at
 * once, while flush later gives them to the report and drops them. Delivery owns the objects, and
 * the static tables of live addresses let pointers from callers be checked before they are read.
 */
#include "platform/output/objects.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>
#include <unordered_map>
#include <unordered_set>
#include <sstream>
#include <string_view>

#include "numeric/basics.h"
#include "platform/output/graphs.h"
#include "platform/output/listing.h"
#include "platform/output/report.h"
#include "platform/session/messages.h"
#include "platform/session/session.h"

namespace qtx::platform {

// The table gets mask + 1 slots, so that number & mask is a valid index. It is sized here once:
// record_.methods points into its storage and would dangle if the vector grew.
OutputClass::OutputClass(OutputClass* parent, int32_t mask) : table_(static_cast<size_t>(mask) + 1, nullptr) {
  record_.parent = parent ? parent->record() : nullptr;
  record_.methods = table_.data();
  record_.mask = mask;
}

// Puts the new entry at the head of its slot's chain, so numbers with the same low bits share a
// list and a method added later is met first. With a mask of 7, the numbers 9 and 17 both go to
// slot 1. The two vectors own the descriptor and the entry; the table and the chain hold plain
// pointers to them.
void OutputClass::addMethod(int32_t number, WybMethodFn fn, int32_t methodContext, void* entryContext) {
  auto d = std::make_unique<WybMethodDescriptor>();
  d->function = reinterpret_cast<void*>(fn);
  d->context = methodContext;
  auto e = std::make_unique<WybMethodEntry>();
  e->context = entryContext;
  e->descriptor = d.get();
  e->number = number;
  WybMethodEntry*& slot = table_[static_cast<size_t>(number & record_.mask)];
  e->next = slot;
  slot = e.get();
  descriptors_.push_back(std::move(d));
  entries_.push_back(std::move(e));
}

// The record points at classOperation_, whose first slot holds the function, so the record is good
// only as long as this object stays in place.
void OutputClass::setClassOperation(WybClassOperationFn fn, void* context) {
  classOperation_[0] = reinterpret_cast<void*>(fn);
  record_.classOperation = classOperation_;
  record_.classContext = context;
}

namespace output {

namespace {

constexpr uint32_t kHostStringMagic = 0x51545853u;  // "QTXS"

// Addresses of the host strings now alive. hostStringText looks a pointer up here first, so one
// that is not in the set is not read.
std::unordered_set<const void*>& liveStrings() {
  static std::unordered_set<const void*> set;
  return set;
}
// One host string for each text: see makeHostString.
std::unordered_map<std::string_view, HostString*>& internedStrings() {
  // The keys are views into the strings' own text, so the map must be emptied before the strings
  // are freed, as reset does.
  static std::unordered_map<std::string_view, HostString*> map;
  return map;
}
// Addresses of the objects that adopt has registered and that are not yet deleted. Pointers from
// callers or from managerOrder are tested against this set before anything is read through them.
std::unordered_set<const WybObject*>& liveObjects() {
  static std::unordered_set<const WybObject*> set;
  return set;
}
// Numbers of the objects, in the order they were made (for the recorded stream).
std::unordered_map<const WybObject*, int>& objectNumbers() {
  static std::unordered_map<const WybObject*, int> map;
  return map;
}

// Reports what went wrong before a failure status goes back to the caller.
HostStatus fail(const std::string& what) {
  // Without a current session nothing is logged, but the status still goes back.
  if (Session* s = Session::current()) s->logError("output delivery: " + what);
  return kStatusBadObject;
}
// For a call that is turned down while the output gathered so far stays usable, such as a row
// after the close: it logs a warning, not an error, and has a status of its own.
HostStatus ignored(const std::string& what) {
  if (Session* s = Session::current()) s->logWarning("output delivery: " + what);
  return kStatusOutputIgnored;
}

// --- attribute records -----------------------------------------------------------------

struct Attributes {
  WybAttribute* records;
  int64_t count;
  // The first record with the id wins; later ones with the same id are not seen. The pointer leads
  // into the caller's own list, which is how handBack can write results there.
  WybAttribute* find(uint16_t id) const {
    for (int64_t i = 0; i < count; ++i)
      if (records[i].id == id) return &records[i];
    return nullptr;
  }
};

// Run before a caller's list is walked: the count must lie between 0 and 100000, and only an empty
// list may come without records.
bool validList(int64_t count, WybAttribute* records) { return count >= 0 && count <= 100000 && (count == 0 || records); }

// Gives false for a record of another type, for a length without data and for a host string that
// is not alive; out then keeps what it held.
bool readText(const WybAttribute& a, std::string* out) {
  switch (a.type) {
    case kWybText: {
      size_t n = a.value.text.length;
      const char* data = static_cast<const char*>(a.value.text.data);
      if (n > 0 && !data) return false;
      out->assign(data ? data : "", n);
      return true;
    }
    case kWybHostString: {
      const std::string* t = hostStringText(a.value.object);
      if (!t) return false;
      *out = *t;
      return true;
    }
    default: return false;
  }
}

// A missing record and one that holds no text both give an empty string. Where the difference
// matters, callers use find and readText themselves.
std::string textOf(const Attributes& at, uint16_t id) {
  std::string s;
  if (WybAttribute* a = at.find(id)) readText(*a, &s);
  return s;
}

// All numeric types end up as a double in number, while kind keeps what they were; a count beyond
// 2^53 can lose its last digits. On false, v may already have its kind set, so callers drop it.
bool readValue(const WybAttribute& a, Value* v) {
  switch (a.type) {
    case kWybText:
    case kWybHostString: v->kind = Value::Kind::Text; return readText(a, &v->text);
    case kWybInt32: v->kind = Value::Kind::Int; v->number = a.value.int32; return true;
    case kWybCount: v->kind = Value::Kind::Count; v->number = static_cast<double>(a.value.count); return true;
    case kWybDouble: v->kind = Value::Kind::Real; v->number = a.value.real; return true;
    case kWybBoolean: v->kind = Value::Kind::Bool; v->number = a.value.boolean.value != 0; return true;
    default: return false;
  }
}

// A null record is allowed, so the result of find can be passed straight in. On false, out is
// untouched and the value the caller put there serves as the default. Doubles and texts are not
// converted.
bool readInt(const WybAttribute* a, int64_t* out) {
  if (!a) return false;
  switch (a->type) {
    case kWybInt32: *out = a->value.int32; return true;
    case kWybCount: *out = a->value.count; return true;
    case kWybBoolean: *out = a->value.boolean.value; return true;
    default: return false;
  }
}

bool boolOf(const Attributes& at, uint16_t id) {
  int64_t v = 0;
  return readInt(at.find(id), &v) && v != 0;
}

// Hands an object back: in the record itself (types 12 and others) or through the place a
// type-67 record points to (no place: nothing is handed back).
void handBack(WybAttribute* a, WybObject* object) {
  if (!a) return;
  if (a->type == kWybReturnedObject) {
    if (a->value.object) *static_cast<WybObject**>(a->value.object) = object;
    return;
  }
  a->value.object = object;
}

// Template dynamics: the 311/287 pairs in order.
bool readDynamics(const Attributes& at, std::vector<Dynamic>* out, std::string* error) {
  // A name must be followed at once by its value, and the ++i at the end of the body steps over
  // that value: for name, value, name, value the index takes 0 and 2. Other records between pairs
  // are passed over. On an error the pairs read before it stay in out.
  for (int64_t i = 0; i < at.count; ++i) {
    if (at.records[i].id != kAttrDynamicName) continue;
    Dynamic d;
    if (!readText(at.records[i], &d.name)) { *error = "a dynamic name is no text"; return false; }
    if (i + 1 >= at.count || at.records[i + 1].id != kAttrValue) { *error = "dynamic \"" + d.name + "\" has no value"; return false; }
    if (!readValue(at.records[i + 1], &d.value)) { *error = "dynamic \"" + d.name + "\" has a value of an unknown type"; return false; }
    out->push_back(std::move(d));
    ++i;
  }
  return true;
}

// --- objects ---------------------------------------------------------------------------

struct Manager;

// The last number given out by adopt. reset sets it back to 0, so the first object after a reset
// is number 1 again.
int& lastObjectNumber() {
  static int n = 0;
  return n;
}

// Gives a new object to Delivery, which owns it from here, and registers it as live under the next
// number. The deleter keeps the concrete type, because the list holds WybObject pointers, and it
// takes the object out of both tables so that they keep no freed address. The class record is not
// set here: the caller must set it right away, since objectAs and finishedObject tell the types
// apart by it.
template <class T>
T* adopt(T* object) {
  Delivery::instance().objects().emplace_back(object, [](WybObject* o) {
    liveObjects().erase(o);
    objectNumbers().erase(o);
    delete static_cast<T*>(o);
  });
  liveObjects().insert(object);
  objectNumbers().emplace(object, ++lastObjectNumber());
  return object;
}

struct Loader : WybObject {};

// node is borrowed from the manager's document, and flush deletes those nodes. Rely on it only
// while the group is still in Manager::groups, which flush empties first.
struct Group : WybObject {
  Manager* manager = nullptr;
  Node* node = nullptr;
  bool released = false;
};

// The address of the caller's variable for one column. dataRow reads it anew for each row, so it
// must stay valid until the last row is added.
struct Binding {
  const void* buffer = nullptr;
};

struct BoundOutput;

// bindings runs parallel to table->columns: entry i is the source of column i. The table is shared
// with the BoundTables made from it, so rows added after a binding are seen through that binding
// too.
struct DataObject : WybObject {
  Manager* manager = nullptr;
  std::shared_ptr<Table> table;
  std::vector<Binding> bindings;
  bool columnsEnded = false;
};

// managerBind fills table and factCloseImpl fills facts, so one of the two is set. delivered keeps
// an output from entering the document twice.
struct BoundOutput : WybObject {
  std::shared_ptr<BoundTable> table;  // a bound data object
  std::shared_ptr<FactList> facts;    // a closed fact list
  bool delivered = false;
};

// Shares the BoundTable of a binding, so that a graph can draw from the data whether or not the
// table itself is delivered.
struct GraphData : WybObject {
  std::shared_ptr<BoundTable> table;
};

// The manager is remembered because closing the list appends it to that manager's document.
struct FactObject : WybObject {
  Manager* manager = nullptr;
  std::shared_ptr<FactList> facts;
  bool closed = false;
};

// One document being built, together with how much of it the listing has shown. The pointers in
// groups and byNode are borrowed: Group objects belong to Delivery and nodes to doc, so both must
// be cleared before nodes are deleted.
struct Manager : WybObject {
  std::shared_ptr<Document> doc;
  std::vector<Group*> groups;  // open groups, outermost first
  size_t headedDepth = 0;      // groups whose heading the listing has shown
  bool titleShown = false;
  int32_t domain = 0;
  bool released = false;

  // Delivery's BY counter as current() last saw it; a difference means that a new BY group has
  // begun.
  uint64_t byGeneration = 0;
  Node* byNode = nullptr;  // the group of the current BY group's output
  bool byShown = false;    // its by-line is in the listing

  // Output at the top level goes under the current BY group's heading, made when the first
  // item of a new group comes.
  Node* current() {
    // Asking for the place of new output is also what notices a change of BY group. This call can
    // therefore flush, delete the nodes in the tree and add a new one, so no pointer to a node in
    // the tree may be kept across it.
    const Delivery& d = Delivery::instance();
    if (d.byGeneration() != byGeneration) {
      byGeneration = d.byGeneration();
      // A BY group's output never runs on into the next one's: groups left open end here,
      // and what the group printed goes to the report.
      groups.clear();
      // flush() resets these as well, but it can return before doing so when documents are kept
      // and there is no report.
      headedDepth = 0;
      byNode = nullptr;
      flush();
      if (!d.byLine().empty()) {
        auto node = std::make_unique<Node>();
        node->kind = Node::Kind::Group;
        node->name = "ByGroup";
        node->label = d.byLine();
        node->byGroup = true;
        // The node stays at this address when its ownership moves into the tree below.
        byNode = node.get();
        byShown = false;
        doc->root.children.push_back(std::move(node));
      }
    }
    // The innermost open group comes first, then the BY group, then the root.
    if (!groups.empty()) return groups.back()->node;
    return byNode ? byNode : &doc->root;
  }
  // Whether a top-level item or group sits in the current BY group.
  bool inByNode(const Node* n) const {
    // Looks only at direct children, and from the back, where the newest one is.
    return byNode && !byNode->children.empty() &&
           std::any_of(byNode->children.rbegin(), byNode->children.rend(), [n](const auto& c) { return c.get() == n; });
  }

  // Finished items enter the document and the listing here. current() runs first, since it may
  // flush and start a new BY group. Then come the title, the by-line and the group headings not
  // yet shown, and last the item. Hidden items and graphs return before that, so a group that
  // holds nothing else leaves no heading in the listing.
  void append(std::unique_ptr<Node> node) {
    // A manager without a title of its own (a procedure's module printing a matrix while the
    // procedure's output is open) prints into the procedure's output, under its title and
    // BY heading, where the procedure has got to.
    if (doc->title.empty())
      if (Manager* host = titledHost()) return host->append(std::move(node));
    Node* n = node.get();
    current()->children.push_back(std::move(node));
    // The item is in the document by now: only the listing leaves it out, and the report is told
    // about hidden items when flush writes.
    if (n->hidden() && !Delivery::instance().showHidden()) return;
    if (n->kind == Node::Kind::Graph) return;
    std::ostream* os = Delivery::instance().listing();
    if (!os) return;
    if (!titleShown) {
      titleShown = true;
      if (!doc->title.empty()) writeListingTitle(*os, doc->title);
    }
    // With groups open, it is the outermost one that is a direct child of the BY node, so that is
    // the node to ask about.
    if (byNode && !byShown && inByNode(groups.empty() ? n : groups.front()->node)) {
      byShown = true;
      writeListingByLine(*os, byNode->label);
    }
    // Writes only headings the listing has not shown. With two groups open and headedDepth at 1,
    // just the inner heading is written, at depth 1, and headedDepth becomes 2.
    for (size_t i = headedDepth; i < groups.size(); ++i) writeListingGroup(*os, *groups[i]->node, static_cast<int>(i));
    headedDepth = groups.size();
    writeListingItem(*os, *n);
  }

  // Hands the output so far to the report and lets it go, unless documents are kept whole.
  // Tables the report has written keep no rows: the module's objects outlive the group.
  void flush() {
    Delivery& d = Delivery::instance();
    // Nothing happens only when documents are kept and there is no report. With a report, the
    // items are written and dropped even if documents are kept.
    if (d.keepDocuments() && !d.report()) return;
    // Nothing may point into the items let go.
    groups.clear();
    headedDepth = 0;
    byNode = nullptr;
    // The report must write before letGo runs, because letGo empties the rows it reads.
    if (ReportStream* r = d.report()) r->write(*doc, doc->root.children, d.showHidden());
    for (const auto& n : doc->root.children) letGo(*n);
    doc->root.children.clear();
  }
  static void letGo(Node& n) {
    if (n.kind == Node::Kind::Table && n.table && n.table->table && n.table->table->closed) {
      // A table not yet closed is left alone, since its data object shares it and may still add
      // rows. Swapping with an empty vector gives the memory back, which clear() need not do.
      std::vector<Row>().swap(n.table->table->rows);
      std::vector<Column>().swap(n.table->table->columns);
      std::vector<Dynamic>().swap(n.table->dynamics);
      std::string().swap(n.table->extraText);
    }
    if (n.kind == Node::Kind::Facts && n.facts) {
      std::vector<Fact>().swap(n.facts->facts);
      std::vector<Dynamic>().swap(n.facts->dynamics);
    }
    for (const auto& c : n.children) letGo(*c);
  }

  // The latest titled manager still open, made before this one.
  Manager* titledHost() const;

  // Closes the group and every group opened inside it.
  void closeGroup(Group* g) {
    // A group that a flush or a new BY group has already taken off the list is passed over. With
    // A, B and C open and all headed, closing B removes B and C and lowers headedDepth from 3 to
    // 1, so the next group opened inside A gets its heading.
    auto it = std::find(groups.begin(), groups.end(), g);
    if (it == groups.end()) return;
    groups.erase(it, groups.end());
    headedDepth = std::min(headedDepth, groups.size());
  }
};

OutputClass& managerClass();
OutputClass& dataClass();

// The managers in the order they were made (entries may be gone: checked when used).
std::vector<const WybObject*>& managerOrder() {
  static std::vector<const WybObject*> order;
  return order;
}

Manager* Manager::titledHost() const {
  // Entries of deleted managers are dropped first, so that the walk below reads only live objects.
  // The result has a title of its own, so its append does not pass the node on again.
  auto& order = managerOrder();
  order.erase(std::remove_if(order.begin(), order.end(), [](const WybObject* o) { return !liveObjects().count(o); }),
              order.end());
  auto self = std::find(order.begin(), order.end(), this);
  // A reverse iterator made from self refers to the entry before it, so the search begins with the
  // manager made just before this one and goes back to the oldest.
  for (auto it = std::make_reverse_iterator(self); it != order.rend(); ++it) {
    if ((*it)->classRecord != managerClass().record()) continue;
    auto* m = const_cast<Manager*>(static_cast<const Manager*>(*it));
    if (!m->released && !m->doc->title.empty()) return m;
  }
  return nullptr;
}
OutputClass& factClass();
OutputClass& groupClass();
OutputClass& boundClass();
OutputClass& graphDataClass();

// Turns a caller's pointer into an object of the wanted class, or null. The live check must come
// before classRecord is read, as the pointer may lead anywhere. The record must be the very same
// one; a parent class does not count.
template <class T>
T* objectAs(void* p, OutputClass& cls) {
  auto* o = static_cast<WybObject*>(p);
  if (!o || !liveObjects().count(o) || o->classRecord != cls.record()) return nullptr;
  return static_cast<T*>(o);
}

// Delivery decides how long objects live, so a release by the caller has nothing to do here.
int32_t releaseNothing(WybObject*, void*, int32_t, int64_t, int64_t) { return 0; }

// --- loader ----------------------------------------------------------------------------

int32_t loaderCreate(WybObject*, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  Attributes at{records, count};
  std::string cls = textOf(at, kAttrClass);
  if (cls != "manager") return fail("the class loader makes no object of class \"" + cls + "\"");
  // The place for the result is looked for before anything is made, so a refused call leaves no
  // manager behind.
  WybAttribute* ret = at.find(kAttrReturned);
  if (!ret) return fail("no place for the new manager");
  auto* m = adopt(new Manager());
  m->classRecord = managerClass().record();
  m->doc = std::make_shared<Document>();
  // titledHost and flushAll rely on this list being in the order of making.
  managerOrder().push_back(m);
  int64_t domain = 0;
  if (readInt(at.find(kAttrDomain), &domain)) m->domain = static_cast<int32_t>(domain);
  Delivery::instance().addDocument(m->doc);
  handBack(ret, m);
  return 0;
}

// --- manager ---------------------------------------------------------------------------

int32_t managerCreate(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* m = static_cast<Manager*>(self);
  Attributes at{records, count};
  std::string cls = textOf(at, kAttrClass);
  WybAttribute* ret = at.find(kAttrReturned);
  if (!ret) return fail("no place for the new object of class \"" + cls + "\"");
  if (cls == "data") {
    auto* d = adopt(new DataObject());
    d->classRecord = dataClass().record();
    // Lets managerBind refuse a data object that another manager made.
    d->manager = m;
    d->table = std::make_shared<Table>();
    d->table->name = textOf(at, kAttrName);
    d->table->label = textOf(at, kAttrLabel);
    handBack(ret, d);
    return 0;
  }
  if (cls == "factoid") {
    auto* f = adopt(new FactObject());
    f->classRecord = factClass().record();
    // factCloseImpl appends the finished list to this manager.
    f->manager = m;
    f->facts = std::make_shared<FactList>();
    f->facts->name = textOf(at, kAttrName);
    f->facts->templatePath = textOf(at, kAttrTemplate);
    f->facts->label = textOf(at, kAttrLabel);
    f->facts->label2 = textOf(at, kAttrSecondLabel);
    handBack(ret, f);
    return 0;
  }
  return fail("the manager makes no object of class \"" + cls + "\"");
}

int32_t managerTitle(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* m = static_cast<Manager*>(self);
  Attributes at{records, count};
  WybAttribute* t = at.find(kAttrTitle);
  if (!t || !readText(*t, &m->doc->title)) return fail("a title without a text");
  // The title is written with the next item shown, not here. A title set later in the same
  // document is therefore written too.
  m->titleShown = false;
  return 0;
}

int32_t managerGroupOpen(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* m = static_cast<Manager*>(self);
  Attributes at{records, count};
  WybAttribute* ret = at.find(kAttrReturned);
  if (!ret) return fail("no place for the new group");
  auto node = std::make_unique<Node>();
  node->kind = Node::Kind::Group;
  node->name = textOf(at, kAttrName);
  node->pathName = textOf(at, kAttrPathName);
  node->label = textOf(at, kAttrLabel);
  auto* g = adopt(new Group());
  g->classRecord = groupClass().record();
  g->manager = m;
  g->node = node.get();
  // current() has to run before the group joins groups: it may clear that list, and it names the
  // parent of the new node. The heading is not written yet; append does that with the first item
  // shown inside the group.
  m->current()->children.push_back(std::move(node));
  m->groups.push_back(g);
  handBack(ret, g);
  return 0;
}

int32_t managerBind(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* m = static_cast<Manager*>(self);
  Attributes at{records, count};
  WybAttribute* dataAttr = at.find(kAttrDataObject);
  auto* d = dataAttr ? objectAs<DataObject>(dataAttr->value.object, dataClass()) : nullptr;
  if (!d || d->manager != m) return fail("a template binding without a data object of this manager");
  WybAttribute* ret = at.find(kAttrOutput);
  if (!ret) return fail("no place for the bound output object of \"" + d->table->name + "\"");
  // The table is shared, not copied, while the template, extra text, hidden flag and dynamics
  // belong to the binding. One data object can so be bound several times in different ways.
  auto bound = std::make_shared<BoundTable>();
  bound->table = d->table;
  bound->templatePath = textOf(at, kAttrTemplate);
  bound->extraText = textOf(at, kAttrExtraText);
  bound->hidden = boolOf(at, kAttrHidden);
  std::string error;
  if (!readDynamics(at, &bound->dynamics, &error)) return fail(error + " in the binding of \"" + d->table->name + "\"");
  // The checks that can refuse the call lie above, so a failed binding creates no object.
  auto* out = adopt(new BoundOutput());
  out->classRecord = boundClass().record();
  out->table = bound;
  handBack(ret, out);
  // The graph data object gets the same BoundTable as the output object, including its dynamics.
  if (WybAttribute* place = at.find(kAttrHandBack)) {
    auto* g = adopt(new GraphData());
    g->classRecord = graphDataClass().record();
    g->table = bound;
    handBack(place, g);
  }
  return 0;
}

int32_t managerDeliver(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* m = static_cast<Manager*>(self);
  Attributes at{records, count};
  WybAttribute* a = at.find(kAttrOutput);
  auto* out = a ? objectAs<BoundOutput>(a->value.object, boundClass()) : nullptr;
  if (!out) return fail("delivery of something that is no bound output object");
  // A second delivery would add another node for the same table and print it again.
  if (out->delivered) return ignored("an output object was delivered twice");
  out->delivered = true;
  auto node = std::make_unique<Node>();
  if (out->table) {
    node->kind = Node::Kind::Table;
    node->table = out->table;
  } else {
    node->kind = Node::Kind::Facts;
    node->facts = out->facts;
  }
  m->append(std::move(node));
  return 0;
}

int32_t managerGraph(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* m = static_cast<Manager*>(self);
  Attributes at{records, count};
  auto graph = std::make_shared<Graph>();
  graph->name = textOf(at, kAttrName);
  graph->label = textOf(at, kAttrLabel);
  graph->templatePath = textOf(at, kAttrTemplate);
  std::string error;
  if (!readDynamics(at, &graph->dynamics, &error)) return fail(error + " in graph \"" + graph->name + "\"");
  std::vector<const BoundTable*> data;
  const FactList* facts = nullptr;
  if (WybAttribute* list = at.find(kAttrDataList)) {
    if (list->type != kWybObjectList) return fail("the data list of graph \"" + graph->name + "\" is no object list");
    // An object list uses the text fields of the record: data is an array of object pointers and
    // length is their number, not a count of bytes.
    auto* objects = static_cast<WybObject* const*>(list->value.text.data);
    size_t n = list->value.text.length;
    if (n > 0 && !objects) return fail("graph \"" + graph->name + "\" has a data list without objects");
    for (size_t i = 0; i < n; ++i) {
      if (!objects[i]) continue;  // a graph data object the binding did not hand back
      // Graph data and bound tables both serve as data, in list order. A fact list is kept apart,
      // and if several are named the last one is used.
      if (auto* g = objectAs<GraphData>(objects[i], graphDataClass())) data.push_back(g->table.get());
      else if (auto* b = objectAs<BoundOutput>(objects[i], boundClass())) {
        if (b->facts) facts = b->facts.get();
        else if (b->table) data.push_back(b->table.get());
      } else {
        return fail("graph \"" + graph->name + "\" names an object that is no graph data");
      }
    }
  }
  // Without data there is nothing to draw: the graph is left out.
  if (data.empty()) return 0;
  // Drawn before append, because append may notice a new BY group and flush, which empties the
  // closed tables this graph reads.
  graph->svg = renderGraphSvg(*graph, data, facts);
  auto node = std::make_unique<Node>();
  node->kind = Node::Kind::Graph;
  node->graph = std::move(graph);
  m->append(std::move(node));
  return 0;
}

// A line of text between the items (a note under a table, the hold-out line).
int32_t managerText(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* m = static_cast<Manager*>(self);
  Attributes at{records, count};
  WybAttribute* t = at.find(kAttrTitle);
  std::string text;
  if (!t || !readText(*t, &text)) return fail("a text line without its text");
  auto node = std::make_unique<Node>();
  node->kind = Node::Kind::Text;
  node->text = std::move(text);
  int64_t align = 0;
  // The alignment may come as a character or as an integer holding its code. Without the record
  // align stays 0, and anything but 'c' leaves the text at the margin.
  if (WybAttribute* a = at.find(kAttrAlign); a && a->type == kWybChar) align = a->value.character;
  else readInt(a, &align);
  node->centred = align == 'c';
  m->append(std::move(node));
  return 0;
}

// Labels of a matrix: count slots of width characters each, blank-padded.
bool matrixLabels(const WybAttribute* a, int64_t count, int64_t width, std::vector<std::string>* out) {
  // The slots follow each other without a separator. With a width of 4, the characters "AB  CDEF"
  // give the labels "AB" and "CDEF".
  if (!a || a->type != 6 || !a->value.object || width < 1 || width > kMaxCharLength) return false;
  const char* p = static_cast<const char*>(a->value.object);
  for (int64_t i = 0; i < count; ++i) {
    std::string label(p + i * width, static_cast<size_t>(width));
    const size_t end = label.find_last_not_of(' ');
    // A slot of blanks only becomes an empty label.
    label.erase(end == std::string::npos ? 0 : end + 1);
    // A NUL ends the label early; blanks that stand before it are kept, because the trimming above
    // stopped at the NUL.
    if (label.find('\0') != std::string::npos) label.erase(label.find('\0'));
    out->push_back(std::move(label));
  }
  return true;
}

// A matrix of doubles (row-major) with row and column labels, delivered at once as a table
// whose first column holds the row labels.
int32_t managerMatrix(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* m = static_cast<Manager*>(self);
  Attributes at{records, count};
  auto table = std::make_shared<Table>();
  table->name = textOf(at, kAttrName);
  table->label = textOf(at, kAttrSecondLabel);
  int64_t rows = 0, columns = 0, rowWidth = 0, columnWidth = 0;
  // Each side must lie between 1 and 10000. The values come as a bare address with no size, so the
  // caller has to supply rows times columns doubles.
  if (!readInt(at.find(kAttrMatrixRows), &rows) || !readInt(at.find(kAttrMatrixColumns), &columns) || rows < 1 ||
      columns < 1 || rows > 10000 || columns > 10000)
    return fail("matrix \"" + table->name + "\" without a sound number of rows and columns");
  WybAttribute* values = at.find(kAttrMatrix);
  if (!values || values->type != 11 || !values->value.object)
    return fail("matrix \"" + table->name + "\" without its values");
  // Labels given go by their widths; a side without them is numbered ("Row1", "Col1", ...).
  std::vector<std::string> rowLabels, columnLabels;
  auto numbered = [](const char* stem, int64_t count, std::vector<std::string>* out) {
    for (int64_t i = 1; i <= count; ++i) out->push_back(stem + std::to_string(i));
  };
  // A side whose label record is present must be readable with its width. If it is not, the matrix
  // is refused rather than numbered instead.
  const bool rowsLabelled = at.find(kAttrRowLabels) != nullptr, columnsLabelled = at.find(kAttrColumnLabels) != nullptr;
  if ((rowsLabelled && (!readInt(at.find(kAttrRowLabelWidth), &rowWidth) ||
                        !matrixLabels(at.find(kAttrRowLabels), rows, rowWidth, &rowLabels))) ||
      (columnsLabelled && (!readInt(at.find(kAttrColumnLabelWidth), &columnWidth) ||
                           !matrixLabels(at.find(kAttrColumnLabels), columns, columnWidth, &columnLabels))))
    return fail("matrix \"" + table->name + "\" without its row and column labels");
  if (!rowsLabelled) numbered("Row", rows, &rowLabels);
  if (!columnsLabelled) numbered("Col", columns, &columnLabels);
  // Decimals given are kept (0 to 7); without them every value shows in its best form.
  int32_t decimals = -1;
  if (WybAttribute* d = at.find(kAttrDecimals)) {
    if (d->type == 9 && d->value.object) decimals = *static_cast<const int32_t*>(d->value.object);
    else if (d->type == kWybInt32) decimals = d->value.int32;
    // 12 becomes 7. A record of a type not read above leaves -1, which becomes 0, so only a
    // missing record keeps the best form.
    decimals = std::clamp(decimals, 0, 7);
  }
  Column corner;
  corner.name = "RowName";
  corner.label = textOf(at, kAttrCornerTitle);
  corner.kind = kKindChar;
  table->columns.push_back(corner);
  for (const std::string& label : columnLabels) {
    Column c;
    c.name = c.label = label;
    c.kind = kKindNumeric;
    c.format.option = decimals;
    table->columns.push_back(c);
  }
  const auto* cells = static_cast<const double*>(values->value.object);
  for (int64_t r = 0; r < rows; ++r) {
    Row row;
    // Both vectors get one slot for each column, so that either can be indexed by column number:
    // the row label sits in texts[0] and the values start at numbers[1].
    row.texts.assign(table->columns.size(), std::string());
    row.numbers.assign(table->columns.size(), 0.0);
    row.texts[0] = rowLabels[static_cast<size_t>(r)];
    // With 3 columns, row 1 and column 2 read cells[5] and fill numbers[3]; the shift by one makes
    // room for the label column.
    for (int64_t c = 0; c < columns; ++c) row.numbers[static_cast<size_t>(c + 1)] = cells[r * columns + c];
    table->rows.push_back(std::move(row));
  }
  // Without this mark letGo would keep the rows after the report has written them.
  table->closed = true;
  auto bound = std::make_shared<BoundTable>();
  bound->table = std::move(table);
  bound->templatePath = textOf(at, kAttrTemplate);
  auto node = std::make_unique<Node>();
  node->kind = Node::Kind::Table;
  node->table = std::move(bound);
  m->append(std::move(node));
  return 0;
}

int32_t managerOperation(WybObject* self, void*, int32_t operation, int64_t count, int64_t records) {
  auto* m = static_cast<Manager*>(self);
  if (operation == kWybReleaseObject) {
    // Cleared here as well, because flush can return before it does so. The manager itself stays
    // allocated, and titledHost passes it over once released is set.
    m->groups.clear();
    m->flush();
    m->released = true;
    return 0;
  }
  if (operation == kWybReadAttributes) {
    auto* list = reinterpret_cast<WybAttribute*>(records);
    if (!validList(count, list)) return fail("bad attribute list");
    // The answers are written into the caller's records. An unknown id ends the loop at once, so
    // the records before it are already filled in.
    for (int64_t i = 0; i < count; ++i) {
      if (list[i].id == kAttrGraphics) {
        list[i].type = kWybBoolean;
        list[i].value.boolean.value = Delivery::instance().graphics() ? 1 : 0;
      } else {
        return ignored("the manager has no attribute " + std::to_string(list[i].id));
      }
    }
    return 0;
  }
  return kStatusMethodNotFound;
}

// --- data objects ----------------------------------------------------------------------

int32_t dataColumn(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* d = static_cast<DataObject*>(self);
  Attributes at{records, count};
  Column c;
  // Read first because the messages below quote it. Columns are refused once they were ended or a
  // row exists, since each row is sized by the number of columns at the time it is added.
  c.name = textOf(at, kAttrName);
  if (d->columnsEnded || !d->table->rows.empty())
    return ignored("column \"" + c.name + "\" of \"" + d->table->name + "\" defined after the end of the columns");
  c.templateColumn = textOf(at, kAttrTemplate);
  c.label = textOf(at, kAttrLabel);
  int64_t v = 0;
  if (readInt(at.find(kAttrKind), &v)) c.kind = static_cast<int32_t>(v);
  // dataRow chooses by kind how to read the buffer, so an unknown kind must not get past this
  // point.
  if (c.kind != kKindInt && c.kind != kKindCount && c.kind != kKindNumeric && c.kind != kKindChar)
    return fail("column \"" + c.name + "\" of \"" + d->table->name + "\" has the unknown kind " + std::to_string(c.kind));
  if (c.kind == kKindChar) {
    // The magnitude is the field's length; a length beyond any field the callers bind is cut.
    int64_t len = 0;
    readInt(at.find(kAttrCharLength), &len);
    // A length of -20 becomes 20. The smallest int64 has no positive counterpart, so it is taken
    // as the largest one, which the next line cuts to kMaxCharLength.
    if (len < 0) len = len == INT64_MIN ? INT64_MAX : -len;
    c.charLength = static_cast<int32_t>(std::min<int64_t>(len, kMaxCharLength));
  }
  // Clamped as int64 before the cast, so that a huge value cannot wrap into a small or negative
  // width.
  if (readInt(at.find(kAttrWidth), &v)) c.format.width = static_cast<int>(std::clamp<int64_t>(v, 0, 64));
  if (readInt(at.find(kAttrFormatOption), &v)) c.format.option = static_cast<int>(std::clamp<int64_t>(v, -1, 1000));
  if (WybAttribute* f = at.find(kAttrFormat)) readText(*f, &c.format.name);
  if (c.format.name.size() > 64) c.format.name.resize(64);
  Binding b;
  if (WybAttribute* buf = at.find(kAttrBuffer)) b.buffer = buf->value.buffer;
  // dataRow reads through this address without a test of its own.
  if (!b.buffer) return fail("column \"" + c.name + "\" of \"" + d->table->name + "\" has no bound buffer");
  // Both vectors grow together and only after the last check, which keeps their indexes in step.
  d->table->columns.push_back(std::move(c));
  d->bindings.push_back(b);
  return 0;
}

int32_t dataColumnsEnd(WybObject* self, void*, int64_t, int64_t, WybAttribute*) {
  static_cast<DataObject*>(self)->columnsEnded = true;
  return 0;
}

// The call carries no values: it copies what the bound variables hold at this moment, so the
// caller sets them first and then calls.
int32_t dataRow(WybObject* self, void*, int64_t, int64_t, WybAttribute*) {
  auto* d = static_cast<DataObject*>(self);
  if (d->table->closed) return ignored("a row added to the closed data object \"" + d->table->name + "\"");
  Row row;
  size_t n = d->table->columns.size();
  // Each column uses either its number or its text; the other one keeps a defined value, missing
  // or empty.
  row.numbers.assign(n, kMissing);
  row.texts.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Column& c = d->table->columns[i];
    const void* buf = d->bindings[i].buffer;
    if (c.kind == kKindChar) {
      const char* p = static_cast<const char*>(buf);
      size_t len = static_cast<size_t>(c.charLength);
      // The field ends at its first NUL or at its full length, and trailing blanks are cut after
      // that. A length of 6 holding "AB", two blanks and a NUL gives "AB".
      const void* nul = std::memchr(p, '\0', len);
      if (nul) len = static_cast<size_t>(static_cast<const char*>(nul) - p);
      while (len > 0 && p[len - 1] == ' ') --len;
      row.texts[i].assign(p, len);
    } else if (c.kind == kKindNumeric) {
      // Copied by bytes, so the bound address need not be aligned for a double.
      std::memcpy(&row.numbers[i], buf, sizeof(double));
    } else {
      // Integer and count columns are both read as four bytes.
      int32_t v;
      std::memcpy(&v, buf, sizeof v);
      // The smallest int32 is the integer columns' missing value.
      row.numbers[i] = v == INT32_MIN ? kMissing : static_cast<double>(v);
    }
  }
  d->table->rows.push_back(std::move(row));
  return 0;
}

int32_t dataClose(WybObject* self, void*, int64_t, int64_t, WybAttribute*) {
  // From here dataRow refuses rows, letGo may empty the table, and the object itself can go at the
  // next BY group.
  static_cast<DataObject*>(self)->table->closed = true;
  return 0;
}

// --- fact lists ------------------------------------------------------------------------

int32_t factAdd(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* f = static_cast<FactObject*>(self);
  if (f->closed) return ignored("a fact added to the closed fact list \"" + f->facts->name + "\"");
  Attributes at{records, count};
  // Built apart and added last, so a fact without a readable value leaves the list as it was.
  Fact fact;
  fact.label = textOf(at, kAttrLabel);
  WybAttribute* v = at.find(kAttrValue);
  if (!v || !readValue(*v, &fact.value)) return fail("fact \"" + fact.label + "\" of \"" + f->facts->name + "\" has no value of a known type");
  if (WybAttribute* fmt = at.find(kAttrFormat)) readText(*fmt, &fact.format.name);
  int64_t w = 0;
  if (readInt(at.find(kAttrWidth), &w)) fact.format.width = static_cast<int>(std::clamp<int64_t>(w, 0, 64));
  f->facts->facts.push_back(std::move(fact));
  return 0;
}

int32_t factDynamic(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* f = static_cast<FactObject*>(self);
  std::string error;
  if (!readDynamics(Attributes{records, count}, &f->facts->dynamics, &error)) return fail(error + " in \"" + f->facts->name + "\"");
  return 0;
}

// Closing is what delivers a fact list: it enters the document here and not through
// managerDeliver. The output object handed back is therefore marked as delivered already, and can
// still name the facts in the data list of a graph.
int32_t factCloseImpl(WybObject* self, void*, int64_t, int64_t count, WybAttribute* records) {
  if (!validList(count, records)) return fail("bad attribute list");
  auto* f = static_cast<FactObject*>(self);
  if (f->closed) return ignored("the fact list \"" + f->facts->name + "\" was closed twice");
  f->closed = true;
  auto node = std::make_unique<Node>();
  node->kind = Node::Kind::Facts;
  node->facts = f->facts;
  f->manager->append(std::move(node));
  Attributes at{records, count};
  if (WybAttribute* place = at.find(kAttrHandBack)) {
    auto* out = adopt(new BoundOutput());
    out->classRecord = boundClass().record();
    out->facts = f->facts;
    out->delivered = true;
    handBack(place, out);
  }
  return 0;
}

int32_t groupOperation(WybObject* self, void*, int32_t operation, int64_t, int64_t) {
  if (operation != kWybReleaseObject) return kStatusMethodNotFound;
  auto* g = static_cast<Group*>(self);
  // Takes the group out of the manager's list, so that no pointer to it is left there when
  // setByLine later frees the released object.
  if (g->manager) g->manager->closeGroup(g);
  g->released = true;
  return 0;
}

// --- the recorded stream ---------------------------------------------------------------------

std::string quotedText(const std::string& t) {
  // Keeps a recorded call on one line: a line feed becomes \x0a. Bytes from 0x80 up pass
  // unchanged, so UTF-8 text stays readable.
  std::string out = "\"";
  for (unsigned char c : t) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string realText(double v) {
  if (numIsNonFinite(v)) return missingCode(v);
  char buf[40];
  // Seventeen significant digits are enough to read the same double back.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string objectName(const void* p) {
  if (!p) return "null";
  auto* o = static_cast<const WybObject*>(p);
  // Looked up before classRecord is read, so a pointer to something else is named "foreign"
  // without being followed.
  auto it = objectNumbers().find(o);
  if (it == objectNumbers().end()) return "foreign";
  const char* kind = "object";
  if (o->classRecord == managerClass().record()) kind = "manager";
  else if (o->classRecord == dataClass().record()) kind = "data";
  else if (o->classRecord == factClass().record()) kind = "factoid";
  else if (o->classRecord == groupClass().record()) kind = "group";
  else if (o->classRecord == boundClass().record()) kind = "output";
  else if (o->classRecord == graphDataClass().record()) kind = "graphdata";
  else if (o->classRecord == outputLoaderClass().record()) kind = "loader";
  return std::string(kind) + "#" + std::to_string(it->second);
}

// Writes one record as id:type=value; id 50 of type 6 with a buffer reads 50:6=buffer. Buffers and
// places are shown only as present or not, since their addresses would differ from run to run.
std::string recordText(const WybAttribute& a) {
  std::string v;
  switch (a.type) {
    case kWybChar: v = quotedText(std::string(1, a.value.character)); break;
    case kWybInt32: v = std::to_string(a.value.int32); break;
    case kWybCount: v = std::to_string(a.value.count); break;
    case kWybDouble: v = realText(a.value.real); break;
    case kWybObjectRef: v = objectName(a.value.object); break;
    case kWybBoolean: v = std::to_string(a.value.boolean.value); break;
    case kWybBuffer: v = a.value.buffer ? "buffer" : "null"; break;
    case kWybText:
    case kWybHostString: {
      std::string t;
      v = readText(a, &t) ? quotedText(t) : "?";
      break;
    }
    case kWybObjectList: {
      auto* objects = static_cast<WybObject* const*>(a.value.text.data);
      v = "[";
      for (size_t i = 0; objects && i < a.value.text.length; ++i) v += (i ? "," : "") + objectName(objects[i]);
      v += "]";
      break;
    }
    case kWybReturnedObject: v = a.value.object ? "place" : "noplace"; break;
    case 6:   // labels
    case 9:   // an int32 read by the host
    case 11:  // matrix values
      v = a.value.object ? "buffer" : "null";
      break;
    default: v = "?";
  }
  return std::to_string(a.id) + ":" + std::to_string(a.type) + "=" + v;
}

std::string rowText(const Table& t) {
  if (t.rows.empty()) return {};
  // The newest row is the one the call just added, as traced asks for this text after dataRow has
  // run.
  const Row& r = t.rows.back();
  std::string s = " row";
  for (size_t i = 0; i < t.columns.size(); ++i) s += " " + (t.columns[i].isText() ? quotedText(r.texts[i]) : realText(r.numbers[i]));
  return s;
}

std::string statusText(int32_t status) {
  if (status >= 0) return std::to_string(status);
  char buf[16];
  // A negative status is written as eight hex digits, so -1 reads ffffffff.
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(status));
  return buf;
}

// Wraps a method so that its calls can be recorded. Function and number are template arguments,
// which makes each wrapper a plain function that fits a method table and carries no state. The
// records are written down before F runs, because F may overwrite them with new objects; those are
// named after the call.
template <WybMethodFn F, int32_t M>
int32_t traced(WybObject* object, void* entryContext, int64_t methodContext, int64_t count, WybAttribute* records) {
  std::ostream* rec = Delivery::instance().recorder();
  // Without a recorder the call goes straight through and no text is built.
  if (!rec) return F(object, entryContext, methodContext, count, records);
  std::string line = objectName(object) + " " + std::to_string(M);
  // A list that fails the check is not walked here, but F still gets the call and answers it.
  const bool listOk = validList(count, records);
  for (int64_t i = 0; listOk && i < count; ++i) line += " " + recordText(records[i]);
  int32_t status = F(object, entryContext, methodContext, count, records);
  line += " -> " + statusText(status);
  for (int64_t i = 0; listOk && i < count; ++i) {
    const WybAttribute& a = records[i];
    // These records received the object itself. For a delivery the output object is an argument
    // and has been recorded already.
    if ((a.id == kAttrReturned || a.id == kAttrOutput) && a.type != kWybReturnedObject && a.value.object && M != kDeliver)
      line += " " + std::to_string(a.id) + ":" + objectName(a.value.object);
    // Here the object is found one step further, in the place the record points to.
    if (a.type == kWybReturnedObject && a.value.object)
      line += " " + std::to_string(a.id) + ":" + objectName(*static_cast<WybObject**>(a.value.object));
  }
  if (M == kRowAdd && object->classRecord == dataClass().record()) line += rowText(*static_cast<DataObject*>(object)->table);
  *rec << line << "\n";
  return status;
}

// The operation runs before its line is built, so that attributes it was asked to read appear with
// their answers. The object can still be named afterwards, because the operations used here do not
// free it.
template <WybClassOperationFn F>
int32_t tracedOperation(WybObject* object, void* context, int32_t operation, int64_t count, int64_t records) {
  std::ostream* rec = Delivery::instance().recorder();
  int32_t status = F(object, context, operation, count, records);
  if (rec) {
    std::string line = objectName(object) + " op" + std::to_string(operation);
    auto* list = reinterpret_cast<WybAttribute*>(records);
    if (operation == kWybReadAttributes && validList(count, list))
      for (int64_t i = 0; i < count; ++i) line += " " + recordText(list[i]);
    *rec << line << " -> " << statusText(status) << "\n";
  }
  return status;
}

// Built on first use and never deleted, like the other classes below. The address of its record
// thus stays the same for the whole run, which objectAs needs, as it tells classes apart by that
// address.
OutputClass& managerClass() {
  static OutputClass* c = [] {
    auto* k = new OutputClass();
    k->addMethod(kObjectCreate, &traced<&managerCreate, kObjectCreate>);
    k->addMethod(kTitleSet, &traced<&managerTitle, kTitleSet>);
    k->addMethod(kGroupOpen, &traced<&managerGroupOpen, kGroupOpen>);
    k->addMethod(kTemplateBind, &traced<&managerBind, kTemplateBind>);
    k->addMethod(kDeliver, &traced<&managerDeliver, kDeliver>);
    k->addMethod(kGraphRender, &traced<&managerGraph, kGraphRender>);
    k->addMethod(kTextAdd, &traced<&managerText, kTextAdd>);
    k->addMethod(kMatrix, &traced<&managerMatrix, kMatrix>);
    k->setClassOperation(&tracedOperation<&managerOperation>, nullptr);
    return k;
  }();
  return *c;
}
OutputClass& dataClass() {
  static OutputClass* c = [] {
    auto* k = new OutputClass();
    k->addMethod(kColumnDefine, &traced<&dataColumn, kColumnDefine>);
    k->addMethod(kColumnsEnd, &traced<&dataColumnsEnd, kColumnsEnd>);
    k->addMethod(kRowAdd, &traced<&dataRow, kRowAdd>);
    k->addMethod(kObjectClose, &traced<&dataClose, kObjectClose>);
    k->setClassOperation(&tracedOperation<&releaseNothing>, nullptr);
    return k;
  }();
  return *c;
}
OutputClass& factClass() {
  static OutputClass* c = [] {
    auto* k = new OutputClass();
    k->addMethod(kFactAdd, &traced<&factAdd, kFactAdd>);
    k->addMethod(kDynamicSet, &traced<&factDynamic, kDynamicSet>);
    // Method numbers are looked up class by class: the same number runs dataClose on a data
    // object.
    k->addMethod(kObjectClose, &traced<&factCloseImpl, kObjectClose>);
    k->setClassOperation(&tracedOperation<&releaseNothing>, nullptr);
    return k;
  }();
  return *c;
}
// Groups have no methods. The operation is what counts, since releasing a group closes it in its
// manager.
OutputClass& groupClass() {
  static OutputClass* c = [] {
    auto* k = new OutputClass();
    k->setClassOperation(&tracedOperation<&groupOperation>, nullptr);
    return k;
  }();
  return *c;
}
// A bound output is only passed to the manager's methods as an argument, so it needs no methods of
// its own.
OutputClass& boundClass() {
  static OutputClass* c = [] {
    auto* k = new OutputClass();
    k->setClassOperation(&tracedOperation<&releaseNothing>, nullptr);
    return k;
  }();
  return *c;
}
OutputClass& graphDataClass() {
  static OutputClass* c = [] {
    auto* k = new OutputClass();
    k->setClassOperation(&tracedOperation<&releaseNothing>, nullptr);
    return k;
  }();
  return *c;
}

int32_t releaseLoader(WybObject*, void*, int32_t, int64_t, int64_t) { return 0; }

// --- host strings and the loader service --------------------------------------------------

// A catalog message with its one text insert put in place of its first text directive.
std::string messageWithInsert(int32_t set, int32_t number, const std::string* insert) {
  Session* s = Session::current();
  const MessageEntry* e = s ? s->messages().find(set, number) : nullptr;
  // Without a session or a catalog entry the text names the message instead: set 12, number 5
  // gives "Message 12/5".
  if (!e) return "Message " + std::to_string(set) + "/" + std::to_string(number);
  std::string out;
  const std::string& t = e->text;
  bool used = false;
  // With the insert X, "Variable %8s, %s of 50%%" becomes "Variable X,  of 50%": the first
  // directive takes the insert, the second shows nothing, and the doubled sign becomes a single
  // one. A percent sign at the very end is copied as it is.
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%' || i + 1 >= t.size()) { out += t[i]; continue; }
    if (t[i + 1] == '%') { out += '%'; ++i; continue; }
    // Steps over width, precision and length marks to the letter that ends the directive.
    size_t j = i + 1;
    while (j < t.size() && (t[j] == '*' || t[j] == '.' || (t[j] >= '0' && t[j] <= '9') || t[j] == 'l')) ++j;
    if (j < t.size() && (t[j] == 's' || t[j] == 'n' || t[j] == 'b') && insert && !used) {
      out += *insert;
      used = true;
      i = j;
      continue;
    }
    if (j < t.size()) i = j;  // a directive without an insert shows nothing
  }
  return out;
}

// A null text gives the empty host string, not a null pointer. A negative length means that the
// text runs up to its NUL.
void* stringFromText(const char* text, int32_t length) {
  if (!text) return makeHostString({});
  size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  return makeHostString(std::string(text, n));
}
void* stringFromMessage(int32_t set, int32_t number) { return makeHostString(messageWithInsert(set, number, nullptr)); }
void* stringFromMessageArg(int32_t set, int32_t number, int32_t length, const char* text) {
  std::string insert = text && length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
  return makeHostString(messageWithInsert(set, number, &insert));
}

int32_t outputLoaderCreate(void** loader, void*, void*) {
  if (!loader) return kStatusBadObject;
  *loader = createLoader();
  return 0;
}

}  // namespace

// Strings stay until reset; the end of a BY group frees none of them. The caller gets a borrowed
// pointer.
HostString* makeHostString(std::string text) {
  // Callers never change nor free a host string: equal texts share one, so that a run of
  // thousands of BY groups keeps one copy of each label, not one a group.
  if (auto it = internedStrings().find(text); it != internedStrings().end()) return it->second;
  auto s = std::make_unique<HostString>(HostString{kHostStringMagic, std::move(text)});
  HostString* p = s.get();
  liveStrings().insert(p);
  // The key must view the stored copy, because the parameter has been moved from. Moving the owner
  // into the list below does not move the string itself.
  internedStrings().emplace(std::string_view(p->text), p);
  Delivery::instance().strings().push_back(std::move(s));
  return p;
}

// Null for anything that is not a live host string. Otherwise the pointer leads to the shared text
// and is good until reset.
const std::string* hostStringText(const void* object) {
  if (!object || !liveStrings().count(object)) return nullptr;
  return &static_cast<const HostString*>(object)->text;
}

Delivery& Delivery::instance() {
  static Delivery d;
  return d;
}

// True when the flag is set or the DEBUG option has OUTPUT among its words, in any case of
// letters. The option is read anew at each call, so a change counts from the next item on.
bool Delivery::showHidden() const {
  if (showHidden_) return true;
  Session* s = Session::current();
  const std::string* debug = s ? s->optionText("DEBUG") : nullptr;
  if (!debug) return false;
  std::istringstream words(*debug);
  for (std::string w; words >> w;)
    if (equalsIgnoreCase(w, "OUTPUT")) return true;
  return false;
}

// A stream set on Delivery comes before the session's own. With neither the result is null, and
// append then writes no listing.
std::ostream* Delivery::listing() {
  if (listing_) return listing_;
  if (Session* s = Session::current()) return &s->listing();
  return nullptr;
}

void Delivery::reset() {
  documents_.clear();
  // The map goes before the strings its keys look into, and each address leaves liveStrings before
  // its string is freed. Objects need no such step, as their deleters take them out of the tables.
  internedStrings().clear();
  for (auto& s : strings_) liveStrings().erase(s.get());
  strings_.clear();
  objects_.clear();
  objectNumbers().clear();
  lastObjectNumber() = 0;
}

namespace {
// What the callers hand back is theirs no more: a data object or fact list once closed, a bound
// output or graph data object once its BY group is over (delivered, or never to be), a group
// once released. Managers and loaders last the step.
bool finishedObject(const WybObject* o) {
  // Freeing one of these objects does not free its output, because the document's nodes share the
  // tables and fact lists. Each cast rests on the class record tested just before it.
  if (o->classRecord == dataClass().record()) return static_cast<const DataObject*>(o)->table->closed;
  if (o->classRecord == factClass().record()) return static_cast<const FactObject*>(o)->closed;
  if (o->classRecord == groupClass().record()) return static_cast<const Group*>(o)->released;
  return o->classRecord == boundClass().record() || o->classRecord == graphDataClass().record();
}
}  // namespace

void Delivery::setByLine(std::string text) {
  byLine_ = std::move(text);
  // A BY group ends: the objects that its output (and the groups' before it) finished with
  // are let go, so that a run of any number of groups holds the objects of about one. No
  // method of an output object is running now.
  objects_.erase(std::remove_if(objects_.begin(), objects_.end(), [](const auto& o) { return finishedObject(o.get()); }),
                 objects_.end());
  // Managers are not told: each sees the changed counter when its current() next runs, and flushes
  // then. A new group with the same text as the last one therefore still counts as new.
  ++byGeneration_;
}

void Delivery::flushAll() {
  // Goes through the managers in the order they were made, which is the order the report gets
  // their output in. The live check stands first because the list may still hold addresses of
  // deleted managers.
  for (const WybObject* o : managerOrder())
    if (liveObjects().count(o) && o->classRecord == managerClass().record()) const_cast<Manager*>(static_cast<const Manager*>(o))->flush();
}

// Delivery owns the loader like any other object, so the caller only borrows it.
WybObject* createLoader() {
  auto* l = adopt(new Loader());
  l->classRecord = outputLoaderClass().record();
  return l;
}

namespace {
QTX_INSTALLER(installOutputServices) {
  s.install<svc::hostOutputLoaderCreate>(&outputLoaderCreate);
  s.install<svc::hostStringFromText>(&stringFromText);
  s.install<svc::hostStringFromMessage>(&stringFromMessage);
  s.install<svc::hostStringFromMessageArg>(&stringFromMessageArg);
  // A step's output is complete when it ends, whether or not its managers were released.
  s.addStepEndHook([] { Delivery::instance().flushAll(); });
}
}  // namespace

}  // namespace output

// The class at the start of the chain: its one method makes managers, and everything else is
// reached from those. It is built once on first use, so the address of its record stays fixed.
OutputClass& outputLoaderClass() {
  static OutputClass* cls = [] {
    auto* c = new OutputClass();
    c->addMethod(output::kObjectCreate, &output::traced<&output::loaderCreate, output::kObjectCreate>);
    c->setClassOperation(&output::tracedOperation<&output::releaseLoader>, nullptr);
    return c;
  }();
  return *cls;
}

}  // namespace qtx::platform
