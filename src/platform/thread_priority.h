// Scheduling priority of the threads that do long background work (walking and sizing
// folders), so that the window's own threads come first when every processor is busy.
#pragma once

namespace kestrune::platform {

// How far a background thread's nice value is raised above the process's.
inline constexpr int kBackgroundNiceStep = 10;

// Marks the calling thread as background work: on Linux its nice value is raised by
// kBackgroundNiceStep (at most to 19); on macOS it takes the utility quality of service.
// Threads it starts afterwards inherit the mark. An unprivileged process cannot take the
// mark back, so only threads that do nothing but such work call it. Only the first call on
// a thread tries; later ones answer what it gave. Answers whether the thread carries the mark.
bool mark_thread_as_background();

}  // namespace kestrune::platform
