#pragma once

#include <cstdio>

namespace kavri::app {

class CommandTable;

// The commands the dispatcher answers itself without any other module.
void add_dispatcher_commands(CommandTable& table);

class PageReady;
class OverlayClears;

// `painted` {what}: the overlay's report of what it drew, printed as "overlay painted: {what}";
// its report "ready" also sets `overlay_ready` when one is given, and "ready" and "clear" reach
// `clears` when given.
void add_painted_command(CommandTable& table, std::FILE* out = stdout, PageReady* overlay_ready = nullptr,
                         OverlayClears* clears = nullptr);

}  // namespace kavri::app
