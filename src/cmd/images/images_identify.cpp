// Which image a command line names. Unlike projects, whose list attempts pile their matches up,
// each image attempt is judged on its own matches alone.
#include "cmd/identify.h"
#include "cmd/images/images.h"
#include "cmd/kit.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Identification and completion look at the images users build and the external ones.
const std::vector<std::string> kIdentifiedTypes{VNProjectTypeStandard, VNProjectTypeExternal};

}  // namespace

// Describes images to the generic identifyObject through three callbacks: read one by identifier,
// list by filter, and judge the matches.
Result<VNImageFull> getImgFromIdentifier(const std::string& identifier, bool full) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  // The callbacks hold this reference, so `api` has to outlive them; it does, as identifyObject is
  // called before the function returns.
  bckapi::VNBCKAPI& f = **api;
  auto& log = state().cliLogger;
  IdentifyKind<VNImageFull, VNImage> kind{
      .word = "image",
      .read = [&f](const std::string& id, VNImageFull& out,
                   const vnhttp::Options& more) { return f.ImageGet(id, out, more); },
      .list =
          [&f](const std::string& filter, std::vector<VNImage>& hits) {
            VNImages found;
            if (Error e = f.ImagesListGetOfTypes(found, "", kIdentifiedTypes, filter)) return e;
            // Appends to whatever the caller's vector already holds, and a failed request returns
            // before touching it.
            hits.insert(hits.end(), std::make_move_iterator(found.Images.begin()),
                        std::make_move_iterator(found.Images.end()));
            return Error();
          },
  };
  // Copied out so that judge can rebuild the filter text; the attempt number is an index into
  // these keys.
  const std::vector<std::string> keys = kind.filterKeys;
  kind.judge = [&](int attempt, const std::vector<VNImage>& hits) -> Result<std::optional<size_t>> {
    // Only a lone match is accepted, and the result is its position, 0.
    if (hits.size() == 1) return size_t{0};
    const std::string filter = keys[attempt] + "=" + identifier;
    if (hits.empty()) {
      log.warnf("the image identifier '{}' has not been found on attempt #{} (filter: '{}')", identifier, attempt,
                filter);
    } else {
      log.warnf(
          "too many image identifiers have been found on attempt #{} (filter: '{}'). Please try to use the "
          "slug/alias instead of the image name",
          attempt, filter);
    }
    // Neither no match nor several is an error here: the attempt is logged and yields no choice.
    return std::nullopt;
  };
  return identifyObject(kind, identifier, full);
}

Result<VNImageFull> genericGetImgFromArgs(const std::vector<std::string>& args, bool full) {
  // The two texts cover a missing argument, and nothing is asked of the factory in that case.
  auto id = getNThArg(1, args, "no image ID argument in the command line",
                      "An image ID is required for the wanted operation, please provide one");
  if (!id) return fail(id.error());
  return getImgFromIdentifier(*id, full);
}

std::pair<UUID, Error> getImgUUIDCallBack(cli::Command&, const std::vector<std::string>& args) {
  auto image = genericGetImgFromArgs(args, false);
  // On failure the identifier is nil, so callers must check the error before using it.
  if (!image) return {UUID(), image.error()};
  return {image->ID, {}};
}

}  // namespace vn::cmd
