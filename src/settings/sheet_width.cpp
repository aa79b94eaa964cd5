#include "settings/sheet_width.h"

#include "settings/job_settings.h"

namespace ryn {

float layout_sheet_width_in(const JobSettings& job) {
  return job.sheet_width_in > 0.01f ? job.sheet_width_in : 0.01f;
}

}  // namespace ryn
