#pragma once
// Releases for the self-update tests: a publisher key made at run time with the release tool
// (the project's own key never leaves the publisher), builds signed with it, and scratch
// folders inside the build tree (so an installed client can be a hard link to a built one).
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_server_process.h"

namespace tandrel::app::testing {

// Runs tandrel-sign-release with args; its standard output, or a throw on a non-zero status.
inline std::string run_release_tool(const std::vector<std::string>& args) {
    std::string command = bin_dir() + "/tandrel-sign-release";
    for (const auto& a : args) command += " '" + a + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
    const int status = ::pclose(pipe);
    if (status != 0) throw std::runtime_error(command + " failed: " + out);
    return out;
}

// A folder in the working folder (the build tree), removed at the end.
class BuildTreeDir {
public:
    BuildTreeDir() {
        std::string pattern = (std::filesystem::current_path() / "update-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~BuildTreeDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A publisher key pair in a folder of its own.
class Publisher {
public:
    explicit Publisher(const std::filesystem::path& folder, const std::string& name = "publisher")
        : key_file_(folder / (name + ".pem")) {
        std::filesystem::create_directories(folder);
        public_key_ = run_release_tool({"keygen", "--private-key", key_file_.string()});
        while (!public_key_.empty() && (public_key_.back() == '\n' || public_key_.back() == '\r')) public_key_.pop_back();
    }
    const std::string& public_key() const { return public_key_; }  // Base64
    // The update answer of the tool for this build.
    nlohmann::json sign(const std::filesystem::path& build, const std::string& version, const std::string& url) const {
        return nlohmann::json::parse(run_release_tool(
            {"sign", "--private-key", key_file_.string(), "--file", build.string(), "--version", version, "--url", url}));
    }

private:
    std::filesystem::path key_file_;
    std::string public_key_;
};

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// n bytes that differ from build to build by seed.
inline std::string build_bytes(std::size_t n, char seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) & 0xFF);
    return bytes;
}



}  // namespace tandrel::app::testing
