#pragma once
// The share picker's lists: monitors and the top-level windows worth sharing, each with small
// pictures. Every call takes a fresh snapshot of the desktop and keeps nothing.
#include <boost/json/array.hpp>

#include "platform/desktop.h"

namespace tide::capture {

inline constexpr std::size_t kMaxWindowEntries = 40;

boost::json::array list_screens(platform::Desktop& desktop, bool with_thumbs);
boost::json::array list_windows(platform::Desktop& desktop, bool with_thumbs);

}  // namespace tide::capture
