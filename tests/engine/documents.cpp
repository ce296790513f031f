/*
 * Builds a selection list in memory, has selWriteList turn it into document text and returns that
 * text as a std::string. The text is copied out before its buffer goes back to the pool, so the
 * caller has nothing to free.
 */
#include "tests/engine/documents.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "spec/selection.h"

namespace qtx::test {

std::string selectionListText(HostPool* pool, const char* name, const std::vector<std::string>& members,
                              int32_t criterion) {
  SelectionList list{};
  list.pool = pool;
  nameSet(&list.name, name);
  list.kind = 1;
  list.criterion = criterion;
  list.holdoutAbsolute = -1;
  list.holdoutPercent = -1.0;
  list.logTest = list.seasonalityTest = list.intermittentTest = -1;
  list.sigLevel = list.intervalThreshold = list.idmBase = list.seasonalitySigLevel = kMissing;
  std::vector<SelectionListMember> m(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    std::memset(static_cast<void*>(&m[i]), 0, sizeof m[i]);
    nameSet(&m[i].file, members[i].c_str());
  }
  list.members = m.data();
  list.memberCount = list.memberCapacity = static_cast<int32_t>(m.size());
  char* text = nullptr;
  int32_t length = 0;
  // EXPECT, because an ASSERT cannot leave a function that returns a value; if no text was
  // produced, the result is an empty string.
  EXPECT_EQ(selWriteList(&list, pool, 0, nullptr, &text, &length, nullptr), SpecTextStatus::kDone);
  std::string out(text ? text : "", text ? static_cast<size_t>(length) : 0);
  if (text) hostPoolFree(pool, text, -1);
  return out;
}

}  // namespace qtx::test
