// Owners for Win32 handles: one small non-copyable template, with the "no
// handle" value stated per kind.
#pragma once

#include <windows.h>

#include <utility>

// One owner per handle; each kind states its own "no handle" value.
template <typename Kind>
class Owned {
public:
    using T = typename Kind::Type;
    Owned() = default;
    explicit Owned(T value) : value_(value) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, Kind::None())) {}
    Owned& operator=(Owned&& other) noexcept
    {
        std::swap(value_, other.value_);
        return *this;
    }
    ~Owned()
    {
        if (value_ != Kind::None())
            Kind::Close(value_);
    }
    T get() const { return value_; }
    explicit operator bool() const { return value_ != Kind::None(); }

private:
    T value_ = Kind::None();
};

struct KernelHandle {
    using Type = HANDLE;
    static HANDLE None() { return nullptr; }
    static void Close(HANDLE h) { CloseHandle(h); }
};
// CreateFileW reports failure as INVALID_HANDLE_VALUE, not NULL.
struct FileHandle {
    using Type = HANDLE;
    static HANDLE None() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { CloseHandle(h); }
};
struct FindHandle {
    using Type = HANDLE;
    static HANDLE None() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { FindClose(h); }
};
struct FontHandle {
    using Type = HFONT;
    static HFONT None() { return nullptr; }
    static void Close(HFONT f) { DeleteObject(f); }
};

using UniqueHandle = Owned<KernelHandle>;
using UniqueFile = Owned<FileHandle>;
using UniqueFind = Owned<FindHandle>;
using UniqueFont = Owned<FontHandle>;
