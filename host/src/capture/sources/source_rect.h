#pragma once
// Where a shared screen or window sits on the desktop, so that the pointer overlay can be laid over
// it.
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/desktop.h"

namespace tide::capture {

// A source id as the picker hands it out: a signed 64-bit decimal, white space around it allowed,
// an optional "+" or "-" in front; nullopt for anything else.
std::optional<platform::NativeHandle> parse_source_id(std::string_view text);

// {x, y, width, height, hidden} in physical pixels, or null when the source cannot be placed.
boost::json::value source_rect(platform::Desktop& desktop, std::string_view kind,
                               std::string_view id);

}  // namespace tide::capture
