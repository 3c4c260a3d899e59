#pragma once

#include <cstdio>
#include <functional>

namespace kavri::shell {
class Window;
}

namespace kavri::app {

class CommandTable;

// The commands the dispatcher answers itself without any other module.
void add_dispatcher_commands(CommandTable& table);

class PageReady;
class OverlayClears;
class PaintedWitness;

// `painted` {what}: the overlay's report of what it drew, printed as "overlay painted: {what}";
// its report "ready" also sets `overlay_ready` when one is given, and "ready" and "clear" reach
// `clears` when given. Given a witness and the overlay window, a ring's report ("ring x,y wxh",
// page pixels of the overlay) is printed once the ring is on the X screen.
void add_painted_command(CommandTable& table, std::FILE* out = stdout, PageReady* overlay_ready = nullptr,
                         OverlayClears* clears = nullptr, PaintedWitness* witness = nullptr,
                         std::function<shell::Window*()> overlay = {});

}  // namespace kavri::app
