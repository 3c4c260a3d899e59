#pragma once

#include <chrono>
#include <cstdio>

#include "platform/input.hpp"
#include "platform/pointer.hpp"

namespace kavri::app {

// The `--act-check` self-test: moves the pointer 3 px right, reads it back, moves it home and
// reports on `out` whether it really moved.
void act_check(platform::Input& input, platform::Pointer& pointer, std::FILE* out,
               std::chrono::milliseconds settle = std::chrono::milliseconds(120));

}  // namespace kavri::app
