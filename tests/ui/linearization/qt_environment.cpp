#include "qt_test_app.h"

// Registered before main runs: every test of this program has the styled application.
static ::testing::Environment* const qelvo_qt_environment =
    ::testing::AddGlobalTestEnvironment(new qelvo_test::QtApplicationEnvironment);
