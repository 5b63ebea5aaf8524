// Writes COUNT numbered frames (000.png, ...) of W x H pixels into DIR, RGBA
// or RGB, each with its own content, for the benchmark.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frames.h"

int main(int argc, char *argv[])
{
    if (argc != 6 || (strcmp(argv[5], "rgba") != 0 && strcmp(argv[5], "rgb") != 0)) {
        fprintf(stderr, "usage: make_frames DIR COUNT W H rgba|rgb\n");
        return 2;
    }
    int count = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
    frames::Kind kind = strcmp(argv[5], "rgba") == 0 ? frames::Kind::Rgba8 : frames::Kind::Rgb8;
    for (int k = 0; k < count; k++) {
        char name[16];
        snprintf(name, sizeof name, "/%03d.png", k);
        frames::write_frame(argv[1] + std::string(name), kind, w, h, k);
    }
    return 0;
}
