// Counts every allocation of the program through a replaced global operator
// new. Only the program that links alloc_counter.cpp counts; a library it
// loads resolves operator new to the program's replacement, so its
// allocations are counted too.
#pragma once

#include <cstdint>

namespace alloc_counter {

// Allocations made by any thread since the program started.
uint64_t Count();

// Allocations made between construction and Taken(), for one stretch of code.
class Scope {
  public:
    Scope() : m_start(Count()) {}
    uint64_t Taken() const { return Count() - m_start; }

  private:
    uint64_t m_start;
};

} // namespace alloc_counter
