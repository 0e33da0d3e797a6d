// The CMYK profiles, derived from the SWOP characterization data of ANSI CGATS/SWOP TR 005-2007.
#pragma once

#include <memory>
#include <string>

#include "icc_writer.h"

namespace colordata {

enum class BlackGeneration { Input, PureBlack, ProcessBlack };

class SwopModel;

// Reads the measurements and fits the printing model; prints how well it fits.
std::shared_ptr<SwopModel> fitSwopModel(const std::string& measurements);
Bytes swopProfile(const SwopModel& model, BlackGeneration black);

}  // namespace colordata
