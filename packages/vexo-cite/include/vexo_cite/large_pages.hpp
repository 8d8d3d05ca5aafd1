#pragma once
// An allocator for the few big arrays of one reading (the copy of the text,
// every field of every entry). They are written once from start to end, and
// a page fault per 4 KiB of them costs more than reading the text itself, so
// past a couple of megabytes they get a mapping of their own with the advice
// to back it with large pages. Smaller arrays come from the heap as usual.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace vexo_cite::large_pages {

inline constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
inline constexpr std::size_t THRESHOLD = LARGE_PAGE;

// Whole large pages.
inline std::size_t mapped_size(std::size_t size) { return (size + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1); }

template <class T>
struct Allocator {
  using value_type = T;

  Allocator() = default;
  template <class U>
  explicit(false) Allocator(const Allocator<U>& /*other*/) noexcept {}

  T* allocate(std::size_t count) {
    const std::size_t size = count * sizeof(T);
    if (size < THRESHOLD) return std::allocator<T>().allocate(count);
    // Large pages back only whole aligned stretches of a mapping: map a
    // large page more than the whole large pages asked for, and give back
    // what lies outside the aligned part. The last large page is only
    // partly used, which costs less than a fault per small page of it.
    const std::size_t kept = mapped_size(size);
    void* mapped = ::mmap(nullptr, kept + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (start + LARGE_PAGE > aligned)
      ::munmap(reinterpret_cast<void*>(aligned + kept), start + LARGE_PAGE - aligned);
    // Advice only: where the kernel has no large pages, the small ones serve.
    ::madvise(reinterpret_cast<void*>(aligned), kept, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(aligned);
  }

  void deallocate(T* memory, std::size_t count) noexcept {
    const std::size_t size = count * sizeof(T);
    if (size < THRESHOLD)
      std::allocator<T>().deallocate(memory, count);
    else
      ::munmap(memory, mapped_size(size));
  }

  template <class U>
  bool operator==(const Allocator<U>& /*other*/) const noexcept {
    return true;
  }
};

using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

}  // namespace vexo_cite::large_pages
