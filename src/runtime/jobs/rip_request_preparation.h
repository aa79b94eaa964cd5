#pragma once

// The part of a RIP request that grows with its sources (the look at every source file, a nest's
// layout on its sheets): made on the pre-RIP check's thread, so that the GUI thread never waits
// for it, and taken into the request on the GUI thread when the verdict admits the batch.

#include <string>

#include "runtime/jobs/rip_batch_refusal.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;
struct RuntimeRipJobRequest;

class RipRequestPreparation {
 public:
  virtual ~RipRequestPreparation() = default;
  // On the check's thread, once; reads only what the preparation holds.
  virtual void run() = 0;
  // On the GUI thread, after run(): fills `request` and answers true, or answers false with why
  // the request cannot be ripped in `refusal`, said by the batch's refusal (rip_batch_refusal.h)
  // with those of the batch's other rows.
  virtual bool finish(ProductQtRuntimeService& service, RuntimeRipJobRequest& request,
                      RipRowRefusal& refusal) = 0;
};

}  // namespace ryn::gui::runtime
