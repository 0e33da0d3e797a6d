#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "color/builtin_data.h"
#include "color/icc/color_math.h"
#include "color/icc/icc_reader.h"
#include "color/icc/md5.h"
#include "color/icc/profile_cache.h"
#include "color/icc/profile_id.h"
#include "color/icc/profile_kinds.h"
#include "color/icc/profile_source.h"
#include "profile_fixtures.h"

namespace xpsrender {
namespace {

using testing::ProfileBytes;

// The job memory of the tables that the tests keep; it outlives them.
pmContext& testMemory() {
  static pmContext memory;
  return memory;
}

bool opens(const ProfileBytes& bytes, CSTransformTable* out = nullptr) {
  CSMemoryProfileSource source(bytes);
  CSTransformTable table;
  const bool opened = CSICCOpen(testMemory(), source, table);
  if (out != nullptr) *out = table;
  return opened;
}

void put32(ProfileBytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

ProfileBytes grayProfile(cmsUInt32Number intent) {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsSetProfileVersion(profile, 2.1);
  cmsSetHeaderRenderingIntent(profile, intent);
  ProfileBytes bytes = testing::saveProfile(profile);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(gamma);
  return bytes;
}

ProfileBytes builtin(CSBuiltinProfile profile) {
  const ByteSpan bytes = CSBuiltinProfileBytes(profile);
  return {bytes.begin(), bytes.end()};
}

TEST(IccHeader, ChecksInOrder) {
  ICCHeader valid;
  valid.size = 1000;
  valid.profileClass = sig("mntr");
  valid.colorSpace = sig("RGB ");
  valid.pcs = sig("XYZ ");
  valid.fileSignature = sig("acsp");
  valid.illuminant = {63190, 65536, 54061};  // 0.9642, 1.0, 0.8249
  struct Case {
    const char* what;
    void (*change)(ICCHeader&);
    HeaderCheck expected;
  };
  const Case cases[] = {
      {"valid", [](ICCHeader&) {}, HeaderCheck::Valid},
      {"size 0", [](ICCHeader& h) { h.size = 0; }, HeaderCheck::Invalid},
      {"unknown class", [](ICCHeader& h) { h.profileClass = sig("abcd"); }, HeaderCheck::Invalid},
      {"unknown space", [](ICCHeader& h) { h.colorSpace = sig("RGBA"); }, HeaderCheck::Invalid},
      {"device link of any PCS", [](ICCHeader& h) { h.profileClass = sig("link"), h.pcs = sig("CMYK"); },
       HeaderCheck::Valid},
      {"no acsp", [](ICCHeader& h) { h.fileSignature = 0; }, HeaderCheck::Invalid},
      {"unknown platform, even with intent 7", [](ICCHeader& h) { h.platform = sig("ABCD"), h.intent = 7; },
       HeaderCheck::Tolerated},
      {"intent 7", [](ICCHeader& h) { h.intent = 7; }, HeaderCheck::Invalid},
      {"illuminant X 0.9644", [](ICCHeader& h) { h.illuminant[0] = 63203; }, HeaderCheck::Valid},
      {"illuminant Y 0.99999", [](ICCHeader& h) { h.illuminant[1] = 65535; }, HeaderCheck::Tolerated},
      {"reserved byte", [](ICCHeader& h) { h.reserved[27] = 1; }, HeaderCheck::Tolerated},
  };
  for (const Case& c : cases) {
    ICCHeader header = valid;
    c.change(header);
    EXPECT_EQ(CSICCCheckHeader(&header, 0), c.expected) << c.what;
  }
  EXPECT_EQ(CSICCCheckHeader(&valid, 999), HeaderCheck::Invalid);
  EXPECT_EQ(CSICCCheckHeader(nullptr, 0), HeaderCheck::Invalid);
}

// A TRC profile builds intent 2 for intents 0 to 2 and absolute colorimetry on its own, unless the
// header's intent is absolute, when one transform serves all four.
TEST(IccReader, SharesTransformsBetweenIntents) {
  CSTransformTable table;
  ASSERT_TRUE(opens(grayProfile(0), &table));
  for (std::size_t base : {0u, 4u}) {
    EXPECT_NE(table.slots[base], nullptr);
    EXPECT_EQ(table.slots[base], table.slots[base + 1]);
    EXPECT_EQ(table.slots[base], table.slots[base + 2]);
    EXPECT_NE(table.slots[base + 3], table.slots[base]);
    EXPECT_EQ(table.slots[base]->intent, RMIntent::Saturation);
    EXPECT_EQ(table.slots[base + 3]->intent, RMIntent::Absolute);
  }
  ASSERT_TRUE(opens(grayProfile(3), &table));
  for (std::size_t base : {0u, 4u})
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(table.slots[base + i], table.slots[base]);
}

bool sameCurve(const CSCurve& a, const CSCurve& b) {
  return a.kind == b.kind && a.precision == b.precision && a.functionType == b.functionType &&
         a.parameters == b.parameters && std::ranges::equal(a.samples.span(), b.samples.span());
}

void expectSameStages(const CSTransform& a, const CSTransform& b) {
  EXPECT_EQ(a.mediaWhite, b.mediaWhite);
  EXPECT_EQ(a.adaptation, b.adaptation);
  ASSERT_EQ(a.stageCount, b.stageCount);
  for (std::size_t i = 0; i < a.activeStages().size(); ++i) {
    const CSStage& x = a.activeStages()[i];
    const CSStage& y = b.activeStages()[i];
    EXPECT_EQ(x.code, y.code);
    EXPECT_EQ(x.values, y.values);
    for (std::size_t c = 0; c < x.curves.size(); ++c) EXPECT_TRUE(sameCurve(x.curves[c], y.curves[c])) << i << " " << c;
  }
}

// RGB TRC profiles written by Little CMS: curves of their own for each channel, or one curve that
// all three tags share.
ProfileBytes rgbProfile(bool shared, double version) {
  const std::vector<float> sampled = {0.0F, 0.02F, 0.1F, 0.3F, 0.55F, 0.8F, 1.0F};
  cmsToneCurve* curves[3] = {
      cmsBuildTabulatedToneCurveFloat(nullptr, static_cast<cmsUInt32Number>(sampled.size()), sampled.data()),
      cmsBuildGamma(nullptr, 1.8), cmsBuildGamma(nullptr, 2.4)};
  cmsToneCurve* trc[3] = {curves[0], shared ? curves[0] : curves[1], shared ? curves[0] : curves[2]};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, trc);
  cmsSetProfileVersion(profile, version);
  ProfileBytes bytes = testing::saveProfile(profile);
  cmsCloseProfile(profile);
  for (cmsToneCurve* curve : curves) cmsFreeToneCurve(curve);
  return bytes;
}

// The intents of a direction, and the channels whose tags share their data, take copies of the
// curves that the first of them tabulated: each transform is what its intent builds alone.
TEST(IccReader, IntentsThatShareCurvesBuildWhatEachBuildsAlone) {
  for (const ProfileBytes& bytes : {grayProfile(0), grayProfile(3), rgbProfile(false, 2.1), rgbProfile(true, 2.1),
                                    rgbProfile(false, 4.3), builtin(CSBuiltinProfile::SRGBOutput)}) {
    CSMemoryProfileSource source(bytes);
    ASSERT_EQ(source.open(), ICCResult::Ok);
    ICCProfileReader reader(testMemory(), source);
    ASSERT_EQ(reader.ICCReadProfile(), ICCResult::Ok);
    CSTransformTable table;
    for (ICCRequest request : {ICCRequest::DeviceToPCS, ICCRequest::PCSToDevice}) {
      ASSERT_EQ(reader.ICCBuildDirection(request, table), ICCResult::Ok);
      const CSDirection direction =
          request == ICCRequest::DeviceToPCS ? CSDirection::DeviceToPCS : CSDirection::PCSToDevice;
      // Each intent built alone; a slot holds the transform of the intent that serves it.
      std::array<std::shared_ptr<CSTransform>, kIntents> alone;
      for (int intent = 0; intent < kIntents; ++intent) {
        KindDescriptor descriptor;
        ASSERT_EQ(ICCSelectKind(reader.header(), reader.tags(), request, descriptor), ICCResult::Ok);
        LoadedTags loaded;
        auto& built = alone[static_cast<std::size_t>(intent)];
        ASSERT_EQ(ICCLoadIntent(testMemory(), source, reader.header(), descriptor, intent, loaded), ICCResult::Ok);
        ASSERT_EQ(ICCBuildTransform(testMemory(), reader.header(), descriptor, intent, loaded, built), ICCResult::Ok);
      }
      for (int intent = 0; intent < kIntents; ++intent) {
        SCOPED_TRACE(::testing::Message() << "direction " << static_cast<int>(direction) << ", intent " << intent);
        const CSTransform* shared = table.find(direction, intent);
        ASSERT_NE(shared, nullptr);
        const auto own = std::ranges::find_if(alone, [&](const auto& t) { return t->intent == shared->intent; });
        ASSERT_NE(own, alone.end());
        expectSameStages(*shared, **own);
      }
    }
    ASSERT_EQ(source.close(), ICCResult::Ok);
  }
}

TEST(IccReader, RefusesWhatItCannotServe) {
  const ProfileBytes gray = grayProfile(0);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"no tags", 128, 0},
      {"513 tags", 128, 513},
      {"named colours", 12, sig("nmcl")},
      {"device link", 12, sig("link")},
      {"abstract", 12, sig("abst")},
      {"nine channels", 16, sig("9CLR")},
  };
  for (const Case& c : cases) {
    ProfileBytes bytes = gray;
    put32(bytes, c.at, c.value);
    EXPECT_FALSE(opens(bytes)) << c.what;
  }
  ProfileBytes outside = gray;
  for (std::uint32_t i = 0; i < loadBigEndian<std::uint32_t>(gray.data() + 128); ++i)
    put32(outside, 132 + 12 * i + 4, 0x7FFFFFF0);
  EXPECT_FALSE(opens(outside)) << "tags past the end";
  // An input table profile may lack the way back; a display profile may not.
  CSTransformTable table;
  ASSERT_TRUE(opens(testing::tableProfile(4.3, cmsSigInputClass, cmsSigRgbData, 3, cmsSigLabData, true), &table));
  EXPECT_NE(table.slots[0], nullptr);
  for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(table.slots[i], nullptr);
  EXPECT_FALSE(opens(testing::tableProfile(4.3, cmsSigDisplayClass, cmsSigRgbData, 3, cmsSigLabData, true)));
}

