/*
 * Walks length-prefixed keyword tables by entry number or by spelling, and tests one spelling
 * against a '|' separated list; both spelling tests are case-sensitive and drop one trailing '$'
 * of the stored text before they compare.
 */
#include "host/grammar/grammar.h"

#include <cstring>

namespace qtx {

bool keywordTableEntry(const uint8_t* table, int count, int k, const char** text, int* length) {
  if (!table || k < 1 || k > count) return false;
  const uint8_t* p = table;
  // Entries differ in size, so entry k is reached by stepping over the k - 1 entries before it.
  for (int i = 1; i < k; ++i) p += 1 + *p;
  *text = reinterpret_cast<const char*>(p + 1);
  *length = *p;
  return true;
}

int keywordTableFind(const uint8_t* table, int count, const char* upperText, int length) {
  if (!table || length <= 0) return 0;
  const uint8_t* p = table;
  for (int k = 1; k <= count; p += 1 + *p, ++k) {
    if (k <= kTokenClassEntries + kPunctuationEntries || k == count) continue;  // classes, punctuation, "$$$"
    int n = *p;
    const char* entry = reinterpret_cast<const char*>(p + 1);
    bool internal = n > 1 && entry[n - 1] == '$';
    int core = internal ? n - 1 : n;
    if (core == length && std::memcmp(entry, upperText, static_cast<size_t>(length)) == 0) return k;
  }
  return 0;
}

bool grammarSpellingMatches(const char* spellings, const char* upperText, int length) {
  if (!spellings || length <= 0) return false;
  const char* p = spellings;
  while (*p) {
    const char* end = std::strchr(p, '|');
    int n = end ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
    // A lone "$" keeps its character because n must exceed 1; "AVG$" has n = 4 and core = 3, so it
    // matches "AVG".
    int core = n > 1 && p[n - 1] == '$' ? n - 1 : n;
    if (core == length && std::memcmp(p, upperText, static_cast<size_t>(length)) == 0) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

}  // namespace qtx
