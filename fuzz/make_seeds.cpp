// Writes the fuzzer's seed corpus: one small frame of every kind the tests
// know, at two sizes (the size of the fuzzer's good first frame, and another).
#include <cstdio>
#include <string>

#include "frames.h"

int main(int argc, char *argv[])
{
   if (argc != 2) {
      fprintf(stderr, "usage: make_seeds DIR\n");
      return 2;
   }
   const frames::Kind kinds[] = {frames::Kind::Rgba8,   frames::Kind::Rgb8,         frames::Kind::Palette,
                                 frames::Kind::PaletteAlpha, frames::Kind::Gray8,    frames::Kind::GrayAlpha8,
                                 frames::Kind::Rgb16,   frames::Kind::Rgba16,       frames::Kind::InterlacedRgba};
   int n = 0;
   for (frames::Kind k : kinds) {
      frames::write_frame(std::string(argv[1]) + "/seed" + std::to_string(n) + "a.png", k, 5, 3, n);
      frames::write_frame(std::string(argv[1]) + "/seed" + std::to_string(n) + "b.png", k, 9, 4, n);
      n++;
   }
   return 0;
}
