// kavri-xprobe record | watch: see xprobe.hpp.
#include <cstdio>
#include <cstring>

#include "xprobe/xprobe.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "record") == 0) return kavri::xprobe::record_screen_reads();
    if (argc == 2 && std::strcmp(argv[1], "watch") == 0) return kavri::xprobe::watch_screen();
    std::fputs("usage: kavri-xprobe record | watch\n", stderr);
    return 2;
}
