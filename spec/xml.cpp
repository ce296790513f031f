// XML parsing through the host's "qkexml" extension, kept for the session in "_ZTSXML_".
#include "spec/xml.h"

#include <cstring>

#include "host/extension.h"
#include "host/module.h"
#include "host/services.h"
#include "host/util/strings.h"

namespace qtx {
namespace {

// Parses XML through a host extension and, on top of that, tells what kind of specification
// document a text holds. The extension's factory and services sit in one slot stored as a named
// session item, made on first use and shared by later parses. A parse finds the slot, makes a
// parser from its factory, runs the caller's callbacks and releases the parser again, while a user
// count in the slot detects parses started inside another. The kind test is such a parse, whose
// element callback stops at the first element it recognises. The UTF-8 check stands apart and
// needs no session.
constexpr int32_t kItemNameLength = 8;
constexpr char16_t kExtensionName[] = u"qkexml";
// Counts char16_t units without the terminator, so it must change together with the name.
constexpr int64_t kExtensionNameLength = 6;

// The services object's own account of its last failure, or fallback without the mark.
HostStatus servicesError(HostExtensionServices* services, HostStatus fallback) {
  // A non-zero result of lastFailure itself wins over the status it filled in. The answer can be 0
  // when no failure is on record, so callers that know something failed must replace it.
  if (!services || services->validMark != kExtensionServicesValid || !services->lastFailure) return fallback;
  int32_t status = 0;
  int32_t r = services->lastFailure(services, &status);
  return r != 0 ? r : status;
}

// Looks the item up by name, so it works only once the item has been named. Its own failure is
// reported rather than returned, which lets the caller return the error that led here.
void deleteItem(void* instance) {
  uint32_t id = 0;
  void* word = nullptr;
  HostStatus s = hostSessionItemFind(instance, 2, kXmlSessionItem, kItemNameLength, &id, &word);
  if (s >= 0) s = hostSessionItemDelete(instance, id);
  if (s < 0) hostStatusReport(s);
}

// Finds or makes the session's parser slot; the extension is loaded when the slot is made.
HostStatus parserSlot(XmlParserSlot** out) {
  *out = nullptr;
  void* instance = hostInstance();
  uint32_t id = 0;
  void* word = nullptr;
  HostStatus s = hostSessionItemFind(instance, 2, kXmlSessionItem, kItemNameLength, &id, &word);
  if (s >= 0) {
    // An item can exist without a value; then a new slot is made below and set into that same
    // item.
    if (auto* slot = static_cast<XmlParserSlot*>(sessionItemValue(instance, id))) {
      *out = slot;
      return 0;
    }
  }
  HostPool* pool = hostContext()->longLivedPool;
  // Zeroed memory matters: the destructor may run on a half-built slot and tells by null pointers
  // what there is to release.
  auto* slot = static_cast<XmlParserSlot*>(hostPoolAlloc(pool, sizeof(XmlParserSlot), kPoolFlagsZero));
  if (!slot) return kStatusOutOfMemory;
  bool created = false;
  if (s == kStatusItemNotFound) {
    HostCallable destructor = nullptr;
    s = hostCallbackCreate(reinterpret_cast<void*>(&xmlSlotRelease), &destructor, instance, moduleData());
    if (s >= 0) {
      s = hostSessionItemCreate(instance, &id, slot, destructor);
      created = s >= 0;
    }
    // Naming is a separate step after creation, so an item can exist that no lookup by name would
    // find.
    if (s >= 0) s = hostSessionItemName(instance, 1, kXmlSessionItem, kItemNameLength, id);
  } else {
    s = hostSessionItemSet(instance, id, slot);
  }
  if (s < 0) {
    // Once the item exists its destructor owns the slot.
    if (created) {
      // Deletes by id, since the failure may have been in the naming itself, where deleteItem
      // would find nothing.
      HostStatus d = hostSessionItemDelete(instance, id);
      if (d < 0) hostStatusReport(d);
    } else {
      hostPoolFree(pool, slot, -1);
    }
    return s;
  }

  // From here the slot already belongs to the session item. Failures therefore delete the item
  // instead of freeing the slot, and the services come first because the load takes them.
  slot->services = hostExtensionServicesGet();
  if (!slot->services) {
    deleteItem(instance);
    return kStatusOutOfMemory;
  }
  HostExtensionLoader* loader = moduleExtensionLoader();
  HostExtensionObject* factory =
      loader && loader->load ? loader->load(loader, kExtensionName, kExtensionNameLength, slot->services) : nullptr;
  if (!factory) {
    HostStatus e = servicesError(slot->services, kStatusBadObject);
    if (e >= 0) e = kStatusBadObject;  // a failed load is never success
    deleteItem(instance);
    return e;
  }
  slot->factory = reinterpret_cast<XmlParserFactory*>(factory);
  *out = slot;
  return 0;
}

// Reads the first four bytes of the host object, or gives 0 without one; memcpy avoids assuming
// the object's type or alignment.
int32_t setupValue() {
  const void* object = hostContext()->hostObject;
  if (!object) return 0;
  int32_t v;
  std::memcpy(&v, object, sizeof v);
  return v;
}

}  // namespace

// A negative length counts as an empty name. The literal must be NUL-terminated, the name need not
// be.
bool xmlNameIs(const char* name, int32_t length, const char* literal) {
  if (length < 0) length = 0;
  return strCompare(name, length, literal, static_cast<int64_t>(std::strlen(literal))) == 0;
}

// Reports at two levels: the return value covers only the setup (slot, services, parser), while a
// failed parse returns 0 and leaves its status in parseStatus. Callers that care about well-formed
// text must test both. The callbacks are taken in the order element, text, end.
HostStatus xmlParse(XmlParseContext* context, const char* text, int64_t length,
                    XmlElementCallback elementCallback, XmlTextCallback thirdCallback,
                    XmlEndCallback secondCallback, int32_t* parseStatus, char* fault, int32_t faultCapacity) {
  *parseStatus = 0;
  XmlParserSlot* slot = nullptr;
  HostStatus setup = parserSlot(&slot);
  if (setup < 0) return setup;

  // Counted before the services are chosen: an outer parse sees 1 and uses the slot's own, a
  // nested one sees 2 or more and gets fresh ones. Each path through cleanUp takes the count back.
  slot->users += 1;
  HostExtensionServices* services = slot->services;
  HostExtensionServices* fresh = nullptr;
  XmlParser* parser = nullptr;
  if (slot->users > 1) {
    // A parse started from a callback of another parse runs on services of its own.
    fresh = hostExtensionServicesGet();
    if (!fresh) setup = kStatusOutOfMemory;
    services = fresh;
  }
  // Clean-up, however the parse ends (a callback may end the step by an exception).
  auto cleanUp = [&]() {
    if (context->elementCallback) {
      hostCallbackRelease(reinterpret_cast<void*>(context->elementCallback));
      context->elementCallback = nullptr;
    }
    if (context->thirdCallback) {
      hostCallbackRelease(reinterpret_cast<void*>(context->thirdCallback));
      context->thirdCallback = nullptr;
    }
    if (context->secondCallback) {
      hostCallbackRelease(reinterpret_cast<void*>(context->secondCallback));
      context->secondCallback = nullptr;
    }
    // The parser goes before the fresh services it was created with.
    if (parser) parser->release(parser);
    slot->users -= 1;
    if (fresh) {
      // A nested parse still has its outer one counted, so after the decrement at least 1 must
      // remain.
      if (slot->users <= 0) hostLogPrintf("%1zXMLPARSE ASSERTION FAILED: LINE %d", 507);
      fresh->release(fresh);
    }
  };
  if (setup == 0) {
    if (elementCallback) context->elementCallback = elementCallback;
    if (thirdCallback) context->thirdCallback = thirdCallback;
    if (secondCallback) context->secondCallback = secondCallback;

    XmlParserParams params{};
    params.setupValue = setupValue();
    params.setupValue2 = params.setupValue;
    params.context = context;
    params.fault = fault;
    params.faultCapacity = fault ? faultCapacity : 0;
    try {
      parser = slot->factory->createParser(slot->factory, &params, services, "Orvo's Parser");
    } catch (...) {  // out of memory
      cleanUp();
      throw;
    }
    if (!parser) {
      setup = servicesError(services, kStatusBadObject);
      if (setup >= 0) setup = kStatusBadObject;
    }
  }
  if (setup == 0) {
    int32_t r;
    try {
      // A null text is parsed as an empty one, whatever length says.
      r = parser->parse(parser, text ? text : "", text ? length : 0, 1);
    } catch (...) {
      cleanUp();
      throw;
    }
    if (r != 0) {
      HostStatus status;
      if (hostObjectVaCall(services, 4, r) != 0) status = kStatusOutOfMemory;
      else status = servicesError(services, kStatusBadObject);
      // A services object with no failure on record must not turn a failed parse into success.
      *parseStatus = status != 0 ? status : r;
    }
    slot->parseCount += 1;
  }
  cleanUp();
  return setup;
}

int32_t specSniffRoot(XmlParseContext* context, void*, void*, void*, void*, const char* name,
                      int32_t nameLength, void*, void*, void*, int32_t attributeCount,
                      XmlAttribute** attributes) {
  // The result lies directly behind the context, so this callback may be used only with a context
  // embedded as in specSniffKind.
  auto* kind = reinterpret_cast<int32_t*>(context + 1);
  if (!xmlNameIs(name, nameLength, "XMLIS")) {
    static constexpr struct {
      const char* root;
      int32_t kind;
    } kRoots[] = {{"ARIMAXSpec", kDocArimaxSpec},   {"UCMSpec", kDocUcmSpec},     {"ESMSpec", kDocEsmSpec},
                  {"IDMSpec", kDocIdmSpec},         {"EXTSpec", kDocExtSpec},     {"ARIMAXScore", kDocArimaxScore},
                  {"UCMScore", kDocUcmScore},       {"ESMScore", kDocEsmScore},   {"IDMScore", kDocIdmScore},
                  {"EXTScore", kDocExtScore},       {"ModelSelection", kDocModelSelection},
                  {"ModelCombination", kDocModelCombination}};
    for (const auto& r : kRoots) {
      if (xmlNameIs(name, nameLength, r.root)) {
        *kind = r.kind;
        return kXmlStop;
      }
    }
    return 0;  // not recognised: the next element may be
  }
  *kind = kDocUnknown;
  // For an XMLIS root the first attribute named exactly "content" decides. Without it, or with a
  // value not in the table, the kind stays kDocUnknown, and the parse stops either way.
  for (int32_t i = 0; i < attributeCount && attributes; ++i) {
    const XmlAttribute* a = attributes[i];
    if (a->nameLength != 7 || std::memcmp(a->name, "content", 7) != 0) continue;
    static constexpr struct {
      const char* content;
      int32_t kind;
    } kContents[] = {{"ARIMAXScore", kDocXmlisArimaxScore}, {"UCMScore", kDocXmlisUcmScore},
                     {"ESMScore", kDocXmlisEsmScore},       {"IDMScore", kDocXmlisIdmScore},
                     {"EXTScore", kDocXmlisExtScore},       {"CSLScore", kDocXmlisCslScore}};
    for (const auto& c : kContents)
      if (xmlNameIs(a->value, a->valueLength, c.content)) *kind = c.kind;
    break;
  }
  return kXmlStop;
}

// Accepts tab, line feed, carriage return and well-formed UTF-8; other control characters below
// 0x20, NUL included, are refused. An empty text passes.
bool specTextIsXmlUtf8(const char* text, int64_t length) {
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  for (int64_t i = 0; i < length;) {
    const unsigned c = b[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    int32_t more;
    unsigned lowest, code;
    // Each lead byte sets the count of continuation bytes, the lowest code point that needs this
    // length, and its own payload bits. 0xC0 and 0xC1 are left out because they could only start
    // overlong forms.
    if (c >= 0xC2 && c <= 0xDF) more = 1, lowest = 0x80, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) more = 2, lowest = 0x800, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) more = 3, lowest = 0x10000, code = c & 0x07;
    else return false;  // a continuation byte without a lead, or a lead no code point has
    // Keeps the reads below inside the text: a three-byte lead with two bytes left gives 2 <= 2
    // and fails as cut off.
    if (length - i <= more) return false;
    for (int32_t k = 1; k <= more; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC,
      // which is above the lowest value 0x800 and passes.
      code = (code << 6) | (b[i + k] & 0x3F);
    }
    // Refuses what the byte patterns alone let through: overlong forms such as E0 80 80 (code 0),
    // surrogates such as ED A0 80 (0xD800), and codes above 0x10FFFF.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

int32_t specSniffKind(const char* text, int64_t length) {
  struct {
    XmlParseContext xml;
    int32_t kind;
  } ctx{};
  // specSniffRoot reaches kind as context + 1; padding between the two members would make it write
  // elsewhere.
  static_assert(offsetof(decltype(ctx), kind) == sizeof(XmlParseContext));
  int32_t parseStatus = 0;
  // parseStatus is deliberately not consulted: a kind found before the parse ended stands, even if
  // the parse then reports a failure.
  if (xmlParse(&ctx.xml, text, length, &specSniffRoot, nullptr, nullptr, &parseStatus) < 0) return kDocUnknown;
  return ctx.kind;
}

// Destructor of the session item, also run for a slot whose setup failed midway, hence the null
// checks. The factory is released before the services it was loaded with, and the slot returns to
// the pool it came from.
void xmlSlotRelease(void* instanceHandle, uint32_t itemId) {
  auto* slot = static_cast<XmlParserSlot*>(sessionItemValue(instanceHandle, itemId));
  if (!slot) return;
  if (slot->factory) slot->factory->release(slot->factory);
  if (slot->services) slot->services->release(slot->services);
  hostPoolFree(hostContext()->longLivedPool, slot, -1);
}

}  // namespace qtx
