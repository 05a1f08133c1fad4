// The command-line options the programs share: words beginning with "--" are options, every other word
// is an operand, and a lone "--" makes every word after it an operand. "--help" prints the usage line and
// the options, "--version" the program's name and version, both ending the program with status 0; an
// unknown option prints the usage line and ends it with status 1, as a wrong number of operands does.
// Without options a command line reaches the program exactly as it was given.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

const char* const lumoVersion = "1.0";

// A program's own option: its word ("--quality"), a line of help, and the flag it sets.
struct ProgramOption {
  const char* word;
  const char* help;
  bool* set;
};

// Takes the options out of argv, leaving the program name and the operands in order; returns their
// count, the argc that the program then checks as before.
inline int takeOptions(int argc, char** argv, const char* program, const char* usage,
                       std::initializer_list<ProgramOption> options) {
  int kept = 1;
  bool operandsOnly = false;
  for (int i = 1; i < argc; i++) {
    const char* word = argv[i];
    if (operandsOnly || std::strncmp(word, "--", 2) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      operandsOnly = true;
      continue;
    }
    if (std::strcmp(word, "--help") == 0) {
      std::puts(usage);
      for (const ProgramOption& option : options) std::printf("  %-10s %s\n", option.word, option.help);
      std::printf("  %-10s %s\n", "--help", "print this help");
      std::printf("  %-10s %s\n", "--version", "print the version");
      std::exit(0);
    }
    if (std::strcmp(word, "--version") == 0) {
      std::printf("%s %s\n", program, lumoVersion);
      std::exit(0);
    }
    const ProgramOption* known = nullptr;
    for (const ProgramOption& option : options)
      if (std::strcmp(word, option.word) == 0) known = &option;
    if (!known) {
      std::puts(usage);
      std::exit(1);
    }
    *known->set = true;
  }
  argv[kept] = nullptr;
  return kept;
}
