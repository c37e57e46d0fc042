#pragma once
// Live pictures of one monitor or one window, frame after frame, for a share. A session is opened,
// used and closed on one thread (the capture thread), which owns everything the session holds
// (devices, textures, shared memory); only `closed` may be asked from elsewhere.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/foreground.h"

namespace tide::platform {

// A source as the share picker named it: a monitor or a top-level window.
struct CaptureSource {
  NativeHandle handle = 0;
  bool window = false;
};

// The newest picture of a source, 32-bit blue-green-red-x rows in memory that the session owns;
// valid until `release_frame` or the next `newest_frame`.
struct CapturedFrame {
  const std::uint8_t* pixels = nullptr;
  std::size_t row_pitch = 0;  // bytes from one row to the next
  std::uint32_t width = 0;    // the frame buffer's size
  std::uint32_t height = 0;
  // The size of the source's content, which may differ from the buffer's (a window that was
  // resized since the buffers were made, until they are made anew).
  std::int32_t content_width = 0;
  std::int32_t content_height = 0;
};

// A failure while taking a frame; the text is shown to the user as it is.
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  // The source's size in pixels when capturing started (0 for a side that cannot be read).
  virtual std::uint32_t start_width() const = 0;
  virtual std::uint32_t start_height() const = 0;
  // True once the source has gone (the window was closed, the monitor was removed).
  virtual bool closed() = 0;
  // The newest picture that arrived since the last call, older ones being dropped; nullopt when
  // nothing new arrived. Throws CaptureError.
  virtual std::optional<CapturedFrame> newest_frame() = 0;
  // Gives the frame's memory back (unmaps it) once its pixels have been used; does nothing when
  // no frame is held.
  virtual void release_frame() = 0;
};

// What opening a session gives: the session, or the error text that says why there is none.
struct CaptureOpen {
  std::unique_ptr<CaptureSession> session;
  std::string error;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Whether this system can capture at all.
  virtual bool supported() = 0;
  // Sets up the capture of `source` on the calling thread and starts it.
  virtual CaptureOpen open(const CaptureSource& source) = 0;
};

}  // namespace tide::platform
