// Profiles for the colour tests: files that the test packages install, the built-in ones, and small
// ones that Little CMS writes for a case.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace xpsrender::testing {

using ProfileBytes = std::vector<std::uint8_t>;

ProfileBytes readFile(const std::filesystem::path& path);
// Every ICC profile of icc-profiles-free and colord-data.
std::vector<std::filesystem::path> systemProfiles();
ProfileBytes saveProfile(cmsHPROFILE profile);

// A profile of the given kind with a description, a copyright and a D50 white point, and no
// other tags yet. The caller closes it.
cmsHPROFILE tagsOnlyProfile(double version, cmsProfileClassSignature profileClass, cmsColorSpaceSignature space,
                            cmsColorSpaceSignature pcs);

// A table profile of `inputs` device channels written by Little CMS: a smooth, non-linear table
// device to PCS and, unless `deviceToPCSOnly`, its rough inverse. Version 4 writes "mAB "/"mBA ",
// version 2 "mft2". A gray profile may carry a gamma 1.8 TRC beside its tables.
ProfileBytes tableProfile(double version, cmsProfileClassSignature profileClass, cmsColorSpaceSignature space,
                          int inputs, cmsColorSpaceSignature pcs, bool deviceToPCSOnly = false, bool grayTRC = false);

}  // namespace xpsrender::testing
