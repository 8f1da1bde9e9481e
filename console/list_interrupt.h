// Ctrl-C while a list runs: the first one is noted, so the run can cancel
// its checks and write what is complete; a second one ends the program as
// usual. SIGINT on POSIX, the console control handler on Windows.
#pragma once

// Starts watching; call once, early.
void WatchInterrupt();

// True once Ctrl-C was pressed.
bool Interrupted();
