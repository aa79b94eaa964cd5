#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--print-app-version-json") {
      std::fputs("{}\n", stdout);
      return 0;
    }
  }
  return 2;
}
