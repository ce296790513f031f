// The engine's message filter: counts the listed messages by class, limits how many are
// printed (MAXMESSAGE=) and lets a message through only when its class and stage are among
// those asked for (ERRORCONTROL=). Unlisted messages and the errors that end the step always
// print.
#include "engine/eng_state.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

struct FilterRow {
  uint32_t set, number, messageClass, stage;
};

// class: 1 error, 2 warning, 4 note; stage: 1 procedure, 2 data preparation, 4 selection,
// 8 estimation, 16 forecasting.
constexpr FilterRow kRows[] = {
    {766, 1000, 1, 2}, {766, 1001, 2, 2}, {766, 1002, 2, 2}, {766, 1003, 2, 2},
    {766, 1004, 1, 2}, {766, 1005, 1, 2}, {766, 1006, 1, 2},
    {882, 1036, 2, 2}, {882, 1037, 2, 2}, {882, 1038, 2, 2}, {882, 1039, 2, 2},
    {762, 50, 1, 8}, {762, 100, 2, 1}, {762, 101, 4, 1}, {762, 102, 4, 1}, {762, 103, 4, 1}, {762, 110, 2, 1},
    {762, 200, 2, 4}, {762, 201, 2, 4}, {762, 202, 2, 4}, {762, 203, 2, 22}, {762, 204, 2, 22},
    {762, 205, 2, 4}, {762, 206, 2, 4}, {762, 207, 2, 4}, {762, 208, 2, 4}, {762, 212, 2, 4},
    {762, 213, 2, 22}, {762, 215, 2, 4}, {762, 219, 2, 16}, {762, 300, 2, 2},
    {762, 301, 2, 8}, {762, 302, 2, 8}, {762, 303, 2, 8}, {762, 304, 2, 8}, {762, 305, 2, 8}, {762, 306, 2, 8},
    {762, 307, 2, 8}, {762, 308, 2, 4}, {762, 309, 2, 8}, {762, 310, 2, 8}, {762, 311, 2, 8}, {762, 312, 2, 8},
    {762, 313, 2, 8}, {762, 314, 2, 4}, {762, 315, 2, 4}, {762, 316, 4, 4}, {762, 317, 2, 4}, {762, 320, 2, 24},
    {762, 400, 2, 8}, {762, 401, 2, 8}, {762, 402, 2, 8}, {762, 500, 2, 8}, {762, 600, 2, 2},
    {762, 601, 2, 8}, {762, 602, 2, 8}, {762, 603, 2, 8},
    {762, 650, 1, 1}, {762, 651, 2, 1}, {762, 652, 1, 1}, {762, 653, 4, 1},
    {762, 654, 2, 1}, {762, 655, 2, 1}, {762, 656, 2, 1}, {762, 657, 2, 1},
    {762, 658, 1, 1}, {762, 659, 1, 1}, {762, 660, 1, 1}, {762, 661, 1, 1}, {762, 662, 1, 1}, {762, 663, 1, 1},
    {762, 670, 1, 1}, {762, 671, 1, 1}, {762, 672, 1, 1}, {762, 673, 1, 1}, {762, 674, 1, 1},
    {762, 675, 4, 1}, {762, 676, 4, 1}, {762, 677, 4, 1}, {762, 678, 4, 1}, {762, 679, 4, 1}, {762, 680, 4, 1},
    {762, 681, 4, 1}, {762, 682, 2, 1}, {762, 683, 2, 1}, {762, 684, 2, 1}, {762, 685, 2, 1}, {762, 686, 1, 1},
    {762, 687, 2, 1}, {762, 688, 2, 1}, {762, 689, 2, 1}, {762, 690, 2, 1}, {762, 691, 2, 1}, {762, 692, 2, 1},
    {762, 693, 4, 1},
    {762, 700, 2, 8}, {762, 701, 2, 8}, {762, 702, 2, 8}, {762, 703, 2, 8}, {762, 704, 2, 8}, {762, 705, 2, 8},
    {762, 706, 2, 8}, {762, 707, 2, 8}, {762, 708, 4, 8}, {762, 709, 4, 8},
    {762, 800, 2, 4}, {762, 801, 2, 8}, {762, 802, 2, 8}, {762, 803, 2, 8},
    {762, 804, 2, 24}, {762, 805, 2, 24}, {762, 806, 2, 24}, {762, 807, 2, 24},
};
static_assert(sizeof kRows / sizeof kRows[0] == kEngFilterRows);

