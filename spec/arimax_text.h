// A specification document growing in one pool block, line by line, shared by the
// specification writers. Lines are formatted by the host's formatter into a scratch block
// that is made larger and the line formatted again whenever it filled the scratch, so no
// line is ever cut.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/context.h"
#include "host/module.h"
#include "host/services.h"
#include "spec/naming.h"

namespace qtx::spectext {

// Writer statuses.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNoBlock = 1;
inline constexpr int32_t kNoGrowth = 2;

class Text {
 public:
  explicit Text(HostPool* pool) : pool_(pool) {}
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { dropScratch(); }

  // Takes the first block (zero-filled); false when none can be had.
  bool open(int64_t capacity) {
    if (!pool_) return false;
    block_ = static_cast<char*>(hostPoolAlloc(pool_, capacity, kPoolFlagsZero));
    if (!block_) return false;
    capacity_ = capacity;
    used_ = 0;
    block_[0] = '\0';
    return true;
  }

  // Appends a piece; the block grows to the larger of twice its size and the needed length
  // plus one when the text and the piece together reach its size.
  bool append(const char* piece, int64_t length) {
    if (!block_) return false;
    if (length <= 0) return true;
    if (used_ + length >= capacity_) {
      int64_t grown = capacity_ * 2;
      if (used_ + length + 1 > grown) grown = used_ + length + 1;
      char* bigger = static_cast<char*>(hostPoolRealloc(pool_, block_, capacity_, grown, 6));
      if (!bigger) {
        failure_ = kNoGrowth;
        return false;
      }
      block_ = bigger;
      capacity_ = grown;
    }
    std::memcpy(block_ + used_, piece, static_cast<size_t>(length));
    used_ += length;
    block_[used_] = '\0';
    return true;
  }
  bool append(const char* piece) { return append(piece, static_cast<int64_t>(std::strlen(piece))); }
  bool append(const Text& other) { return append(other.text(), other.length()); }

  // Formats one line through hostTextPrintf in a scratch block of at least `size` bytes and
  // appends it.
  template <typename... Args>
  bool appendf(int32_t size, const char* format, Args... args) {
    for (;;) {
      char* scratch = takeScratch(size);
      if (!scratch) return false;
      hostTextPrintf(scratch, size, format, args...);
      int64_t n = static_cast<int64_t>(strnlen(scratch, static_cast<size_t>(size)));
      if (n < size - 1) return append(scratch, n);
      if (size > (1 << 28)) {
        failure_ = kNoGrowth;
        return false;
      }
      size *= 2;
    }
  }

  // The same through the instance (hostTextAppendf), for root lines with names and labels.
  template <typename... Args>
  bool appendInstancef(int32_t size, const char* format, Args... args) {
    for (;;) {
      char* scratch = takeScratch(size);
      if (!scratch) return false;
      hostTextAppendf(hostInstance(), scratch, size, format, args...);
      int64_t n = static_cast<int64_t>(strnlen(scratch, static_cast<size_t>(size)));
      if (n < size - 1) return append(scratch, n);
      if (size > (1 << 28)) {
        failure_ = kNoGrowth;
        return false;
      }
      size *= 2;
    }
  }

  // Hands the text over; the block stays in the pool.
  char* release() {
    dropScratch();
    char* t = block_;
    block_ = nullptr;
    return t;
  }
  // Why the last operation failed: kNoBlock when a working buffer could not be had,
  // kNoGrowth when the text could not grow.
  int32_t failure() const { return failure_; }
  const char* text() const { return block_ ? block_ : ""; }
  int64_t length() const { return used_; }
  HostPool* pool() const { return pool_; }

 private:
  char* takeScratch(int32_t size) {
    if (scratch_ && scratchSize_ >= size) {
      scratch_[0] = '\0';
      return scratch_;
    }
    dropScratch();
    scratch_ = static_cast<char*>(hostPoolAlloc(pool_, size, kPoolFlagsZero));
    scratchSize_ = scratch_ ? size : 0;
    if (!scratch_) failure_ = kNoBlock;
    return scratch_;
  }
  void dropScratch() {
    if (scratch_) hostPoolFree(pool_, scratch_);
    scratch_ = nullptr;
    scratchSize_ = 0;
  }

  HostPool* pool_;
  char* block_ = nullptr;
  int64_t capacity_ = 0;
  int64_t used_ = 0;
  char* scratch_ = nullptr;
  int32_t scratchSize_ = 0;
  int32_t failure_ = kNoGrowth;
};

// An attribute value escaped for a double-quoted attribute, in a pool block.
struct Escaped {
  char* text = nullptr;
  int32_t length = 0;
};
// Escapes length bytes of text (clamped to [0, limit]); false when no block can be had.
inline bool escape(HostPool* pool, const char* text, int32_t length, int32_t limit, Escaped* out) {
  if (length < 0) length = 0;
  if (length > limit) length = limit;
  static const char kEmpty[] = "";
  int32_t n = specXmlEscape(pool, text ? text : kEmpty, length, &out->text);
  if (n < 0) return false;
  out->length = n;
  return true;
}
inline void release(HostPool* pool, Escaped* e) {
  if (e->text) hostPoolFree(pool, e->text);
  e->text = nullptr;
  e->length = 0;
}

// Length of a blank-padded field without its trailing blanks (and NULs).
inline int32_t trimmedLength(const char* text, int32_t length) {
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  return length;
}
// A label is written when its stored length is positive and it holds a non-blank within it.
inline bool labelShown(const SpecLabel* label) {
  if (!label) return false;
  int32_t n = label->length > kSpecLabelWidth ? kSpecLabelWidth : label->length;
  return trimmedLength(label->text, n) > 0;
}
inline int32_t labelLength(const SpecLabel* label) {
  if (!label) return 0;
  return label->length > kSpecLabelWidth ? kSpecLabelWidth : label->length;
}
inline int32_t nameLength(const Name32* name) {
  if (!name) return 0;
  return name->length > 32 ? 32 : name->length;
}

}  // namespace qtx::spectext
