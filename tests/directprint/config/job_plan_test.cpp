#include "directprint/config/job_plan.h"

#include <gtest/gtest.h>

#include "directprint/config/job_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::direct_print;
namespace job = qelvo_test::job;

TEST(JobPlan, Smoke) {
  qelvo_test::TempDir dir;
  const std::string path = dir.file("sheet.prt");
  job::write_ready_file(path, 40, 100, [](std::uint32_t s, std::uint32_t r, std::uint32_t x) { return (s + r + x) % 4; });
  const auto payload = std::span<const std::uint8_t>(job::standard_payload());
  for (auto settings : {job::plain_settings(), std::map<std::string, std::string>{}}) {
    auto r = plan_direct_print_job(job::synthetic_profile(), path, settings, nullptr, std::nullopt, payload);
    ASSERT_TRUE(r.ok()) << r.error;
    const DirectPrintJobPlan& p = **r.value;
    std::printf("passes %zu orb %u drb %u ow %d fw %d origin %d probe %d mappers %zu\n", p.passes.size(), p.output_row_bytes,
                p.data_row_bytes, p.geometry.output_window, p.geometry.fire_window, p.geometry.source_row_origin,
                p.geometry.origin_probe_passes, p.mappers.size());
  }
}

}  // namespace
