// Memory entered into the page table up front: where a large buffer is about
// to be filled anyway, one call that enters all its pages costs less than the
// fault on each page's first touch (much less on a virtual machine).
#pragma once

#include <cstddef>
#include <vector>

namespace memory {

// Enters the pages that lie wholly within [data, data + bytes), writable,
// leaving their contents as they are. Best effort: nothing happens where the
// system cannot do it.
void prefault(void* data, size_t bytes);

// v.reserve(n), then the room past v's elements prefaulted.
template <class T>
void reserveEntered(std::vector<T>& v, size_t n) {
  v.reserve(n);
  prefault(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
}

}  // namespace memory
