/*
 * Writes an intermittent demand model as one XML text, built from front to back in a growing Text.
 * specWriteIdm escapes names and labels first, then writes the root element, the table element
 * with its optional attributes, the description, and the three component documents that
 * specWriteEsm supplies. The local flag ok carries append failures between steps, and the lambda
 * fail turns them into a status and a null result. The finished text leaves through release on the
 * last line; every earlier return gives null.
 */
#include "spec/idm_spec.h"

#include <cstring>

#include "spec/arimax_text.h"
#include "spec/esm_spec.h"

namespace qtx {

using spectext::Escaped;
using spectext::Text;

const char* idmMethodKeyword(int32_t method) {
  switch (method) {
    case 0: return "NONE";
    case 1: return "CROSTON";
    case 2: return "ADEM";
    case 20: return "BEST";
    default: return "";
  }
}

namespace {

constexpr int32_t kLine = 1000;
// The table's name and label attributes carry at most this many characters.
constexpr int32_t kTableTextWidth = 32;

// A null from selCriterionName becomes an empty string, because the result goes straight into a
// %s.
const char* criterionKeyword(int32_t code) {
  const char* name = selCriterionName(code);
  return name ? name : "";
}

}  // namespace

char* specWriteIdm(const IdmOptions* options, double base, HostPool* pool, const Name32* name,
                   const SpecLabel* label, const SpecLabel* systemLabel, int32_t family, const char* source,
                   int32_t* status) {
  *status = spectext::kOk;
  Text t(pool);
  if (!t.open(kLine)) {
    *status = spectext::kNoBlock;
    return nullptr;
  }
  auto fail = [status](int32_t s) -> char* {
    *status = s;
    return nullptr;
  };

  // Root: name, label and system label escaped like every attribute value.
  Escaped nameText, labelText, systemText;
  // When the label is not shown, its attribute is left out altogether. labelText then stays as
  // constructed, and release is called on it all the same.
  bool showLabel = spectext::labelShown(label);
  if (!spectext::escape(pool, name ? name->text : nullptr, spectext::nameLength(name), 32, &nameText) ||
      (showLabel && !spectext::escape(pool, label->text, spectext::labelLength(label), kSpecLabelWidth, &labelText)) ||
      !spectext::escape(pool, systemLabel ? systemLabel->text : nullptr, spectext::labelLength(systemLabel),
                        kSpecLabelWidth, &systemText))
    return fail(spectext::kNoGrowth);
  bool ok;
  if (showLabel)
    ok = t.appendInstancef(kLine, "<IDMSpec version=\"1.0\" name=\"%*s\" label=\"%*s\" systemLabel=\"%*s\" >\n",
                           nameText.length, nameText.text, labelText.length, labelText.text, systemText.length,
                           systemText.text);
  else
    ok = t.appendInstancef(kLine, "<IDMSpec version=\"1.0\" name=\"%*s\" systemLabel=\"%*s\" >\n", nameText.length,
                           nameText.text, systemText.length, systemText.text);
  // The escaped texts are needed just for the root element. They are released before ok is tested,
  // so a failed append gives them back too.
  spectext::release(pool, &systemText);
  spectext::release(pool, &labelText);
  spectext::release(pool, &nameText);
  if (!ok) return fail(spectext::kNoGrowth);
  // Null options give kNoBlock, the status of a failed open. A growth failure in the root element
  // is reported first, since this test comes after it.
  if (!options) return fail(spectext::kNoBlock);

  // The start tag stays open here: bounds, name and label may follow, and the append of ">" below
  // closes it.
  ok = t.appendf(kLine, "<IDMSpecTable modelCode=\"%s\" selectionCode=\"%s\" noEstimate=\"%i\" specified=\"%i\" base=\"%f\"",
                 idmMethodKeyword(options->method), criterionKeyword(options->selectionCode), options->noEstimate,
                 options->specified, base);
  if (ok && options->boundsIfAbove) ok = t.append(" bounds=\"ABOVEBASE\"");
  // A first character of NUL or a trimmed length of 0 leaves the attribute out, so no empty name
  // or label is written.
  int32_t tableNameLen = options->name.text[0] ? spectext::trimmedLength(options->name.text, kTableTextWidth) : 0;
  int32_t tableLabelLen = options->label.text[0] ? spectext::trimmedLength(options->label.text, kTableTextWidth) : 0;
  if (ok && tableNameLen > 0) {
    Escaped e;
    if (!spectext::escape(pool, options->name.text, tableNameLen, kTableTextWidth, &e)) return fail(spectext::kNoGrowth);
    ok = t.appendf(kLine, " name=\"%*s\"", e.length, e.text);
    spectext::release(pool, &e);
  }
  if (ok && tableLabelLen > 0) {
    Escaped e;
    if (!spectext::escape(pool, options->label.text, tableLabelLen, kTableTextWidth, &e)) return fail(spectext::kNoGrowth);
    ok = t.appendf(kLine, " label=\"%*s\"", e.length, e.text);
    spectext::release(pool, &e);
  }
  ok = ok && t.append(">\n");

  Name32 familyName;
  specFamilyName(&familyName, family);
  Escaped sourceText;
  // A null source has length 0, so the source attribute is still written. If ok is already false,
  // escape is skipped and the test after release reports the failure.
  if (ok && !spectext::escape(pool, source, source ? static_cast<int32_t>(std::strlen(source)) : 0, 1 << 20, &sourceText))
    return fail(spectext::kNoGrowth);
  ok = ok && t.appendf(kLine, "<ExtendedDescription type=\"%*s\" source=\"%*s\"/>\n", spectext::nameLength(&familyName),
                       familyName.text, sourceText.length, sourceText.text);
  spectext::release(pool, &sourceText);
  if (!ok) return fail(spectext::kNoGrowth);

  struct Component {
    const EsmSpecRecord* spec;
    const char* name;
  };
  // The array order is the order of the nested documents, and the three are written whatever the
  // method is.
  const Component components[] = {{&options->intervalSpec, "INTERVAL"},
                                  {&options->sizeSpec, "SIZE"},
                                  {&options->averageDemandSpec, "ADEM"}};
  for (const Component& c : components) {
    int32_t sub = 0;
    char* doc = specWriteEsm(c.spec, c.name, pool, 0, "IDM", &sub);
    // The component's own status wins; a null document with status kOk is reported as kNoGrowth.
    if (sub != spectext::kOk || !doc) return fail(sub != spectext::kOk ? sub : spectext::kNoGrowth);
    ok = t.append(doc);
    // append has taken the characters over, so the block is freed before the next component is
    // written, and also when append failed.
    hostPoolFree(pool, doc);
    if (!ok) return fail(spectext::kNoGrowth);
  }
  if (!t.append("</IDMSpecTable>\n</IDMSpec>\n")) return fail(spectext::kNoGrowth);
  return t.release();
}

}  // namespace qtx
