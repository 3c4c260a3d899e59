// The release key of the test build, made when that build is made, so no private key is ever
// committed:
//   kavri-testkey make <secret-file> <public-file>   writes a new key (the secret owner-only) and
//                                                    the public key as the configuration holds it
//   kavri-testkey sign <secret-file> <file> <version> prints the signature as the feed carries it
#include "fakes/minisign_signer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

constexpr std::size_t kMaxFile = 64u << 20;

bool read_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out.size() <= kMaxFile;
}

bool write_private(const char* path, const std::string& text) {
    ::unlink(path);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    using kavri::testing::TestSigner;
    const std::string verb = argc > 1 ? argv[1] : "";
    try {
        if (verb == "make" && argc == 4) {
            const TestSigner signer;
            if (!write_private(argv[2], signer.secret_line())) {
                std::cerr << "kavri-testkey: cannot write " << argv[2] << "\n";
                return 1;
            }
            std::ofstream(argv[3], std::ios::trunc) << signer.configured_public_key() << "\n";
            return 0;
        }
        if (verb == "sign" && argc == 5) {
            std::string secret, data;
            if (!read_file(argv[2], secret) || !read_file(argv[3], data)) {
                std::cerr << "kavri-testkey: cannot read " << argv[2] << " or " << argv[3] << "\n";
                return 1;
            }
            std::cout << TestSigner::from_secret_line(secret).feed_signature(data, argv[4]) << "\n";
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "kavri-testkey: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: kavri-testkey make <secret-file> <public-file> | sign <secret-file> <file> <version>\n";
    return 2;
}
