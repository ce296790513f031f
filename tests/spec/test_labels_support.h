// Small builders shared by the specification document and label tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/services.h"
#include "host/xmlparser.h"
#include "numeric/basics.h"
#include "spec/naming.h"
#include "spec/xml.h"
#include "tests/support/test_session.h"

namespace qtx::test {

inline Name32 makeName(const std::string& s) {
  Name32 n;
  std::memset(n.text, ' ', sizeof n.text);
  n.length = static_cast<uint16_t>(s.size());
  std::memcpy(n.text, s.data(), s.size());
  return n;
}

inline SpecLabel makeLabel(const std::string& s, int length = -1) {
  SpecLabel l;
  std::memset(l.text, ' ', sizeof l.text);
  std::memcpy(l.text, s.data(), s.size());
  l.length = static_cast<uint16_t>(length < 0 ? s.size() : length);
  return l;
}

inline std::string labelText(const SpecLabel& l) { return std::string(l.text, l.length); }

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Compares a document with its expected text line by line, so a failure names the line.
inline void expectDocument(const char* doc, const std::string& expected) {
  ASSERT_NE(doc, nullptr);
  std::string text(doc);
  std::vector<std::string> got = lines(text), want = lines(expected);
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(text, expected);
}

// The host formatter's rendering of a value under a directive (missing values included).
inline std::string hostRendering(const char* directive, double value) {
  char buffer[64];
  hostTextPrintf(buffer, sizeof buffer, directive, value);
  return buffer;
}

// Runs a writer with the n-th pool allocation failing, for n = 1, 2, ... until it succeeds;
// every failing run must give no text and a nonzero status. Returns the number of runs
// that failed.
inline int sweepAllocationFailures(TestSession& host, const std::function<char*(int32_t*)>& write) {
  int failed = 0;
  for (int n = 1; n < 1000; ++n) {
    host.session().failAllocationAfter(n);
    int32_t status = -1;
    char* text = write(&status);
    host.session().failAllocationAfter(0);
    if (status == 0 && text) return failed;
    EXPECT_EQ(text, nullptr) << "allocation " << n;
    EXPECT_NE(status, 0) << "allocation " << n;
    ++failed;
  }
  ADD_FAILURE() << "the writer never succeeded";
  return failed;
}

// A document read back through the XML parser: its elements in order with their (decoded)
// attributes, the parse's outcome and the kind sniffed from the root.
struct ParsedElement {
  std::string name;
  std::map<std::string, std::string> attributes;
};
struct ParsedDocument {
  int32_t parseStatus = -1;
  int32_t kind = -1;
  std::vector<ParsedElement> elements;
  // The first element of a name, or null.
  const ParsedElement* find(const std::string& name) const {
    for (const ParsedElement& e : elements)
      if (e.name == name) return &e;
    return nullptr;
  }
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const ParsedElement& e : elements) n += e.name == name;
    return n;
  }
};

inline ParsedDocument parseBack(const char* doc) {
  struct Context {
    XmlParseContext xml;
    std::vector<ParsedElement>* out;
  };
  ParsedDocument result;
  Context ctx{};
  ctx.out = &result.elements;
  auto onElement = [](XmlParseContext* c, void*, void*, void*, void*, const char* name, int32_t nameLength, void*,
                      void*, void*, int32_t count, XmlAttribute** attributes) -> int32_t {
    ParsedElement e;
    e.name.assign(name, static_cast<size_t>(nameLength));
    for (int32_t i = 0; i < count; ++i)
      e.attributes[std::string(attributes[i]->name, attributes[i]->nameLength)] =
          std::string(attributes[i]->value, attributes[i]->valueLength);
    reinterpret_cast<Context*>(c)->out->push_back(std::move(e));
    return 0;
  };
  int64_t length = static_cast<int64_t>(std::strlen(doc));
  EXPECT_EQ(xmlParse(&ctx.xml, doc, length, onElement, nullptr, nullptr, &result.parseStatus), 0);
  result.kind = specSniffKind(doc, length);
  return result;
}

}  // namespace qtx::test
