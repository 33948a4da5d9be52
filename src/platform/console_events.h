// What the program does with each console control event, for both
// backends: the Windows handler gets the events themselves, the stand-in
// the signals that play Ctrl+C and Ctrl+Break.
#ifndef QVUPDATE_PLATFORM_CONSOLE_EVENTS_H_
#define QVUPDATE_PLATFORM_CONSOLE_EVENTS_H_

#include <cstdint>

namespace plat {
namespace console_events {

// The events' codes, as a handler routine receives them.
constexpr uint32_t kCtrlC = 0;
constexpr uint32_t kCtrlBreak = 1;
constexpr uint32_t kClose = 2;
constexpr uint32_t kLogoff = 5;
constexpr uint32_t kShutdown = 6;

enum class Action {
  kNoteStop,  // handled: a copy stops before its next entry
  kIgnore,    // handled: the run goes on as if nothing came
  kSystem,    // left to the system, which ends the process
};

// A log-off reaches a program that a service started whenever any user
// logs off, so it must not end an install; a closed window or a shutdown
// ends the process whatever a handler answers.
inline Action ActionFor(uint32_t event) {
  if (event == kCtrlC || event == kCtrlBreak) return Action::kNoteStop;
  if (event == kLogoff) return Action::kIgnore;
  return Action::kSystem;
}

}  // namespace console_events
}  // namespace plat

#endif  // QVUPDATE_PLATFORM_CONSOLE_EVENTS_H_
