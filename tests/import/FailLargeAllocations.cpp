// Preloaded into a helper process by the import tests: every allocation of more bytes than
// QUILLARY_FAIL_ALLOCATIONS_OVER fails as it would in a process out of memory, whatever the
// machine has. Smaller ones go to the C library's allocator.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);

namespace {

bool tooLarge(std::size_t size)
{
    static const std::size_t limit = [] {
        const char *text = std::getenv("QUILLARY_FAIL_ALLOCATIONS_OVER");
        return text ? std::size_t(std::strtoull(text, nullptr, 10)) : std::size_t(-1);
    }();
    if (size <= limit)
        return false;
    errno = ENOMEM;
    return true;
}

} // namespace

void *malloc(std::size_t size)
{
    return tooLarge(size) ? nullptr : __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    if (size && count > std::size_t(-1) / size)
        return __libc_calloc(count, size); // lets the C library fail the overflow
    return tooLarge(count * size) ? nullptr : __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size)
{
    return tooLarge(size) ? nullptr : __libc_realloc(pointer, size);
}
}
