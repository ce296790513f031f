// The CSLScore document, built as an XMLIS tree: modelInfo, combineInfo, the estimated
// correlations when the standard errors use them, and the adjustments when there are any.
#include "engine/output/eng_cslscore.h"

#include <cstring>

#include "engine/eng_status.h"
#include "engine/output/eng_score.h"
#include "host/services.h"

namespace qtx {

namespace {

// Builds the CSLScore document as a tree in a store taken from the record's pool, serializes it
// into the caller's text and destroys the store. The record is checked before the store exists, so
// an early return has nothing to release. After that one status runs through each step, and the
// first failure turns the remaining adds and moves into no-ops until the single cleanup at the end
// maps it to the returned status.
XmlisName itemName(const char* text) {
  XmlisName n{};
  n.length = static_cast<uint16_t>(std::strlen(text));
  std::memcpy(n.text, text, n.length);
  return n;
}

XmlisValue integer(int32_t i) {
  XmlisValue v{};
  v.type = kXmlisInt;
  v.i = i;
  return v;
}

// The value borrows data and copies nothing, so the caller's array must outlive the call it is
// passed to. A negative count becomes 0.
XmlisValue array(int32_t type, int32_t count, const void* data) {
  XmlisValue v{};
  v.type = type;
  v.count = count > 0 ? count : 0;
  v.data = data;
  return v;
}

// A null text becomes an empty string of length 0, whatever length came with it, so optional names
// need no test by the caller.
XmlisValue string(const char* text, int32_t length) {
  return array(kXmlisString, text ? length : 0, text ? text : "");
}

}  // namespace

ScoreDocStatus scoreWriteCsl(const CslScoreRecord* r, char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  // Tested before the pool and the counts, so a record lacking both its weights and its pool
  // counts as incomplete, not failed. With no sources neither array is needed.
  if (!r || (r->nSources > 0 && (!r->weights || !r->sourceScores))) return ScoreDocStatus::kIncomplete;
  if (!r->pool || r->nSources < 0 || r->postLength < 0 || (r->postLength > 0 && (!r->postValues || !r->postCodes)))
    return ScoreDocStatus::kFailed;
  XmlisDescriptor d{};
  d.pool = r->pool;
  d.content = itemName("CSLScore");
  d.source = itemName("RARUZERIR");
  XmlisOps* ops = nullptr;
  if (xmlisCreate(&d, &ops) != XmlisResult::kOk || !ops) return ScoreDocStatus::kFailed;
  XmlisResult s = XmlisResult::kOk;
  // The name and value live only for this call; a failed status skips the store but leaves the
  // status as it was.
  auto add = [&](const char* name, XmlisValue v) {
    if (s == XmlisResult::kOk) s = ops->addItem(ops, 0, name, &v);
  };
  auto into = [&](const char* group) {
    XmlisName g = itemName(group);
    if (s == XmlisResult::kOk) s = ops->navigate(ops, 0, 1, &g);
  };
  auto root = [&] {
    if (s == XmlisResult::kOk) s = ops->navigate(ops, 0, 0, nullptr);
  };
  into("modelInfo");
  add("depVar", string(r->depVar, r->depVarLength));
  add("modelName", string(r->modelName, r->modelNameLength));
  add("modelLabel", string(r->modelLabel, r->modelLabelLength));
  add("lead", integer(r->lead));
  add("seMode", integer(r->seMode));
  root();
  into("combineInfo");
  add("nSources", integer(r->nSources));
  add("sourceScores", array(kXmlisStringArray, r->nSources, r->sourceScores));
  add("sourceWeights", array(kXmlisRealArray, r->nSources, r->weights));
  if (r->seMode == 1) {
    root();
    // Without this test array() would pair a positive count with a null pointer. The bad-argument
    // status skips all later steps and comes back as kFailed.
    if (s == XmlisResult::kOk && r->estcorrCount > 0 && !r->estcorr) s = XmlisResult::kBadArgument;
    add("estcorrMatrix", array(kXmlisRealArray, r->estcorrCount, r->estcorr));
  }
  if (r->postLength > 0) {
    root();
    into("postAdjustData");
    add("postLength", integer(r->postLength));
    add("postOp", array(kXmlisIntArray, r->postLength, r->postCodes));
    add("post", array(kXmlisRealArray, r->postLength, r->postValues));
  }
  // Destroying the store afterwards must not overwrite the status, which still decides what the
  // caller gets.
  if (s == XmlisResult::kOk) s = ops->serialize(ops, text, length);
  static_cast<void>(ops->destroy(ops));  // releasing the store's own pool cannot fail
  if (s == XmlisResult::kOk) return ScoreDocStatus::kDone;
  *text = nullptr;
  *length = 0;
  if (s == XmlisResult::kNoMemory) {
    hostConditionReport(hostConditionPending());
    return ScoreDocStatus::kNoMemory;
  }
  return ScoreDocStatus::kFailed;
}

}  // namespace qtx
