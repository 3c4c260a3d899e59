// kavri-xprobe record | watch | frames | shots | target: see xprobe.hpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xprobe/xprobe.hpp"

// Picks one probe by the first argument and the argument count, and returns that probe's result as
// the exit status.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "record") == 0) return kavri::xprobe::record_screen_reads();
    if (argc == 2 && std::strcmp(argv[1], "watch") == 0) return kavri::xprobe::watch_screen();
    if (argc >= 2 && std::strcmp(argv[1], "frames") == 0) {
        std::vector<int> numbers;
        // Numbering starts at 2 to skip the program name and the mode word, so "frames 0 0 50 40"
        // passes four numbers.
        for (int i = 2; i < argc; ++i) numbers.push_back(std::atoi(argv[i]));
        return kavri::xprobe::watch_frames(numbers);
    }
    // Base 0 lets the window id be decimal or 0x hexadecimal; without one, 0 is passed.
    if ((argc == 7 || argc == 8) && std::strcmp(argv[1], "shots") == 0)
        return kavri::xprobe::take_shots(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                                         std::atoi(argv[6]), argc == 8 ? std::strtoul(argv[7], nullptr, 0) : 0);
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "target") == 0)
        return kavri::xprobe::run_target(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                                         argc == 7 && std::strcmp(argv[6], "above") == 0);
    // A known mode word with the wrong number of arguments also ends here.
    std::fputs("usage: kavri-xprobe record | watch | frames x y w h ... | shots dir x y w h [window] | target x y w h [above]\n", stderr);
    return 2;
}