void countClass(EngMessageFilter* run, uint32_t messageClass, int32_t n) {
  if (messageClass == 1) run->errorCount += static_cast<uint32_t>(n);
  else if (messageClass == 2) run->warningCount += static_cast<uint32_t>(n);
  else if (messageClass == 4) run->noteCount += static_cast<uint32_t>(n);
}

int32_t decide(EngMessageFilter* run, uint32_t messageClass, uint32_t stage, int32_t n, uint32_t countedAs) {
  countClass(run, countedAs, n);
  // Counted first: a suppressed message still counts.
  if (messageClass == 1 && stage == 1) {
    // An error of the procedure stage ends the step: no filter or limit hides why.
    if (run->printedMessageCount < kInt32Max) ++run->printedMessageCount;
    return 1;
  }
  // Held back: the log does not count it, the step does, as the class it would print as.
  auto hold = [&] {
    if (countedAs == 1) run->heldErrors += static_cast<uint32_t>(n);
    else if (countedAs == 2) run->heldWarnings += static_cast<uint32_t>(n);
    else if (countedAs == 4) run->heldNotes += static_cast<uint32_t>(n);
    return 0;
  };
  if (run->messageClassMask == 8) return hold();
  if (run->printedMessageCount >= run->maxMessages) return hold();
  if (messageClass != 0xffffffffu && (run->messageClassMask & messageClass) == 0) return hold();
  if ((run->messageStageMask & stage) == 0) return hold();
  // Grows past the limit only for a group of messages asked about at once.
  int64_t printed = static_cast<int64_t>(run->printedMessageCount) + n;
  run->printedMessageCount = printed > kInt32Max ? kInt32Max : static_cast<int32_t>(printed);
  return 1;
}

}  // namespace

bool engMessageRow(int32_t set, int32_t number, uint32_t* messageClass, uint32_t* stage) {
  for (const FilterRow& r : kRows) {
    if (r.set == static_cast<uint32_t>(set) && r.number == static_cast<uint32_t>(number)) {
      *messageClass = r.messageClass;
      *stage = r.stage;
      return true;
    }
  }
  return false;
}

int32_t engMessageAllowed(EngMessageFilter* run, int32_t set, int32_t number) {
  uint32_t messageClass = 0, stage = 0;
  if (!engMessageRow(set, number, &messageClass, &stage)) {
    if (run->printedMessageCount < kInt32Max) ++run->printedMessageCount;
    return 1;
  }
  return decide(run, messageClass, stage, 1, messageClass);
}

int32_t engMessageAllowedAs(EngMessageFilter* run, int32_t set, int32_t number, int32_t countedAs) {
  uint32_t messageClass = 0, stage = 0;
  if (!engMessageRow(set, number, &messageClass, &stage)) return engMessageAllowed(run, set, number);
  return decide(run, messageClass, stage, 1, static_cast<uint32_t>(countedAs));
}

EngLogCounts engLogCounts() {
  auto count = [](const char* option) {
    int32_t status = 1;
    const int32_t value = hostOptionValueGet(option, &status);
    return status == 0 ? value : 0;
  };
  return {count("_STEP_NOTES_"), count("_STEP_WARNINGS_"), count("_STEP_ERRORS_")};
}

void engCountsFromLog(EngMessageFilter* run) {
  const EngLogCounts logged = engLogCounts();
  auto count = [](int32_t inLog, uint32_t held) { return static_cast<uint32_t>(inLog > 0 ? inLog : 0) + held; };
  run->noteCount = count(logged.notes, run->heldNotes);
  run->warningCount = count(logged.warnings, run->heldWarnings);
  run->errorCount = count(logged.errors, run->heldErrors);
}

int32_t engMessagesCount(EngMessageFilter* run, int32_t messageClass, int32_t stage, int32_t n) {
  if (n < 0) n = 0;
  return decide(run, static_cast<uint32_t>(messageClass), static_cast<uint32_t>(stage), n,
                static_cast<uint32_t>(messageClass));
}

}  // namespace qtx