TEST(IccReader, RefusesAnEmptyGrid) {
  ProfileBytes bytes = testing::tableProfile(4.3, cmsSigColorSpaceClass, cmsSigRgbData, 3, cmsSigLabData);
  ASSERT_TRUE(opens(bytes));
  const std::uint32_t count = loadBigEndian<std::uint32_t>(bytes.data() + 128);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = bytes.data() + 132 + 12 * i;
    if (loadBigEndian<std::uint32_t>(entry) != sig("A2B0")) continue;
    const std::uint32_t tag = loadBigEndian<std::uint32_t>(entry + 4);
    const std::uint32_t grid = loadBigEndian<std::uint32_t>(bytes.data() + tag + 24);
    bytes[tag + grid + 1] = 0;
  }
  EXPECT_FALSE(opens(bytes));
}

// Whatever a damaged profile holds, reading it stays inside it: it is refused, or its transforms
// give finite values.
TEST(IccReader, SurvivesTruncatedAndMutatedProfiles) {
  const std::vector<ProfileBytes> profiles = {
      grayProfile(0),
      testing::readFile("/usr/share/color/icc/sRGB.icc"),
      testing::tableProfile(4.3, cmsSigColorSpaceClass, cmsSigCmykData, 4, cmsSigLabData),
      testing::tableProfile(2.1, cmsSigDisplayClass, cmsSigRgbData, 3, cmsSigXYZData),
      builtin(CSBuiltinProfile::SwopInput),
  };
  std::uint32_t state = 7;
  const auto next = [&] { return state = state * 1664525u + 1013904223u; };
  int opened = 0, refused = 0;
  for (const ProfileBytes& original : profiles) {
    ASSERT_FALSE(original.empty());
    std::vector<ProfileBytes> damaged;
    for (std::size_t length = 0; length < original.size(); length += 1 + original.size() / 97)
      damaged.emplace_back(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length));
    for (int i = 0; i < 400; ++i) {
      ProfileBytes bytes = original;
      const int changes = 1 + static_cast<int>(next() % 4);
      for (int k = 0; k < changes; ++k) {
        // Mostly the header, the tag table and the starts of tags, where the counts and offsets are.
        const std::size_t span = next() % 3 == 0 ? bytes.size() : std::min<std::size_t>(bytes.size(), 700);
        bytes[(next() >> 8) % span] = static_cast<std::uint8_t>(next() >> 24);
      }
      damaged.push_back(std::move(bytes));
    }
    for (const ProfileBytes& bytes : damaged) {
      CSTransformTable table;
      if (!opens(bytes, &table)) {
        ++refused;
        continue;
      }
      ++opened;
      for (const auto& transform : table.slots) {
        if (!transform) continue;
        float in[kMaxChannels] = {0.25F, 0.5F, 0.75F, 1.0F, 0.1F, 0.2F, 0.3F, 0.4F};
        float out[kMaxChannels] = {};
        CSEvalPipeline(*transform, in, out);
        for (int c = 0; c < transform->outputs; ++c) EXPECT_TRUE(std::isfinite(out[c]));
      }
    }
  }
  EXPECT_GT(opened, 100);
  EXPECT_GT(refused, 100);
}

