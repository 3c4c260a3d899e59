// kavri-xprobe record | watch | frames: see xprobe.hpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xprobe/xprobe.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "record") == 0) return kavri::xprobe::record_screen_reads();
    if (argc == 2 && std::strcmp(argv[1], "watch") == 0) return kavri::xprobe::watch_screen();
    if (argc >= 2 && std::strcmp(argv[1], "frames") == 0) {
        std::vector<int> numbers;
        for (int i = 2; i < argc; ++i) numbers.push_back(std::atoi(argv[i]));
        return kavri::xprobe::watch_frames(numbers);
    }
    std::fputs("usage: kavri-xprobe record | watch | frames x y w h ...\n", stderr);
    return 2;
}
