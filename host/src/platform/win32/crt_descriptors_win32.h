#pragma once
// The C runtime's table of inherited descriptors, as a parent passes it to a child in
// STARTUPINFO's lpReserved2/cbReserved2: a 32-bit count N, then N flag bytes, then N handles,
// packed without padding. The child's C runtime opens descriptor i on handle i when its flags say
// the descriptor is open. Programs that take pipes as numbered descriptors (a browser's DevTools
// pipe on 3 and 4) need it; Windows itself only carries the standard handles.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tide::platform::win32 {

// Descriptor flags the C runtime keeps per descriptor.
inline constexpr std::uint8_t kCrtOpen = 0x01;
inline constexpr std::uint8_t kCrtPipe = 0x08;

// `pipes[i]` becomes the child's descriptor `first + i`; the descriptors below `first` are left
// closed, so the child takes its standard streams from the standard handles as usual.
inline std::vector<std::uint8_t> crt_descriptor_table(unsigned first,
                                                      std::span<const HANDLE> pipes) {
  const std::uint32_t count = first + static_cast<std::uint32_t>(pipes.size());
  std::vector<std::uint8_t> out(sizeof count + count * (1 + sizeof(HANDLE)), 0);
  std::memcpy(out.data(), &count, sizeof count);
  std::uint8_t* flags = out.data() + sizeof count;
  std::uint8_t* handles = flags + count;
  for (std::uint32_t i = 0; i < count; ++i) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (i >= first) {
      h = pipes[i - first];
      flags[i] = kCrtOpen | kCrtPipe;
    }
    std::memcpy(handles + i * sizeof(HANDLE), &h, sizeof(HANDLE));
  }
  return out;
}

}  // namespace tide::platform::win32
