// The gray, sRGB and sCMY profiles, which follow from formulas.
#pragma once

#include "icc_writer.h"

namespace colordata {

Bytes grayInputProfile();
Bytes grayOutputProfile();
Bytes rgbOutputProfile(bool inverted);  // sRGB, or sCMY as its inverse

}  // namespace colordata
