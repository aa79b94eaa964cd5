/*
 * Turns reflectance spectra into Lab, parses numbers independently of the process locale, and
 * loads measurement files under a size limit. The spectrum code weights each usable sample by a
 * fixed table and divides by the weights it used, so the table itself defines white. File
 * recognition works by trial: the X-Rite parser goes first, the CGATS reader only after it
 * refuses, and a double refusal reports both reasons. The functions share no mutable state, so
 * they can be called in any order.
 */
#include "color/measurement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "color/cgats_reader.h"
#include "color/xrite_reader.h"
#include "core/ascii.h"
#include "core/c_locale.h"

namespace ryn {
namespace {

// X, Y, Z weights of illuminant D50 and the CIE 1931 2 degree observer, 380..730 nm in 10 nm
// steps (column sums 96.414, 99.996, 82.513).
constexpr double kSpectralWeights[36][3] = {
    {0.00142657, 0.00003976, 0.00673871}, {0.00886669, 0.00025773, 0.04179773},
    {0.0579758, 0.00161363, 0.27483004},  {0.19074179, 0.00525369, 0.9072804},
    {0.74819756, 0.02128094, 3.5875423},  {1.604576, 0.06086255, 7.810062},
    {2.5152907, 0.15789637, 12.575896},   {2.8182328, 0.30881602, 14.8027},
    {2.555064, 0.510973, 14.654463},      {1.7181795, 0.7770497, 11.355975},
    {0.8300491, 1.2433813, 7.2258205},    {0.25118038, 1.7865627, 3.943927},
    {0.02509422, 2.8898163, 2.444379},    {0.04721854, 4.6090026, 1.4321562},
    {0.5386008, 6.5946474, 0.6891999},    {1.5876211, 8.42126, 0.4024333},
    {2.7729464, 9.193576, 0.18574314},    {4.206605, 9.723834, 0.08008682},
    {5.6620874, 9.503764, 0.03462542},    {7.099997, 8.89025, 0.0186111},
    {8.664982, 8.210511, 0.0155403},      {9.1997, 6.74679, 0.00990075},
    {9.958125, 5.878441, 0.00776883},     {9.553834, 4.7510724, 0.00311712},
    {8.093243, 3.5810144, 0.0016584},     {5.845549, 2.3966231, 0.00037144},
    {4.191298, 1.6305063, 0.00018888},    {2.5432835, 0.95597464, -0.00000338},
    {1.5174978, 0.5604265, 0.00000089},   {0.82962644, 0.3034214, -0.00000023},
    {0.421991, 0.15324152, 0.00000006},   {0.17869972, 0.06455981, -0.00000002},
    {0.09593937, 0.03464949, 0.0},        {0.0488672, 0.01764506, 0.0},
    {0.02007087, 0.00724811, 0.0},        {0.01171139, 0.004229, 0.0},
};

// Maps a wavelength to its table row, or -1 when it is off the grid; nothing is interpolated. 400
// gives row 2, 730 gives row 35 (the last), 385 gives 0.5 and is refused.
int spectral_row(float nm) {
  if (!std::isfinite(nm)) return -1;
  const double offset = static_cast<double>(nm) - 380.0;
  if (offset < 0.0 || offset > 350.0) return -1;
  const double row = offset / 10.0;
  if (row != std::floor(row)) return -1;
  return static_cast<int>(row);
}

// The linear branch avoids the cube root's steep slope near zero. Its constant is 16/116, so t = 0
// leads to L* = 0 in the caller.
double lab_f(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 0.13793103; }

}  // namespace

LabColor reflectance_to_lab(const SpectralSamples& samples) {
  double sx = 0.0, sy = 0.0, sz = 0.0;
  double wx = 0.0, wy = 0.0, wz = 0.0;
  for (const auto& [nm, value] : samples) {
    const int row = spectral_row(nm);
    if (row < 0) continue;
    double r = value;
    // Decided sample by sample: 85 becomes 0.85, while 1.2 stays as it is.
    if (r > 1.5) r /= 100.0;  // written in percent
    const double* w = kSpectralWeights[row];
    sx += w[0] * r;
    sy += w[1] * r;
    sz += w[2] * r;
    // Only wavelengths that were used add to the divisor, so a partial spectrum is still
    // normalised. A flat reflectance of 0.5 gives x = y = z = 0.5 and L* of about 76 whichever
    // grid wavelengths are present.
    wx += w[0];
    wy += w[1];
    wz += w[2];
  }
  // Every Y weight in the table is positive, so a zero sum means no sample was usable. The Z
  // column cannot serve for this test, as it holds zeros and tiny negative values.
  if (!(wy > 0.0)) return {};
  // Dividing by the summed weights makes the values relative to the table's own white point.
  const double x = sx / (wx + 1e-9);
  // The small addend matters where a weight sum is zero: a lone 700 nm sample has wz = 0, and z
  // becomes 0 instead of NaN.
  const double y = sy / (wy + 1e-9);
  const double z = sz / (wz + 1e-9);
  const double fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  double l = 116.0 * fy - 16.0;
  if (l < 0.0) l = 0.0;
  if (l > 100.0) l = 100.0;
  LabColor lab;
  lab.l = static_cast<float>(l);
  lab.a = static_cast<float>(500.0 * (fx - fy));
  lab.b = static_cast<float>(200.0 * (fy - fz));
  return lab;
}

namespace measurement_numbers {

// The text is copied because strtod needs a terminating null, which a string_view does not
// promise. "12.5 " is accepted, "12.5%" is not, and `value` is written only on success.
bool parse_strtod_float(std::string_view text, float& value) {
  const std::string buffer(text);
  const char* begin = buffer.c_str();
  char* end = nullptr;
  const double v = c_locale_strtod(begin, &end);
  if (end == begin) return false;
  for (const char* p = end; p != begin + buffer.size(); ++p) {
    if (!is_ascii_space(*p)) return false;
  }
  // A value beyond the float range would become infinite when stored.
  if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(FLT_MAX)) return false;
  value = static_cast<float>(v);
  return true;
}

bool parse_stof(std::string_view text, float& value) {
  const std::string buffer(text);
  const char* begin = buffer.c_str();
  char* end = nullptr;
  // strtof sets errno on a range error but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  const float v = c_locale_strtof(begin, &end);
  if (end == begin || errno == ERANGE) return false;
  value = v;
  return true;
}

}  // namespace measurement_numbers

