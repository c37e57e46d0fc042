#pragma once
#include "platform/foreground.h"

namespace tide::hotkeys {

// Whether the program in front runs elevated while this one does not: then the system hides its
// keys from us. Every failure answers false.
bool foreground_elevated(platform::Foreground& fg);

}  // namespace tide::hotkeys
