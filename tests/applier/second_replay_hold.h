// Holding the command loop of a replay in two at its first write until the second thread has
// decided whether it takes over, so that the loop cannot pass every hand-off point before the
// second replay has judged them, and the hand-off happens wherever the commands allow it.
#pragma once

// What the second thread decided.
enum class SecondReplayDecision { NotYet, TookOver, LeftItToTheLoop };

// Plans the hold (through the host seam's action on the first StreamWrite) for the next run.
void HoldTheLoopForTheSecondReplay();
// Ends the hold and clears the host seam; returns what the second thread decided, if it ran.
SecondReplayDecision EndTheHold();
