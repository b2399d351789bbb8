/*
 * Computes SHA-512 through OpenSSL's EVP calls. NewSha512 hands out a hasher only once its context
 * is initialised, Update feeds that context, and Sum finishes a copy of it, so feeding can go on
 * afterwards.
 */
#include <openssl/evp.h>

#include "installer_utils/sha512.h"

namespace installer_utils {
namespace {

using Fault = ScopedSha512FaultForTesting::Fault;

struct EvpContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using EvpContext = std::unique_ptr<EVP_MD_CTX, EvpContextDeleter>;

class EvpSha512 final : public Sha512 {
 public:
  explicit EvpSha512(EvpContext ctx) : ctx_(std::move(ctx)) {}

  void Update(const void* data, std::size_t size) override {
    // Update returns nothing, so a failure is remembered here and reported by each later Sum.
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) failed_ = true;
  }

  Sha512SumResult Sum() const override {
    if (failed_) return {{}, base::WrapWithText(errDigestUnavailable, "sha512: feeding the digest failed")};
    // Finishing consumes a state, so finish a copy and keep ours running.
    Sha512SumResult result;
    EvpContext copy(EVP_MD_CTX_new());
    unsigned int length = 0;
    // The order matters: a failed allocation leaves `copy` null, and the copy call is then never
    // reached.
    bool copied = copy && !ScopedSha512FaultForTesting::Active(Fault::kSum) &&
                  EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) == 1;
    if (!copied || EVP_DigestFinal_ex(copy.get(), result.digest.data(), &length) != 1 ||
        length != result.digest.size()) {
      // Returns a fresh zeroed digest, not `result`, which may be partly written.
      return {{}, base::WrapWithText(errDigestUnavailable, "sha512: cannot finish the digest")};
    }
    return result;
  }

 private:
  EvpContext ctx_;
  bool failed_ = false;
};

}  // namespace

NewSha512Result NewSha512() {
  // The test fault yields a null context, taking the same error path as a failed allocation.
  EvpContext ctx(ScopedSha512FaultForTesting::Active(Fault::kCreate) ? nullptr : EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) {
    return {nullptr, base::WrapWithText(errDigestUnavailable, "sha512: cannot start a digest")};
  }
  return {std::make_unique<EvpSha512>(std::move(ctx)), nullptr};
}

}  // namespace installer_utils
