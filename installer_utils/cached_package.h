// A package that an earlier run saved in the cache folder under its final
// name, and that this run may install again without a request: only a
// regular file (no link, no reparse point) whose size and SHA-512 equal the
// offered ones. Nothing is reused without an offered digest. On POSIX the
// folder must also pass the download's own check (CheckCacheFolder) and the
// file InputFile::CheckPrivate, both before its bytes are hashed: otherwise
// another user could rewrite them between the hash and the install.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "checklist/run_step.h"
#include "installer_utils/file_ops.h"
#include "installer_utils/package_source.h"
#include "installer_utils/verified_package.h"

namespace installer_utils {

// The first source of a chain. When the final file for the offer in the
// cache folder matches its size (when above 0) and digest: reports the usual
// steps of a saved download through `step` (in progress, the whole size,
// saved, success) and answers with it, source kSourceCache. Otherwise it
// passes the offer on without a report, and the download runs as it would
// have; a file found there but refused by the checks above is logged with
// the reason. The file is read and hashed once per offer: the verdict stands
// for the object's life, which is one run's, and the file stays held (see
// verified_package.h) as long as the verdict does.
class CachedPackage final : public PackageSource {
 public:
  Answer Fetch(const base::ContextPtr& ctx, const PackageOffer& offer, checklist::RunStep& step) override;

  // A later source of the chain saved the offered package as `saved`, its
  // bytes checked as they arrived: from now on the cache holds it.
  void Keep(const PackageOffer& offer, const DownloadResult& saved);

  // Another run may have saved the package since the last look (it held the
  // temporary file, and has let go of it): the next Fetch looks again.
  void Forget() { verdict_.reset(); }

 private:
  struct Match {
    std::string path;
    std::string name;
    std::int64_t size = 0;
    // Held while the verdict stands; null for a package kept without a hold.
    std::shared_ptr<const VerifiedPackage> package;
  };
  // The name the offer's package would have in the cache, when one may be
  // reused at all: the offer has a digest and an https URL.
  static std::optional<std::string> ReusableName(const PackageOffer& offer);
  // What is in the cache for the offer: a match, or why a file found there
  // may not be used (empty when there is none, or it is another package).
  struct Found {
    std::optional<Match> match;
    std::string refusal;
  };
  static Found Look(const PackageOffer& offer);

  struct Verdict {
    PackageOffer offer;
    std::optional<Match> match;
  };
  std::optional<Verdict> verdict_;
};

}  // namespace installer_utils
