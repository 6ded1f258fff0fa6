/*
 * Computes SHA-256 over data fed in pieces, or over an open file that ofFile() reads to its end. A
 * failing OpenSSL call drops ctx_, so the error sticks: later add() calls do nothing and hex()
 * answers empty.
 */
#include "import/Sha256.h"

#include "import/RegularFile.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <cerrno>
#include <unistd.h>

namespace ostrel {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) ctx_.reset();
}

void Sha256::add(const void* data, size_t size) {
    if (ctx_ && EVP_DigestUpdate(ctx_.get(), data, size) != 1) ctx_.reset();
}

QString Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex());
}

// Reading moves the descriptor's position, so a second call on the same file would hash only what
// is left, normally nothing.
QString Sha256::ofFile(const RegularFile& file, const std::function<bool()>& stop) {
    Sha256 hash;
    if (!hash.valid()) return {};
    constexpr size_t chunk = 1024 * 1024;
    const std::unique_ptr<char[]> buffer(new char[chunk]);
    for (;;) {
        if (stop && stop()) return {};
        const ssize_t n = ::read(file.descriptor(), buffer.get(), chunk);
        // A signal interrupted the read before it delivered data; the retry asks `stop` again
        // first.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        hash.add(buffer.get(), size_t(n));
    }
    return hash.hex();
}

} // namespace ostrel
