// Takes the place of qelvo_gui in the autotune tests. It finds its case by the folder of
// RYN_RIP_PROFILE_JSONL, records its arguments and environment in the folder named by
// QELVO_AUTOTUNE_STANDIN_DIR, and follows "<case>.txt" there (else "default.txt"), one command
// a line: "line T" prints T and LF, "crlf T" T and CR LF, "last T" T alone, "files" writes
// printer files and one other file beside the output base, "sleep" waits until it is killed,
// "exit N" ends with N. Without a script it exits with 0.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const char* dir_text = std::getenv("QELVO_AUTOTUNE_STANDIN_DIR");
  const char* profile = std::getenv("RYN_RIP_PROFILE_JSONL");
  if (dir_text == nullptr) return 90;
  const fs::path dir(dir_text);
  const std::string case_name = profile != nullptr ? fs::path(profile).parent_path().filename().string() : "none";
  {
    std::ofstream args(dir / (case_name + ".args"), std::ios::binary);
    for (int i = 0; i < argc; ++i) args << argv[i] << '\n';
    std::ofstream env(dir / (case_name + ".env"), std::ios::binary);
    for (char** e = environ; *e != nullptr; ++e) env << *e << '\n';
  }
  std::ifstream script(dir / (case_name + ".txt"));
  if (!script) script.open(dir / "default.txt");
  std::string line;
  while (std::getline(script, line)) {
    const std::string command = line.substr(0, line.find(' '));
    const std::string text = line.size() > command.size() + 1 ? line.substr(command.size() + 1) : "";
    if (command == "line") {
      std::cout << text << '\n' << std::flush;
    } else if (command == "crlf") {
      std::cout << text << "\r\n" << std::flush;
    } else if (command == "last") {
      std::cout << text << std::flush;
    } else if (command == "files" && argc > 3) {
      const fs::path folder = fs::path(argv[3]).parent_path();
      fs::create_directories(folder / "sub");
      std::ofstream(folder / "out_1.prt") << "x";
      std::ofstream(folder / "sub" / "sheet.PRN") << "x";
      std::ofstream(folder / "keep.txt") << "x";
    } else if (command == "sleep") {
      std::ofstream(dir / (case_name + ".sleeping")) << getpid();
      for (;;) pause();
    } else if (command == "exit") {
      return std::atoi(text.c_str());
    }
  }
  return 0;
}
