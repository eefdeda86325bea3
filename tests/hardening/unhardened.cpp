// Built without any hardening, so that the check of the built program is seen to refuse such a file.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  char name[16];
  std::strcpy(name, argc > 1 ? argv[1] : "none");
  std::printf("%s\n", name);
  return 0;
}