bool read_measurement_file_bytes(const std::string& path, std::string& bytes, bool& cannot_open,
                                 std::string& error) {
  bytes.clear();
  cannot_open = false;
  error.clear();
  const std::string cap_message = "Measurement file exceeds 64 MiB size cap: " + path;
  // O_NONBLOCK: opening a FIFO must not hang before fstat tells us it is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    cannot_open = true;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    // This outcome leaves `error` empty; the caller tells it from a refusal by the flag and words
    // its own message.
    cannot_open = true;
    return false;
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMeasurementFileSizeCap) {
    ::close(fd);
    error = cap_message;
    return false;
  }
  // Read until end of file but never past the cap: the file may grow after fstat.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      bytes.clear();
      cannot_open = true;
      return false;
    }
    if (n == 0) break;
    // Tested before appending, so `bytes` never grows past the cap; a file of exactly the cap size
    // still passes.
    if (bytes.size() + static_cast<std::size_t>(n) > kMeasurementFileSizeCap) {
      ::close(fd);
      bytes.clear();
      error = cap_message;
      return false;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool parse_measurement_file(const std::string& path, RxfParseResult& result) {
  // Parsed into a local so that whatever a failed X-Rite attempt filled in cannot leak into
  // `result`; only its message is used later.
  RxfParseResult xrite;
  if (parse_rxf_cmyk_curves(path, xrite)) {
    result = std::move(xrite);
    return true;
  }
  CgatsParseResult cgats = read_cgats_file(path);
  if (cgats.ok) {
    result = std::move(cgats.result);
    return true;
  }
  // Clears ramps the caller may still hold from an earlier file.
  result = RxfParseResult{};
  result.message = "Unsupported measurement file. X-Rite parser: " + xrite.message +
                   " CGATS/ColorAnt parser: " + cgats.error;
  return false;
}

}  // namespace ryn
