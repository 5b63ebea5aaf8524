// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// Writes the fuzzer's seed corpus: one small frame of every kind the tests
// know, at two sizes (the size of the fuzzer's good first frame, and another),
// and the same pixels in the formats encoded by hand (scripts/fuzz.sh adds
// those ImageMagick writes).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "frames.h"

static void write_seed(const std::string &path, const std::string &data)
{
   std::ofstream out(path, std::ios::binary | std::ios::trunc);
   out << data;
   out.close();
   if (!out) {
      fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
      exit(1);
   }
}

int main(int argc, char *argv[])
{
   if (argc != 2) {
      fprintf(stderr, "usage: make_seeds DIR\n");
      return 2;
   }
   const std::string dir = argv[1];
   int n = 0;
   for (frames::Kind k : frames::all_kinds()) {
      frames::write_frame(dir + "/seed" + std::to_string(n) + "a.png", k, 5, 3, n);
      frames::write_frame(dir + "/seed" + std::to_string(n) + "b.png", k, 9, 4, n);
      n++;
   }
   const int sizes[2][2] = {{5, 3}, {9, 4}};
   for (const auto &size : sizes) {
      std::string stem = dir + "/hand" + std::to_string(size[0]) + "x" + std::to_string(size[1]);
      frames::Pixels p = frames::write_frame(stem + ".tmp", frames::Kind::Rgba8, size[0], size[1], 1);
      remove((stem + ".tmp").c_str());
      write_seed(stem + ".qoi", frames::encode_qoi(p));
      write_seed(stem + ".svg", frames::encode_svg(p));
      write_seed(stem + ".bmp", frames::encode_bmp(p, 24));
      write_seed(stem + "-32.bmp", frames::encode_bmp(p, 32));
      write_seed(stem + ".ico", frames::encode_icon(p, 24, 1));
      write_seed(stem + "-32.cur", frames::encode_icon(p, 32, 2));
      write_seed(stem + ".lbm", frames::encode_lbm(p));
      std::string xv = "P7 332\n#END_OF_COMMENTS\n" + std::to_string(size[0]) + " " + std::to_string(size[1]) + " 255\n";
      write_seed(stem + ".xv", xv + std::string((size_t)(size[0] * size[1]), '\x5a'));
   }
   return 0;
}
