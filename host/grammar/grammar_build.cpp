/*
 * Writes a grammar's keywords into the caller's storage as length-prefixed entries, with the
 * shared head before them and the shared tail after them, and returns that storage, or null as
 * soon as an entry does not fit.
 */
#include "host/grammar/grammar_build.h"

#include <cstring>
#include <iterator>

namespace qtx::grammar_build {

namespace {

// The token classes (kTok*) and the punctuation, in their entries' order.
const char* const kHeadKeywords[kTokenClassEntries + kPunctuationEntries] = {
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME", "MISSING",
    "VLITERAL", "CATNAME", "ZUNDS", "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5",
    "(", ")", ",", "-", "/", ":", "=",
};
// The special variable lists sort after every keyword; "$$$" ends the table.
const char* const kTailKeywords[] = {"_ALL_", "_CHARACTER_", "_CHAR_", "_NUMERIC_", "$$$"};
static_assert(std::size(kHeadKeywords) + std::size(kTailKeywords) == kSharedKeywordCount);

bool pack(const char* k, uint8_t* storage, size_t room, size_t* at) {
  const size_t n = std::strlen(k);
  // The length must fit its one byte, and an entry takes 1 + n bytes: "AVG$" needs 5. The test
  // comes before the writes, so a refused entry leaves storage and position unchanged.
  if (n > 255 || *at + 1 + n > room) return false;
  storage[(*at)++] = static_cast<uint8_t>(n);
  std::memcpy(storage + *at, k, n);
  *at += n;
  return true;
}

}  // namespace

const uint8_t* packedKeywords(const char* const* keywords, size_t count, uint8_t* storage, size_t room) {
  size_t at = 0;
  for (const char* k : kHeadKeywords) {
    if (!pack(k, storage, room, &at)) return nullptr;
  }
  // The caller's order is kept; nothing here sorts.
  for (size_t i = 0; i < count; ++i) {
    if (!pack(keywords[i], storage, room, &at)) return nullptr;
  }
  for (const char* k : kTailKeywords) {
    if (!pack(k, storage, room, &at)) return nullptr;
  }
  return storage;
}

}  // namespace qtx::grammar_build
