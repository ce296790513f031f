// The ModelSnapshot table of a combined model: the steps by which its forecast is formed, one
// row each as the model's snapshot operation hands them out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/eng_family.h"
#include "engine/eng_model.h"
#include "engine/output/eng_print_calls.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

namespace {

// A 16-bit-character text into a 32-character field (characters beyond Latin-1 become '?').
void narrow(const char16_t* text, int32_t length, char (&field)[32]) {
  std::memset(field, ' ', sizeof field);
  if (!text || length < 1) return;
  const int32_t n = numMinInt(length, 32);
  for (int32_t i = 0; i < n; ++i) field[i] = text[i] < 256 ? static_cast<char>(text[i]) : '?';
}

void writeOne(OutputSession* s, const ModelNode* node) {
  ExtensionModel* model = node->fit ? node->fit->model : nullptr;
  if (!model) return;
  // The operands name members: as wide as the longest member name.
  int32_t width = 1;
  for (int32_t i = 0; i < node->memberCount; ++i)
    if (const ModelNode* m = node->members ? node->members[i] : nullptr)
      width = numMaxInt(width, numMinInt(m->name.length, 32));
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "ModelSnapshot", 1, 0, &objectName, &path);
  WybObject* data = dataCreate(s, objectName, MSG773_MODEL_SNAPSHOT);
  char texts[4][32];
  double result = 0;
  static constexpr const char* kNames[4] = {"Operation", "Modifier", "OperandA", "OperandB"};
  const int32_t lengths[4] = {12, 8, width, width};
  static constexpr MessageRef kLabels[4] = {{MSG773_OPERATION}, {MSG773_MODIFIER}, {MSG773_OPERAND},
                                            {MSG773_OPERAND_B}};
  for (int32_t i = 0; i < 4; ++i) {
    WybAttrs a;
    a.str(138, kNames[i]).msg(296, kLabels[i].set, kLabels[i].number).buffer(285, texts[i]).i32(289, lengths[i]).i32(103, 6);
    wybCall(data, 338, a);
  }
  {
    WybAttrs a;
    a.str(138, "Result").msg(296, MSG773_RESULT).buffer(285, &result).i32(103, 5).cstr(340, "BEST8.");
    wybCall(data, 338, a);
  }
  wybCall(data, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, data).host(339, path);
  b.dyn("Variable", s->varName.text, s->varName.length).dyn("Model", node->name.text, numMinInt(node->name.length, 32));
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  int64_t index = 0;
  // A model that never ends its rows is cut off.
  for (int32_t guard = 0; guard < 100000; ++guard) {
    EtabSnapshotRow row{};
    if (!extSucceeded(model->snapshot(&row, &index)) || index < 0) break;
    for (int32_t i = 0; i < 4; ++i) narrow(row.texts[i], row.lengths[i], texts[i]);
    result = row.result;
    wybCall(data, 329);
  }
  closeAndDeliver(s, data, output);
  ++s->snapshotTables;
}

// Lists and combinations are shared among the lists that name them: a combination the tree
// reaches twice (a member of two combinations, or named again by a nested list) has one table a
// series. done holds the nodes walked for this series.
void walk(OutputSession* s, const ModelNode* node, int32_t depth, std::vector<const ModelNode*>* done) {
  if (!node || depth > 64) return;
  if (std::find(done->begin(), done->end(), node) != done->end()) return;
  done->push_back(node);
  if (node->type == kModelList) {
    walk(s, node->selected, depth + 1, done);
    return;
  }
  if (node->type != kModelCombination) return;
  for (int32_t i = 0; i < node->memberCount; ++i)
    if (node->members && node->members[i] && node->used && node->used[i]) walk(s, node->members[i], depth + 1, done);
  writeOne(s, node);
}

}  // namespace

void etabModelSnapshotWrite(OutputSession* s, const ModelNode* node) {
  if (!active(s) || !s->print[kPrSnapshot]) return;
  std::vector<const ModelNode*> done;
  walk(s, node, 0, &done);
}

}  // namespace qtx