TEST(Md5, MatchesTheReferenceDigests) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, expected] : cases) {
    MD5 md5;
    md5.MD5Update(asBytes(text));
    const MD5::Digest digest = md5.MD5Final();
    char hex[33] = {};
    for (std::size_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(hex, expected) << text;
  }
}

// A million bytes fed in pieces of sizes about the 64 bytes of a block (whole blocks straight from the input,
// the rest through the buffer, across block ends) give the one digest that the whole gives.
TEST(Md5, GivesTheSameDigestHoweverTheInputIsCut) {
  const std::vector<std::uint8_t> million(1000000, 'a');
  const auto hexOf = [](const MD5::Digest& digest) {
    char hex[33] = {};
    for (std::size_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex);
  };
  MD5 whole;
  whole.MD5Update(million);
  EXPECT_EQ(hexOf(whole.MD5Final()), "7707d6ae4e027c70eea2a935c2296f21");
  for (std::size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 128, 200}) {
    MD5 cut;
    for (std::size_t at = 0; at < million.size(); at += piece)
      cut.MD5Update(std::span(million).subspan(at, std::min(piece, million.size() - at)));
    EXPECT_EQ(hexOf(cut.MD5Final()), "7707d6ae4e027c70eea2a935c2296f21") << piece;
  }
}

