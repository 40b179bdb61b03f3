// The vorn program entry.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("vorn: a static website generator\n");
  return 0;
}
