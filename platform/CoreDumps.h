#pragma once
// A crash while a password is held must not write it to disk: the process
// turns core dumps off for itself at start-up, as password managers do.

// Called once, first thing in main. What each system allows is in the
// platform's file; nothing here can fail in a way the user must hear of.
void turnOffCoreDumps();
