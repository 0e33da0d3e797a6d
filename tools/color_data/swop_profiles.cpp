/*
 * Turns press measurements into CMYK ICC profiles. fitSwopModel reads the patches, scales them to
 * the paper, and fits and tabulates a SwopModel that predicts Lab from four inks. swopProfile
 * samples that model for the device-to-Lab table, then inverts it node by node for the other
 * direction: BlackCurve fixes the black first, and Inverter searches for the other three inks. The
 * slow, exact lab() fills tables, while the inversion runs on the interpolated fast(). The model
 * must therefore be fitted, then tabulated, before a profile is made from it.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "colour.h"
#include "swop_profiles.h"

namespace colordata {

using Ink = std::array<double, 4>;

// The Lab value is computed after all patches are read, since it needs the average paper.
struct Patch {
  Ink ink;   // 0..1
  Vec3 xyz;  // measured, 0..1
  Vec3 lab;  // media-relative
};

// Visits the sixteen corners of the cell of a grid of `points` an axis that holds `ink`, the last
// ink varying fastest, with each corner's weight.
template <typename Visit>
void multilinear(int points, const Ink& ink, Visit&& visit) {
  std::array<int, 4> base{};
  std::array<double, 4> f{};
  for (int i = 0; i < 4; ++i) {
    const double x = std::clamp(ink[std::size_t(i)], 0.0, 1.0) * (points - 1);
    // The cap keeps full ink inside the last cell: with 9 points, ink 1.0 gives x = 8, base 7 and
    // fraction 1. Ink 0.3 gives x = 2.4, base 2 and fraction 0.4.
    base[std::size_t(i)] = std::min(int(x), points - 2);
    f[std::size_t(i)] = x - base[std::size_t(i)];
  }
  for (int corner = 0; corner < 16; ++corner) {
    double w = 1;
    std::size_t index = 0;
    for (int i = 0; i < 4; ++i) {
      // The first ink takes the highest bit, which agrees with the index built below, where the
      // last ink varies fastest.
      const int bit = corner >> (3 - i) & 1;
      w *= bit ? f[std::size_t(i)] : 1 - f[std::size_t(i)];
      index = index * std::size_t(points) + std::size_t(base[std::size_t(i)] + bit);
    }
    // Corners without weight are skipped, so an ink that lies exactly on a node costs half the
    // visits.
    if (w != 0) visit(index, w);
  }
}

// A Yule-Nielsen modified Neugebauer model over the sixteen overprints, with a dot-gain curve per
// ink, and a Gaussian radial basis function over the residual that takes it the rest of the way to
// the measurements. All in media-relative colorimetry: the paper is L* 100.
class SwopModel {
 public:
  explicit SwopModel(std::vector<Patch> patches, Vec3 paper) : patches_(std::move(patches)), paper_(paper) {}

  // Must run once, before lab(): it adds to primaries_, which it expects to be zero, and sets the
  // curves and weights that lab() reads.
  void fit();
  Vec3 lab(const Ink& ink) const { return add(neugebauer(ink), residual(ink)); }
  // The model on a dense grid, which the inversion walks through quickly.
  void tabulate();
  // Needs tabulate() first, as it reads grid_ and nothing else of the model.
  Vec3 fast(const Ink& ink) const;
  const std::vector<Patch>& patches() const { return patches_; }
  const Vec3& paper() const { return paper_; }
  double kOnlyLightness(double k) const { return fast({0, 0, 0, k})[0]; }

 private:
  static Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
  Vec3 neugebauer(const Ink& ink) const;
  Vec3 residual(const Ink& ink) const;
  // Similarity of two ink mixtures, 1 when they are equal. At a distance of 0.12 it has dropped to
  // exp(-0.5), about 0.61, so a patch corrects the model mostly in its neighbourhood.
  double kernel(const Ink& a, const Ink& b) const {
    double d = 0;
    for (int i = 0; i < 4; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
    return std::exp(-d / (2.0 * kSigma * kSigma));
  }
  double effective(int channel, double ink) const;
  void solveResidual(const std::vector<std::size_t>& use);

  static constexpr double kN = 2.0;        // the Yule-Nielsen factor
  static constexpr double kSigma = 0.12;   // the width of the residual's kernels
  static constexpr double kLambda = 0.02;  // how much the residual smooths the measurements
  // 17 points an axis make 83521 nodes, 1/16 of full ink apart.
  static constexpr int kGrid = 17;

  std::vector<Patch> patches_;
  Vec3 paper_;
  // Bit i of the index means that ink i is solid: 0 is the paper and 15 all four inks. The values
  // are square roots of XYZ, the space in which neugebauer() mixes.
  std::array<Vec3, 16> primaries_{};
  std::array<std::vector<std::pair<double, double>>, 4> dotGain_;  // ink -> effective coverage
  // centres_ and weights_ run in parallel and are both replaced by each solveResidual().
  std::vector<Ink> centres_;
  std::vector<Vec3> weights_;
  std::vector<Vec3> grid_;
};

namespace {

// Scales the paper to the D50 white, so that xyzToLab gives it L* 100 and a* = b* = 0.
Vec3 relativeXYZ(const Vec3& xyz, const Vec3& paper) {
  return {xyz[0] * kD50[0] / paper[0], xyz[1] * kD50[1] / paper[1], xyz[2] * kD50[2] / paper[2]};
}

// Square roots of XYZ, which neugebauer() undoes by squaring; the two must change together.
// Negative components are cut to 0, because pow would return NaN for them.
Vec3 toQ(const Vec3& xyz) {
  return {std::pow(std::max(xyz[0], 0.0), 1.0 / 2.0), std::pow(std::max(xyz[1], 0.0), 1.0 / 2.0),
          std::pow(std::max(xyz[2], 0.0), 1.0 / 2.0)};
}

// Cholesky solve of a symmetric positive definite system with three right-hand sides.
void solve(std::vector<double>& a, std::vector<Vec3>& b, std::size_t n) {
  // Factors in place: the lower triangle of a is overwritten with the factor, and the upper one is
  // neither read nor changed.
  for (std::size_t j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (std::size_t k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    if (d <= 0) throw std::runtime_error("residual system not positive definite");
    d = std::sqrt(d);
    a[j * n + j] = d;
    for (std::size_t i = j + 1; i < n; ++i) {
      double s = a[i * n + j];
      const double* ri = &a[i * n];
      const double* rj = &a[j * n];
      for (std::size_t k = 0; k < j; ++k) s -= ri[k] * rj[k];
      a[i * n + j] = s / d;
    }
  }
  // For each right-hand side, a forward pass solves with the factor and a backward pass with its
  // transpose, hence the swapped indices there. b ends up holding the solution.
  for (int c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < n; ++i) {
      double s = b[i][c];
      for (std::size_t k = 0; k < i; ++k) s -= a[i * n + k] * b[k][c];
      b[i][c] = s / a[i * n + i];
    }
    for (std::size_t i = n; i-- > 0;) {
      double s = b[i][c];
      for (std::size_t k = i + 1; k < n; ++k) s -= a[k * n + i] * b[k][c];
      b[i][c] = s / a[i * n + i];
    }
  }
}

}  // namespace

// Linear interpolation in the dot-gain curve, held at its end values outside. fit() merges equal
// inks, so neighbouring points differ and the division is defined.
double SwopModel::effective(int channel, double ink) const {
  const auto& curve = dotGain_[std::size_t(channel)];
  if (ink <= curve.front().first) return curve.front().second;
  for (std::size_t i = 1; i < curve.size(); ++i)
    if (ink <= curve[i].first) {
      const double t = (ink - curve[i - 1].first) / (curve[i].first - curve[i - 1].first);
      return curve[i - 1].second + t * (curve[i].second - curve[i - 1].second);
    }
  return curve.back().second;
}

Vec3 SwopModel::neugebauer(const Ink& ink) const {
  std::array<double, 4> a{};
  for (int i = 0; i < 4; ++i) a[std::size_t(i)] = effective(i, std::clamp(ink[std::size_t(i)], 0.0, 1.0));
  Vec3 q{};
  for (int p = 0; p < 16; ++p) {
    double w = 1;
    // Each overprint's weight is the share of the area it covers if the inks' dots overlap at
    // random. With cyan at an effective 0.5 and no other ink, paper and solid cyan get 0.5 each
    // and the rest 0.
    for (int i = 0; i < 4; ++i) w *= (p >> i & 1) ? a[std::size_t(i)] : 1 - a[std::size_t(i)];
    for (int c = 0; c < 3; ++c) q[c] += w * primaries_[std::size_t(p)][c];
  }
  return xyzToLab({q[0] * q[0], q[1] * q[1], q[2] * q[2]});
}

// The correction in Lab: each centre adds its weight, scaled by how near it is in ink space.
Vec3 SwopModel::residual(const Ink& ink) const {
  Vec3 r{};
  for (std::size_t j = 0; j < centres_.size(); ++j) {
    const double k = kernel(ink, centres_[j]);
    for (int c = 0; c < 3; ++c) r[c] += k * weights_[j][c];
  }
  return r;
}

void SwopModel::solveResidual(const std::vector<std::size_t>& use) {
  const std::size_t n = use.size();
  std::vector<double> a(n * n);
  std::vector<Vec3> b(n);
  centres_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const Patch& p = patches_[use[i]];
    centres_.push_back(p.ink);
    const Vec3 model = neugebauer(p.ink);
    // The right-hand side is what the Neugebauer part misses, so the dot gain and primaries must
    // be final before this runs.
    for (int c = 0; c < 3; ++c) b[i][c] = p.lab[c] - model[c];
    // The addition on the diagonal keeps the matrix positive definite even when two patches have
    // the same inks and so identical kernel rows. It also limits the correction: a patch far from
    // all others gets a weight of 1/1.02 of its error, about 98 %.
    for (std::size_t j = 0; j < n; ++j) a[i * n + j] = kernel(p.ink, patches_[use[j]].ink) + (i == j ? kLambda : 0);
  }
  solve(a, b, n);
  weights_ = b;
}

void SwopModel::fit() {
  // The overprints are measured: each ink at 0 or 100 %.
  std::array<int, 16> counts{};
  for (const Patch& p : patches_) {
    int index = 0;
    bool solid = true;
    for (int i = 0; i < 4; ++i) {
      // Exact comparison works here because inks are read as percentages and divided by 100, so
      // 100 gives exactly 1.0.
      if (p.ink[std::size_t(i)] == 1.0)
        index |= 1 << i;
      else if (p.ink[std::size_t(i)] != 0.0)
        solid = false;
    }
    if (!solid) continue;
    const Vec3 q = toQ(labToXYZ(p.lab));
    for (int c = 0; c < 3; ++c) primaries_[std::size_t(index)][c] += q[c];
    ++counts[std::size_t(index)];
  }
  for (int p = 0; p < 16; ++p) {
    // Without this check a missing overprint would divide zero by zero. It also guarantees that
    // each ramp below contains both ink 0 and ink 1.
    if (counts[std::size_t(p)] == 0) throw std::runtime_error("an overprint is not measured");
    for (double& v : primaries_[std::size_t(p)]) v /= counts[std::size_t(p)];
  }
  // Dot gain from each ink's own ramp, projected onto the line from paper to its solid.
  for (int i = 0; i < 4; ++i) {
    std::vector<std::pair<double, double>> points;
    const Vec3& p0 = primaries_[0];
    const Vec3& p1 = primaries_[std::size_t(1 << i)];
    for (const Patch& p : patches_) {
      // Paper patches pass for every ink, so each ramp starts at 0.
      bool alone = true;
      for (int j = 0; j < 4; ++j)
        if (j != i && p.ink[std::size_t(j)] != 0.0) alone = false;
      if (!alone) continue;
      const Vec3 q = toQ(labToXYZ(p.lab));
      double num = 0, den = 0;
      // The projection gives the coverage as a fraction of the way to the solid: a patch halfway
      // between paper and solid gets 0.5. Clamping keeps noise from taking it outside 0..1.
      for (int c = 0; c < 3; ++c) num += (q[c] - p0[c]) * (p1[c] - p0[c]), den += (p1[c] - p0[c]) * (p1[c] - p0[c]);
      points.emplace_back(p.ink[std::size_t(i)], std::clamp(num / den, 0.0, 1.0));
    }
    std::sort(points.begin(), points.end());
    std::vector<std::pair<double, double>> curve;
    // Patches with the same ink value are averaged into one point, as effective() needs distinct
    // ink values.
    for (std::size_t k = 0; k < points.size();) {
      std::size_t e = k;
      double sum = 0;
      while (e < points.size() && points[e].first == points[k].first) sum += points[e++].second;
      curve.emplace_back(points[k].first, sum / double(e - k));
      k = e;
    }
    // A running maximum removes dips from measurement noise, so more ink never means less
    // coverage. The ends are then pinned to exactly 0 and 1, which cannot break the order because
    // all values lie in that range.
    for (std::size_t k = 1; k < curve.size(); ++k) curve[k].second = std::max(curve[k].second, curve[k - 1].second);
    curve.front().second = 0.0;
    curve.back().second = 1.0;
    dotGain_[std::size_t(i)] = curve;
  }

  double mean = 0, worst = 0;
  for (const Patch& p : patches_) {
    const double d = deltaE(neugebauer(p.ink), p.lab);
    mean += d, worst = std::max(worst, d);
  }
  std::printf("neugebauer with dot gain: mean dE %.3f, max %.3f\n", mean / patches_.size(), worst);

  // Held out: every tenth patch, then fit on all of them.
  std::vector<std::size_t> train, test, all;
  // Indices 5, 15, 25 and so on are held out. fitSwopModel requires at least 100 patches, so the
  // test set is not empty.
  for (std::size_t i = 0; i < patches_.size(); ++i) (i % 10 == 5 ? test : train).push_back(i), all.push_back(i);
  solveResidual(train);
  mean = worst = 0;
  for (std::size_t i : test) {
    const double d = deltaE(lab(patches_[i].ink), patches_[i].lab);
    mean += d, worst = std::max(worst, d);
  }
  std::printf("with the residual, held-out patches: mean dE %.3f, max %.3f\n", mean / test.size(), worst);
  // This second solve replaces the trial weights, so the finished model uses every patch.
  solveResidual(all);
  mean = worst = 0;
  for (const Patch& p : patches_) {
    const double d = deltaE(lab(p.ink), p.lab);
    mean += d, worst = std::max(worst, d);
  }
  std::printf("with the residual, all patches: mean dE %.3f, max %.3f\n", mean / patches_.size(), worst);
}

void SwopModel::tabulate() {
  // The loops must keep the last ink fastest, since multilinear() computes its indices for that
  // layout.
  grid_.resize(std::size_t(kGrid) * kGrid * kGrid * kGrid);
  std::size_t at = 0;
  for (int c = 0; c < kGrid; ++c)
    for (int m = 0; m < kGrid; ++m)
      for (int y = 0; y < kGrid; ++y)
        for (int k = 0; k < kGrid; ++k)
          grid_[at++] = lab({c / (kGrid - 1.0), m / (kGrid - 1.0), y / (kGrid - 1.0), k / (kGrid - 1.0)});
}

Vec3 SwopModel::fast(const Ink& ink) const {
  Vec3 out{};
  multilinear(kGrid, ink, [&](std::size_t index, double w) {
    for (int c = 0; c < 3; ++c) out[c] += w * grid_[index][c];
  });
  return out;
}

std::shared_ptr<SwopModel> fitSwopModel(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::string line;
  bool data = false;
  std::vector<Patch> patches;
  Vec3 paper{};
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // BEGIN_DATA is also the start of BEGIN_DATA_FORMAT, which must not open the data section.
    if (line.rfind("BEGIN_DATA", 0) == 0 && line.rfind("BEGIN_DATA_FORMAT", 0) != 0) {
      data = true;
      continue;
    }
    if (line.rfind("END_DATA", 0) == 0) data = false;
    if (!data) continue;
    std::istringstream fields(line);
    double id, c, m, y, k, x, yy, z, l, a, b;
    // Fields are taken by position: an identifier, four inks, XYZ and Lab. Lines that do not yield
    // twelve numbers are skipped. The Lab columns are read but not kept, as the model needs values
    // relative to the paper.
    if (!(fields >> id >> c >> m >> y >> k >> x >> yy >> z >> l >> a >> b)) continue;
    patches.push_back({{c / 100, m / 100, y / 100, k / 100}, {x / 100, yy / 100, z / 100}, {}});
  }
  if (patches.size() < 100) throw std::runtime_error("too few measurements in " + path);
  int papers = 0;
  // The paper is the mean of all patches without ink.
  for (const Patch& p : patches)
    if (p.ink == Ink{0, 0, 0, 0}) {
      for (int c = 0; c < 3; ++c) paper[c] += p.xyz[c];
      ++papers;
    }
  for (double& v : paper) v /= papers;
  for (Patch& p : patches) p.lab = xyzToLab(relativeXYZ(p.xyz, paper));
  auto model = std::make_shared<SwopModel>(std::move(patches), paper);
  model->fit();
  model->tabulate();
  return model;
}

namespace {

constexpr char kCopyright[] =
    "Derived from the characterization data of ANSI CGATS/SWOP TR 005-2007, the source of these data; "
    "generated by the xpsrender colour data tool.";
// Total ink over all four colorants, so 3.0 is 300 %.
constexpr double kInkLimit = 3.0;

// Clamps before rounding, so values beyond the encoding saturate instead of wrapping.
std::uint16_t to8(double v) { return std::uint16_t(std::lround(std::clamp(v, 0.0, 255.0))); }

std::vector<std::uint16_t> identity8() {
  std::vector<std::uint16_t> table(256);
  for (int i = 0; i < 256; ++i) table[std::size_t(i)] = std::uint16_t(i);
  return table;
}

// The black of a node: the lightness of black alone, or a gentler curve that leaves neutrals to all
// four inks, in both cases fading out as chroma grows.
class BlackCurve {
 public:
  // Keeps a reference, so the model has to outlive the curve; the same holds for Inverter.
  BlackCurve(const SwopModel& model, BlackGeneration black) : model_(model), black_(black) {}

  double kOnly(double lightness) const {
    if (lightness >= 100.0) return 0.0;
    if (lightness <= model_.kOnlyLightness(1.0)) return 1.0;
    double low = 0, high = 1;
    // Bisection for the black whose lightness matches, relying on lightness falling as black
    // grows: a middle that is too light moves the lower end up. Forty halvings narrow the interval
    // to about 1e-12. The checks above handle targets that black alone cannot reach.
    for (int i = 0; i < 40; ++i) {
      const double mid = (low + high) / 2;
      (model_.kOnlyLightness(mid) > lightness ? low : high) = mid;
    }
    return (low + high) / 2;
  }

  double operator()(double lightness, double chroma) const {
    const double fade = std::max(0.0, 1.0 - chroma / 40.0);
    if (black_ == BlackGeneration::PureBlack) return kOnly(lightness) * fade;
    // No black from lightness 75 up, and at most 0.9 at 0. For lightness 30 and chroma 10, t = 0.6
    // gives 0.9 * 0.465 = 0.418, and the fade of 0.75 leaves about 0.31.
    const double t = std::clamp((75.0 - lightness) / 75.0, 0.0, 1.0);
    return 0.9 * std::pow(t, 1.5) * fade;
  }

 private:
  const SwopModel& model_;
  BlackGeneration black_;
};

// Finds the cyan, magenta and yellow that reproduce a target with a given black, within the ink limit.
// Outside the gamut it keeps the hue first, then lightness, then chroma.
class Inverter {
 public:
  explicit Inverter(const SwopModel& model) : model_(model) {}

  // Splits the colour error into lightness, chroma and hue parts, weighted so that minimising
  // cost() gives up chroma first and hue last. For target a* 30, b* 40 and model a* 40, b* 30, the
  // chroma part is 48 - 50 = -2 and the hue part -32 + 18 = -14, weighted to -1.2 and -28.
  Vec3 residual(const Vec3& cmy, double k, const Vec3& target) const {
    const Vec3 lab = model_.fast({cmy[0], cmy[1], cmy[2], k});
    const double chroma = std::hypot(target[1], target[2]);
    constexpr double wL = 1.0, wC = 0.6, wH = 2.0;
    // Near neutral the hue direction is unstable or undefined, so a* and b* are compared directly,
    // both with the stronger weight.
    if (chroma < 1.0) return {wL * (lab[0] - target[0]), wH * (lab[1] - target[1]), wH * (lab[2] - target[2])};
    const double ua = target[1] / chroma, ub = target[2] / chroma;
    return {wL * (lab[0] - target[0]), wC * (lab[1] * ua + lab[2] * ub - chroma), wH * (-lab[1] * ub + lab[2] * ua)};
  }

  static double cost(const Vec3& r) { return r[0] * r[0] + r[1] * r[1] + r[2] * r[2]; }

  // Clamps each ink, then shrinks the three in proportion to fit beside the black, which is left
  // as it is. With k = 0.9 and full CMY, the room is 2.1 and each ink becomes 0.7. Scaling only
  // shrinks, so the inks stay in range.
  Vec3 project(Vec3 cmy, double k) const {
    for (double& v : cmy) v = std::clamp(v, 0.0, 1.0);
    const double sum = cmy[0] + cmy[1] + cmy[2], room = kInkLimit - k;
    if (sum > room)
      for (double& v : cmy) v *= room / sum;
    return cmy;
  }

  // Damped least squares from a starting point. A step is accepted only if it lowers the cost, so
  // the result is never worse than the projected start, but it may be a local minimum.
  Vec3 solve(Vec3 cmy, double k, const Vec3& target) const {
    cmy = project(cmy, k);
    Vec3 r = residual(cmy, k, target);
    double current = cost(r), mu = 1e-3;
    for (int iteration = 0; iteration < 60 && current > 1e-8; ++iteration) {
      std::array<Vec3, 3> jacobian{};  // column j: d residual / d ink j
      for (int j = 0; j < 3; ++j) {
        Vec3 step = cmy;
        // The probe steps towards the inside of the range. Beyond 0 or 1 the grid lookup clamps,
        // and the slope would come out as zero.
        const double h = step[j] > 0.5 ? -1e-4 : 1e-4;
        step[j] += h;
        const Vec3 moved = residual(step, k, target);
        for (int i = 0; i < 3; ++i) jacobian[j][i] = (moved[i] - r[i]) / h;
      }
      // Normal equations: a is the Jacobian's product with its own transpose, and g points
      // downhill.
      std::array<std::array<double, 3>, 3> a{};
      Vec3 g{};
      for (int p = 0; p < 3; ++p) {
        for (int q = 0; q < 3; ++q)
          for (int i = 0; i < 3; ++i) a[p][q] += jacobian[p][i] * jacobian[q][i];
        for (int i = 0; i < 3; ++i) g[p] -= jacobian[p][i] * r[i];
      }
      bool improved = false;
      for (int attempt = 0; attempt < 8 && !improved; ++attempt) {
        auto m = a;
        // Larger mu gives shorter, more cautious steps. The small constant keeps the diagonal
        // positive for an ink that has no effect on the colour.
        for (int p = 0; p < 3; ++p) m[p][p] += mu * (a[p][p] + 1e-6);
        const Vec3 delta = solve3(m, g);
        const Vec3 next = project({cmy[0] + delta[0], cmy[1] + delta[1], cmy[2] + delta[2]}, k);
        const Vec3 nr = residual(next, k, target);
        if (cost(nr) < current) {
          // Success relaxes the damping by 3 and failure raises it by 4. After eight failures in a
          // row the search stops with the best inks so far.
          cmy = next, r = nr, current = cost(nr), mu = std::max(mu / 3, 1e-7), improved = true;
        } else {
          mu *= 4;
        }
      }
      if (!improved) break;
    }
    return cmy;
  }

 private:
  // Gaussian elimination with row pivoting, on copies of the arguments. A vanishing pivot returns
  // a zero step, which leaves the caller to raise the damping.
  static Vec3 solve3(std::array<std::array<double, 3>, 3> m, Vec3 b) {
    for (int i = 0; i < 3; ++i) {
      int pivot = i;
      for (int r = i + 1; r < 3; ++r)
        if (std::abs(m[r][i]) > std::abs(m[pivot][i])) pivot = r;
      std::swap(m[i], m[pivot]);
      std::swap(b[i], b[pivot]);
      if (std::abs(m[i][i]) < 1e-12) return {0, 0, 0};
      for (int r = i + 1; r < 3; ++r) {
        const double f = m[r][i] / m[i][i];
        for (int c = i; c < 3; ++c) m[r][c] -= f * m[i][c];
        b[r] -= f * b[i];
      }
    }
    Vec3 x{};
    for (int i = 2; i >= 0; --i) {
      double s = b[i];
      for (int c = i + 1; c < 3; ++c) s -= m[i][c] * x[c];
      x[i] = s / m[i][i];
    }
    return x;
  }

  const SwopModel& model_;
};

// Reads a table of four inputs and three outputs and returns the value in its 0..255 encoding. It
// leaves out the input and output tables, so it holds for identity ones.
double interpolate(const LegacyTable& table, const Ink& ink, int channel) {
  double out = 0;
  multilinear(table.points, ink,
              [&](std::size_t index, double w) { out += w * table.grid[index * 3 + std::size_t(channel)]; });
  return out;
}

}  // namespace

Bytes swopProfile(const SwopModel& model, BlackGeneration black) {
  const bool input = black == BlackGeneration::Input;
  const char* description = input                                 ? "Druvo SWOP TR0005 Input Profile"
                            : black == BlackGeneration::PureBlack ? "Druvo SWOP TR0005 Pure Black"
                                                                  : "Druvo SWOP TR0005 Process Black";
  // The braces follow the field order of ProfileHeader: version, class, colour space, connection
  // space and model.
  ProfileWriter profile({0x02100000, sig("prtr"), sig("CMYK"), sig("Lab "), sig("2008")});
  profile.add(sig("desc"), textDescription(description));
  profile.add(sig("cprt"), text(kCopyright));
  profile.add(sig("wtpt"), xyz(model.paper()));
  const Vec3 darkest = labToXYZ(model.lab({1, 1, 1, 1}));
  // The model is relative to the paper, so the black point is scaled by paper over D50, the
  // inverse of relativeXYZ, to match the measured white point above.
  profile.add(sig("bkpt"), xyz({darkest[0] * model.paper()[0] / kD50[0], darkest[1] * model.paper()[1] / kD50[1],
                                darkest[2] * model.paper()[2] / kD50[2]}));

  // Device to Lab: the model at the nodes.
  constexpr int kForward = 9;
  // Here {4, identity8()} means four copies of the ramp, one for each input.
  LegacyTable toLab{false, 4, 3, kForward, {4, identity8()}, {3, identity8()}, {}};
  for (int c = 0; c < kForward; ++c)
    for (int m = 0; m < kForward; ++m)
      for (int y = 0; y < kForward; ++y)
        for (int k = 0; k < kForward; ++k) {
          const double step = 1.0 / (kForward - 1);
          const Vec3 lab = model.lab({c * step, m * step, y * step, k * step});
          // L* 0..100 is stretched over 0..255, and a* and b* are shifted by 128: L* 50 is stored
          // as 128, and a* 0 also as 128.
          toLab.grid.push_back(to8(lab[0] * 255.0 / 100.0));
          toLab.grid.push_back(to8(lab[1] + 128.0));
          toLab.grid.push_back(to8(lab[2] + 128.0));
        }
  if (input) {
    double mean = 0, worst = 0;
    for (const Patch& p : model.patches()) {
      // Decodes the interpolated bytes, so the reported error includes rounding and the coarse
      // grid as well as the model's own error.
      const Vec3 lab = {interpolate(toLab, p.ink, 0) * 100.0 / 255.0, interpolate(toLab, p.ink, 1) - 128.0,
                        interpolate(toLab, p.ink, 2) - 128.0};
      const double d = deltaE(lab, p.lab);
      mean += d, worst = std::max(worst, d);
    }
    std::printf("device-to-Lab table against the measurements: mean dE %.3f, max %.3f\n", mean / model.patches().size(),
                worst);
  }

  // Lab to device, node by node.
  const int points = input ? 9 : 33;
  const BlackCurve blackCurve(model, input ? BlackGeneration::ProcessBlack : black);
  const Inverter inverter(model);
  // a* = b* = 0 lies just above the middle node of each axis. Where both lie in the cell around it,
  // the nodes are made neutral, so that neutrals interpolate between neutral nodes alone.
  const int neutral = (points - 1) / 2;
  // With 33 points, node 16 lies at -0.5 and node 17 at 7.47, so both count as neutral. With 9
  // points the middle node is also at -0.5, but the next is at 31.4 and keeps its colour.
  const auto nearNeutral = [&](int i) { return i == neutral || (points == 33 && i == neutral + 1); };
  const auto axis = [&](int i, int other) {
    // Returns an exact 0, on which the chroma == 0.0 test below depends. A node near zero on one
    // axis only keeps its true value.
    if (nearNeutral(i) && nearNeutral(other)) return 0.0;
    return i * 255.0 / (points - 1) - 128.0;
  };
  LegacyTable fromLab{false, 3, 4, points, {3, identity8()}, {4, identity8()}, {}};
  LegacyTable gamut{false, 3, 1, points, {3, identity8()}, {1, identity8()}, {}};
  // The last solution found serves as the first start for the next node, which is usually a close
  // neighbour.
  Vec3 previous = {0, 0, 0};
  double outside = 0;
  for (int l = 0; l < points; ++l)
    for (int a = 0; a < points; ++a)
      for (int b = 0; b < points; ++b) {
        const Vec3 target = {l * 100.0 / (points - 1), axis(a, b), axis(b, a)};
        const double chroma = std::hypot(target[1], target[2]);
        Ink ink{};
        if (target[0] >= 100.0) {  // paper white, and nothing lighter, is inkless
          ink = {0, 0, 0, 0};
        } else if (chroma == 0.0 && black == BlackGeneration::PureBlack) {
          ink = {0, 0, 0, blackCurve.kOnly(target[0])};
        } else {
          const double k = blackCurve(target[0], chroma);
          Vec3 best{};
          double bestCost = 1e300;
          // Several starts lower the risk of stopping in a poor local minimum. On equal cost the
          // earlier one wins, which favours the neighbour's inks and a smooth table.
          for (const Vec3& start : {previous, Vec3{0.3, 0.3, 0.3}, Vec3{0.8, 0.8, 0.8}, Vec3{0, 0, 0}}) {
            const Vec3 cmy = inverter.solve(start, k, target);
            const double c = Inverter::cost(inverter.residual(cmy, k, target));
            if (c < bestCost) best = cmy, bestCost = c;
          }
          previous = best;
          ink = {best[0], best[1], best[2], k};
        }
        // Compares what the chosen inks give with the target in plain Lab distance, not the
        // weighted cost. Coloured nodes at L* 100 get no ink and are therefore marked as outside.
        const bool out = deltaE(model.fast(ink), target) > 2.0;
        outside += out;
        for (double v : ink) fromLab.grid.push_back(to8(v * 255.0));
        gamut.grid.push_back(out ? 255 : 0);
      }
  std::printf("%s: %d of %d nodes out of gamut\n", description, int(outside), points * points * points);

  addOutputTables(profile, toLab, fromLab, gamut);
  return profile.finish();
}

}  // namespace colordata
