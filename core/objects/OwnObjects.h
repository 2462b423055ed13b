// The objects of the object model this process made and that still live: adapters, physical and
// virtual devices, each from its base's constructor to its base's destructor. The server checks such an
// object before every use (the buffer test of every PDEV on every pass of its slot); memory inside one
// of them is writable for certain, so the check answers without asking the kernel.
#pragma once

#include <cstddef>
#include <cstdint>

class OwnObjects {
  public:
    // `size` bytes from `object` live from now on (the base part the constructor knows).
    static void Add(const void* object, size_t size);
    // The object at `object` ends.
    static void Remove(const void* object);
    // Whether [begin, end) lies inside one object that lives.
    static bool Cover(uintptr_t begin, uintptr_t end);
};
