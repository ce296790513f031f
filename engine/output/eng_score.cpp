// Score documents: forecast-only documents line by line, the XMLIS item store and its
// serializer, and the score entry of a series.
#include "engine/output/eng_score.h"

#include <cmath>
#include <cstring>

#include "engine/eng_state.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "host/util/textbuf.h"
#include "host/util/tree.h"
#include "numeric/basics.h"
#include "spec/naming.h"
#include "spec/repository.h"
#include "message_refs.h"

namespace qtx {

// ===========================================================================================
// Forecast-only documents
// ===========================================================================================

namespace {

// Starting size of a list text and of a document, and also the fixed size of the scratch line that
// one element is formatted into.
constexpr int32_t kFirstBlock = 1000;

// A code outside 1 to 6 becomes NONE, so an unknown adjustment still yields a well-formed line.
const char* operationName(int32_t code) {
  switch (code) {
    case 1: return "ADD";
    case 2: return "SUBTRACT";
    case 3: return "MULTIPLY";
    case 4: return "DIVIDE";
    case 5: return "MIN";
    case 6: return "MAX";
    default: return "NONE";
  }
}

// Appends text to a growing block: the block grows to the larger of twice its capacity and the
// need. False when it could not grow (the block stays as it was).
bool appendGrowing(HostPool* pool, char** block, int32_t* capacity, int32_t* used, const char* text, int32_t n) {
  // The test uses >= because the terminating NUL needs a byte too. With capacity 1000 and used
  // 980, adding 30 bytes doubles the block to 2000; adding 2000 bytes needs 2981, which is more
  // than double, so 2981 is taken.
  if (*used + n >= *capacity) {
    int64_t want = static_cast<int64_t>(*capacity) * 2;
    if (want < static_cast<int64_t>(*used) + n + 1) want = static_cast<int64_t>(*used) + n + 1;
    // Capacity and used are 32-bit, so a block that would pass that range is refused before the
    // cast below could cut its size.
    if (want > kInt32Max) return false;
    auto* grown = static_cast<char*>(hostPoolRealloc(pool, *block, *capacity, want, 6));
    if (!grown) return false;
    *block = grown;
    *capacity = static_cast<int32_t>(want);
  }
  std::memcpy(*block + *used, text, static_cast<size_t>(n));
  *used += n;
  (*block)[*used] = '\0';
  return true;
}

}  // namespace

// Formats one element at a time into a scratch line and appends it to a growing text. Null has two
// meanings that the caller separates by the status: with kDone the list was not given, otherwise
// memory or formatting failed. A given list with count 0 returns an empty text, not null.
char* scoreWriteValueList(int32_t listKind, int32_t count, const double* values, const double* postValues,
                          const int32_t* postCodes, HostPool* pool, ScoreWriteStatus* status) {
  *status = ScoreWriteStatus::kDone;
  // The adjustment list needs both of its arrays; with just one of them it counts as not given.
  if (listKind == 4 ? (!postValues || !postCodes) : !values) return nullptr;
  auto* text = static_cast<char*>(hostPoolAlloc(pool, kFirstBlock, kPoolFlagsZero));
  auto* line = static_cast<char*>(hostPoolAlloc(pool, kFirstBlock, kPoolFlagsZero));
  if (!text || !line) {
    *status = ScoreWriteStatus::kNoMemory;
    return nullptr;
  }
  int32_t capacity = kFirstBlock, used = 0;
  // Indexed by list kind 0 to 3; kind 4 has its own format below because it also carries the
  // operation. Seventeen significant digits let a reader restore the exact double.
  static const char* const kFormats[4] = {"<Predicted index=\"%i\" value=\"%.17g\"/>\n", "<Std index=\"%i\" value=\"%.17g\"/>\n",
                                          "<LowerCL index=\"%i\" value=\"%.17g\"/>\n",
                                          "<UpperCL index=\"%i\" value=\"%.17g\"/>\n"};
  for (int32_t i = 0; i < count; ++i) {
    int32_t n = listKind == 4
                    ? hostTextPrintf(line, kFirstBlock, "<PostAdjust operation=\"%s\" index=\"%i\" value=\"%.17g\"/>\n",
                                     operationName(postCodes[i]), i, postValues[i])
                    : hostTextPrintf(line, kFirstBlock, kFormats[listKind], i, values[i]);
    if (n < 0 || !appendGrowing(pool, &text, &capacity, &used, line, n)) {
      *status = ScoreWriteStatus::kNoMemory;
      return nullptr;
    }
  }
  // The scratch line goes back to the pool, while the text passes to the caller and stays a block
  // of the pool.
  hostPoolFree(pool, line, -1);
  return text;
}

// Writes the root tag, then the lists in the fixed order predicted, std, lower, upper,
// adjustments, then the closing tag. Lists whose arrays are missing are left out, so the document
// may hold any subset of the five.
char* scoreWriteForecasts(int32_t kind, int32_t lead, const double* predicted, const double* std,
                          const double* lower, const double* upper, const double* postValues,
                          const int32_t* postCodes, int32_t postLength, HostPool* pool, ScoreWriteStatus* status) {
  *status = ScoreWriteStatus::kDone;
  auto* document = static_cast<char*>(hostPoolAlloc(pool, kFirstBlock, kPoolFlagsZero));
  if (!document) {
    *status = ScoreWriteStatus::kFirstBlock;
    return nullptr;
  }
  static const char* const kRoots[3] = {"ESMScore", "IDMScore", "EXTScore"};
  // A kind outside 0 to 2 falls back to ESMScore, which also keeps the index inside the table.
  const char* root = kRoots[kind >= 0 && kind <= 2 ? kind : 0];
  int32_t capacity = kFirstBlock;
  int32_t used = hostTextPrintf(document, capacity, "<%s lead=\"%i\" version=\"1.0\">\n", root, lead);
  if (used < 0) used = 0;
  const double* arrays[4] = {predicted, std, lower, upper};
  for (int32_t list = 0; list <= 4; ++list) {
    // The forecasts share the length lead, but the adjustments have their own length, which may
    // differ from it.
    const int32_t count = list == 4 ? postLength : lead;
    char* text = scoreWriteValueList(list, count, list < 4 ? arrays[list] : nullptr, postValues, postCodes, pool, status);
    if (!text) {
      // A null text with status kDone is a list that was not given and is skipped; any other
      // status ends the document.
      if (*status != ScoreWriteStatus::kDone) return nullptr;
      continue;
    }
    if (!appendGrowing(pool, &document, &capacity, &used, text, static_cast<int32_t>(std::strlen(text)))) {
      *status = ScoreWriteStatus::kNoMemory;
      return nullptr;
    }
  }
  // The longest closing tag has 12 characters with its line feed, 13 with the NUL, so 16 bytes are
  // enough.
  char end[16];
  int32_t n = hostTextPrintf(end, sizeof end, "</%s>\n", root);
  if (n < 0 || !appendGrowing(pool, &document, &capacity, &used, end, n)) {
    *status = ScoreWriteStatus::kNoMemory;
    return nullptr;
  }
  return document;
}

// ===========================================================================================
// XMLIS
// ===========================================================================================

namespace {

// Nodes and values are cut from pool blocks of this many records, which saves an allocation per
// item. Single records are not given back; they go when the store's pool is destroyed.
constexpr int32_t kBlockRecords = 100;

// An item of the store. Its children are kept twice: in a tree keyed by name for lookup and
// duplicate detection, and in a linked list that keeps the order of insertion for the serializer.
// The tree links must stay the first member, because a found TreeNode pointer is cast straight to
// its node.
struct XmlisNode {
  TreeNode links;                // in the parent's name tree
  uint16_t nameLength;
  char name[32];                 // zero-filled behind the name: the tree key
  XmlisValue* value;
  XmlisNode* parent;
  XmlisNode* first;
  XmlisNode* last;
  XmlisNode* previous;
  XmlisNode* next;
  int32_t childCount;
  TreeHolder children;
};
// Tells the tree functions where the 32-byte key lies, counted from the start of the node.
constexpr int32_t kKeyOffset = static_cast<int32_t>(offsetof(XmlisNode, name));

// The state behind an XmlisOps pointer. The nodes and values pointers stand at the next unused
// record of their current block, and the two free counters say how many records are left there; at
// zero a new block is fetched.
struct XmlisStore {
  XmlisOps ops;                  // first: the pointer handed out is the store's
  XmlisDescriptor descriptor;
  XmlisNode* root;
  XmlisNode* current;
  XmlisNode* nodes;
  int32_t freeNodes;
  XmlisValue* values;
  int32_t freeValues;
};

// The cast holds because ops is the first member of the store; moving it would break every
// operation.
XmlisStore* storeOf(XmlisOps* ops) { return reinterpret_cast<XmlisStore*>(ops); }

// Size of one element in a value's data. Zero marks types without an element array, so copyValue
// allocates nothing for them. A string array element is 34 bytes: a 2-byte length and 32
// characters.
int32_t elementBytes(int32_t type) {
  switch (type) {
    case kXmlisString: return 1;
    case kXmlisIntArray: return 4;
    case kXmlisRealArray: case kXmlisMatrixRow: case kXmlisPackedMatrix: return 8;
    case kXmlisStringArray: return 34;
    case kXmlisSparseInt: case kXmlisSparseReal: case kXmlisCellMatrix: return 16;
    default: return 0;
  }
}

// Takes the next unused node, names it and hangs it under the parent. The node counts as used only
// at the end, after the insertion has succeeded. A null parent makes an unattached node, which is
// how the root is built.
XmlisResult createChild(XmlisStore* s, const char* name, int32_t length, XmlisNode* parent, XmlisNode** out) {
  *out = nullptr;
  if (length < 0 || length > 32) return XmlisResult::kBadArgument;
  if (s->freeNodes == 0) {
    s->nodes = static_cast<XmlisNode*>(hostPoolAlloc(s->ops.pool, sizeof(XmlisNode) * kBlockRecords, kPoolFlagsZero));
    if (!s->nodes) return XmlisResult::kNoMemory;
    s->freeNodes = kBlockRecords;
  }
  XmlisNode* node = s->nodes;
  // Clearing is needed even in a fresh block: a node left over from a refused duplicate still
  // holds its old name, and stale bytes behind a shorter name would change the 32-byte key.
  std::memset(static_cast<void*>(node), 0, sizeof *node);
  if (length > 0) std::memcpy(node->name, name, static_cast<size_t>(length));
  node->nameLength = static_cast<uint16_t>(length);
  if (parent) {
    // The insertion returns the node that holds the key afterwards. If that is not the new one,
    // the name was already taken under this parent.
    TreeNode* in = treeInsert(&parent->children, &node->links, kKeyOffset, 32);
    if (in != &node->links) return XmlisResult::kDuplicate;  // the node stays free for the next one
    // Appending at the tail makes the serialized order the order of creation, whatever the tree's
    // order is.
    node->previous = parent->last;
    if (parent->last) parent->last->next = node;
    else parent->first = node;
    parent->last = node;
    ++parent->childCount;
    node->parent = parent;
  }
  ++s->nodes;
  --s->freeNodes;
  *out = node;
  return XmlisResult::kOk;
}

// Follows the names that exist from node: the number matched, the last node reached, and the
// node found (null unless every name matched).
int32_t walkPath(XmlisNode* node, int32_t count, const XmlisName* path, XmlisNode** reached, XmlisNode** found) {
  int32_t matched = 0;
  for (; matched < count; ++matched) {
    // A node without children ends the walk before its tree is searched.
    if (!node->first) break;
    // The key is padded with zeros just as createChild pads names, since all 32 bytes take part in
    // the comparison.
    char key[32] = {0};
    int32_t n = path[matched].length > 32 ? 32 : path[matched].length;
    std::memcpy(key, path[matched].text, static_cast<size_t>(n));
    TreeNode* t = treeFind(node->children.root, key, kKeyOffset, 32);
    if (!t) break;
    node = reinterpret_cast<XmlisNode*>(t);
  }
  *reached = node;
  *found = matched == count ? node : nullptr;
  return matched;
}

// Moves the current node, along a path from the root or, with kXmlisRelative, from the current
// node. Names missing on the path are created. For the path A, B, C where just A exists, the walk
// matches 1 name and the loop creates B and then C below it.
XmlisResult navigate(XmlisOps* ops, int32_t flags, int32_t count, const XmlisName* path) {
  XmlisStore* s = storeOf(ops);
  XmlisNode* from;
  if (flags & kXmlisRelative) {
    if (!s->current) return XmlisResult::kBadArgument;
    if (count == 0) return XmlisResult::kOk;
    if (count < 0) {
      XmlisNode* n = s->current;
      // A negative relative count climbs that many levels: -2 goes to the grandparent. Climbing
      // past the root leaves current null; addItem then starts again at the root, while another
      // relative move is refused.
      for (int32_t i = 0; i < -count && n; ++i) n = n->parent;
      s->current = n;
      return XmlisResult::kOk;
    }
    from = s->current;
  } else {
    if (count <= 0) {
      s->current = s->root;
      return XmlisResult::kOk;
    }
    from = s->root;
  }
  XmlisNode *reached = nullptr, *found = nullptr;
  int32_t matched = walkPath(from, count, path, &reached, &found);
  for (int32_t i = matched; i < count; ++i) {
    XmlisNode* child = nullptr;
    XmlisResult r = createChild(s, path[i].text, path[i].length, reached, &child);
    // On failure current stays where it was, but nodes already created for earlier names of the
    // path remain in the store.
    if (r != XmlisResult::kOk) return r;
    reached = child;
  }
  s->current = reached;
  return XmlisResult::kOk;
}

// Makes a value record in the store. Mode 0 shares the caller's element pointer, mode 1 copies the
// elements, and mode 2 reserves room without filling it. Scalars are held in the record itself, so
// the mode makes no difference to them.
XmlisResult copyValue(XmlisStore* s, int32_t mode, const XmlisValue* value, XmlisValue** out) {
  *out = nullptr;
  if (s->freeValues == 0) {
    s->values = static_cast<XmlisValue*>(hostPoolAlloc(s->ops.pool, sizeof(XmlisValue) * kBlockRecords, kPoolFlagsZero));
    if (!s->values) return XmlisResult::kNoMemory;
    s->freeValues = kBlockRecords;
  }
  XmlisValue* v = s->values;
  std::memset(static_cast<void*>(v), 0, sizeof *v);
  v->type = value->type;
  v->count = value->count;
  // The capacity is never below the count: count 5 with capacity 0 gives room for 5 elements.
  v->capacity = value->capacity > value->count ? value->capacity : value->count;
  const int32_t bytes = elementBytes(value->type);
  // The payload is a union, so the member to copy is chosen by type; a cell matrix needs its
  // dimensions and defaults as well as its pointer.
  if (value->type == kXmlisInt) v->i = value->i;
  else if (value->type == kXmlisReal) v->d = value->d;
  else if (value->type == kXmlisCellMatrix) v->matrix = value->matrix;
  else v->data = value->data;
  if (bytes > 0 && mode != 0) {
    // Copy mode (1) copies the elements; storage-only mode (2) just makes room for them.
    const int64_t room = static_cast<int64_t>(v->capacity) * bytes;
    // At least one byte is requested, so an empty array does not lead to a request for zero bytes.
    void* data = hostPoolAlloc(s->ops.pool, room > 0 ? room : 1, kPoolFlagsWork4);
    if (!data) return XmlisResult::kNoMemory;
    // The cell pointer lies at another place in the union than data, so it has to be read through
    // the matrix member.
    const void* source = value->type == kXmlisCellMatrix ? static_cast<const void*>(value->matrix.cells) : value->data;
    if (mode == 1 && source && value->count > 0)
      std::memcpy(data, source, static_cast<size_t>(value->count) * static_cast<size_t>(bytes));
    if (value->type == kXmlisCellMatrix) v->matrix.cells = static_cast<const XmlisCell*>(data);
    else v->data = data;
  }
  // The record is taken only now, so a failed element allocation leaves it free for the next
  // value.
  ++s->values;
  --s->freeValues;
  *out = v;
  return XmlisResult::kOk;
}

// Adds a named child holding a value under the current node and does not move there, so repeated
// calls add siblings. With neither flag the record is copied but its elements still belong to the
// caller and must outlive their use in the store.
XmlisResult addItem(XmlisOps* ops, int32_t flags, const char* name, XmlisValue* value) {
  XmlisStore* s = storeOf(ops);
  if (!value) return XmlisResult::kBadArgument;
  if (!s->current) s->current = s->root;
  if (s->current->value) return XmlisResult::kHoldsValue;
  // Looking at 33 bytes is enough to detect a name that is too long. A null name gives an empty
  // one, so a second nameless item under the same parent is a duplicate.
  const int32_t length = name ? static_cast<int32_t>(strnlen(name, 33)) : 0;
  if (length > 32) return XmlisResult::kBadArgument;
  XmlisNode* node = nullptr;
  if (XmlisResult r = createChild(s, name, length, s->current, &node); r != XmlisResult::kOk) return r;
  if (flags & kXmlisKeepRecord) {
    // The caller's own record is attached without a copy, so it must stay valid and unchanged
    // until the store is done with it; kXmlisCopy has no effect here.
    node->value = value;
    return XmlisResult::kOk;
  }
  return copyValue(s, (flags & kXmlisCopy) ? 1 : 0, value, &node->value);
}

// Returns a record with the header of the given value and unfilled room for its elements. It lives
// in the store's pool, so after filling it can be handed to addItem with kXmlisKeepRecord.
XmlisResult newValue(XmlisOps* ops, const XmlisValue* value, XmlisValue** out) {
  if (!value || !out) return XmlisResult::kBadArgument;
  return copyValue(storeOf(ops), 2, value, out);
}

// A text buffer's append code as the store's result: a negative length is a bad argument, a
// block that could not grow is out of memory.
XmlisResult xmlisResultOfAppend(int32_t code) {
  if (code == 0) return XmlisResult::kOk;
  return code < 0 ? XmlisResult::kBadArgument : XmlisResult::kNoMemory;
}

// The serializer's text: every piece formatted by the host and appended; the first failure
// stays and stops the rest.
struct Writer {
  TextBuffer buffer;
  XmlisResult status = XmlisResult::kOk;
  template <class... A>
  void put(const char* format, A... args) {
    if (status != XmlisResult::kOk) return;
    // One formatted piece must fit here. Text of the data does not pass through this line but
    // through putEscaped.
    char line[1024];
    int32_t n = hostTextPrintf(line, static_cast<int32_t>(sizeof line), format, args...);
    if (n < 0) {
      status = XmlisResult::kFormat;
      return;
    }
    // A buffer that cannot grow is a failure: a document never loses a piece.
    status = xmlisResultOfAppend(bufAppend(&buffer, line, n));
  }
  // Appends text from data (names, labels, strings) escaped, in pieces so a long string needs
  // no block of its own.
  void putEscaped(const char* text, int32_t n) {
    // Room for 128 input characters at six output characters each, the length of the longest
    // predefined XML entity. A text of 300 characters goes out in pieces of 128, 128 and 44.
    char piece[6 * 128];
    for (int32_t at = 0; at < n && status == XmlisResult::kOk; at += 128) {
      const int32_t take = n - at < 128 ? n - at : 128;
      const int32_t m = specXmlEscapeInto(text + at, take, piece);
      status = xmlisResultOfAppend(bufAppend(&buffer, piece, m));
    }
  }
};

// Writes the element for one value, chosen by its type. Errors are not checked here: the writer
// keeps its first failed append and ignores later puts, so the caller tests the status once.
void writeValue(Writer& w, const XmlisValue* v) {
  // One digit before the point and 17 after it give 18 significant digits, enough to restore a
  // double exactly.
  auto real = [&](double d) { w.put("%*.*e ", 25, 17, d); };
  switch (v->type) {
    case kXmlisInt: w.put("<INT-NUMBER> %d</INT-NUMBER>\n", v->i); break;
    case kXmlisReal: w.put("<REAL-NUMBER> %*.*e</REAL-NUMBER>\n", 25, 17, v->d); break;
    case kXmlisString:
      w.put("<String> \"");
      w.putEscaped(static_cast<const char*>(v->data), v->count);
      w.put("\"</String>\n");
      break;
    case kXmlisIntArray: case kXmlisRealArray: case kXmlisStringArray: {
      const char* type = v->type == kXmlisIntArray ? "int" : v->type == kXmlisRealArray ? "real" : "string";
      w.put("<Array n=\"%d\" type=\"%*s\">", v->count, static_cast<int32_t>(std::strlen(type)), type);
      for (int32_t i = 0; i < v->count; ++i) {
        if (v->type == kXmlisIntArray) w.put("%d ", static_cast<const int32_t*>(v->data)[i]);
        else if (v->type == kXmlisRealArray) real(static_cast<const double*>(v->data)[i]);
        else {
          const auto* name = static_cast<const uint8_t*>(v->data) + static_cast<size_t>(i) * 34;
          uint16_t n;
          // The length is copied out bytewise, which asks nothing of the alignment of the data;
          // capping it at 32 below keeps the read inside the 34-byte entry.
          std::memcpy(&n, name, 2);
          w.put("\"");
          w.putEscaped(reinterpret_cast<const char*>(name + 2), n > 32 ? 32 : n);
          w.put("\" ");
        }
      }
      w.put("</Array>\n");
      break;
    }
    case kXmlisSparseInt: case kXmlisSparseReal: {
      const bool isInt = v->type == kXmlisSparseInt;
      const auto* e = static_cast<const XmlisSparseEntry*>(v->data);
      w.put("<SparseArray n=\"%d\" type=\"%*s\">", v->count, isInt ? 3 : 4, isInt ? "int" : "real");
      w.put("<Indices>");
      // The entries are walked twice, first for the indices and then for the values, so the nth
      // index belongs to the nth value.
      for (int32_t i = 0; i < v->count; ++i) w.put("%d ", e[i].index);
      w.put("</Indices>\n");
      w.put(isInt ? "<INT-Entries>" : "<REAL-Entries>");
      for (int32_t i = 0; i < v->count; ++i) {
        if (isInt) w.put("%d ", e[i].value.i);
        else real(e[i].value.d);
      }
      w.put(isInt ? "</INT-Entries>\n" : "</REAL-Entries>\n");
      w.put("</SparseArray>\n");
      break;
    }
    case kXmlisMatrixRow: {
      const auto* d = static_cast<const double*>(v->data);
      w.put("<Matrix nbRows=\"%d\" nbCols=\"%d\">", v->count, v->count);
      w.put("<Array n=\"%d\" type=\"%*s\">", v->count, 4, "real");
      for (int32_t i = 0; i < v->count; ++i) real(d[i]);
      w.put("</Array>\n</Matrix>");
      break;
    }
    case kXmlisPackedMatrix: {
      const auto* d = static_cast<const double*>(v->data);
      // A packed triangle of order m holds m(m+1)/2 values, and this solves for m. Count 6 gives
      // the root of 49, which is 7, and (7-1)/2 = 3 rows.
      const int32_t m = static_cast<int32_t>((std::sqrt(8.0 * v->count + 1) - 1) * 0.5);
      w.put("<Matrix nbRows=\"%d\" nbCols=\"%d\">", m, m);
      int32_t k = 0;
      for (int32_t i = 0; i < m; ++i) {
        w.put("<Array n=\"%d\" type=\"%*s\">", i + 1, 4, "real");
        // The index k runs on across rows: with m = 3 the rows take values 0, then 1 and 2, then 3
        // to 5.
        for (int32_t j = 0; j <= i; ++j) real(d[k++]);
        w.put("</Array>\n");
      }
      w.put("</Matrix>");
      break;
    }
    case kXmlisCellMatrix: {
      w.put("<Matrix nbRows=\"%d\" nbCols=\"%d\" diagDefault=\"%25.17e\" offDiagDefault=\"%25.17e\">", v->matrix.rows,
            v->matrix.columns, v->matrix.diagonal, v->matrix.offDiagonal);
      // Here count is the number of stored cells, not rows times columns; the tag above carries
      // the defaults for the diagonal and the rest.
      for (int32_t i = 0; i < v->count; ++i) {
        const XmlisCell& c = v->matrix.cells[i];
        w.put("<MatCell row=\"%d\" col=\"%d\">", c.row, c.column);
        real(c.value);
        w.put("</MatCell>\n");
      }
      w.put("</Matrix>");
      break;
    }
    // An unknown type fails the whole document, because serialize discards the text on any status
    // but kOk.
    default: w.status = XmlisResult::kBadArgument; break;
  }
}

// Recurses depth first. Children take precedence: a value is written just for a node without
// children, and a node with neither becomes an empty item.
void writeNode(Writer& w, const XmlisNode* node) {
  w.put("<Item name=\"");
  w.putEscaped(node->name, static_cast<int32_t>(node->nameLength));
  w.put("\">\n");
  if (node->first) {
    for (const XmlisNode* c = node->first; c && w.status == XmlisResult::kOk; c = c->next) writeNode(w, c);
  } else if (node->value) {
    writeValue(w, node->value);
  }
  w.put("</Item>\n");
}

// Builds the document in a buffer from the descriptor's pool, not the store's, so the text remains
// usable after destroy. On failure the caller sees a null text and length -1.
XmlisResult serialize(XmlisOps* ops, char** text, int32_t* length) {
  XmlisStore* s = storeOf(ops);
  *text = nullptr;
  *length = -1;
  Writer w;
  if (bufInit(&w.buffer, s->descriptor.pool) != 0) return XmlisResult::kNoMemory;
  const XmlisName& content = s->descriptor.content;
  const XmlisName& source = s->descriptor.source;
  w.put("<XMLIS version=\"1.0\" content=\"");
  w.putEscaped(content.text, static_cast<int32_t>(content.length));
  w.put("\" source=\"");
  if (source.length > 0) w.putEscaped(source.text, static_cast<int32_t>(source.length));
  else w.put("ZUN");
  w.put("\">\n");
  // Starts at the children of the root, so the ROOT node itself does not appear in the document.
  for (const XmlisNode* c = s->root->first; c && w.status == XmlisResult::kOk; c = c->next) writeNode(w, c);
  w.put("</XMLIS>\n");
  if (w.status != XmlisResult::kOk) {
    bufFree(&w.buffer);
    return w.status;
  }
  *text = w.buffer.block;
  *length = w.buffer.used;
  return XmlisResult::kOk;
}

XmlisResult destroy(XmlisOps* ops) {
  // The store lies in this pool too, so the ops pointer and every node and value made from it are
  // invalid afterwards.
  hostPoolDestroy(ops->pool);
  return XmlisResult::kOk;
}

}  // namespace

XmlisResult xmlisCreate(const XmlisDescriptor* descriptor, XmlisOps** out) {
  *out = nullptr;
  // The content name is mandatory, whereas an empty source is accepted because the serializer puts
  // in its default.
  if (!descriptor || !descriptor->pool || descriptor->content.length == 0 || descriptor->content.length > 32 ||
      descriptor->source.length > 32)
    return XmlisResult::kBadArgument;
  HostPool* pool = nullptr;
  if (hostPoolOpen(&pool, 1024, 0) != 0 || !pool) return XmlisResult::kNoMemory;
  auto* s = static_cast<XmlisStore*>(hostPoolAlloc(pool, sizeof(XmlisStore), kPoolFlagsZero));
  if (!s) {
    hostPoolDestroy(pool);
    return XmlisResult::kNoMemory;
  }
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->ops = XmlisOps{pool, &navigate, &addItem, &newValue, &serialize, &destroy};
  // The descriptor is copied, so the caller's may go, but the pool it points to must live as long
  // as serialize is called.
  s->descriptor = *descriptor;
  // Only the root is set up here. The current node stays null until an absolute navigate or the
  // first addItem, so a relative navigate before that is refused.
  if (XmlisResult r = createChild(s, "ROOT", 4, nullptr, &s->root); r != XmlisResult::kOk) {
    hostPoolDestroy(pool);
    return r;
  }
  *out = &s->ops;
  return XmlisResult::kOk;
}

// ===========================================================================================
// The score entry of a series
// ===========================================================================================

StepStatus engScoreEntryName(EngRepositories* run, char* name, int32_t* length) {
  *length = 0;
  if (!run->scoreEntryRepo) return StepStatus::kStop;
  for (;;) {
    if (run->scoreEntryCounter >= kInt32Max) {
      hostMessageIssue(MSG762_NO_FREE_SCORE_ENTRY_NAME, static_cast<int32_t>(run->scorePrefixLength), run->scorePrefix);
      return StepStatus::kStop;
    }
    char candidate[48];
    int32_t n = hostTextPrintf(candidate, static_cast<int32_t>(sizeof candidate), "%*s%i",
                               static_cast<int32_t>(run->scorePrefixLength), run->scorePrefix, run->scoreEntryCounter);
    if (n < 0) return StepStatus::kStop;
    if (n > 32) n = 32;
    // Claimed, not only tested: another run storing scores in the same catalog skips it.
    RepoResult exists = repoClaimEntry(run->scoreEntryRepo, run->scoreEntryCatalogId, candidate, n, 1);
    // The counter moves on before the answer is looked at, so a taken name is not tried again: if
    // number 7 is present, the next round and later calls start at 8.
    ++run->scoreEntryCounter;
    if (exists == RepoResult::kEntryAbsent) {
      std::memcpy(name, candidate, static_cast<size_t>(n));
      *length = n;
      return StepStatus::kDone;
    }
    // A repository that cannot tell whether a name is taken ends the search: it would answer
    // the same for every later name. A claim that failed was told with its cause (a read-only
    // folder, a full disk): no name was tried and found taken.
    if (exists == RepoResult::kEntryFailed) return StepStatus::kStop;
    if (exists != RepoResult::kEntryPresent) {
      hostMessageIssue(MSG762_NO_FREE_SCORE_ENTRY_NAME, static_cast<int32_t>(run->scorePrefixLength), run->scorePrefix);
      return StepStatus::kStop;
    }
  }
}

// A score entry waiting for the end of the step; its text follows the record.
struct EngPendingScore {
  // Entries form a singly linked list in the order they were stored. The name buffers hold 32
  // characters and the tag 18, each with one more byte for a NUL.
  EngPendingScore* next;
  char name[33];
  int32_t nameLength;
  char variable[33];
  int32_t variableLength;
  char description[257];
  char tag[19];
  int64_t length;
};

StepStatus engStoreScoreEntry(EngineRunState* run, const VariableRecord* v, const char* text, int64_t length,
                              const char* tag18, char* entryName, int32_t* entryLength) {
  *entryLength = 0;
  const int32_t nameLength = v->name.length > 32 ? 32 : static_cast<int32_t>(v->name.length);
  char name[33] = {0};
  int32_t n = 0;
  // Comparing the error count later shows whether a failure has already been logged with its
  // cause.
  const int32_t errorsBefore = engLogCounts().errors;
  StepStatus status = engScoreEntryName(run, name, &n);
  // The length must fit 32 bits because the repository takes it as such when the entry is written.
  if (status == StepStatus::kDone && (!text || length < 0 || length > kInt32Max)) status = StepStatus::kRefused;
  if (status == StepStatus::kDone) {
    // Record, text and a closing NUL share one block, so the text is found directly behind the
    // record and needs no pointer.
    auto* p = static_cast<EngPendingScore*>(
        hostPoolAlloc(run->runPool, static_cast<int64_t>(sizeof(EngPendingScore)) + length + 1, kPoolFlagsZero));
    if (!p) {
      hostConditionReport(hostConditionPending());
      return StepStatus::kNoMemory;
    }
    const char* by = nullptr;
    if (run->reader.byCount > 0 && hostByGroupText(run->mainInput.object, &by) >= 0 && by) {
      // With a 32-character variable and the BY text cut at 200, the description takes 9 + 32 + 13
      // + 200 + 1 = 255 characters and fits its 257 bytes.
      hostTextPrintf(p->description, static_cast<int32_t>(sizeof p->description), "variable=%*s : BY-group=(%*s)",
                     nameLength, v->name.text, static_cast<int32_t>(strnlen(by, 200)), by);
    } else {
      hostTextPrintf(p->description, static_cast<int32_t>(sizeof p->description), "variable=%*s", nameLength,
                     v->name.text);
    }
    std::memcpy(p->name, name, static_cast<size_t>(n));
    p->nameLength = n;
    std::memcpy(p->variable, v->name.text, static_cast<size_t>(nameLength));
    p->variableLength = nameLength;
    // The tag is read as exactly 18 bytes, so a given tag must have that many; a null one leaves
    // the field empty.
    if (tag18) std::memcpy(p->tag, tag18, 18);
    p->length = length;
    std::memcpy(reinterpret_cast<char*>(p + 1), text, static_cast<size_t>(length));
    // Appending at the tail keeps the writing order, and lets the last entry serve as the mark for
    // engDropScoreEntries.
    if (run->pendingScoresLast) run->pendingScoresLast->next = p;
    else run->pendingScores = p;
    run->pendingScoresLast = p;
  }
  if (status != StepStatus::kDone) {
    // An entry the repository could not make was told with its file and cause (a read-only
    // folder): a second message would tell the same.
    if (engLogCounts().errors == errorsBefore)
      hostMessageIssue(MSG762_SCORE_SERIES_COULD_NOT_STORED, nameLength, v->name.text);
    // A refused text is reported but returned as done with an entry length of 0, so one series
    // without a score does not end the step.
    return status == StepStatus::kNoMemory || status == StepStatus::kStop ? status : StepStatus::kDone;
  }
  std::memcpy(entryName, name, static_cast<size_t>(n));
  *entryLength = n;
  return StepStatus::kDone;
}

// Cuts the list behind mark, which must still be in it: with A, B, C stored and mark A, only A
// remains. The records are just unlinked; their memory stays with the run's pool.
void engDropScoreEntries(EngineRunState* run, EngPendingScore* mark) {
  if (mark) mark->next = nullptr;
  else run->pendingScores = nullptr;
  run->pendingScoresLast = mark;
}

StepStatus engWritePendingScores(EngineRunState* run) {
  StepStatus result = StepStatus::kDone;
  ModelRepository* repo = run->scoreEntryRepo;
  // Without a repository nothing is written, and the list is still emptied with result done.
  for (EngPendingScore* p = run->pendingScores; p && repo; p = p->next) {
    // The repository borrows the text for the duration of the write; the reset after it keeps no
    // pointer into the run's pool behind.
    repo->text = reinterpret_cast<char*>(p + 1);
    repo->textLength = static_cast<int32_t>(p->length);
    repo->textCapacity = 0;
    const int32_t errorsBefore = engLogCounts().errors;
    if (repoWriteEntry(repo, run->scoreEntryCatalogId, p->name, p->nameLength, 1, p->description, p->tag, 1) !=
        RepoResult::kOk) {
      if (engLogCounts().errors == errorsBefore)  // else told with its file and cause
        hostMessageIssue(MSG762_SCORE_SERIES_COULD_NOT_STORED, p->variableLength, p->variable);
      // A failure is remembered but does not end the loop, so the remaining entries are still
      // attempted.
      result = StepStatus::kStop;
    }
    repo->text = nullptr;
    repo->textLength = 0;
  }
  // The list is emptied even after failures, so a second call does not write or report the same
  // entries again.
  run->pendingScores = run->pendingScoresLast = nullptr;
  return result;
}

}  // namespace qtx
