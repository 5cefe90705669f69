// tandrel-sign-release: the publisher's side of the self-update. Signs a build and prints the
// update answer the signal server hands out for it (the keys the client checks, see
// src/app/release_signature.h). The private key stays in a file the publisher keeps; it is
// never part of the source.
//
//   tandrel-sign-release keygen --private-key FILE
//       writes a new Ed25519 key (mode 0600, never over an existing file) and prints its public
//       key in Base64 (the form of the built-in key and of "update_keys.pub")
//   tandrel-sign-release public-key --private-key FILE
//   tandrel-sign-release sign --private-key FILE --file BUILD --version V --url URL [--platform P]
//       prints {"update_available": true, "latest_version", "download_url", "sha256", "signature"}
//       (P defaults to this build's platform, e.g. linux-x86_64)
//
// Exit status: 0 done, 1 failed (message on stderr), 2 wrong arguments.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/release_signature.h"
#include "platform/crypto.h"
#include "platform/ed25519.h"
#include "platform/sha256_stream.h"

namespace {

using namespace tandrel;

int usage() {
    std::cerr << "usage: tandrel-sign-release keygen --private-key FILE\n"
                 "       tandrel-sign-release public-key --private-key FILE\n"
                 "       tandrel-sign-release sign --private-key FILE --file BUILD --version V --url URL"
                 " [--platform P]\n";
    return 2;
}

int fail(const std::string& message) {
    std::cerr << "tandrel-sign-release: " << message << "\n";
    return 1;
}

std::optional<std::string> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int keygen(const std::string& path) {
    const auto pair = platform::ed25519::generate();
    if (!pair) return fail("cannot generate a key");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot create " + path + " (it must not exist yet)");
    const bool written = ::write(fd, pair->private_pem.data(), pair->private_pem.size()) ==
                         static_cast<ssize_t>(pair->private_pem.size());
    const bool closed = ::fsync(fd) == 0 && ::close(fd) == 0;
    if (!written || !closed) return fail("cannot write " + path);
    std::cout << platform::crypto::base64_encode(pair->public_key) << "\n";
    return 0;
}

int public_key(const std::string& path) {
    const auto pem = read_all(path);
    if (!pem) return fail("cannot read " + path);
    const auto key = platform::ed25519::public_key_of(*pem);
    if (!key) return fail(path + " is not an Ed25519 private key");
    std::cout << platform::crypto::base64_encode(*key) << "\n";
    return 0;
}

int sign(std::map<std::string, std::string>& opts) {
    for (const char* need : {"--private-key", "--file", "--version", "--url"}) {
        if (opts[need].empty()) return usage();
    }
    const auto pem = read_all(opts["--private-key"]);
    if (!pem) return fail("cannot read " + opts["--private-key"]);
    const auto digest = platform::crypto::sha256_of_file(opts["--file"]);
    if (!digest) return fail("cannot read " + opts["--file"]);
    const std::string platform_name =
        opts["--platform"].empty() ? std::string(app::release_platform()) : opts["--platform"];
    const std::string hex = platform::crypto::to_hex(*digest);
    const auto signature =
        platform::ed25519::sign(*pem, app::release_signing_message(opts["--version"], platform_name, hex));
    if (!signature) return fail(opts["--private-key"] + " is not an Ed25519 private key");
    nlohmann::ordered_json answer;
    answer["update_available"] = true;
    answer["latest_version"] = opts["--version"];
    answer["download_url"] = opts["--url"];
    answer["sha256"] = hex;
    answer["signature"] = platform::crypto::base64_encode(*signature);
    std::cout << answer.dump(2) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    std::map<std::string, std::string> opts;
    for (int i = 2; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc || name.rfind("--", 0) != 0) return usage();
        opts[name] = argv[i + 1];
    }
    for (const auto& [name, value] : opts) {
        if (name != "--private-key" && name != "--file" && name != "--version" && name != "--url" &&
            name != "--platform") {
            return usage();
        }
    }
    if (opts["--private-key"].empty()) return usage();
    if (command == "keygen") return keygen(opts["--private-key"]);
    if (command == "public-key") return public_key(opts["--private-key"]);
    if (command == "sign") return sign(opts);
    return usage();
}
