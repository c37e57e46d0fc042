#pragma once
// A virtual audio cable made of the sound server's own parts (Linux): a playback device "CABLE
// Input" whose sound comes out of a recording device "CABLE Output". Windows has a driver for this
// instead, installed by its own setup program.
#include <string>
#include <variant>

namespace tide::platform {

struct VirtualCableMade {
  bool already = false;  // both halves were there before the call
};

// Makes whichever half of the cable is missing; calling it again changes nothing. The server's
// error text when it cannot.
std::variant<VirtualCableMade, std::string> ensure_virtual_cable();

}  // namespace tide::platform