TEST(ProfileId, LeavesOutFlagsIntentAndId) {
  const ProfileBytes original = testing::readFile("/usr/share/color/icc/sRGB.icc");
  const auto idOf = [](const ProfileBytes& bytes) {
    CSMemoryProfileSource source(bytes);
    ProfileId id{};
    EXPECT_TRUE(CSICCProfileID(source, false, id));
    return id;
  };
  const ProfileId id = idOf(original);
  EXPECT_FALSE(CSIsZeroId(id));
  ProfileBytes changed = original;
  changed[47] ^= 1;  // flags
  changed[67] ^= 1;  // intent
  EXPECT_EQ(idOf(changed), id);
  changed[original.size() - 1] ^= 1;
  EXPECT_NE(idOf(changed), id);
  // An id of its own is taken as it stands.
  changed = original;
  for (std::size_t i = 84; i < 100; ++i) changed[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(idOf(changed)[0], 84);
}

// A built-in profile's id, which the build works out, is the MD5 of the profile with the flags, the
// intent and the id zeroed, on the first call and every later one, from several threads at once. The
// same bytes elsewhere are read afresh on every call, so a job that changes them gets another id.
TEST(ProfileId, KeepsEachBuiltinIdAndReadsOtherBytesAfresh) {
  std::array<ProfileId, kBuiltinProfileCount> expected{};
  for (std::size_t p = 0; p < kBuiltinProfileCount; ++p) {
    ProfileBytes bytes = builtin(static_cast<CSBuiltinProfile>(p));
    ASSERT_EQ(loadBigEndian<std::uint32_t>(bytes.data()), bytes.size());
    for (const auto& [from, to] : {std::pair{44, 48}, {64, 68}, {84, 100}})
      std::fill(bytes.begin() + from, bytes.begin() + to, 0);
    MD5 md5;
    md5.MD5Update(bytes);
    expected[p] = md5.MD5Final();
  }

  constexpr std::size_t kThreads = 8, kRounds = 3;
  // Each thread asks for the profiles in its own order, and records every answer: 0 for a refusal.
  std::vector<std::array<std::array<ProfileId, kBuiltinProfileCount>, kRounds>> seen(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] {
      for (std::size_t round = 0; round < kRounds; ++round)
        for (std::size_t k = 0; k < kBuiltinProfileCount; ++k) {
          const std::size_t p = (k + t) % kBuiltinProfileCount;
          ProfileId id{};
          if (!CSProfileIdOf(CSBuiltinProfileBytes(static_cast<CSBuiltinProfile>(p)), id)) id = {};
          seen[t][round][p] = id;
        }
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t)
    for (std::size_t round = 0; round < kRounds; ++round)
      for (std::size_t p = 0; p < kBuiltinProfileCount; ++p)
        EXPECT_EQ(seen[t][round][p], expected[p]) << "profile " << p << ", thread " << t << ", round " << round;

  for (std::size_t p = 0; p < kBuiltinProfileCount; ++p) {
    ProfileBytes copy = builtin(static_cast<CSBuiltinProfile>(p));
    ProfileId id{};
    EXPECT_TRUE(CSProfileIdOf(copy, id));
    EXPECT_EQ(id, expected[p]) << p;
    copy[copy.size() - 1] ^= 1;
    EXPECT_TRUE(CSProfileIdOf(copy, id));
    EXPECT_NE(id, expected[p]) << p;
  }

  // A profile opened from the built-in bytes carries the same id.
  pmContext memory;
  CSProfileCache cache(memory);
  for (CSBuiltinProfile p : {CSBuiltinProfile::SRGBOutput, CSBuiltinProfile::SwopPureBlack}) {
    const auto profile = cache.CSProfileCacheOpen(CSBuiltinProfileBytes(p));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->header().id, expected[static_cast<std::size_t>(p)]);
  }
}

