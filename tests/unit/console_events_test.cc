// What the program does with each console control event.
#include "platform/console_events.h"

#include "gtest/gtest.h"

namespace {

using plat::console_events::Action;
using plat::console_events::ActionFor;

// A log-off reaches a program a service started whenever any user logs
// off: it must never end the run. A closed window and a shutdown end the
// process whatever the handler says, so they are left to the system.
TEST(ConsoleEventsTest, EachEventHasItsAction) {
  struct Case {
    uint32_t event;
    Action action;
  };
  const Case cases[] = {
      {0, Action::kNoteStop},  // CTRL_C_EVENT
      {1, Action::kNoteStop},  // CTRL_BREAK_EVENT
      {2, Action::kSystem},    // CTRL_CLOSE_EVENT
      {5, Action::kIgnore},    // CTRL_LOGOFF_EVENT
      {6, Action::kSystem},    // CTRL_SHUTDOWN_EVENT
      {3, Action::kSystem},    // no such event
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(ActionFor(c.event), c.action);
  }
}

}  // namespace
