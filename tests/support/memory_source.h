// A byte source over memory for the version reader's PullBytes callback.
#ifndef QVUPDATE_TESTS_SUPPORT_MEMORY_SOURCE_H_
#define QVUPDATE_TESTS_SUPPORT_MEMORY_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace testsupport {

// `chunk` caps each pull (0: no cap), so callers can place refill
// boundaries where they want them.
struct MemorySource {
  const unsigned char* data;
  size_t size;
  size_t offset;
  uint32_t chunk;
};

inline int32_t PullFromMemory(void* context, void* buffer, uint32_t size) {
  MemorySource* source = static_cast<MemorySource*>(context);
  size_t left = source->size - source->offset;
  size_t count = size;
  if (source->chunk != 0 && count > source->chunk) count = source->chunk;
  if (count > left) count = left;
  if (count != 0) std::memcpy(buffer, source->data + source->offset, count);
  source->offset += count;
  return static_cast<int32_t>(count);
}

}  // namespace testsupport

#endif  // QVUPDATE_TESTS_SUPPORT_MEMORY_SOURCE_H_