TEST(ProfileCache, SharesOnlyTheSameProfile) {
  pmContext memory;
  CSProfileCache cache(memory);
  const ProfileBytes srgb = testing::readFile("/usr/share/color/icc/sRGB.icc");
  const auto first = cache.CSProfileCacheOpen(srgb);
  ASSERT_NE(first, nullptr);
  ProfileBytes copy = srgb;
  copy[67] = 1;  // another rendering intent is the same profile
  EXPECT_EQ(cache.CSProfileCacheOpen(copy), first);

  // The same id in the header does not make another profile the same.
  ProfileBytes stamped = srgb;
  for (std::size_t i = 84; i < 100; ++i) stamped[i] = 0x5A;
  const auto second = cache.CSProfileCacheOpen(stamped);
  ProfileBytes forged = stamped;
  forged[forged.size() - 8] ^= 0x40;
  const auto third = cache.CSProfileCacheOpen(forged);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(second, third);
  EXPECT_NE(second, first);
  EXPECT_EQ(cache.size(), 3u);

  ProfileBytes broken = srgb;
  put32(broken, 128, 0);
  EXPECT_EQ(cache.CSProfileCacheOpen(broken), nullptr);
}

// The cache tells bytes that carry an id, or none like a cached profile, without digesting them:
// every lookup answers as digesting them and comparing would, against profiles with and without
// an id of their own.
TEST(ProfileCache, AnswersAsTheDigestWould) {
  const ProfileBytes srgb = testing::readFile("/usr/share/color/icc/sRGB.icc");
  ProfileId digest{};
  ASSERT_TRUE(CSProfileIdOf(srgb, digest));
  const auto with = [](ProfileBytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
    for (std::uint8_t v : values) bytes[at++] = v;
    return bytes;
  };
  const auto stamped = [&](ProfileBytes bytes, const ProfileId& id) {
    std::copy(id.begin(), id.end(), bytes.begin() + ICCHeader::kIdOffset);
    return bytes;
  };
  ProfileId other = digest;
  other[5] ^= 0x10;
  const ProfileBytes idOfItsOwn = stamped(srgb, other);
  const std::vector<ProfileBytes> variants = {
      srgb,
      with(srgb, 67, {1}),                     // another intent
      with(srgb, 44, {0x80, 0, 0, 1}),         // flags
      stamped(srgb, digest),                   // its own digest as its id
      idOfItsOwn,                              // another id
      stamped(with(srgb, 66, {2}), other),     // the same, another intent
      with(srgb, srgb.size() - 8, {0x40}),     // a changed sample
      with(idOfItsOwn, srgb.size() - 8, {1}),  // a changed sample under an id
      with(srgb, 16, {'C', 'M', 'Y', 'K'}),    // another data colour space
      ProfileBytes(srgb.begin(), srgb.end() - 4),
  };
  for (std::size_t first = 0; first < variants.size(); ++first) {
    SCOPED_TRACE(first);
    pmContext memory;
    CSProfileCache cache(memory);
    const auto cached = cache.CSProfileCacheOpen(variants[first]);
    if (cached == nullptr) continue;  // a profile that does not read
    for (std::size_t next = 0; next < variants.size(); ++next) {
      SCOPED_TRACE(next);
      const ProfileBytes& bytes = variants[next];
      // Digested, then compared.
      CSMemoryProfileSource source(bytes);
      ICCHeader header;
      const bool plain = CSICCReadHeader(source, false, header) == ICCResult::Ok && CSProfileIdOf(bytes, header.id) &&
                         cached->sameProfile(header, bytes);
      EXPECT_EQ(CSAnswerIsProfile(*cached, bytes), plain);
      const auto found = cache.CSProfileCacheOpen(bytes);
      if (plain) {
        EXPECT_EQ(found, cached);
      } else if (found != nullptr) {
        EXPECT_NE(found, cached);
        EXPECT_EQ(found->header().id, header.id);
      }
    }
  }
}

