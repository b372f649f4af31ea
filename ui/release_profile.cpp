/*
 * Gathers the QRVNE_RELEASE_ values into one constant ReleaseProfile, matched to its fields by
 * order.
 */
#include "ui/installer.h"

#include "release_profile.h"

const ReleaseProfile kBuildReleaseProfile = {QRVNE_RELEASE_TITLE_ID, QRVNE_RELEASE_REGION, QRVNE_RELEASE_VERSION,
                                             QRVNE_RELEASE_FILE_SIZE, QRVNE_RELEASE_DIGEST};
