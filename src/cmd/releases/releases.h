// Released images, released projects and their deployments on boards: the `image-releases`,
// `project-releases` and `deployments` groups, the release of an image (`images release`, whose
// row lives in the images tree) and the records a release or an update of a released object is
// made of. A released object is frozen by the factory: what the user can change is its name and,
// for projects, its description; a released project is deployed on boards.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "core/uuid.h"
#include "printer/tabwriter.h"
#include "vnapiv1/vnapiv1.h"

namespace vn::cmd {

// ---- Released images ---------------------------------------------------------------------------

void initRelImgCmd(cli::Command& root);

// One released image by UUID, short UUID, slug-UUID (a direct read), then by slug, then by name;
// the messages say "image". Without `full` a match of a list carries only the list's fields.
Result<vnapiv1::VNReleaseImageFull> getRelImageFromIdentifier(const std::string& identifier, bool full);
// The released image of the first positional argument.
Result<vnapiv1::VNReleaseImageFull> genericGetRelImgFromArgs(const std::vector<std::string>& args, bool full);
// Copies `--name` of `c` into release.Name: always when `creation`, otherwise only when the flag
// does not hold the update sentinel. A command without a readable `name` flag is an error.
Error prepareRelImageStruct(cli::Command& c, vnapiv1::VNReleaseImage& release, bool creation);

Error listReleasedImages(Ctx& x);
Error getReleasedImage(Ctx& x);
Error updateReleasedImage(Ctx& x);
Error deleteReleasedImage(Ctx& x);
Error getReleasedImageMembers(Ctx& x);
Error addReleasedImageMembers(Ctx& x);
Error updateReleasedImageMembers(Ctx& x);
Error deleteReleasedImageMembers(Ctx& x);
Error quitReleasedImageMember(Ctx& x);

// What a release of an image or a project is made on: --distribution, checked on the factory
// under the "Checking distribution validity..." step line, and --version.
struct ReleaseTarget {
  UUID distributionID;
  std::string version;
};
Result<ReleaseTarget> releaseTargetFromFlags(Ctx& x);

// `images release`: the request, then (unless nonblocking) the wait until both the image and the
// new released image are reported "stable", in either order.
Error releaseImage(Ctx& x);

// Slugs of the released images starting with toComplete (the factory filters), by slug.
cli::Completions getListReleasedImagesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                            const std::string& toComplete);
cli::Completions getRelImagesOrUsersToInviteAsTab(cli::Command& c, const std::vector<std::string>& args,
                                                  const std::string& toComplete);
cli::Completions getRelImagesOrMembersAsTab(cli::Command& c, const std::vector<std::string>& args,
                                            const std::string& toComplete);
cli::Completions getRelImagesRolesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                        const std::string& toComplete);

// Rows (whole UUIDs) under "ID\t Slug\t Version\t Reference", or labelled blocks two empty lines
// apart; the details of a full record follow its block.
Error displayRelImages(const vnapiv1::List<vnapiv1::VNReleaseImage>& page, bool verbose, printer::TabWriter& w);
Error displayOneRelImage(const vnapiv1::VNReleaseImageFull& release, bool verbose, printer::TabWriter& w);
Error _printOneImageReleased(const vnapiv1::VNReleaseImageFull& release, bool verbose, bool single,
                             printer::TabWriter& w);

// ---- Released projects -------------------------------------------------------------------------

void initRelPrjCmd(cli::Command& root);

// The released project of the first positional argument (getRelProjectFromIdentifier).
Result<vnapiv1::VNReleaseProjectFull> genericGetRelPrjFromArgs(const std::vector<std::string>& args, bool full);
// Copies `--name` and `--description` of `c` into the record: both as they are when `creation`,
// otherwise each only when it does not hold the update sentinel. Nothing else is touched.
Error prepareRelProjectStruct(cli::Command& c, vnapiv1::VNReleaseProject& release, bool creation);

// Own pre-run of `project-releases deploy`: "event:deployment-state-change".
Error initEventProjectDeploy(Ctx& x);

Error listReleasedProjects(Ctx& x);
Error getReleasedProject(Ctx& x);
Error updateReleasedProject(Ctx& x);
Error deleteReleasedProject(Ctx& x);
Error deployReleasedProject(Ctx& x);
Error getReleasedProjectMembers(Ctx& x);
Error addReleasedProjectMembers(Ctx& x);
Error updateReleasedProjectMembers(Ctx& x);
Error deleteReleasedProjectMembers(Ctx& x);
Error quitReleasedProjectMember(Ctx& x);

cli::Completions getRelProjectsOrUsersToInviteAsTab(cli::Command& c, const std::vector<std::string>& args,
                                                    const std::string& toComplete);
cli::Completions getRelProjectsOrMembersAsTab(cli::Command& c, const std::vector<std::string>& args,
                                              const std::string& toComplete);
cli::Completions getRelProjectsRolesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                          const std::string& toComplete);
// The RPMs of the released project named first, for its `--architecture` or else its first
// enabled architecture (none: the empty text), in the factory's order.
cli::Completions getRPMsListAsTab(cli::Command& c, const std::vector<std::string>& args, const std::string& toComplete);

Error displayRelProjects(const vnapiv1::List<vnapiv1::VNReleaseProject>& page, bool verbose, printer::TabWriter& w);
Error displayOneRelProject(const vnapiv1::VNReleaseProjectFull& release, bool verbose, printer::TabWriter& w);
Error _printOneProjectReleased(const vnapiv1::VNReleaseProjectFull& release, bool verbose, bool single,
                               printer::TabWriter& w);

// ---- Deployments -------------------------------------------------------------------------------

void initDeploymentsCmd(cli::Command& root);

Error listDeployments(Ctx& x);
Error getDeployment(Ctx& x);
// A deployment is named by its whole UUID only, and only when the factory lists it: the whole
// list is read before the identifier is even parsed.
Result<UUID> getDeploymentUUID(const std::string& identifier);

// Whole UUIDs of every deployment.
cli::Completions getListDeploymentsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                         const std::string& toComplete);

Error displayDeployments(const vnapiv1::List<vnapiv1::VNDeployment>& page, bool verbose, printer::TabWriter& w);
Error displayOneDeployment(const vnapiv1::VNDeploymentFull& deployment, bool verbose, printer::TabWriter& w);
Error _printOneDeployment(const vnapiv1::VNDeploymentFull& deployment, bool verbose, bool single,
                          printer::TabWriter& w);

}  // namespace vn::cmd
