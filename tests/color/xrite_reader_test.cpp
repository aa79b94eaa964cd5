/*
 * Tests the reader that turns X-Rite measurement XML into tone ramps per ink, the spectrum to Lab
 * conversion under it, and the XML lookups it builds on. The documents are put together as text:
 * target patches and measurements are paired through shared key attributes, wrapped by doc and
 * handed to the reader by parse. The spectra are flat, so the expected lightness follows from
 * flat_l alone, without weighting tables. The refusal tests pin the exact message for each kind of
 * unusable input.
 */
#include "color/xrite_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <string>
#include <vector>

#include "color/xrite_elements.h"
#include "color_test_util.h"

namespace ryn {
namespace {

using color_test::TempDir;

// L* of a flat reflectance (a* and b* are 0 for a flat spectrum).
float flat_l(double r) { return static_cast<float>(116.0 * std::cbrt(r) - 16.0); }

// The default of 36 values is one for each 10 nm from 380 to 730, since (730 - 380) / 10 + 1 = 36.
// Other counts serve the tests of short and overlong spectra.
std::string spectrum(double value, int count = 36) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + std::to_string(value);
  return text;
}

// Writes one target patch with its four ink values. key_attrs is raw attribute text such as Id="x"
// and may be empty for a patch without a key. The prefix, such as "x:", goes before each element
// name but not before the attributes.
std::string target(const std::string& key_attrs, double c, double m, double y, double k,
                   const std::string& prefix = "") {
  auto el = [&](const char* name, double v) {
    return "<" + prefix + name + ">" + std::to_string(v) + "</" + prefix + name + ">";
  };
  return "<" + prefix + "Object ObjectType=\"Target\" " + key_attrs + "><" + prefix +
         "ColorValues><" + prefix + "ColorCMYK>" + el("Cyan", c) + el("Magenta", m) +
         el("Yellow", y) + el("Black", k) + "</" + prefix + "ColorCMYK></" + prefix +
         "ColorValues></" + prefix + "Object>\n";
}

// Writes one measurement whose spectrum starts at 380 nm. inner is placed inside the Object after
// the spectrum, which lets a test add identifying tags or nest a further measurement.
std::string measurement(const std::string& key_attrs, const std::string& spectrum_text,
                        const std::string& type = "Measurement_M1", const std::string& inner = "") {
  return "<Object ObjectType=\"" + type + "\" " + key_attrs +
         "><ReflectanceSpectrum StartWL=\"380\">" + spectrum_text + "</ReflectanceSpectrum>" +
         inner + "</Object>\n";
}

std::string doc(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CxF><Resources>\n" + body +
         "</Resources></CxF>\n";
}

// A cyan ramp at the given tones with flat reflectances 0.9 - tone / 200.
std::string cyan_ramp(const std::vector<double>& tones) {
  // Each target and its measurement share an Id, p0, p1 and so on, which leaves other Ids free for
  // additional patches. Tone 50 gets the reflectance 0.9 - 0.25 = 0.65, and tone 100 gets 0.4.
  std::string body;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const std::string key = "Id=\"p" + std::to_string(i) + "\"";
    body += target(key, tones[i], 0, 0, 0);
    body += measurement(key, spectrum(0.9 - tones[i] / 200.0));
  }
  return body;
}

// The name mem.xml stands in for a path and turns up in the message when the text cannot be
// parsed.
bool parse(const std::string& content, RxfParseResult& result) {
  return parse_rxf_cmyk_curves_text(content, "mem.xml", result);
}

