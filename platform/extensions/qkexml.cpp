// The XML parser extension "qkexml", built on expat. It reports element starts with their
// attributes (and, when asked, element ends and character data) to the caller's callbacks.
//
// Safety: nothing is ever fetched. Parameter entities and the external DTD subset are not
// read, no external entity is resolved, a document that declares entities is refused, and
// attribute defaults from a DTD are not applied: only the attributes written in the start tag
// are reported. The five predefined entities and character references are decoded.
//
// Bytes: a document is taken as a string of single-byte characters whatever its declaration
// says, and names and values are handed back as the bytes they were written with, so a label
// stored in the session's encoding reads back byte for byte.
#include <expat.h>
#include <sys/random.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "host/xmlparser.h"
#include "platform/extensions/registry.h"
#include "platform/session/session.h"

namespace qtx::platform {
namespace {

struct Parser : XmlParser {
  XmlParseContext* context = nullptr;
  XML_Parser xp = nullptr;
  char* fault = nullptr;  // the caller's place for the fault of a text not well-formed
  int32_t faultCapacity = 0;
  int32_t stopStatus = 0;
  bool entityDeclared = false;
  std::exception_ptr error;
  std::vector<std::string> texts;
  std::vector<XmlAttribute> attributes;
  std::vector<XmlAttribute*> pointers;
  std::string scratch;
};

struct Factory : XmlParserFactory {};

// Expat's memory goes through these, so that a failed allocation is told apart from a document
// expat refuses with the same error (a size past its own limits): only the first is out of
// memory. Per thread, as expat runs on the thread that parses.
thread_local bool t_expatAllocationFailed = false;
void* expatMalloc(size_t n) {
  void* p = std::malloc(n);
  if (!p) t_expatAllocationFailed = true;
  return p;
}
void* expatRealloc(void* old, size_t n) {
  void* p = std::realloc(old, n);
  if (!p && n) t_expatAllocationFailed = true;
  return p;
}
void expatFree(void* p) { std::free(p); }
const XML_Memory_Handling_Suite kExpatMemory = {&expatMalloc, &expatRealloc, &expatFree};

// Expat hands text back in UTF-8; characters U+0000..U+00FF become their single byte again.
// A character reference beyond that range keeps its UTF-8 bytes.
void toBytes(const char* utf8, size_t length, std::string& out) {
  out.clear();
  for (size_t i = 0; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    if ((b == 0xC2 || b == 0xC3) && i + 1 < length) {
      unsigned char c = static_cast<unsigned char>(utf8[i + 1]);
      out.push_back(static_cast<char>(((b & 0x1F) << 6) | (c & 0x3F)));
      ++i;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
}

void stop(Parser* p, int32_t status) {
  if (p->stopStatus == 0) p->stopStatus = status;
  XML_StopParser(p->xp, XML_FALSE);
}

// A callback may end the step or the series by an exception; it must not cross expat's frames.
template <class F>
void guarded(Parser* p, F&& f) {
  if (p->stopStatus != 0 || p->error) return;
  try {
    int32_t r = f();
    if (r != 0) stop(p, r);
  } catch (...) {
    p->error = std::current_exception();
    stop(p, kStatusXmlStop);
  }
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
  auto* p = static_cast<Parser*>(user);
  if (!p->context || !p->context->elementCallback) return;
  guarded(p, [&]() -> int32_t {
    // Only what the start tag says: attribute defaults of a DTD are not applied.
    int specified = XML_GetSpecifiedAttributeCount(p->xp);
    int n = specified / 2;
    p->texts.resize(1 + 2 * static_cast<size_t>(n));
    toBytes(name, std::strlen(name), p->texts[0]);
    for (int i = 0; i < 2 * n; ++i) toBytes(atts[i], std::strlen(atts[i]), p->texts[1 + i]);
    p->attributes.assign(static_cast<size_t>(n), XmlAttribute{});
    p->pointers.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      XmlAttribute& a = p->attributes[i];
      a.name = p->texts[1 + 2 * i].data();
      a.nameLength = static_cast<int32_t>(p->texts[1 + 2 * i].size());
      a.value = p->texts[2 + 2 * i].data();
      a.valueLength = static_cast<int32_t>(p->texts[2 + 2 * i].size());
      p->pointers[i] = &a;
    }
    return p->context->elementCallback(p->context, nullptr, nullptr, nullptr, nullptr, p->texts[0].data(),
                                       static_cast<int32_t>(p->texts[0].size()), nullptr, nullptr, nullptr, n,
                                       n > 0 ? p->pointers.data() : nullptr);
  });
}

void XMLCALL onEnd(void* user, const XML_Char* name) {
  auto* p = static_cast<Parser*>(user);
  if (!p->context || !p->context->secondCallback) return;
  guarded(p, [&]() -> int32_t {
    toBytes(name, std::strlen(name), p->scratch);
    return p->context->secondCallback(p->context, p->scratch.data(), static_cast<int32_t>(p->scratch.size()));
  });
}

void XMLCALL onText(void* user, const XML_Char* text, int length) {
  auto* p = static_cast<Parser*>(user);
  if (!p->context || !p->context->thirdCallback) return;
  guarded(p, [&]() -> int32_t {
    toBytes(text, static_cast<size_t>(length), p->scratch);
    return p->context->thirdCallback(p->context, p->scratch.data(), static_cast<int32_t>(p->scratch.size()));
  });
}

void XMLCALL onEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* p = static_cast<Parser*>(user);
  p->entityDeclared = true;
  stop(p, kStatusXmlNotWellFormed);
}

void parserRelease(XmlParser* self) {
  auto* p = static_cast<Parser*>(self);
  if (p->xp) XML_ParserFree(p->xp);
  delete p;
}

int32_t parserParse(XmlParser* self, const char* text, int64_t length, int32_t final) {
  auto* p = static_cast<Parser*>(self);
  if (!p->xp) return kStatusBadObject;
  if (!text || length < 0) length = 0;
  XML_Status st = XML_STATUS_OK;
  t_expatAllocationFailed = false;
  // Feed in pieces that fit expat's int length.
  do {
    int piece = length > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(length);
    bool last = piece == length;
    st = XML_Parse(p->xp, text ? text : "", piece, last && final ? XML_TRUE : XML_FALSE);
    text += piece;
    length -= piece;
  } while (st == XML_STATUS_OK && length > 0);

  if (p->error) {
    std::exception_ptr e = p->error;
    p->error = nullptr;
    std::rethrow_exception(e);
  }
  if (st == XML_STATUS_OK) return 0;
  // The parser's own allocations failed: out of memory, not a document that is not well-formed.
  if (XML_GetErrorCode(p->xp) == XML_ERROR_NO_MEMORY && t_expatAllocationFailed) throw std::bad_alloc();
  const std::string where = " at line " + std::to_string(XML_GetCurrentLineNumber(p->xp)) + ", column " +
                            std::to_string(XML_GetCurrentColumnNumber(p->xp) + 1);
  // A caller that names its document says the fault in its own message: one message, not two.
  auto tell = [&](const std::string& fault, const std::string& logged) {
    if (p->fault && p->faultCapacity > 0) {
      const size_t n = std::min(fault.size(), static_cast<size_t>(p->faultCapacity - 1));
      std::memcpy(p->fault, fault.data(), n);
      p->fault[n] = '\0';
    } else {
      session().logWarning(logged);
    }
  };
  if (p->entityDeclared) {
    tell("it declares an entity" + where + " (documents with entity declarations are not read)",
         "The XML document declares an entity" + where + "; documents with entity declarations are not read.");
    return kStatusXmlNotWellFormed;
  }
  if (p->stopStatus != 0) return p->stopStatus;  // a callback stopped the parse
  const std::string error = XML_ErrorString(XML_GetErrorCode(p->xp));
  tell(error + where, "The XML document is not well-formed: " + error + where + ".");
  return kStatusXmlNotWellFormed;
}

// expat salts each parser's hash tables with fresh random bytes, one system call a parser;
// one random salt for the process guards the tables as well (the model documents of a step
// create about ten parsers a series).
unsigned long processHashSalt() {
  static const unsigned long salt = [] {
    unsigned long s = 0;
    if (getrandom(&s, sizeof s, 0) != static_cast<ssize_t>(sizeof s)) s = 0;
    return s;
  }();
  return salt;
}

XmlParser* factoryCreateParser(XmlParserFactory*, const XmlParserParams* params, HostExtensionServices*,
                               const char*) {
  auto* p = new Parser();
  std::memset(static_cast<XmlParser*>(p), 0, sizeof(XmlParser));
  p->release = &parserRelease;
  p->parse = &parserParse;
  p->context = params ? params->context : nullptr;
  if (params && params->fault && params->faultCapacity > 0) {
    p->fault = params->fault;
    p->faultCapacity = params->faultCapacity;
    p->fault[0] = '\0';
  }
  p->xp = XML_ParserCreate_MM("ISO-8859-1", &kExpatMemory, nullptr);
  if (!p->xp) {
    delete p;
    throw std::bad_alloc();  // expat's only failure here
  }
  // A salt of 0 leaves expat to draw its own.
  if (const unsigned long salt = processHashSalt(); salt != 0) XML_SetHashSalt(p->xp, salt);
  XML_SetUserData(p->xp, p);
  XML_SetElementHandler(p->xp, &onStart, &onEnd);
  XML_SetCharacterDataHandler(p->xp, &onText);
  XML_SetEntityDeclHandler(p->xp, &onEntityDecl);
  XML_SetParamEntityParsing(p->xp, XML_PARAM_ENTITY_PARSING_NEVER);
  return p;
}

void factoryRelease(XmlParserFactory* self) { delete static_cast<Factory*>(self); }

HostExtensionObject* makeXmlExtension(HostExtensionServices*) {
  auto* f = new Factory();
  std::memset(static_cast<XmlParserFactory*>(f), 0, sizeof(XmlParserFactory));
  f->release = &factoryRelease;
  f->createParser = &factoryCreateParser;
  return reinterpret_cast<HostExtensionObject*>(static_cast<XmlParserFactory*>(f));
}

QTX_EXTENSION(u"qkexml", &makeXmlExtension);

}  // namespace
}  // namespace qtx::platform