// Among many cached profiles the cache finds, for any bytes, the first profile that those bytes
// are, as a search of every cached profile would: profiles that differ in the header or only after
// their first kilobyte, each asked for as itself and as copies of another intent, other flags and
// its digest written in as its id.
TEST(ProfileCache, FindsAmongManyWhatASearchOfAllFinds) {
  const ProfileBytes srgb = testing::readFile("/usr/share/color/icc/sRGB.icc");
  ASSERT_GT(srgb.size(), 2048U);
  std::vector<ProfileBytes> profiles;
  for (std::size_t i = 0; i < 240; ++i) {
    ProfileBytes bytes = srgb;
    if (i % 2 == 0) {
      bytes[34] = static_cast<std::uint8_t>(i);  // the seconds of the date
    } else {
      bytes[bytes.size() - 2 - i] ^= 0x01;  // a sample of the last tag
    }
    profiles.push_back(std::move(bytes));
  }
  pmContext memory;
  CSProfileCache cache(memory);
  std::vector<std::shared_ptr<CSProfile>> opened;
  for (const ProfileBytes& bytes : profiles) {
    opened.push_back(cache.CSProfileCacheOpen(bytes));
    ASSERT_NE(opened.back(), nullptr);
  }
  EXPECT_EQ(cache.size(), profiles.size());
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    SCOPED_TRACE(i);
    ProfileBytes intent = profiles[i], flags = profiles[i], stamped = profiles[i];
    intent[67] = 2;
    flags[44] = 0x80;
    ProfileId id{};
    ASSERT_TRUE(CSProfileIdOf(stamped, id));
    std::copy(id.begin(), id.end(), stamped.begin() + ICCHeader::kIdOffset);
    for (const ProfileBytes* asked : {&profiles[i], &intent, &flags, &stamped}) {
      const auto searched = std::find_if(opened.begin(), opened.end(), [&](const std::shared_ptr<CSProfile>& profile) {
        return CSAnswerIsProfile(*profile, *asked);
      });
      ASSERT_NE(searched, opened.end());
      EXPECT_EQ(cache.CSProfileCacheOpen(*asked), *searched);
    }
  }
  EXPECT_EQ(cache.size(), profiles.size());
}

