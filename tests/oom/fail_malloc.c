/* Preloaded into qtx by the allocation walk: malloc, calloc, realloc and the aligned forms fail
   once, at the Nth call of the process (N from QTX_FAIL_MALLOC_AT; 0 or unset: never), as the
   C library does when the system refuses memory (a null pointer, errno ENOMEM). Below operator
   new, so the C++ library's allocations fail here too, and so do the C libraries' (stdio,
   expat, the loader). QTX_FAIL_MALLOC_COUNT names a file that gets the number of calls made. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void* (*realMalloc)(size_t);
static void* (*realCalloc)(size_t, size_t);
static void* (*realRealloc)(void*, size_t);
static int (*realPosixMemalign)(void**, size_t, size_t);
static void* (*realAlignedAlloc)(size_t, size_t);
static void* (*realMemalign)(size_t, size_t);
static void (*realFree)(void*);
static atomic_long calls;
static long failAt = -1;
static int resolving;
/* dlsym may ask calloc for a little memory before calloc is known. */
static char early[4096];
static size_t earlyUsed;

static void resolve(void) {
  if (realMalloc || resolving) return;
  resolving = 1;
  realCalloc = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
  realMalloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
  realRealloc = (void* (*)(void*, size_t))dlsym(RTLD_NEXT, "realloc");
  realPosixMemalign = (int (*)(void**, size_t, size_t))dlsym(RTLD_NEXT, "posix_memalign");
  realAlignedAlloc = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "aligned_alloc");
  realMemalign = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "memalign");
  realFree = (void (*)(void*))dlsym(RTLD_NEXT, "free");
  resolving = 0;
}

/* The environment is read once the C library is set up (the loader allocates before). */
__attribute__((constructor)) static void readFailAt(void) {
  const char* text = getenv("QTX_FAIL_MALLOC_AT");
  failAt = text ? atol(text) : 0;
}

/* True when this call is the one to fail. */
static int failing(void) {
  const long n = atomic_fetch_add(&calls, 1) + 1;
  return failAt > 0 && n == failAt;
}

void* malloc(size_t n) {
  resolve();
  if (failing()) {
    errno = ENOMEM;
    return NULL;
  }
  return realMalloc(n);
}

void* calloc(size_t count, size_t size) {
  if (!realCalloc) {
    if (!resolving) resolve();
    if (!realCalloc) { /* asked while dlsym runs */
      size_t n = (count * size + 15) & ~(size_t)15;
      if (earlyUsed + n > sizeof early) return NULL;
      void* p = early + earlyUsed;
      earlyUsed += n;
      return p;
    }
  }
  if (failing()) {
    errno = ENOMEM;
    return NULL;
  }
  return realCalloc(count, size);
}

void* realloc(void* p, size_t n) {
  resolve();
  if (failing()) {
    errno = ENOMEM;
    return NULL;
  }
  return realRealloc(p, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) {
  resolve();
  if (failing()) return ENOMEM;
  return realPosixMemalign(out, alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
  resolve();
  if (failing()) {
    errno = ENOMEM;
    return NULL;
  }
  return realAlignedAlloc(alignment, n);
}

void* memalign(size_t alignment, size_t n) {
  resolve();
  if (failing()) {
    errno = ENOMEM;
    return NULL;
  }
  return realMemalign(alignment, n);
}

/* The memory handed out before calloc was known, and what dlsym frees while the real
   functions are looked up, is never given back to the real free. */
void free(void* p) {
  if ((char*)p >= early && (char*)p < early + sizeof early) return;
  if (!realFree) resolve();
  if (realFree) realFree(p);
}

__attribute__((destructor)) static void writeCount(void) {
  const char* file = getenv("QTX_FAIL_MALLOC_COUNT");
  if (!file) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%ld\n", (long)atomic_load(&calls));
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, text, (size_t)length) < 0) { /* the count is lost: the walk says so */ }
  close(fd);
}
