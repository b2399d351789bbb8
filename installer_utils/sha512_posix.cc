#include <openssl/evp.h>

#include "installer_utils/sha512.h"

namespace installer_utils {
namespace {

struct EvpContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using EvpContext = std::unique_ptr<EVP_MD_CTX, EvpContextDeleter>;

class EvpSha512 final : public Sha512 {
 public:
  explicit EvpSha512(EvpContext ctx) : ctx_(std::move(ctx)) {}

  void Update(const void* data, std::size_t size) override { EVP_DigestUpdate(ctx_.get(), data, size); }

  Sha512Digest Sum() const override {
    // Finishing consumes a state, so finish a copy and keep ours running.
    Sha512Digest digest{};
    EvpContext copy(EVP_MD_CTX_new());
    unsigned int length = 0;
    if (copy && EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) == 1) {
      EVP_DigestFinal_ex(copy.get(), digest.data(), &length);
    }
    return digest;
  }

 private:
  EvpContext ctx_;
};

}  // namespace

NewSha512Result NewSha512() {
  EvpContext ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) {
    return {nullptr, base::NewError("sha512: cannot start a digest")};
  }
  return {std::make_unique<EvpSha512>(std::move(ctx)), nullptr};
}

}  // namespace installer_utils
