// Writes the fuzzer's seed corpus: one small frame of every PNG kind the
// tests know, at two sizes (the size of the fuzzer's good first frame, and
// another).
#include <cstdio>
#include <string>

#include "frames.h"

int main(int argc, char *argv[])
{
   if (argc != 2) {
      fprintf(stderr, "usage: make_seeds DIR\n");
      return 2;
   }
   int n = 0;
   for (frames::Kind k : frames::all_kinds()) {
      if (!frames::is_png(k))
         continue;
      frames::write_frame(std::string(argv[1]) + "/seed" + std::to_string(n) + "a.png", k, 5, 3, n);
      frames::write_frame(std::string(argv[1]) + "/seed" + std::to_string(n) + "b.png", k, 9, 4, n);
      n++;
   }
   return 0;
}
