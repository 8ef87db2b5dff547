#include "counting_allocator.h"

#include <cstdlib>
#include <new>

// Both halves use malloc and free, which the compiler cannot see when it
// inlines the standard allocators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

std::atomic<long> new_calls{0};
thread_local long allocations_until_failure = -1;

namespace {

void* allocate(std::size_t size)
{
    new_calls.fetch_add(1, std::memory_order_relaxed);
    if (allocations_until_failure >= 0 && allocations_until_failure-- == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The library asks without exceptions where it can; those forms count too, and
// must pair with the deletes above (the address checker keeps them apart).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
