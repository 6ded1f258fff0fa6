#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

struct evp_md_ctx_st;

namespace ostrel {

class RegularFile;

// SHA-256 through OpenSSL, which uses the processor's SHA instructions (several times faster here than
// QCryptographicHash's portable code). Fed in pieces; one object hashes one stream. Not thread-safe.
class Sha256 {
public:
    Sha256();
    // False once OpenSSL failed; hex() then answers empty.
    bool valid() const { return bool(ctx_); }
    void add(const void* data, size_t size);
    // The digest as 64 lower-case hex digits; empty when hashing failed. Call once.
    QString hex();

    // The hash of the whole file from its current read position (a freshly opened file: all of it),
    // streamed in 1 MiB pieces; empty on a read error, or once `stop` (asked before each piece) holds.
    static QString ofFile(const RegularFile& file, const std::function<bool()>& stop = {});

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

} // namespace ostrel
