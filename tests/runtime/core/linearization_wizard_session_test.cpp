// The wizard session's steps: what each operation changes, what it keeps, and when the result
// may be taken over.

#include "runtime/core/linearization_wizard_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ryn {
namespace {

RipSettings marked_settings() {
  RipSettings s;
  for (std::size_t c = 0; c < kLinearizationChannelCount; ++c) {
    s.channels[c] = LinearizationChannel{100.0f + static_cast<float>(c), 2.0f, std::vector<float>(256, 3.0f)};
  }
  s.display_units = "mm";
  s.output_tcp_port = 9200;
  return s;
}

RipSettings analysed(float limit) {
  RipSettings s = marked_settings();
  s.channels[0].limit = limit;
  return s;
}

TEST(LinearizationWizardSession, NewSessionStartsAtTheDraftPrintWithIdentityCurves) {
  const RipSettings given = marked_settings();
  JobSettings job;
  job.sheet_width_in = 17.0f;
  const LinearizationWizardSession session(given, job);
  EXPECT_EQ(session.state, 0);
  EXPECT_TRUE(session.draft_input_files.empty() && session.final_input_files.empty());
  EXPECT_TRUE(session.draft_output_files.empty() && session.final_output_files.empty());
  EXPECT_FALSE(session.final_printed || session.draft_analysis_saved || session.final_analysis_saved ||
               session.applied);
  EXPECT_FALSE(session.can_apply_to_system());
  EXPECT_EQ(session.system_settings, given);
  EXPECT_EQ(session.job_settings.sheet_width_in, 17.0f);
  for (const RipSettings* s : {&session.draft_print_settings, &session.result_settings}) {
    for (const LinearizationChannel& c : s->channels) EXPECT_EQ(c, (LinearizationChannel{255.0f, 1.0f, {}}));
    RipSettings others = *s;
    others.channels = given.channels;
    EXPECT_EQ(others, given);
  }
}

// Each case drives a session from a starting point and checks what the last step left.
struct StepCase {
  const char* name;
  std::function<void(LinearizationWizardSession&)> steps;
  int state;
  bool final_printed;
  bool draft_saved;
  bool final_saved;
  bool can_apply;
};

TEST(LinearizationWizardSession, StepsMoveTheStateAndKeepTheFlags) {
  const StepCase cases[] = {
      {"draft print from the final analysis",
       [](LinearizationWizardSession& s) {
         s.save_draft_analysis(analysed(1));
         s.record_final_print({"f.prn"});
         s.save_final_analysis(analysed(2));
         s.record_draft_print({"d.prn"});
       },
       1, true, true, true, false},
      {"draft analysis after a saved final analysis",
       [](LinearizationWizardSession& s) {
         s.save_draft_analysis(analysed(1));
         s.record_final_print({});
         s.save_final_analysis(analysed(2));
         s.save_draft_analysis(analysed(3));
       },
       2, false, true, true, false},
      {"final analysis saved in the final print step",
       [](LinearizationWizardSession& s) {
         s.save_draft_analysis(analysed(1));
         s.save_final_analysis(analysed(2));
       },
       2, false, true, true, false},
      {"both analyses in the final analysis step",
       [](LinearizationWizardSession& s) {
         s.save_draft_analysis(analysed(1));
         s.record_final_print({});
         s.save_final_analysis(analysed(2));
       },
       3, true, true, true, true},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    LinearizationWizardSession session(marked_settings(), JobSettings{});
    c.steps(session);
    EXPECT_EQ(session.state, c.state);
    EXPECT_EQ(session.final_printed, c.final_printed);
    EXPECT_EQ(session.draft_analysis_saved, c.draft_saved);
    EXPECT_EQ(session.final_analysis_saved, c.final_saved);
    EXPECT_EQ(session.can_apply_to_system(), c.can_apply);
  }
}

TEST(LinearizationWizardSession, FinalPrintSnapshotsAndApplyTakesTheWholeRecordOnce) {
  LinearizationWizardSession session(marked_settings(), JobSettings{});
  session.save_draft_analysis(analysed(10));
  session.record_final_print({"a.prn", "b.prn"});
  EXPECT_EQ(session.final_output_files, (std::vector<std::string>{"a.prn", "b.prn"}));
  session.save_final_analysis(analysed(20));
  EXPECT_EQ(session.final_print_settings.channels[0].limit, 10.0f);
  EXPECT_EQ(session.result_settings.channels[0].limit, 20.0f);

  RipSettings target;
  target.display_units = "cm";
  EXPECT_EQ(&session.apply_result_to_settings(target), &target);
  EXPECT_EQ(target, analysed(20));
  EXPECT_EQ(session.state, 4);
  EXPECT_TRUE(session.applied);
  // A second call changes nothing.
  RipSettings again;
  const RipSettings untouched = again;
  session.apply_result_to_settings(again);
  EXPECT_EQ(again, untouched);

  // Only the final analysis saved: nothing changes.
  LinearizationWizardSession partial(marked_settings(), JobSettings{});
  partial.record_final_print({});
  partial.save_final_analysis(analysed(5));
  RipSettings kept;
  partial.apply_result_to_settings(kept);
  EXPECT_EQ(kept, RipSettings{});
  EXPECT_EQ(partial.state, 3);
  EXPECT_FALSE(partial.applied);
}

}  // namespace
}  // namespace ryn
