// Large buffers that live for one job or one file (a strip in flight, a stream's buffer)
// taken straight from the system and given straight back: pages mapped when first touched,
// unmapped when the buffer goes. PageAllocator serves vectors that grow (their new elements
// left uninitialised, as a buffer about to be written wants); PageBuffer is a
// buffer of fixed size that comes zero-filled with no page touched, so a part never
// written (a stream whose lines go from file to file in the kernel) costs nothing. Through
// malloc they would stay in the arena of the thread that freed them (each new writer or
// coder thread may take another arena), and a process that writes one file after another
// would keep a copy of its buffers for each. A PageBuffer below 64 KB (a small page's)
// comes zero-filled from the heap instead: such a buffer is worth no mapping of its own.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace orb {

template <class T>
class PageAllocator {
  static_assert(std::is_trivially_copyable_v<T>, "bytes and plain values only");

 public:
  using value_type = T;
  PageAllocator() noexcept = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { ::munmap(p, n * sizeof(T)); }
  // A vector that grows leaves its new elements as they are, where the standard one would
  // clear them: fresh pages come zeroed, and room taken again is written before it is
  // read (a coder's output grown to its whole capacity before each strip was cleared
  // first, a megabyte a strip). Values given are copied as usual.
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const PageAllocator<U>&) const noexcept { return true; }
};

class PageBuffer {
 public:
  PageBuffer() noexcept = default;
  // Throws std::bad_alloc when the system has no room.
  explicit PageBuffer(std::size_t n) : data_(Take(n)), size_(n) {}
  ~PageBuffer() { Free(); }
  PageBuffer(PageBuffer&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  PageBuffer& operator=(PageBuffer&& o) noexcept {
    if (this != &o) {
      Free();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  uint8_t* data() noexcept { return data_; }
  const uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  void swap(PageBuffer& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }

 private:
  // A buffer of a few pages (a small page's lines) comes from the heap: mapping and
  // unmapping it cost more than its bytes, and an unmap in a process of several threads
  // makes every processor that ran one of them drop its address translations.
  static constexpr std::size_t kFromHeapBelow = std::size_t{64} << 10;
  static uint8_t* Take(std::size_t n) {
    if (n == 0) return nullptr;
    if (n >= kFromHeapBelow) return PageAllocator<uint8_t>().allocate(n);
    void* p = std::calloc(n, 1);
    if (!p) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
  }
  void Free() noexcept {
    if (data_ && size_ < kFromHeapBelow)
      std::free(data_);
    else if (data_)
      PageAllocator<uint8_t>().deallocate(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orb
