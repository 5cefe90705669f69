// Stands in for a newer client in the self-update tests: the release the old client downloads,
// installs and starts. It writes the arguments it was started with, one per line, to the file
// TANDREL_PROBE_MARKER names, says so on its standard output, and ends with status 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    if (const char* marker = std::getenv("TANDREL_PROBE_MARKER")) {
        std::ofstream out(marker, std::ios::trunc);
        for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    }
    std::printf("[PROBE] the new version runs\n");
    return 0;
}
