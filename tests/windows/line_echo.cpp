// Test helper: a stand-in bridge. Answers each line of its input with "echo:" + the line on its
// output and "seen:" + the line on its error output; "exit N" ends it with status N; the end of
// its input ends it with status 0.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("exit ", 0) == 0) return std::atoi(line.c_str() + 5);
        std::cerr << "seen:" << line << std::endl;
        std::cout << "echo:" << line << std::endl;
        if (const char* v = std::getenv("TANDREL_BRIDGE_TEST")) std::cout << "env:" << v << std::endl;
    }
    return 0;
}
