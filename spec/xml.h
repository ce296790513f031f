// XML parsing through the host's parser extension, and the kind of a document told by its
// root element. The extension is loaded once per session and kept in the session item
// "_ZTSXML_", which both procedure modules share.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "host/xmlparser.h"

namespace qtx {

// The kind of an XML document as given by its root element.
enum DocumentKind : int32_t {
  kDocUnknown = 0,
  kDocModelSelection = 1,
  kDocArimaxSpec = 2,
  kDocUcmSpec = 3,
  kDocEsmSpec = 4,
  kDocIdmSpec = 5,
  kDocExtSpec = 6,
  kDocArimaxScore = 7,
  kDocUcmScore = 8,
  kDocEsmScore = 9,
  kDocIdmScore = 10,
  kDocExtScore = 11,
  kDocModelCombination = 20,
  kDocXmlisArimaxScore = 21,
  kDocXmlisUcmScore = 22,
  kDocXmlisEsmScore = 23,
  kDocXmlisIdmScore = 24,
  kDocXmlisExtScore = 25,
  kDocXmlisCslScore = 26,
};
// A member status of a missing "_INACTIVE_" member (not a document kind of its own).
inline constexpr int32_t kDocInactiveMember = 19;

inline bool docIsList(int32_t kind) { return kind == kDocModelSelection || kind == kDocModelCombination; }
inline bool docIsSpecification(int32_t kind) { return kind >= kDocArimaxSpec && kind <= kDocExtSpec; }

// The value of the session item "_ZTSXML_". Both modules lay it out the same way.
struct XmlParserSlot {
  HostExtensionServices* services;
  XmlParserFactory* factory;
  int32_t parseCount;
  int32_t users;
};

inline constexpr char kXmlSessionItem[] = "_ZTSXML_";

// Parses text with the caller's callbacks (null ones leave the context's slot as it is).
// Returns 0 when a parse was run, whatever its outcome, or a negative status when no parser
// could be had. The parse's outcome goes to *parseStatus: 0 when the end was reached,
// otherwise the status that ended it (a callback's stop included). With a fault buffer, a text
// that is not well-formed is described there (the parser then logs nothing): the caller's
// message names the document.
HostStatus xmlParse(XmlParseContext* context, const char* text, int64_t length,
                    XmlElementCallback elementCallback, XmlTextCallback thirdCallback,
                    XmlEndCallback secondCallback, int32_t* parseStatus, char* fault = nullptr,
                    int32_t faultCapacity = 0);

// Whether text can stand in an XML document as written: valid UTF-8 (no overlong forms,
// surrogates or code points above U+10FFFF) without control characters other than tab, line
// feed and carriage return. A document with any other byte is one no parser reads.
bool specTextIsXmlUtf8(const char* text, int64_t length);

// The declaration every document written starts with.
inline constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The kind of a document by its first recognised element; 0 when there is none.
int32_t specSniffKind(const char* text, int64_t length);

// Element callback of specSniffKind.
int32_t specSniffRoot(XmlParseContext* context, void*, void*, void*, void*, const char* name,
                      int32_t nameLength, void*, void*, void*, int32_t attributeCount,
                      XmlAttribute** attributes);

// Destructor of the session item: releases the factory and the services object.
void xmlSlotRelease(void* instanceHandle, uint32_t itemId);

// Attribute helpers for element callbacks: name equality (case matters, trailing blanks do
// not) of an element or attribute name with a literal.
bool xmlNameIs(const char* name, int32_t length, const char* literal);

}  // namespace qtx
