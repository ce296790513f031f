// Reading the XML specification documents of the model extensions: the parse through the
// host's XML extension and the ESMSpec elements shared by the smoothing and the intermittent
// demand documents.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "spec/esm_spec.h"

namespace qtx::platform {

// An attribute of the current element by name ("" when absent).
using SpecAttributes = std::function<std::string(const char* name)>;
// Called per element start; false (with error set) stops the parse.
using SpecElement = std::function<bool(const std::string& name, const SpecAttributes& attr, std::string* error)>;

// An element name compared as the XML reader compares names.
bool specNameIs(const std::string& name, const char* literal);
// Upper-cased, trailing blanks dropped.
std::string specUpper(std::string s);
// A finite number making up the whole text.
bool specNumber(const std::string& s, double* out);
// EsmModelCode of a modelCode keyword, -1 for none.
int32_t specEsmModelCode(const std::string& keyword);
// TransformCode of an ESMTransform code keyword ("" is NONE), -1 for none.
int32_t specTransformCode(const std::string& keyword);

// Parses a document of at most 1 MB, handing every element to the callback. false with the
// reason when the text is too long, not well-formed, or the callback refused an element.
// document gets the root element's name attribute, which the errors cite.
bool specParse(const char* text, int64_t length, const char* who, const SpecElement& element, std::string* error,
               std::string* document = nullptr);
// A reason to refuse a document, naming the document when it has a name: "in NAME, why".
std::string specInDocument(const std::string& document, const std::string& why);

// An element of an ESMSpec table (ESMSpecTable, ESMParameter, ESMTransform,
// ESMForecastBounds) into the record; other elements are passed over. sawTable is set at the
// table element.
bool esmSpecElement(EsmSpecRecord* spec, const std::string& name, const SpecAttributes& attr, bool* sawTable,
                    std::string* error);

}  // namespace qtx::platform
