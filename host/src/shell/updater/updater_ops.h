#pragma once
// The updater as pages call it: "updater:check", "updater:download", "updater:install" and
// "updater:download-and-install". Downloads report progress as the event
// "updater://download-progress" to the calling window: {id, event: "Started", data:
// {contentLength}}, {id, event: "Progress", data: {chunkLength}}, {id, event: "Finished", data:
// {}}, where `id` is the number the page gave with its call.
#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "shell/ops/op_table.h"

namespace tide::shell {

namespace updater {
class Updater;
}

inline constexpr std::string_view kUpdaterProgressEvent = "updater://download-progress";

using EmitToWindow = std::function<void(const std::string& label, std::string_view event,
                                        const boost::json::value& payload)>;

// `updater` may be null (no endpoint configured): every call then answers that updates are
// unavailable.
void register_updater_ops(ShellOpTable& table, updater::Updater* updater, EmitToWindow emit_to);

}  // namespace tide::shell