// A display profile that only ever converts into the PCS never builds its inverted curves.
TEST(ProfileCache, BuildsTheWayBackOnlyWhenAsked) {
  pmContext memory;
  CSProfileCache cache(memory);
  const auto profile = cache.CSProfileCacheOpen(testing::readFile("/usr/share/color/icc/sRGB.icc"));
  ASSERT_NE(profile, nullptr);
  ASSERT_NE(profile->transform(CSDirection::DeviceToPCS, 1), nullptr);
  const std::size_t before = memory.bytesInUse();
  const CSTransform* back = profile->transform(CSDirection::PCSToDevice, 1);
  ASSERT_NE(back, nullptr);
  EXPECT_GT(memory.bytesInUse(), before + 3 * 65536 * 2);
  float xyz[3] = {0.9642F, 1.0F, 0.8249F}, rgb[3];
  CSEvalPipeline(*back, xyz, rgb);
  for (float v : rgb) EXPECT_NEAR(v, 1.0F, 0.002F);
}

// Absolute colorimetry scales by the media white into the PCS and by its reciprocal out of it, so
// that both directions meet.
TEST(IccMends, AbsoluteColorimetryDividesTowardsTheDevice) {
  CSTransformTable table;
  ASSERT_TRUE(opens(builtin(CSBuiltinProfile::SwopPureBlack), &table));
  ASSERT_NE(table.find(CSDirection::DeviceToPCS, 3)->mediaWhite[2], kD50[2]);
  for (const auto& ink : std::vector<std::array<float, 4>>{{0.2F, 0.4F, 0.1F, 0.0F}, {0.0F, 0.0F, 0.0F, 0.3F}}) {
    float relative[3], absolute[3], fromRelative[4], fromAbsolute[4];
    CSEvalPipeline(*table.find(CSDirection::DeviceToPCS, 1), ink.data(), relative);
    CSEvalPipeline(*table.find(CSDirection::DeviceToPCS, 3), ink.data(), absolute);
    EXPECT_GT(std::abs(relative[0] - absolute[0]), 0.03F);
    CSEvalPipeline(*table.find(CSDirection::PCSToDevice, 1), relative, fromRelative);
    CSEvalPipeline(*table.find(CSDirection::PCSToDevice, 3), absolute, fromAbsolute);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(fromAbsolute[k], fromRelative[k], 0.004F);
  }
}

// The 16-bit Lab of "mft2" tables puts L* 100 at 0xFF00: read as v / 65535 it would make white
// paper grey and put ink on it.
TEST(IccMends, WhiteStaysWhiteThroughLegacyLabTables) {
  for (CSBuiltinProfile profile : {CSBuiltinProfile::SRGBOutput, CSBuiltinProfile::SCMYOutput}) {
    CSTransformTable table;
    ASSERT_TRUE(opens(builtin(profile), &table));
    const bool inverted = profile == CSBuiltinProfile::SCMYOutput;
    const float paper[3] = {inverted ? 0.0F : 1.0F, inverted ? 0.0F : 1.0F, inverted ? 0.0F : 1.0F};
    float lab[3];
    CSEvalPipeline(*table.find(CSDirection::DeviceToPCS, 1), paper, lab);
    EXPECT_NEAR(lab[0], 1.0F, 0.0005F);
    EXPECT_NEAR(lab[1], 128.0F / 255.0F, 0.001F);
    const float white[3] = {1.0F, 128.0F / 255.0F, 128.0F / 255.0F};
    float device[3];
    CSEvalPipeline(*table.find(CSDirection::PCSToDevice, 1), white, device);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(device[c], paper[c], 0.5F / 255.0F);
  }
}

}  // namespace
}  // namespace xpsrender