TEST(ReflectanceToLab, FlatSpectraAndWeights) {
  SpectralSamples samples;
  for (int nm = 380; nm <= 730; nm += 10) samples.emplace_back(static_cast<float>(nm), 1.0f);
  LabColor lab = reflectance_to_lab(samples);
  EXPECT_NEAR(lab.l, 100.0f, 1e-3f);
  EXPECT_NEAR(lab.a, 0.0f, 1e-3f);
  EXPECT_NEAR(lab.b, 0.0f, 1e-3f);
  // Values of 50 are taken as percent, so the result must be that of the fraction 0.5, an L* of
  // about 76.07.
  for (auto& s : samples) s.second = 50.0f;  // percent
  lab = reflectance_to_lab(samples);
  EXPECT_NEAR(lab.l, flat_l(0.5), 1e-3f);
  for (auto& s : samples) s.second = 1.5f;  // exactly 1.5 is a fraction, not percent
  // Without a clamp the formula would give about 116.8 for a reflectance of 1.5.
  EXPECT_NEAR(reflectance_to_lab(samples).l, 100.0f, 1e-3f);  // clamped
  // With no samples the lightness must be a plain 0, not the NaN that dividing by an empty sum
  // would give.
  EXPECT_EQ(reflectance_to_lab({}).l, 0.0f);
  EXPECT_EQ(reflectance_to_lab({{385.0f, 1.0f}}).l, 0.0f);  // off-grid wavelength carries no weight
}

TEST(XriteReader, CyanRampFromTargetsAndMeasurements) {
  RxfParseResult r;
  ASSERT_TRUE(parse(doc(cyan_ramp({0, 25, 50, 100})), r)) << r.message;
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.message.empty());
  // Slot 0 is cyan; a later test reads black from slot 3.
  const MeasurementRamp& c = r.cmyk_ramps[0];
  ASSERT_EQ(c.tone, (std::vector<float>{0, 25, 50, 100}));
  EXPECT_NEAR(c.l[0], flat_l(0.9), 1e-3f);
  EXPECT_NEAR(c.l[3], flat_l(0.4), 1e-3f);
  EXPECT_EQ(c.a.size(), 4u);
  EXPECT_TRUE(c.density.empty());
  EXPECT_EQ(r.channel_ramps[0].tone, c.tone);
  EXPECT_TRUE(r.cmyk_ramps[1].tone.empty());  // the paper patch alone is no ramp
  EXPECT_TRUE(r.patch_sets.empty());
}

