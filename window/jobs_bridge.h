// window/jobs_bridge.h — STAND-IN for runtime/jobs.h while the job table is being written: the
// few names of it that the window host uses. Delete this file and jobs_bridge.cpp, and include
// runtime/jobs.h instead, once the job table is on main.
#pragma once

namespace zv {

// True when any job of the job table is pending.
bool any_job_pending();
// Installs the callback job threads call to ask the window for a frame (first call wins).
void set_repaint_hook(void (*hook)());
// Asks for a new frame within `seconds`: inside a frame by a deadline the host reads, outside
// one by a sleeper thread that calls the repaint hook.
void wake_after(double seconds);
// The earliest deadline (zv::clock() seconds) asked for inside frames since the last call, or
// +infinity; reading it clears it.
double take_wake_deadline();

}  // namespace zv
