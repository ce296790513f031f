// The XML parser extension "qkexml" as both sides see it: the factory the host's extension
// loader hands out, the parsers it makes, the parse context that carries the caller's
// callbacks and the attribute records handed to the element callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/context.h"

namespace qtx {

// The status with which an element callback stops a parse.
inline constexpr HostStatus kXmlStop = kStatusXmlStop;
// The parser's answer for a text that is not well-formed XML (or declares entities).
inline constexpr HostStatus kStatusXmlNotWellFormed = static_cast<HostStatus>(0x803fc065u);

// One attribute of an element start; name and value are not NUL-terminated.
struct XmlAttribute {
  uint8_t reserved[32];
  const char* name;       // 32
  int32_t nameLength;     // 40
  int32_t pad44;
  const char* value;      // 48
  int32_t valueLength;    // 56
  int32_t pad60;
};
static_assert(sizeof(XmlAttribute) == 64);
static_assert(offsetof(XmlAttribute, name) == 32 && offsetof(XmlAttribute, nameLength) == 40);
static_assert(offsetof(XmlAttribute, value) == 48 && offsetof(XmlAttribute, valueLength) == 56);

struct XmlParseContext;

// Called at each element start: argument 1 the context, 6 and 7 the element's name and length,
// 11 and 12 its attributes; the others are unused (null). Returns 0 to go on or kXmlStop.
using XmlElementCallback = int32_t (*)(XmlParseContext* context, void* unused2, void* unused3,
                                       void* unused4, void* unused5, const char* name,
                                       int32_t nameLength, void* unused8, void* unused9,
                                       void* unused10, int32_t attributeCount,
                                       XmlAttribute** attributes);
// The second callback is called at each element end, the third with character data (the
// bytes of a text run, possibly in several pieces). Both return 0 or kXmlStop.
using XmlEndCallback = int32_t (*)(XmlParseContext* context, const char* name, int32_t nameLength);
using XmlTextCallback = int32_t (*)(XmlParseContext* context, const char* text, int32_t length);

// The head of a parse context; callers put their own state right after it (a caller's
// context struct starts with this record).
struct XmlParseContext {
  XmlEndCallback secondCallback;       // 0
  XmlTextCallback thirdCallback;       // 8
  XmlElementCallback elementCallback;  // 16
};
static_assert(offsetof(XmlParseContext, elementCallback) == 16);

// Parameters of parser creation: 88 bytes, zero-filled.
struct XmlParserParams {
  int32_t setupValue;       // 0: the host's parser set-up value
  int32_t pad4;
  int32_t setupValue2;      // 8: the same value again
  uint8_t pad12[36];
  XmlParseContext* context; // 48
  // When set, a text that is not well-formed is described here (NUL-terminated, cut to the
  // capacity) for the caller to name its document, and nothing is logged.
  char* fault;              // 56
  int32_t faultCapacity;    // 64
  uint8_t pad68[20];
};
static_assert(sizeof(XmlParserParams) == 88);
static_assert(offsetof(XmlParserParams, setupValue2) == 8 && offsetof(XmlParserParams, context) == 48);
static_assert(offsetof(XmlParserParams, fault) == 56 && offsetof(XmlParserParams, faultCapacity) == 64);

// A parser lives for one parse. Word 4 parses a whole text (final = 1) and answers 0 when the
// end was reached, the callback's status when a callback stopped it, or another non-zero
// status when the text is not well-formed.
struct XmlParser {
  void* word0;
  void* word1;
  void (*release)(XmlParser* self);  // word 2
  void* word3;
  int32_t (*parse)(XmlParser* self, const char* text, int64_t length, int32_t final);  // word 4
};
static_assert(offsetof(XmlParser, release) == 16 && offsetof(XmlParser, parse) == 32);

// The extension object: word 2 releases it, word 9 makes a parser.
struct XmlParserFactory {
  void* word0;
  void* word1;
  void (*release)(XmlParserFactory* self);  // word 2
  void* word3to8[6];
  XmlParser* (*createParser)(XmlParserFactory* self, const XmlParserParams* params,
                             HostExtensionServices* services, const char* identity);  // word 9
};
static_assert(offsetof(XmlParserFactory, release) == 16 && offsetof(XmlParserFactory, createParser) == 72);

}  // namespace qtx