// Each row adds patches to a cyan ramp and lists the tones that must remain, which shows whether a
// patch was used, merged or ignored.
TEST(XriteReader, PatchSelectionAndGrouping) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<float> cyan_tones;
  };
  // The three tones already make a ramp, so a row whose added patch is ignored still parses and
  // can be compared.
  const std::string base = cyan_ramp({0, 30, 100});
  auto extra = [](const std::string& id, double c, double m, double r,
                  const std::string& type = "Measurement_M1") {
    const std::string key = "Id=\"" + id + "\"";
    return target(key, c, m, 0, 0) + measurement(key, spectrum(r), type);
  };
  // Close tones are averaged: 50 and 50.04 give 50.02, while 50 and 50.1 stay two points. In the
  // row with 35 numbers, the measurement for y is nested inside the rejected one for x, so neither
  // 60 nor 70 appears.
  const Case cases[] = {
      {"M within 0.15 still cyan", base + extra("x", 50, 0.1, 0.5), {0, 30, 50, 100}},
      {"M of 0.2 is no channel", base + extra("x", 50, 0.2, 0.5), {0, 30, 100}},
      {"tones clamp to 0..100", cyan_ramp({-3, 30, 104}), {0, 30, 100}},
      {"50 and 50.04 merge",
       base + extra("x", 50, 0, 0.5) + extra("y", 50.04, 0, 0.5),
       {0, 30, 50.02f, 100}},
      {"50 and 50.1 stay apart",
       base + extra("x", 50, 0, 0.5) + extra("y", 50.1, 0, 0.5),
       {0, 30, 50, 50.1f, 100}},
      {"target without key pairs with nothing",
       base + target("", 60, 0, 0, 0) + measurement("", spectrum(0.5)),
       {0, 30, 100}},
      {"35 numbers ignored with their children",
       base + target("Id=\"x\"", 60, 0, 0, 0) + target("Id=\"y\"", 70, 0, 0, 0) +
           measurement("Id=\"x\"", spectrum(0.5, 35), "Measurement_M1",
                       measurement("Id=\"y\"", spectrum(0.5))),
       {0, 30, 100}},
      {"more than 36 numbers use the first 36",
       base + target("Id=\"x\"", 60, 0, 0, 0) + measurement("Id=\"x\"", spectrum(0.5, 40)),
       {0, 30, 60, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RxfParseResult r;
    ASSERT_TRUE(parse(doc(c.body), r)) << r.message;
    // The sizes must agree before the loop indexes the parsed tones by the expected ones.
    ASSERT_EQ(r.cmyk_ramps[0].tone.size(), c.cyan_tones.size());
    for (std::size_t i = 0; i < c.cyan_tones.size(); ++i) {
      EXPECT_NEAR(r.cmyk_ramps[0].tone[i], c.cyan_tones[i], 1e-4f) << i;
    }
  }
}

// One target has three measurements under different conditions. The expected M2 stands between the
// others in the document, so taking the first, the last or the average would fail.
TEST(XriteReader, HighestConditionRankWins) {
  const std::string key = "Id=\"x\"";
  const std::string body = cyan_ramp({0, 100}) + target(key, 50, 0, 0, 0) +
                           measurement(key, spectrum(0.2), "Measurement_M0") +
                           measurement(key, spectrum(0.6), "Measurement_M2") +
                           measurement(key, spectrum(0.3), "Measurement_M1");
  RxfParseResult r;
  ASSERT_TRUE(parse(doc(body), r)) << r.message;
  EXPECT_NEAR(r.cmyk_ramps[0].l[1], flat_l(0.6), 1e-3f);
}

TEST(XriteReader, PercentSpectraPageRowColumnKeysAndPrefixes) {
  // Page and Column are the same for each patch, so the row number alone tells the patches apart.
  auto tags = [](int row) {
    return "<TagCollection><Tag Name=\"Page\" Value=\"1\"/><Tag Name=\"Row\" Value=\"" +
           std::to_string(row) + "\"/><Tag Name=\"Column\" Value=\"A\"/></TagCollection>";
  };
  std::string body;
  const double tones[] = {0, 40, 100};
  for (int i = 0; i < 3; ++i) {
    // Targets carry a namespace prefix; measurements are written in percent and paired by tags
    // although their Id differs.
    std::string t = target("Id=\"t" + std::to_string(i) + "\"", 0, 0, 0, tones[i], "x:");
    // The tags must go inside the target, so they are inserted before its closing element, which
    // is searched with the same x: prefix the target was written with.
    t.insert(t.find("</x:Object>"), tags(i));
    body += t;
    // The last tone gives 90 - 50 = 40 percent, which must read like the fraction 0.4.
    body += measurement("Id=\"m" + std::to_string(i) + "\"", spectrum(90.0 - tones[i] / 2.0),
                        "Measurement_M2", tags(i));
  }
  RxfParseResult r;
  ASSERT_TRUE(parse(doc(body), r)) << r.message;
  const MeasurementRamp& k = r.cmyk_ramps[3];
  ASSERT_EQ(k.tone, (std::vector<float>{0, 40, 100}));
  EXPECT_NEAR(k.l[0], flat_l(0.9), 1e-3f);
  EXPECT_NEAR(k.l[2], flat_l(0.4), 1e-3f);
}

TEST(XriteReader, Refusals) {
  struct Case {
    const char* name;
    std::string content;
    std::string message;
  };
  // In the last row 0 and 0.02 merge, as do 50 and 50.01. Four patches thus leave two tone levels,
  // which are too few for a ramp.
  const Case cases[] = {
      {"empty", "", "Empty X-Rite measurement XML"},
      {"not XML", "CGATS.17\nBEGIN_DATA_FORMAT\n",
       "Cannot open/parse X-Rite measurement XML: mem.xml"},
      {"no root element", "<?xml version=\"1.0\"?>\n<!-- nothing -->",
       "Empty X-Rite measurement XML"},
      {"no targets", doc(measurement("Id=\"a\"", spectrum(0.5))),
       "No Target objects found in X-Rite measurement file"},
      {"no measurements", doc(target("Id=\"a\"", 10, 0, 0, 0)),
       "No Measurement objects found in X-Rite measurement file"},
      {"two tone levels only", doc(cyan_ramp({0, 50, 50.01, 0.02})),
       "X-Rite measurement parsed, but no CMYK single-channel patch sets were matched."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RxfParseResult r;
    // Set beforehand so that the check below shows that a refusal resets the flag in a reused
    // result.
    r.ok = true;
    EXPECT_FALSE(parse(c.content, r));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(XriteReader, FileEntryAndSizeCap) {
  TempDir dir;
  RxfParseResult r;
  ASSERT_TRUE(parse_rxf_cmyk_curves(dir.write("ramp.mxf", doc(cyan_ramp({0, 50, 100}))), r))
      << r.message;
  const std::string missing = dir.file("missing.mxf");
  EXPECT_FALSE(parse_rxf_cmyk_curves(missing, r));
  EXPECT_EQ(r.message, "Cannot open/parse X-Rite measurement XML: " + missing);
  // A folder is refused with the message of the size cap, not with the one for a file that cannot
  // be opened.
  EXPECT_FALSE(parse_rxf_cmyk_curves(dir.path().string(), r));
  EXPECT_EQ(r.message, "Measurement file exceeds 64 MiB size cap: " + dir.path().string());
}

// Stream extraction must not follow the global C++ locale (a comma decimal separator here).
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(XriteReader, SpectraReadInClassicLocale) {
  // The locale takes over the facet made with new and deletes it, so nothing here has to free it.
  const std::locale saved =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  RxfParseResult r;
  const bool ok = parse(doc(cyan_ramp({0, 50, 100})), r);
  // The old locale is put back before any assertion, because a failing ASSERT leaves the function
  // at once and would pass the comma on to later tests.
  std::locale::global(saved);
  ASSERT_TRUE(ok) << r.message;
  // Tone 50 has the reflectance 0.65. Read with a comma as the decimal sign, the number would end
  // at the point and give 0.
  EXPECT_NEAR(r.cmyk_ramps[0].l[1], flat_l(0.65), 1e-3f);
}

TEST(XriteElements, LookupsByLocalName) {
  tinyxml2::XMLDocument d;
  // The prefixes are not declared anywhere; tinyxml2 does not process namespaces and takes them as
  // part of the element name.
  ASSERT_EQ(d.Parse("<a:Root><b:Outer><Tag Name=\"Page\"/><c:Value> 2.5e1xyz</c:Value>"
                    "<Tag Name=\"Row\" Value=\"7\"/></b:Outer><Value>9</Value><Bad>abc</Bad>"
                    "<Huge>1e999</Huge></a:Root>"),
            tinyxml2::XML_SUCCESS);
  const auto& root = *d.RootElement();
  EXPECT_EQ(xrite::local_name(root), "Root");
  ASSERT_NE(xrite::find_descendant_element(root, "Outer"), nullptr);
  // The nested value comes before the direct child holding 9. Leading space is skipped and reading
  // stops at the x, so " 2.5e1xyz" gives 25.
  EXPECT_EQ(xrite::read_descendant_float(root, "Value"), 25.0f);  // depth first, stof rules
  EXPECT_EQ(xrite::read_descendant_float(root, "Bad"), 0.0f);
  // A number too large for a float gives 0, the same as a missing or unreadable one, and neither
  // infinity nor an exception.
  EXPECT_EQ(xrite::read_descendant_float(root, "Huge"), 0.0f);  // out of range
  EXPECT_EQ(xrite::read_descendant_float(root, "Missing"), 0.0f);
  EXPECT_EQ(xrite::find_tag_value(root, "Page"), "");  // present without Value: empty
  EXPECT_EQ(xrite::find_tag_value(root, "Row"), "7");
}

}  // namespace
}  // namespace ryn
