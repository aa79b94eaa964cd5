#pragma once

// The part of a RIP request that grows with its sources (the look at every source file, a nest's
// layout on its sheets): made on the pre-RIP check's thread, so that the GUI thread never waits
// for it, and taken into the request on the GUI thread when the verdict admits the batch.

#include <memory>
#include <string>

#include "runtime/jobs/rip_batch_refusal.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;
struct RuntimeRipJobRequest;
class NestLayoutWatch;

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
  // The contour nest it lays out, for the job's row and the operator's stop and cancel; null
  // when it lays out none.
  virtual std::shared_ptr<NestLayoutWatch> layout_watch() const { return nullptr; }
};

}  // namespace ryn::gui::runtime
