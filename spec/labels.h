// Labels of the specifications: formula-like texts of ARIMA and unobserved components models,
// and catalog texts of the smoothing and intermittent demand models.
//
// ARIMA and UCM labels are built in two steps: a template of at most 256 characters in which
// each series name is a "%*s" placeholder, then the host fills the placeholders with names.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "spec/arimax.h"
#include "spec/naming.h"
#include "spec/ucm_description.h"

namespace qtx {

inline constexpr int kLabelTemplateWidth = 256;
// Room a piece writer may need in its scratch area.
inline constexpr int kLabelScratchSize = kLabelTemplateWidth + 1;

// A label template and the names its placeholders take, in placeholder order (0 the dependent
// series, k the k-th input).
struct LabelTemplate {
  char text[kLabelTemplateWidth];
  int32_t length;
  int32_t nameCount;
  int32_t nameIndex[4];
};

// Fills the label of an ARIMA model; names: dependent first, then the inputs. 0, or 1 when
// the work block cannot be had (the label is then left unchanged).
int32_t specFormatArimaLabel(HostPool* pool, const ArimaxModel* model, const Name32* names, SpecLabel* out);
// The same for an unobserved components model (the inputs are numIndependent).
int32_t specFormatUcmLabel(HostPool* pool, const UcmDescription* model, const Name32* names, SpecLabel* out);

// The templates: 0, or -1 when a piece did not fit (the template holds what fitted).
int32_t specArimaLabelTemplate(const ArimaxModel* model, LabelTemplate* out);
int32_t specUcmLabelTemplate(const UcmDescription* model, LabelTemplate* out);

// Piece writers: write one piece into scratch (kLabelScratchSize bytes) and return its
// length. position is where the piece would start in the template; a piece that would take the
// template past 256 characters sets the overflow flag and writes nothing (returns 0).
int32_t specLabelTransform(int32_t position, int32_t transformCode, char* scratch, int32_t* overflow);
int32_t specUcmLabelTransform(const TransformChoice* choice, char* scratch);
// kind 0 the dependent series, 1 an input.
int32_t specLabelDifferencing(int32_t position, const DifferencingList* list, int32_t kind, const double* markers,
                              char* scratch, int32_t* overflow);
int32_t specLabelLagList(int32_t position, const LagFactor* factors, int32_t count, const double* markers,
                         char* scratch, int32_t* overflow);

// Catalog labels: 0, or 1 for a model code without text (the label is then 256 blanks with
// length 0).
int32_t specEsmLabelText(int32_t modelCode, int32_t transformCode, SpecLabel* out);
int32_t specIdmLabelText(int32_t methodCode, SpecLabel* out);

}  // namespace qtx
