#pragma once
// Owners for the Windows handles the facades open, so every path out of a call releases them.
#include <windows.h>

#include <utility>

namespace tide::platform::win32 {

// Kernel handles (processes, tokens, pipes, timers). Both null and INVALID_HANDLE_VALUE mean none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A window's (or the screen's) device context from GetDC, given back with ReleaseDC.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(::GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ::ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// A memory device context from CreateCompatibleDC, deleted with DeleteDC.
class MemoryDc {
 public:
  explicit MemoryDc(HDC compatible_with) : dc_(::CreateCompatibleDC(compatible_with)) {}
  ~MemoryDc() {
    if (dc_) ::DeleteDC(dc_);
  }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// A GDI object (bitmap, brush), deleted with DeleteObject.
template <typename T>
class GdiObject {
 public:
  explicit GdiObject(T obj) : obj_(obj) {}
  ~GdiObject() {
    if (obj_) ::DeleteObject(obj_);
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  T get() const { return obj_; }

 private:
  T obj_;
};

// An object selected into a device context; the previous one goes back in on `restore` or at the
// end of the scope (a bitmap must not stay selected when it is read back or deleted).
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ obj)
      : dc_(dc), previous_(dc && obj ? ::SelectObject(dc, obj) : nullptr) {}
  ~Selection() { restore(); }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  bool ok() const { return previous_ != nullptr && previous_ != HGDI_ERROR; }
  void restore() {
    if (ok()) ::SelectObject(dc_, previous_);
    previous_ = nullptr;
  }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

inline HWND to_hwnd(long long value) {
  return reinterpret_cast<HWND>(static_cast<INT_PTR>(value));
}
inline long long from_handle(const void* h) {
  return static_cast<long long>(reinterpret_cast<INT_PTR>(h));
}

}  // namespace tide::platform::win32
