// The statement records the host's parser builds for one procedure step and the module reads:
// the procedure statement's record heads a chain of statement records; each record carries
// keyword switches and an array of 24-byte value slots. Both sides include this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/context.h"

namespace qtx {

// What a value slot holds (byte 2 of the slot); the reader of a slot knows it from the grammar,
// the byte is there for traces and checks.
enum SlotForm : uint8_t {
  kSlotEmpty = 0,
  kSlotNumber = 1,        // number: a value or a keyword's code
  kSlotText = 2,          // list.count: length, pointer: the characters (not terminated)
  kSlotName = 3,          // pointer: a TwoLevelName
  kSlotDataSet = 4,       // pointer: the host data set object
  kSlotVariables = 5,     // list.count entries of int32 variable numbers of the main input
  kSlotSeriesVariables = 6,  // list.count entries of ZtsVariableRef (host/grammar/semantics.h)
  kSlotNameList = 7,      // list.count names; pointer: the first NameListBlock
  kSlotNumberList = 8,    // list.count doubles at pointer
};

// Kinds of variable lists (byte 1 of a list slot); the resolver receives the kind less 10.
inline constexpr uint8_t kListAnyType = 10;
inline constexpr uint8_t kListNumeric = 11;
inline constexpr uint8_t kListCharacter = 12;

// One option value slot: a presence byte, then an 8-byte value and a pointer.
struct OptionSlot {
  uint8_t given;              // 0: nonzero when the option was written
  uint8_t kind;               // 1: list kind of a variable list; 1 for an opened data set
  uint8_t form;               // 2: SlotForm
  uint8_t pad3;               // 3
  // Where the option's keyword is written (0: not known, or past 65,535), so that a check
  // made after the parse can point at it.
  uint16_t column;            // 4
  uint16_t line;              // 6
  union {
    double number;            // 8: a number, or the code of a keyword value
    struct {
      int32_t count;          // 8: entries of a list, or the length of a text
      int32_t capacity;       // 12: room of a list array
    } list;
  };
  void* pointer;              // 16: text, list array, name record or data set object
};
static_assert(sizeof(OptionSlot) == 24);
static_assert(offsetof(OptionSlot, kind) == 1);
static_assert(offsetof(OptionSlot, column) == 4);
static_assert(offsetof(OptionSlot, number) == 8);
static_assert(offsetof(OptionSlot, list) == 8);
static_assert(offsetof(OptionSlot, pointer) == 16);

// Room for the switches of every procedure's grammar (the diagnose procedure uses fewer than 96).
inline constexpr int kStatementSwitchBytes = 16;
inline constexpr int kStatementSwitchCount = kStatementSwitchBytes * 8;

// One parsed statement. The procedure statement's record comes first; its `next` heads the
// records of the other statements in the order they were written.
struct StatementRecord {
  StatementRecord* next;      // 0
  char name[32];              // 8: the statement's keyword, upper case, blank-padded
  uint16_t nameLength;        // 40
  uint16_t slotCount;         // 42
  uint8_t switches[kStatementSwitchBytes];  // 44: switch n is bit 0x80 >> (n % 8) of byte n / 8
  uint8_t pad60[4];           // 60
  OptionSlot* slots;          // 64: slotCount slots
  int32_t line;               // 72: where the statement starts in the program
  int32_t column;             // 76
};
static_assert(offsetof(StatementRecord, name) == 8);
static_assert(offsetof(StatementRecord, switches) == 44);
static_assert(offsetof(StatementRecord, slots) == 64);

inline bool statementSwitch(const StatementRecord* s, int n) {
  return n >= 0 && n < kStatementSwitchCount && (s->switches[n / 8] & (0x80u >> (n % 8))) != 0;
}
inline void statementSwitchSet(StatementRecord* s, int n) {
  if (n >= 0 && n < kStatementSwitchCount) s->switches[n / 8] |= static_cast<uint8_t>(0x80u >> (n % 8));
}
// The slot n, or null when the record has no such slot.
inline OptionSlot* statementSlot(const StatementRecord* s, int n) {
  return n >= 0 && n < s->slotCount ? &s->slots[n] : nullptr;
}
inline bool slotGiven(const StatementRecord* s, int n) {
  const OptionSlot* slot = statementSlot(s, n);
  return slot && slot->given;
}

// A one- or two-level name (library.member): a one-level name has an empty library part.
struct TwoLevelName {
  Name32 library;             // 0
  Name32 member;              // 34
  int32_t levels;             // 68: 1 or 2
};

// A name list: a chain of blocks. Names are numbered from 0 across the chain; each block
// knows the index of its last name. An empty list is one block whose last index is -1.
struct NameListBlock {
  int32_t used;               // 0: bytes of names used in this block
  int32_t room;               // 4: bytes of room for names
  NameListBlock* next;        // 8
  int32_t count;              // 16: names in this block
  int32_t lastIndex;          // 20
  // From byte 24: the names, each a length byte followed by its characters.
  uint8_t* names() { return reinterpret_cast<uint8_t*>(this) + 24; }
  const uint8_t* names() const { return reinterpret_cast<const uint8_t*>(this) + 24; }
};
static_assert(offsetof(NameListBlock, next) == 8);
static_assert(offsetof(NameListBlock, lastIndex) == 20);
static_assert(sizeof(NameListBlock) == 24);

}  // namespace qtx
